/*
 * Serves the Modbus TCP clients of one bridge port. Bytes are buffered per client and cut into
 * requests, each is turned into an RTU frame for the DTU that serves its unit, and the queue's
 * callbacks bring back an answer or an exception. Both outcomes free one of the client's in-flight
 * slots and schedule further reading. Clients are keyed by socket and looked up anew at each
 * entry, since a client may have left in the meantime.
 */
#include "netports/modbusgateway.h"

#include "bridge/address.h"
#include "netports/mbap.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstring>

namespace dcrelay {

namespace {

// Enough for a few whole requests; the rest waits in the kernel.
constexpr int kReadAhead = 4 * (6 + kMbapLengthMax);

// Two digits with a leading zero: 11 gives "0B".
QString hex2(uint8_t v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); }

} // namespace

ModbusGateway::ModbusGateway(int index, const QString &portName, const NetContext &context, DtuQueue &queue,
                             QObject *parent)
    : QObject(parent), index_(index), portName_(portName), context_(context), queue_(queue)
{
}

ModbusGateway::~ModbusGateway() { close(); }

bool ModbusGateway::listen(const QHostAddress &address, uint16_t port, int timeoutMs, QString *error)
{
    // Listening again first drops the earlier server and its clients.
    close();
    timeoutMs_ = timeoutMs;
    server_ = new QTcpServer(this);
    server_->setMaxPendingConnections(kClientsMax);
    if (!server_->listen(address, port)) {
        *error = server_->errorString();
        delete server_;
        // After a failure server_ must be null, as serverPort() and close() go by it.
        server_ = nullptr;
        return false;
    }
    connect(server_, &QTcpServer::newConnection, this, &ModbusGateway::onNewConnection);
    return true;
}

