#include "http/boundedserver.h"

#include <QSslSocket>
#include <cstring>

namespace dcrelay {

namespace {

// What a refused client reads: a status line, a short text, and the end of the connection.
QByteArray refusal(const QByteArray &status)
{
    const QByteArray body = status + '\n';
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

bool isToken(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// "GET /path HTTP/1.1": a method of token characters, a target without blanks or controls, a version.
bool validRequestLine(const QByteArray &line)
{
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return false;
    for (char c : parts[0])
        if (!isToken(c))
            return false;
    for (char c : parts[1])
        if (uchar(c) <= 0x20 || uchar(c) == 0x7F)
            return false;
    return parts[2] == "HTTP/1.1" || parts[2] == "HTTP/1.0";
}

} // namespace

BoundedServer::BoundedServer(HttpLimits limits, QObject *parent) : QTcpServer(parent), limits_(limits)
{
    // Pending connections are handed to the HTTP server at once; the limit is ours.
    setMaxPendingConnections(limits_.maxClients + 1);
    sweep_.setParent(this); // moves to the serving thread with the server
    sweep_.setInterval(500);
    connect(&sweep_, &QTimer::timeout, this, &BoundedServer::sweep);
}

bool BoundedServer::listen(const QHostAddress &address, quint16 port)
{
    if (!QTcpServer::listen(address, port))
        return false;
    sweep_.start(); // on the thread the server serves from
    return true;
}

void BoundedServer::incomingConnection(qintptr handle)
{
    QTcpSocket *socket = useTls_ ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    // Clients being turned away still count towards a hard bound of twice as many.
    if (clients() >= limits_.maxClients || int(connections_.size()) >= 2 * limits_.maxClients) {
        emit clientRefused(QStringLiteral("503 Service Unavailable (Max_Clients)"));
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (useTls_) {
            socket->abort(); // no handshake spent on a client that cannot be served
            socket->deleteLater();
            return;
        }
        socket->write(refusal("503 Service Unavailable"));
        closeSoon(socket);
        return;
    }
    // What the server has not parsed stays in this buffer; beyond it the kernel holds the client back.
    socket->setReadBufferSize(limits_.maxHeadBytes + limits_.maxBodyBytes + 64 * 1024);
    Connection &c = connections_[socket] = Connection{};
    c.since.start();
    c.inRequest = true; // the first request (and a TLS handshake) must come in time
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { scan(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        connections_.remove(socket);
        socket->deleteLater();
    });
    // However it goes, its place is free again (and its address may be a new socket's next).
    connect(socket, &QObject::destroyed, this, [this, socket] { connections_.remove(socket); });
    if (useTls_) {
        auto *ssl = static_cast<QSslSocket *>(socket);
        ssl->setSslConfiguration(tls_);
        connect(ssl, &QSslSocket::sslErrors, ssl, [ssl](const QList<QSslError> &) { ssl->abort(); });
        ssl->startServerEncryption();
    }
    addPendingConnection(socket);
}

// Runs before the HTTP server reads the same bytes (it connects to readyRead after us).
void BoundedServer::scan(QTcpSocket *socket)
{
    const auto it = connections_.find(socket);
    if (it == connections_.end())
        return;
    Connection &c = *it;
    if (c.phase == Connection::Closing) {
        socket->readAll(); // never parsed
        return;
    }
    if (socket->bytesToWrite() > limits_.maxPendingOutputBytes) {
        emit clientRefused(QStringLiteral("client does not read its answers"));
        connections_.erase(it);
        socket->abort();
        return;
    }
    const QByteArray fresh = socket->peek(socket->bytesAvailable());
    int completed = 0;
    const QByteArray status = feed(c, fresh.constData(), fresh.size(), &completed);
    if (!status.isEmpty()) {
        refuse(socket, status);
        return;
    }
    if (completed > limits_.maxPipelined)
        refuse(socket, "429 Too Many Requests");
}

QByteArray BoundedServer::feed(Connection &c, const char *data, qint64 size, int *completed)
{
    for (qint64 i = 0; i < size; ++i) {
        if (!c.inRequest) {
            c.inRequest = true;
            c.since.restart();
        }
        if (c.phase == Connection::Body) {
            const qint64 take = std::min(c.bodyLeft, size - i);
            c.bodyLeft -= take;
            i += take - 1;
            if (c.bodyLeft == 0) {
                c.phase = Connection::Head;
                c.inRequest = false;
                c.since.restart();
                ++*completed;
            }
            continue;
        }
        // The rest of the line at once: a head is read in runs up to its line ends.
        const auto *nl = static_cast<const char *>(std::memchr(data + i, '\n', size_t(size - i)));
        const qint64 stop = nl ? nl - data : size;
        if (c.headBytes + (stop - i) + (nl ? 1 : 0) > limits_.maxHeadBytes)
            return "431 Request Header Fields Too Large";
        c.line.append(data + i, stop - i);
        c.headBytes += int(stop - i);
        i = stop;
        if (!nl)
            break;
        ++c.headBytes;
        if (c.line.endsWith('\r'))
            c.line.chop(1);
        const QByteArray status = headLine(c);
        c.line.clear();
        if (!status.isEmpty())
            return status;
        if (c.phase == Connection::Body && c.bodyLeft == 0) { // the head ended, no body
            c.phase = Connection::Head;
            c.inRequest = false;
            c.since.restart();
            ++*completed;
        }
    }
    return {};
}

// One line of the head; at its end the phase moves to the body.
QByteArray BoundedServer::headLine(Connection &c)
{
    const QByteArray &line = c.line;
    if (c.firstLine) {
        if (line.isEmpty() && c.headBytes <= 2) { // a blank line before a request is allowed
            c.headBytes = 0;
            return {};
        }
        if (!validRequestLine(line))
            return "400 Bad Request";
        c.firstLine = false;
        return {};
    }
    if (line.isEmpty()) {
        if (c.chunked)
            return "411 Length Required";
        if (c.contentLength > limits_.maxBodyBytes)
            return "413 Content Too Large";
        c.phase = Connection::Body;
        c.bodyLeft = c.contentLength;
        c.firstLine = true;
        c.headBytes = 0;
        c.headers = 0;
        c.contentLength = 0;
        c.chunked = false;
        return {};
    }
    if (++c.headers > limits_.maxHeaders)
        return "431 Request Header Fields Too Large";
    const qsizetype colon = line.indexOf(':');
    // No name, a blank before the colon, or a folded continuation line.
    if (colon <= 0 || line[0] == ' ' || line[0] == '\t' || line[colon - 1] == ' ')
        return "400 Bad Request";
    for (qsizetype k = 0; k < colon; ++k)
        if (!isToken(line[k]))
            return "400 Bad Request";
    const QByteArray name = line.left(colon).toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        bool ok = false;
        const qint64 n = value.toLongLong(&ok);
        if (!ok || n < 0 || value.isEmpty() || !std::isdigit(uchar(value[0])) ||
            (c.contentLength != 0 && c.contentLength != n))
            return "400 Bad Request";
        c.contentLength = n;
    } else if (name == "transfer-encoding") {
        c.chunked = true;
    }
    return {};
}

void BoundedServer::refuse(QTcpSocket *socket, const QByteArray &status)
{
    emit clientRefused(QString::fromLatin1(status));
    Connection &c = connections_[socket];
    c.phase = Connection::Closing;
    c.inRequest = true;
    c.since.restart();
    // Taken from under the HTTP server's parser: it sees nothing of this request.
    socket->readAll();
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    socket->write(refusal(status));
    closeSoon(socket);
}

void BoundedServer::closeSoon(QTcpSocket *socket)
{
    // What the client still sends is read and dropped for a moment: closing on unread bytes would
    // reset the connection, and the client could lose the answer.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    socket->readAll();
    QTimer::singleShot(200, socket, [socket] { socket->disconnectFromHost(); });
    // One that never takes the answer is not kept.
    QTimer::singleShot(2000, socket, [socket] { socket->abort(); });
}

void BoundedServer::sweep()
{
    QList<QTcpSocket *> late;
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        const Connection &c = it.value();
        const qint64 age = c.since.elapsed();
        if ((c.inRequest && age > limits_.requestMs) || (!c.inRequest && age > limits_.idleMs))
            late << it.key();
    }
    for (QTcpSocket *socket : late) {
        Connection &c = connections_[socket];
        if (c.phase == Connection::Closing || socket->bytesToWrite() > 0 || !c.inRequest) {
            connections_.remove(socket);
            socket->abort(); // idle, or it does not take the answer it was given
            continue;
        }
        refuse(socket, "408 Request Timeout");
    }
}

} // namespace dcrelay
