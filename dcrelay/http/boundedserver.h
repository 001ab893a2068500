// The TCP (or TLS) listener the HTTP server is bound to, holding every client to limits: Qt's HTTP
// server reads and buffers whatever a client sends. Each connection's bytes are checked here before
// the server parses them: the request head's size and header count, the body's size, how long a
// request may take to arrive and how long a connection may idle, how much unread output it may leave
// behind, and how many clients may be connected at once. A client over a limit gets its status line
// (431, 413, 400, 411, 503) and is closed; nothing it sends grows memory beyond the limits.
#pragma once

#include <QElapsedTimer>
#include <algorithm>
#include <QHash>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace dcrelay {

struct HttpLimits {
    int maxClients = 16;
    int maxHeadBytes = 16 * 1024;     // request line and headers
    int maxHeaders = 64;
    int maxBodyBytes = 64 * 1024;     // the API takes no larger body
    int requestMs = 10000;            // a request (or the TLS handshake) must arrive within this
    int idleMs = 60000;               // a connection without a request in flight closes after this
    int maxPendingOutputBytes = 8 * 1024 * 1024; // answers the client has not read yet
    int maxPipelined = 16;            // requests arriving in one read
};

class BoundedServer : public QTcpServer {
    Q_OBJECT
public:
    explicit BoundedServer(HttpLimits limits, QObject *parent = nullptr);

    // HTTPS from now on: every connection is a QSslSocket with this configuration.
    void setTls(const QSslConfiguration &configuration) { tls_ = configuration; useTls_ = true; }
    // Clients being served (not those being turned away).
    int clients() const
    {
        return int(std::count_if(connections_.begin(), connections_.end(),
                                 [](const Connection &c) { return c.phase != Connection::Closing; }));
    }
    // QTcpServer::listen, and the sweep of late clients starts.
    bool listen(const QHostAddress &address, quint16 port);
    const HttpLimits &limits() const { return limits_; }

signals:
    // A client was turned away or cut off: `why` is the status line's reason.
    void clientRefused(const QString &why);

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct Connection {
        enum Phase { Head, Body, Closing } phase = Head;
        QByteArray line;        // the head's line being read
        int headBytes = 0;
        int headers = 0;        // header lines of this head
        bool firstLine = true;  // the request line comes next
        qint64 contentLength = 0;
        bool chunked = false;
        qint64 bodyLeft = 0;
        bool inRequest = false; // bytes of a request have come in, and its end has not
        QElapsedTimer since;    // since the request began, or since the connection went idle
    };

    void scan(QTcpSocket *socket);
    // Returns the status line to refuse with, or an empty array.
    QByteArray feed(Connection &c, const char *data, qint64 size, int *completed);
    QByteArray headLine(Connection &c);
    void refuse(QTcpSocket *socket, const QByteArray &status);
    void closeSoon(QTcpSocket *socket);
    void sweep();

    HttpLimits limits_;
    QSslConfiguration tls_;
    bool useTls_ = false;
    QHash<QTcpSocket *, Connection> connections_;
    QTimer sweep_;
};

} // namespace dcrelay
