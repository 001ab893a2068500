#include "netports/rawlistener.h"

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
            socket->deleteLater();
        });
    }
}

void RawListener::onReadable()
{
    // One read is one frame, at most what one packet to a DTU carries, as on the virtual port.
    while (client_ && client_->bytesAvailable() > 0) {
        uint8_t frame[DTULINK_SEND_MAX];
        const qint64 n = client_->read(reinterpret_cast<char *>(frame), sizeof frame);
        if (n <= 0)
            return;
        counters.request(int(n));
        context_.bridge.fromClient(index_, frame, int(n), clientName_);
    }
}

void RawListener::toClient(const uint8_t *data, int length, const QString &eventTime)
{
    if (!client_ || client_->state() != QAbstractSocket::ConnectedState)
        return;
    QString ending;
    if (client_->bytesToWrite() + length > BACKLOG_MAX) {
        ending = QStringLiteral(", Drop Data To ") + clientName_ + QStringLiteral("  Drop Data Len:") +
                 QString::number(length) + QStringLiteral("  Client Not Reading");
    } else {
        client_->write(reinterpret_cast<const char *>(data), length);
        counters.answer(length);
        ending = QStringLiteral(", Send Data To ") + clientName_;
    }
    context_.show(QStringLiteral("Event Time:") + eventTime + ending);
}

} // namespace dcrelay