void ModbusGateway::close()
{
    for (auto &[socket, client] : clients_) {
        // Disconnected before abort(), which would otherwise emit disconnected and have that
        // handler erase from clients_ during this loop.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    clients_.clear();
    // The sockets are children of the server and go with it, so they are dealt with first.
    // Requests still queued then find their owner null and do not call back into this object.
    delete server_;
    server_ = nullptr;
}

uint16_t ModbusGateway::serverPort() const { return server_ ? server_->serverPort() : 0; }

void ModbusGateway::onNewConnection()
{
    while (QTcpSocket *socket = server_->nextPendingConnection()) {
        const QString name = peerText(socket->peerAddress(), socket->peerPort());
        if (int(clients_.size()) >= kClientsMax) {
            context_.line(QStringLiteral(", Refuse ") + portName_ + QStringLiteral(" Modbus TCP Client ") + name +
                          QStringLiteral("  Too Many Clients"));
            // No signal is connected yet, so a refused client leaves no Disconnect line.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        clients_[socket].name = name;
        context_.line(QStringLiteral(", Connect ") + portName_ + QStringLiteral(" Modbus TCP Client ") + name);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // onReadable() stops at kBacklogMax, and bytes that have already arrived need not raise
        // readyRead again, so draining the backlog must resume the reading.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            if (socket->bytesToWrite() < kBacklogMax)
                onReadable(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            const auto it = clients_.find(socket);
            if (it == clients_.end())
                return;
            context_.line(QStringLiteral(", Disconnect ") + portName_ + QStringLiteral(" Modbus TCP Client ") +
                          it->second.name);
            // Requests of this client may still be in the queue; until the deferred deletion
            // clears their owner, respond() and fail() find no entry here and return.
            clients_.erase(it);
            socket->deleteLater();
        });
    }
}

void ModbusGateway::onReadable(QTcpSocket *socket)
{
    const auto it = clients_.find(socket);
    if (it == clients_.end())
        return;
    Client &client = it->second;
    // Both limits hold back a client that asks faster than the DTUs answer or than it reads; its
    // further requests stay unparsed until done() or bytesWritten calls again.
    while (client.inFlight < kInFlightMax && socket->bytesToWrite() < kBacklogMax) {
        // Tops the buffer up to kReadAhead, 4 * (6 + 254) = 1040 bytes. A whole request has at
        // most 260, so a full buffer never ends in NeedMore.
        if (client.buffer.size() < kReadAhead && socket->bytesAvailable() > 0)
            client.buffer += socket->read(kReadAhead - client.buffer.size());
        MbapHeader h;
        int size = 0;
        const auto *p = reinterpret_cast<const uint8_t *>(client.buffer.constData());
        const MbapScan scan = scanMbap(p, int(client.buffer.size()), &h, &size);
        if (scan == MbapScan::NeedMore) {
            if (socket->bytesAvailable() > 0 && client.buffer.size() < kReadAhead)
                continue;
            return;
        }
        if (scan == MbapScan::Malformed) {
            context_.line(QStringLiteral(", Close ") + portName_ + QStringLiteral(" Modbus TCP Client ") + client.name +
                          QStringLiteral("  Bad MBAP Header: Protocol %1 Length %2").arg(h.protocol).arg(h.length));
            // This ends the life of `client`, so the event line using its name comes before and
            // the loop must not go on.
            clients_.erase(it);
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            return;
        }
        // Taken out before handle() runs, so the buffer already starts at the next request.
        const QByteArray adu = client.buffer.left(size);
        client.buffer.remove(0, size);
        handle(socket, client, reinterpret_cast<const uint8_t *>(adu.constData()), size);
    }
}

QString ModbusGateway::target(const QByteArray &rtu) const
{
    const DebugBinding &binding = context_.bridge.debugBinding();
    // An active debug binding overrides the port's own addressing, whatever the unit.
    if (binding.active)
        return binding.dtu_id.left(DTULINK_ID_LEN);
    const port_entry &port = context_.tables.port_table[index_];
    const int key = targetKey(port, reinterpret_cast<const uint8_t *>(rtu.constData()), int(rtu.size()));
    if (key == kNoTarget) // unit 0 among them: the bus's broadcast address is not forwarded
        return {};
    const QString text = keyText(key);
    // A key alone is not enough: some module with a nonzero port number must carry that
    // identifier, or the result is empty and the client gets exception 0x0A.
    for (const module_entry &m : context_.tables.module_table)
        if (m.port_number != 0 && moduleId(m).left(DTULINK_ID_LEN) == text)
            return text;
    return {};
}

void ModbusGateway::handle(QTcpSocket *socket, Client &client, const uint8_t *adu, int size)
{
    counters.request(size);
    context_.line(QStringLiteral(", Receive Data ") + client.name + QStringLiteral("  Receive Data Len:") +
                  QString::number(size));
    const uint16_t transaction = uint16_t(adu[0] << 8 | adu[1]);
    // adu[7] exists because scanMbap() accepts no length below 2, which makes 8 bytes the shortest
    // request.
    const uint8_t unit = adu[6], function = adu[7];
    // A request of 12 bytes has a PDU of 5 and becomes an RTU frame of 8.
    const QByteArray rtu = rtuFrame(unit, adu + kMbapHeader, size - kMbapHeader);
    const QString dtu = target(rtu);
    // Raised before either way out, because done() lowers it for both, and submit() may fail the
    // request before it returns.
    ++client.inFlight;
    if (dtu.isEmpty()) {
        fail(socket, transaction, unit, function, kModbusGatewayPathUnavailable, false,
             QStringLiteral("No DTU Serves This Unit"));
        return;
    }
    GatewayRequest r;
    r.dtuId = dtu;
    r.rtu = rtu;
    r.unit = unit;
    r.function = function;
    r.timeoutMs = timeoutMs_;
    r.owner = socket;
    // The transaction travels with the callback: DTUs answer in parallel, so responses may leave
    // in another order than the requests came, and the client matches them by it.
    r.answered = [this, socket, transaction, unit](const QByteArray &pdu) {
        respond(socket, mbapResponse(transaction, unit, reinterpret_cast<const uint8_t *>(pdu.constData()),
                                     int(pdu.size())));
    };
    r.failed = [this, socket, transaction, unit, function](uint8_t code, bool timedOut, const QString &why) {
        fail(socket, transaction, unit, function, code, timedOut, why);
    };
    queue_.submit(std::move(r));
}

void ModbusGateway::respond(QTcpSocket *socket, const QByteArray &adu)
{
    const auto it = clients_.find(socket);
    if (it == clients_.end())
        return;
    socket->write(adu);
    counters.answer(int(adu.size()));
    context_.line(QStringLiteral(", Send Data To ") + it->second.name);
    done(socket);
}

void ModbusGateway::fail(QTcpSocket *socket, uint16_t transaction, uint8_t unit, uint8_t function, uint8_t code,
                         bool timedOut, const QString &why)
{
    const auto it = clients_.find(socket);
    if (it == clients_.end())
        return;
    // An exception is counted as an answer too: a timeout raises exceptions, timeouts and answers
    // by one each.
    ++counters.exceptions;
    if (timedOut)
        ++counters.timeouts;
    const QByteArray adu = mbapException(transaction, unit, function, code);
    socket->write(adu);
    counters.answer(int(adu.size()));
    context_.line(QStringLiteral(", Modbus Exception ") + hex2(code) + QStringLiteral(" To ") + it->second.name +
                  QStringLiteral("  Unit:") + QString::number(unit) + QStringLiteral("  ") + why);
    done(socket);
}

void ModbusGateway::done(QTcpSocket *socket)
{
    const auto it = clients_.find(socket);
    if (it == clients_.end())
        return;
    --it->second.inFlight;
    // Read on once the queue has returned: never submit from inside its callbacks.
    const QPointer<QTcpSocket> alive = socket;
    // Requests already in the buffer raise no signal of their own, so this call picks them up now
    // that a slot is free. With `this` as context it does not fire once the gateway is gone.
    QTimer::singleShot(0, this, [this, alive] {
        if (alive)
            onReadable(alive);
    });
}

} // namespace dcrelay
