// The one serial port of the setup tool: QSerialPort behind exactly the operations the tool uses.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

namespace dtuconf {

class SerialPort : public QObject {
    Q_OBJECT
public:
    enum class OpenResult {
        Opened,
        InUse,  // another program holds the port
        Failed, // no such port, no port chosen, or any other error
    };

    explicit SerialPort(QObject *parent = nullptr);
    ~SerialPort() override;

    // System name ("ttyUSB0") or path ("/dev/pts/3"); empty means no port, and open() fails.
    void setPort(const QString &name);
    QString port() const { return name_; }

    // Line settings "9600,n,8,1": baud, parity n/o/e, data bits, stop bits. Applied at open().
    void setSettings(const QString &settings);
    QString settings() const { return settings_; }

    OpenResult open();
    // Why the last open() failed: the device path and the system's error text; empty after success.
    QString openError() const { return openError_; }
    // The last open() failed for lack of rights to the device (EACCES, EPERM).
    bool openDenied() const { return openDenied_; }
    void close();
    bool isOpen() const;

    // Hands all bytes to the port in one call; false when the port is closed or refuses them.
    bool write(const QByteArray &bytes);
    // One waiting byte as 0-255, or -1 when nothing waits.
    int readByte();
    qint64 bytesWaiting() const;

signals:
    // One or more bytes are waiting.
    void received();
    // The device went away under the open port (adapter pulled, far end closed); the port is closed.
    // `why` names the device and the error. Emitted once per open.
    void lost(const QString &why);

private:
    void onError(QSerialPort::SerialPortError e);

    QSerialPort port_;
    QString name_;
    QString settings_ = QStringLiteral("9600,n,8,1");
    int lockFd_ = -1;
    QString openError_;
    bool openDenied_ = false;
};

} // namespace dtuconf
