/*
 * Passes bytes between one TCP client and one bridge port. A connection is taken into client_ if
 * that is empty and refused otherwise; what it sends goes from onReadable to the bridge as frames,
 * and data for the port comes back through toClient. client_ is emptied when the socket
 * disconnects, which frees the port for the next client, and close() ends both client and
 * listener.
 */
#include "netports/rawlistener.h"

#include "common/eventlog.h"
#include "dtulink.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace dcrelay {

RawListener::RawListener(int index, const QString &portName, const NetContext &context, QObject *parent)
    : QObject(parent), index_(index), portName_(portName), context_(context)
{
}

RawListener::~RawListener() { close(); }

bool RawListener::listen(const QHostAddress &address, uint16_t port, QString *error)
{
    close();
    server_ = new QTcpServer(this);
    if (!server_->listen(address, port)) {
        *error = server_->errorString();
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QTcpServer::newConnection, this, &RawListener::onNewConnection);
    return true;
}

void RawListener::close()
{
    if (client_) {
        // Cut first, since abort() emits disconnected and the handler would then log a Disconnect
        // line for a close of our own.
        client_->disconnect(this);
        client_->abort();
    }
    client_ = nullptr;
    delete server_; // and the client socket, its child
    server_ = nullptr;
}

uint16_t RawListener::serverPort() const { return server_ ? server_->serverPort() : 0; }

void RawListener::onNewConnection()
{
    // One newConnection signal may stand for several waiting connections, so all are taken.
    while (QTcpSocket *socket = server_->nextPendingConnection()) {
        const QString name = peerText(socket->peerAddress(), socket->peerPort());
        if (client_) {
            context_.line(QStringLiteral(", Refuse ") + portName_ + QStringLiteral(" Raw TCP Client ") + name +
                          QStringLiteral("  Port In Use By ") + clientName_);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        client_ = socket;
        clientName_ = name;
        context_.line(QStringLiteral(", Connect ") + portName_ + QStringLiteral(" Raw TCP Client ") + name);
        connect(socket, &QTcpSocket::readyRead, this, &RawListener::onReadable);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (client_ == socket) {
                context_.line(QStringLiteral(", Disconnect ") + portName_ + QStringLiteral(" Raw TCP Client ") +
                              clientName_);
                client_ = nullptr;
            }
            // Deferred, because this runs inside a signal of the same socket.
            socket->deleteLater();
        });
    }
}

void RawListener::onReadable()
{
    // One read is one frame, whatever its length, as on the virtual port: all that waits now.
    if (!client_)
        return;
    const QByteArray frame = client_->read(kReadMax);
    if (frame.isEmpty())
        return;
    counters.request(int(frame.size()));
    context_.bridge.fromClient(index_, reinterpret_cast<const uint8_t *>(frame.constData()), int(frame.size()),
                               clientName_);
    // Qt emits readyRead for new bytes only, so what is left past kReadMax must be fetched from
    // here. With 100000 bytes waiting, the first frame has 65536 and the queued call reads the
    // other 34464.
    if (client_ && client_->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &RawListener::onReadable, Qt::QueuedConnection);
}

bool RawListener::toClient(const uint8_t *data, int length, const QString &eventTime)
{
    if (!client_ || client_->state() != QAbstractSocket::ConnectedState)
        return false;
    QString ending;
    // A frame goes whole or not at all. With 65000 bytes unsent, 536 more still fit the limit of
    // 65536 and 537 are dropped; the result is true either way, as a client is there.
    if (client_->bytesToWrite() + length > kBacklogMax) {
        ending = QStringLiteral(", Drop Data To ") + clientName_ + QStringLiteral("  Client Not Reading  Drop Data Len:") +
                 QString::number(length);
    } else {
        client_->write(reinterpret_cast<const char *>(data), length);
        counters.answer(length);
        ending = QStringLiteral(", Send Data To ") + clientName_;
    }
    context_.show(eventLine(eventTime, ending));
    return true;
}

} // namespace dcrelay
