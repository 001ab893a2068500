#include "bridge/routing.h"

#include "bridge/address.h"
#include "bridge/portaccess.h"
#include "common/eventlog.h"
#include "common/printable.h"
#include "dtulink.h"
#include "platform/msgbox.h"
#include "platform/vport.h"

#include <QDir>
#include <QMetaMethod>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace dcrelay {

namespace {

// A module entry names a DTU only while it belongs to a port.
bool isUsed(const module_entry &m) { return m.port_number != 0; }

// Most one read takes from a port (bytes): more than a pseudo-terminal's buffers hold.
constexpr int kReadMax = 64 * 1024;
// What a pseudo-terminal's line holds (N_TTY_BUF_SIZE): a read returns at most that much.
constexpr int kLineMax = 4096;

QString dropToDtu(const QString &id, int n)
{
    return QStringLiteral(", Drop Data To DTU ID%1  Send Failed  Drop Data Len:%2").arg(id).arg(n);
}

QString dropToPort(int portNumber, const char *why, int n)
{
    return QStringLiteral(", Drop Data To COM%1  %2  Drop Data Len:%3").arg(portNumber).arg(QLatin1String(why)).arg(n);
}

} // namespace

Bridge::Bridge(BridgeTables &tables, const QString &portsDir, SendFn send, LineFn show, NowFn now,
               QObject *parent)
    : QObject(parent), tables_(tables), portsDir_(portsDir), send_(std::move(send)), show_(std::move(show)),
      now_(std::move(now))
{
    for (int i = 0; i < kPortCount; ++i) {
        ports_[i] = new VirtualPort(i, portsDir_, this);
        connect(ports_[i], &VirtualPort::data_arrived, this, &Bridge::onDataArrived);
    }
}

Bridge::~Bridge() { removePorts(); }

void Bridge::loadAccess(const QString &settingsFile)
{
    QString error;
    const PortAccess access = readPortAccess(settingsFile, &error);
    for (VirtualPort *port : ports_)
        port->setAccess(access.gid, access.mode);
    if (!error.isEmpty())
        postMessage(error, QStringLiteral("提示"), MsgIcon::Warning); // the ports are made meanwhile
}

bool Bridge::createPorts()
{
    bool accessSaid = false;
    auto sayAccess = [&](VirtualPort *port) {
        if (accessSaid || port->accessError().isEmpty())
            return;
        accessSaid = true;
        postMessage(QStringLiteral("Virtual port %1 keeps the system's group and mode: %2")
                        .arg(port->linkPath(), port->accessError()),
                    QStringLiteral("提示"), MsgIcon::Warning);
    };
    for (int i = 0; i < kPortCount; ++i) {
        const port_entry &entry = tables_.port_table[i];
        if (entry.port_number == 0)
            continue;
        const QString name = portName(entry);
        VirtualPort *port = ports_[i];
        if (port->isServing())
            continue;
        if (port->create_port(name) || (!port->port_in_use() && port->reopen_port(name))) {
            sayAccess(port);
            continue;
        }
        QString text = QStringLiteral("虚拟串口 ") + name + QStringLiteral(" 创建失败，请关闭所有串口，然后重新启动");
        // A ports folder that cannot be made is no matter of closing ports: say which and why.
        errno = 0;
        if (!QDir().mkpath(portsDir_))
            text += QStringLiteral(" (") + portsDir_ + QStringLiteral(": ") +
                    QString::fromLocal8Bit(std::strerror(errno ? errno : EACCES)) + QStringLiteral(")");
        showMessage(text, QStringLiteral("提示"), MsgIcon::Information, MsgButtons::Ok);
        return false;
    }
    return true;
}

void Bridge::removePorts()
{
    // Every port made, also one whose entry a dialog has cleared since: no link may outlive us.
    for (VirtualPort *port : ports_)
        port->remove_port();
    // Nor one a killed console left under a name of ours, when we quit before making its port.
    VirtualPort::removeStaleExcept(portsDir_, {});
}

int Bridge::portsServing() const
{
    return int(std::count_if(std::begin(ports_), std::end(ports_), [](const VirtualPort *p) { return p->isServing(); }));
}

int Bridge::removeStaleLinks()
{
    QStringList keep;
    for (const port_entry &entry : tables_.port_table)
        if (entry.port_number != 0)
            keep << portName(entry);
    return VirtualPort::removeStaleExcept(portsDir_, keep);
}

bool Bridge::portInUse(int i) const { return i >= 0 && i < kPortCount && ports_[i]->port_in_use(); }

void Bridge::show(const QString &time, const QString &ending)
{
    show_(eventLine(time, ending));
}

void Bridge::sendTo(const Target &target, const uint8_t *frame, int length)
{
    // A frame longer than one packet goes as several, each to the same DTU.
    QString text;
    bool made = false;
    for (int at = 0; at < length; at += DTULINK_SEND_MAX) {
        const int n = std::min<int>(length - at, DTULINK_SEND_MAX);
        const bool sent = send_(target.id, frame + at, n) == 0;
        // The identifier's text is made once the frame has gone: it is only for the lines.
        if (!std::exchange(made, true))
            text = target.module ? printableText(target.module->dtu_id, DTULINK_ID_LEN) // any byte, if hand-written
                                 : printableText(debugBinding_.dtu_id);
        pending_ << (sent ? QStringLiteral(", Send Data To DTU ID") + text : dropToDtu(text, n));
    }
}

