// The Modbus TCP gateway of one bridge port (a Siemens Modbus port): Modbus TCP masters connect,
// each request's MBAP header is checked, its PDU goes as an RTU frame to the DTU that the unit
// identifier selects by the port's group rule (through the DTU queues), and the DTU's answer, or
// an exception of the gateway's own, goes back with the request's transaction identifier.
//   0x0A  no DTU serves that unit identifier
//   0x0B  the DTU is not on line, or did not answer within the timeout
// A client whose header breaks the rules is closed with an event line; the others go on.
#pragma once

#include "netports/counters.h"
#include "netports/dtuqueue.h"
#include "netports/netcontext.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <map>

class QTcpServer;
class QTcpSocket;

namespace dcrelay {

class ModbusGateway : public QObject {
    Q_OBJECT
public:
    // Most clients at once; one more is refused with an event line.
    static constexpr int kClientsMax = 64;
    // Requests of one client waiting at once; its further bytes wait in the kernel meanwhile.
    static constexpr int kInFlightMax = 16;
    // Answers a client may leave unread with us (bytes) before its further requests wait too.
    static constexpr qint64 kBacklogMax = 64 * 1024;

    // For port entry `index` (0..10) named `portName`.
    ModbusGateway(int index, const QString &portName, const NetContext &context, DtuQueue &queue,
                  QObject *parent = nullptr);
    ~ModbusGateway() override;

    // Listens on address:port; false with *error (the system's text) when it cannot.
    bool listen(const QHostAddress &address, uint16_t port, int timeoutMs, QString *error);
    // Closes the listener and every client.
    void close();
    uint16_t serverPort() const;
    int clientCount() const { return int(clients_.size()); }

    NetCounters counters;

private:
    struct Client {
        QString name; // "127.0.0.1:40000"
        QByteArray buffer;
        int inFlight = 0;
    };

    void onNewConnection();
    void onReadable(QTcpSocket *socket);
    void handle(QTcpSocket *socket, Client &client, const uint8_t *adu, int size);
    // The identifier of the DTU the RTU frame goes to, as the port's routing picks it; empty for none.
    QString target(const QByteArray &rtu) const;
    void respond(QTcpSocket *socket, const QByteArray &adu);
    void fail(QTcpSocket *socket, uint16_t transaction, uint8_t unit, uint8_t function, uint8_t code,
              bool timedOut, const QString &why);
    void done(QTcpSocket *socket);

    int index_;
    QString portName_;
    NetContext context_;
    DtuQueue &queue_;
    QTcpServer *server_ = nullptr;
    int timeoutMs_ = 1000;
    std::map<QTcpSocket *, Client> clients_;
};

} // namespace dcrelay
