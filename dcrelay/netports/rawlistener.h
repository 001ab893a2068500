// The raw TCP listener of one bridge port: a client's bytes are routed exactly as writes to the
// port's virtual port (each read one frame, by the port's protocol), and what the DTUs send to the
// port goes to the client as well. One client at a time; another is refused while it stays.
#pragma once

#include "netports/counters.h"
#include "netports/netcontext.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace dcrelay {

class RawListener : public QObject {
    Q_OBJECT
public:
    // Unsent bytes a client may leave with us (bytes): past that, DTU data for it is dropped.
    static constexpr qint64 kBacklogMax = 64 * 1024;
    // Most one read takes from the client (bytes), as from a virtual port.
    static constexpr qint64 kReadMax = 64 * 1024;

    RawListener(int index, const QString &portName, const NetContext &context, QObject *parent = nullptr);
    ~RawListener() override;

    // Listens on address:port; false with *error (the system's text) when it cannot.
    bool listen(const QHostAddress &address, uint16_t port, QString *error);
    // Closes the listener and the client.
    void close();
    uint16_t serverPort() const;
    int clientCount() const { return client_.isNull() ? 0 : 1; }

    // DTU data written to the port: to the client, when there is one. True when there is one (it
    // got the data, or its line says why not).
    bool toClient(const uint8_t *data, int length, const QString &eventTime);

    NetCounters counters;

private:
    void onNewConnection();
    void onReadable();

    int index_;
    QString portName_;
    NetContext context_;
    QTcpServer *server_ = nullptr;
    QPointer<QTcpSocket> client_;
    QString clientName_;
};

} // namespace dcrelay