void Bridge::onDataArrived(int index, int)
{
    if (reading_ || index < 0 || index >= kPortCount)
        return; // the port fires again while bytes wait
    VirtualPort *port = ports_[index];
    // One read is one frame, whatever its length: all that waits now. A pseudo-terminal's read hands
    // over all that its line holds, so only a read that filled the line asks the kernel again.
    if (readBuffer_.isEmpty())
        readBuffer_.resize(kReadMax);
    uint8_t *buffer = reinterpret_cast<uint8_t *>(readBuffer_.data());
    int m = 0, got = 0;
    do {
        got = port->read_bytes(buffer + m, kReadMax - m);
        m += got;
    } while (got >= kLineMax && m < kReadMax);
    if (m <= 0)
        return;
    const QByteArray bytes(readBuffer_.constData(), m);
    emit portRead(index, bytes);
    routeFrame(index, reinterpret_cast<const uint8_t *>(bytes.constData()), m, nullptr);
}

void Bridge::fromClient(int index, const uint8_t *frame, int m, const QString &source)
{
    routeFrame(index, frame, m, &source);
}

void Bridge::routeFrame(int index, const uint8_t *frame, int m, const QString *source)
{
    if (reading_ || index < 0 || index >= kPortCount || m <= 0)
        return;
    reading_ = true;
    const port_entry &P = tables_.port_table[index];
    pending_.clear();
    route(P, frame, m);
    // The lines are made and go out after the frame: they are not in its way.
    const QString now = now_();
    const QString from = source ? *source : QStringLiteral("COM") + QString::number(P.port_number);
    pending_.prepend(QStringLiteral(", Receive Data ") + from + QStringLiteral("  Receive Data Len:") + QString::number(m));
    for (const QString &ending : pending_)
        show(now, ending);
    pending_.clear();
    reading_ = false;
    emit frameRouted();
}

void Bridge::route(const port_entry &P, const uint8_t *frame, int m)
{
    if (debugBinding_.active) {
        Target bound;
        const QByteArray id = debugBinding_.dtu_id.left(DTULINK_ID_LEN).toLatin1();
        std::memcpy(bound.id, id.constData(), size_t(id.size()));
        sendTo(bound, frame, m);
        return;
    }
    auto toModule = [&](const module_entry &module) {
        Target t;
        std::memcpy(t.id, module.dtu_id, DTULINK_ID_LEN);
        t.module = &module;
        sendTo(t, frame, m);
    };
    switch (P.protocol) {
    case terminal_binding:
        for (const module_entry &module : tables_.module_table) {
            if (isUsed(module) && module.port_number == P.port_number) {
                toModule(module);
                break;
            }
        }
        break;
    case address_broadcast:
        for (const module_entry &module : tables_.module_table)
            if (isUsed(module) && module.port_number == P.port_number)
                toModule(module);
        break;
    default: {
        // The address is in the first packet's worth of the frame.
        const int key = targetKey(P, frame, std::min<int>(m, DTULINK_SEND_MAX));
        if (key == kNoTarget)
            break;
        // The module's own port is not compared: a key names one DTU whichever port it came from.
        const QByteArray text = keyText(key).toLatin1();
        for (const module_entry &module : tables_.module_table) {
            if (isUsed(module) && text.size() >= DTULINK_ID_LEN &&
                std::memcmp(module.dtu_id, text.constData(), DTULINK_ID_LEN) == 0) {
                toModule(module);
                break;
            }
        }
    } break;
    }
}

void Bridge::syncIndex()
{
    if (indexBuilt_ && std::memcmp(indexed_, tables_.module_table, sizeof indexed_) == 0)
        return;
    std::memcpy(indexed_, tables_.module_table, sizeof indexed_);
    indexBuilt_ = true;
    portOf_.clear();
    for (const module_entry &module : indexed_) {
        const QString id = moduleId(module);
        if (isUsed(module) && !portOf_.contains(id))
            portOf_.insert(id, module.port_number);
    }
}

int Bridge::portOfDtu(const QString &id)
{
    if (!indexBuilt_)
        syncIndex();
    const auto it = portOf_.constFind(id);
    return it == portOf_.cend() ? -1 : *it;
}

void Bridge::fromDtu(const QString &dtuId, const uint8_t *data, int length, const QString &eventTime)
{
    const QString id = dtuId.left(DTULINK_ID_LEN);
    if (clients_ && clients_->claimDtuData(id, data, length))
        return;
    int portNumber = -1;
    if (debugBinding_.active) {
        if (id != debugBinding_.dtu_id)
            return;
        portNumber = debugBinding_.port_number;
    } else {
        portNumber = portOfDtu(id);
    }
    if (portNumber <= 0)
        return;
    for (int i = 0; i < kPortCount; ++i) {
        if (tables_.port_table[i].port_number == portNumber) {
            VirtualPort *port = ports_[i];
            const bool written = port->write_bytes(length, data) == length;
            const bool notOpen = !written && (!port->isServing() || !port->port_in_use());
            if (written && isSignalConnected(QMetaMethod::fromSignal(&Bridge::portWritten)))
                emit portWritten(i, QByteArray(reinterpret_cast<const char *>(data), length));
            PortTraffic &counted = traffic_[i];
            if (written) {
                ++counted.writes;
                counted.writeBytes += uint64_t(length);
                show(eventTime, QStringLiteral(", Send Data To COM") + QString::number(portNumber));
            } else if (!notOpen) {
                ++counted.drops;
                show(eventTime, dropToPort(portNumber, "Port Full", length));
            }
            // The network clients of the port have their own buffers, whoever holds the COM port;
            // data a client of the port took is not lost because nobody holds the COM port.
            const bool client = clients_ && clients_->toPortClients(i, data, length, eventTime);
            if (notOpen && !client) {
                ++counted.drops;
                show(eventTime, dropToPort(portNumber, "Port Not Open", length));
            }
            return;
        }
    }
}

} // namespace dcrelay
