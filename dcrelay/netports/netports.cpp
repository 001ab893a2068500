#include "netports/netports.h"

#include "console/console.h"
#include "console/printable.h"
#include "console/settings.h"
#include "netports/netconf.h"
#include "platform/msgbox.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace dcrelay {

namespace {

int countersPipe[2] = {-1, -1};

// Only async-signal-safe work here: the lines are made on the event loop.
void onCountersSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(countersPipe[1], &c, 1);
}

} // namespace

NetPorts::NetPorts(Console &console, QObject *parent)
    : QObject(parent), console_(console),
      context_{console.bridge(), console.tables(), [&console](const QString &line) { console.Display_DebugInfo(line); },
               [&console] { return console.nowText(); }},
      queue_(context_)
{
    Bridge &bridge = console.bridge();
    bridge.claimDtuData = [this](const QString &id, const uint8_t *data, int length) {
        return queue_.claim(id, data, length);
    };
    bridge.toPortClients = [this](int index, const uint8_t *data, int length, const QString &eventTime) {
        if (index >= 0 && index < PORT_COUNT && raw_[index])
            raw_[index]->toClient(data, length, eventTime);
    };
    connect(&console, &Console::runningChanged, this, [this](bool running) {
        if (running)
            start();
        else
            stop();
    });
}

NetPorts::~NetPorts()
{
    stop();
    Bridge &bridge = console_.bridge();
    bridge.claimDtuData = nullptr;
    bridge.toPortClients = nullptr;
}

void NetPorts::start()
{
    stop();
    const QString ini = settingsPath(console_.home());
    for (int i = 0; i < PORT_COUNT; ++i) {
        const port_entry &entry = console_.tables().port_table[i];
        if (entry.port_number == 0)
            continue;
        const QString name = portName(entry);
        NetPortSettings s = readNetPortSettings(ini, name);
        for (const QString &error : {s.rawError, s.modbusError})
            if (!error.isEmpty())
                openFailed(name, QStringLiteral("TCP"), s.address, 0, error);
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
    for (int i = 0; i < PORT_COUNT; ++i) {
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
    const QString where = port != 0 ? QStringLiteral(" ") + peerText(address, port) : QString();
    context_.line(QStringLiteral(", Listen ") + portName + QStringLiteral(" ") + what + where +
                  QStringLiteral(" Fail: ") + error);
    showMessage(portName + QStringLiteral(" 的 ") + what + QStringLiteral(" 端口") + where +
                    QStringLiteral(" 监听失败：") + error,
                QStringLiteral("提示"), MsgIcon::Information, MsgButtons::Ok);
}

void NetPorts::printCountersOn(int signo)
{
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
        while (read(countersPipe[0], buf, sizeof buf) > 0) {
        }
        const QStringList lines = countersLines();
        const QString head = QStringLiteral("Event Time:") + console_.nowText() + QStringLiteral(", Counters ");
        if (lines.isEmpty())
            console_.addtext(head + QStringLiteral("No TCP Listener"));
        for (const QString &line : lines)
            console_.addtext(head + line);
    });
}

uint16_t NetPorts::rawPort(int index) const
{
    return index >= 0 && index < PORT_COUNT && raw_[index] ? raw_[index]->serverPort() : 0;
}

uint16_t NetPorts::modbusPort(int index) const
{
    return index >= 0 && index < PORT_COUNT && gateway_[index] ? gateway_[index]->serverPort() : 0;
}

QList<QStringList> NetPorts::portRows(int portNumber) const
{
    QList<QStringList> rows;
    for (int i = 0; i < PORT_COUNT; ++i) {
        if (console_.tables().port_table[i].port_number != portNumber || portNumber == 0)
            continue;
        if (raw_[i])
            rows << QStringList{QStringLiteral("Raw TCP ") + QString::number(raw_[i]->serverPort()),
                                raw_[i]->counters.text()};
        if (gateway_[i])
            rows << QStringList{QStringLiteral("Modbus TCP ") + QString::number(gateway_[i]->serverPort()),
                                gateway_[i]->counters.text()};
        break;
    }
    return rows;
}

QStringList NetPorts::countersLines() const
{
    QStringList lines;
    for (int i = 0; i < PORT_COUNT; ++i) {
        const QString name = portName(console_.tables().port_table[i]);
        for (const QStringList &row : portRows(console_.tables().port_table[i].port_number))
            lines << name + QStringLiteral(" ") + row[0] + QStringLiteral(": ") + row[1];
    }
    for (const auto &[id, c] : queue_.counters())
        lines << QStringLiteral("DTU ID") + printableText(id) + QStringLiteral(": ") + c.text();
    return lines;
}

} // namespace dcrelay
