/*
 * Turns the settings sections into open listeners and connects them to the bridge. start() makes
 * at most one raw listener and one gateway per port table entry, reports those that cannot open
 * and leaves their slots null, so after it a set slot means a bound listener. DTU data comes in
 * through claimDtuData, which asks the request queue all gateways share, and toPortClients, which
 * asks the raw listener of that entry. Counters live in the listeners and the queue and are
 * gathered on demand, for the port view or when a signal arrives through a pipe.
 */
#include "netports/netports.h"

#include "bridge/bridgeedit.h"
#include "common/eventlog.h"
#include "common/printable.h"
#include "common/settings.h"
#include "netports/netconf.h"
#include "platform/msgbox.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace dcrelay {

namespace {

// Read end, then write end, of the pipe that carries a signal to the event loop; -1 until
// printCountersOn makes it. Global because a signal handler is given no object.
int countersPipe[2] = {-1, -1};

// Only async-signal-safe work here: the lines are made on the event loop.
void onCountersSignal(int)
{
    const char c = 1;
    // A full pipe makes this write fail, which loses nothing: the bytes already waiting will wake
    // the loop.
    [[maybe_unused]] ssize_t n = write(countersPipe[1], &c, 1);
}

} // namespace

NetPorts::NetPorts(NetContext context, QObject *parent)
    : QObject(parent), context_(std::move(context)), queue_(context_)
{
    context_.bridge.setPortClients(this);
}

bool NetPorts::claimDtuData(const QString &dtuId, const uint8_t *data, int length)
{
    return queue_.claim(dtuId, data, length);
}

bool NetPorts::toPortClients(int index, const uint8_t *data, int length, const QString &eventTime)
{
    return index >= 0 && index < kPortCount && raw_[index] && raw_[index]->toClient(data, length, eventTime);
}

NetPorts::~NetPorts()
{
    // The listeners are deleted here, not left to QObject's child cleanup: that runs after queue_
    // is destroyed, and the gateways hold a reference to it.
    stop();
    context_.bridge.setPortClients(nullptr);
}

void NetPorts::start()
{
    stop();
    const QString ini = settingsPath(context_.home);
    // Listeners asked for a port this console does not serve would otherwise be missed in silence.
    const QStringList served = usedPortNames(context_.tables);
    for (const QString &name : netPortSections(ini)) {
        const NetPortSettings s = readNetPortSettings(ini, name);
        // A section with only Listen_IP asks for nothing and passes in silence. Served ports are
        // left to the loop below, which reports their errors itself.
        if (!served.contains(name) && (s.any() || !s.rawError.isEmpty() || !s.modbusError.isEmpty()))
            openFailed(name, QStringLiteral("TCP"), s.address, 0,
                       name + QStringLiteral(" is not a virtual port of this console"));
    }
    for (int i = 0; i < kPortCount; ++i) {
        const port_entry &entry = context_.tables.port_table[i];
        if (entry.port_number == 0)
            continue;
        const QString name = portName(entry);
        NetPortSettings s = readNetPortSettings(ini, name);
        for (const QString &error : {s.rawError, s.modbusError})
            if (!error.isEmpty())
                openFailed(name, QStringLiteral("TCP"), s.address, 0, error);
        // Only the gateway is dropped; a raw listener set in the same section still opens.
        if (s.modbusPort != 0 && entry.protocol != siemens_modbus) {
            openFailed(name, QStringLiteral("Modbus TCP"), s.address, s.modbusPort,
                       QStringLiteral("the port's protocol is not Siemens Modbus"));
            s.modbusPort = 0;
        }
        QString error;
        if (s.rawPort != 0) {
            raw_[i] = new RawListener(i, name, context_, this);
            if (raw_[i]->listen(s.address, s.rawPort, &error)) {
                context_.line(QStringLiteral(", Listen ") + name + QStringLiteral(" Raw TCP ") +
                              peerText(s.address, raw_[i]->serverPort()));
            } else {
                openFailed(name, QStringLiteral("Raw TCP"), s.address, s.rawPort, error);
                delete raw_[i];
                raw_[i] = nullptr;
            }
        }
        if (s.modbusPort != 0) {
            gateway_[i] = new ModbusGateway(i, name, context_, queue_, this);
            if (gateway_[i]->listen(s.address, s.modbusPort, s.timeoutMs, &error)) {
                context_.line(QStringLiteral(", Listen ") + name + QStringLiteral(" Modbus TCP ") +
                              peerText(s.address, gateway_[i]->serverPort()));
            } else {
                openFailed(name, QStringLiteral("Modbus TCP"), s.address, s.modbusPort, error);
                delete gateway_[i];
                gateway_[i] = nullptr;
            }
        }
    }
}

void NetPorts::stop()
{
    for (int i = 0; i < kPortCount; ++i) {
        delete raw_[i];
        raw_[i] = nullptr;
        delete gateway_[i];
        gateway_[i] = nullptr;
    }
    queue_.clear();
}

void NetPorts::openFailed(const QString &portName, const QString &what, const QHostAddress &address, uint16_t port,
                          const QString &error)
{
    // Port 0 marks a fault in the settings rather than at one address, so the address is left out:
    // "Listen COM9 TCP Fail: ...".
    const QString where = port != 0 ? QStringLiteral(" ") + peerText(address, port) : QString();
    context_.line(QStringLiteral(", Listen ") + portName + QStringLiteral(" ") + what + where +
                  QStringLiteral(" Fail: ") + error);
    showMessage(portName + QStringLiteral(" 的 ") + what + QStringLiteral(" 端口") + where +
                    QStringLiteral(" 监听失败：") + error,
                QStringLiteral("提示"), MsgIcon::Information, MsgButtons::Ok);
}

void NetPorts::printCountersOn(int signo)
{
    // The pipe is made once and kept, so a later call reuses it. Both ends are non-blocking: the
    // handler must not hang on a full pipe, and the reading loop below must end on an empty one.
    // It has to exist before sigaction, since from then on the handler may write to it.
    if (countersPipe[0] < 0 && pipe2(countersPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = onCountersSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signo, &sa, nullptr);
    delete signalNotifier_;
    signalNotifier_ = new QSocketNotifier(countersPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        char buf[16];
        // Drains everything, so signals that came close together give one printout: 20 waiting
        // bytes are read as 16, then 4, and the next read fails. A byte left behind would activate
        // the notifier again.
        while (read(countersPipe[0], buf, sizeof buf) > 0) {
        }
        const QStringList lines = countersLines();
        const QString head = eventLine(context_.now(), QStringLiteral(", Counters "));
        if (lines.isEmpty())
            context_.print(head + QStringLiteral("No TCP Listener"));
        for (const QString &line : lines)
            context_.print(head + line);
    });
}

uint16_t NetPorts::rawPort(int index) const
{
    return index >= 0 && index < kPortCount && raw_[index] ? raw_[index]->serverPort() : 0;
}

uint16_t NetPorts::modbusPort(int index) const
{
    return index >= 0 && index < kPortCount && gateway_[index] ? gateway_[index]->serverPort() : 0;
}

namespace {

QStringList counterCells(const QString &what, const QString &where, const NetCounters &c)
{
    // Short: the port view's columns are as wide as its own settings need.
    return {what, where, QStringLiteral("req %1 (%2 B)").arg(c.requests).arg(c.requestBytes),
            QStringLiteral("ans %1 (%2 B)").arg(c.answers).arg(c.answerBytes),
            QStringLiteral("timeouts %1").arg(c.timeouts), QStringLiteral("exceptions %1").arg(c.exceptions)};
}

} // namespace

QList<QStringList> NetPorts::portRows(int portNumber) const
{
    QList<QStringList> rows;
    const BridgeTables &tables = context_.tables;
    // Unused table entries have number 0, so asking for port 0 must not match them.
    for (int i = 0; i < kPortCount && portNumber != 0; ++i) {
        if (tables.port_table[i].port_number != portNumber)
            continue;
        if (raw_[i])
            rows << counterCells(QStringLiteral("Raw"), QString::number(raw_[i]->serverPort()), raw_[i]->counters);
        if (gateway_[i])
            rows << counterCells(QStringLiteral("Modbus"), QString::number(gateway_[i]->serverPort()),
                                 gateway_[i]->counters);
        break;
    }
    for (const module_entry &m : tables.module_table) {
        if (m.port_number == 0 || m.port_number != portNumber)
            continue;
        // The queue's counters are looked up by the identifier cut to DTULINK_ID_LEN characters. A
        // DTU without an entry there gets no row.
        const auto it = queue_.counters().find(moduleId(m).left(DTULINK_ID_LEN));
        if (it != queue_.counters().end())
            rows << counterCells(QStringLiteral("DTU"), printableText(it->first), it->second);
    }
    return rows;
}

// Empty when nothing listens and the queue holds no DTU counters; printCountersOn then prints a
// line of its own instead.
QStringList NetPorts::countersLines() const
{
    QStringList lines;
    for (int i = 0; i < kPortCount; ++i) {
        const QString name = portName(context_.tables.port_table[i]);
        if (raw_[i])
            lines << name + QStringLiteral(" Raw TCP %1: ").arg(raw_[i]->serverPort()) + raw_[i]->counters.text();
        if (gateway_[i])
            lines << name + QStringLiteral(" Modbus TCP %1: ").arg(gateway_[i]->serverPort()) +
                         gateway_[i]->counters.text();
    }
    for (const auto &[id, c] : queue_.counters())
        lines << QStringLiteral("DTU ID") + printableText(id) + QStringLiteral(": ") + c.text();
    return lines;
}

} // namespace dcrelay
