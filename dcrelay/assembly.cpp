#include "assembly.h"

#include "mqtt/mqttlink.h"
#include "netports/netports.h"
#include "remotecfg/exchange.h"
#include "systemd/servicenotifier.h"

#include <cstring>

namespace dcrelay {

Features::Features(Console &console) : console(console) {}

Features::~Features()
{
    // The broker link first, while the rest still stands.
    mqtt.reset();
    console.setParamReplyHandler({});
    console.views().portExtraRows = nullptr;
}

namespace {

int dtusOnLine(const DtuLibrary &lib)
{
    if (!lib.isLoaded())
        return 0;
    int n = 0;
    for (int32_t slot = 0; slot < DTULINK_MAX_USERS; ++slot) {
        user_info info{};
        n += lib.get_user_at(slot, &info) == 0;
    }
    return n;
}

void attachNetPorts(Features &features)
{
    Console &console = features.console;
    features.netPorts = std::make_unique<NetPorts>(NetContext{
        console.bridge(), console.tables(), [&console](const QString &line) { console.Display_DebugInfo(line); },
        [&console] { return console.nowText(); }, console.home(),
        [&console](const QString &line) { console.addtext(line); }});
    NetPorts *net = features.netPorts.get();
    console.views().portExtraRows = [net](int portNumber) { return net->portRows(portNumber); };
    QObject::connect(&console, &Console::runningChanged, net, [net](bool running) {
        if (running)
            net->start();
        else
            net->stop();
    });
}

void attachRemote(Features &features)
{
    Console &console = features.console;
    features.remote = std::make_unique<remote::RemoteExchange>(
        console.library(), remote::RemoteExchange::Hooks{[&console] { console.views().pollusertable(); },
                                                         [&console](const QString &line) { console.Display_DebugInfo(line); }});
    remote::RemoteExchange *exchange = features.remote.get();
    console.setParamReplyHandler([&console, exchange](const data_record &rec) {
        const QString id = QString::fromLatin1(rec.dtu_id, int(strnlen(rec.dtu_id, DTULINK_ID_LEN)));
        if (rec.item_type == 0x0B)
            exchange->onQueryReply(id, console.cachedTimeText(rec.receive_time));
        else
            exchange->onUpdateReply(id, console.cachedTimeText(rec.receive_time));
    });
}

// The broker link starts with the window load (SysConf.ini is read then).
void attachMqtt(Features &features)
{
    Console &console = features.console;
    QObject::connect(&console, &Console::loaded, &features.scope, [&features, &console] {
        features.mqtt = MqttLink::create(MqttContext{
            console.home(), console.library(), [&console] { return console.running(); },
            [&console] { return console.draining(); }, [&console] { return console.nowText(); },
            [&console](const QString &line) {
                console.addtext(line);
                console.Write_MsgLog(line);
            },
            [&console](const QString &line) { console.Display_DebugInfo(line); }});
        MqttLink *link = features.mqtt.get();
        if (!link)
            return;
        QObject::connect(&console, &Console::recordRead, link, &MqttLink::onRecord);
        QObject::connect(&console, &Console::runningChanged, link, &MqttLink::onServiceChanged);
        QObject::connect(&console, &Console::drained, link, &MqttLink::onDrained);
        // After the poll has told stale DTUs to log off.
        QObject::connect(&console, &Console::polled, link, &MqttLink::onPolled);
    });
}

// Under a Type=notify service: readiness, the status line, stopping, the watchdog.
void attachServiceManager(Features &features)
{
    Console &console = features.console;
    NotifierContext context;
    context.dtusOnLine = [&console] { return console.running() ? dtusOnLine(console.library()) : 0; };
    context.serviceName = [&console] {
        const ServiceState &s = console.serviceState();
        return QLatin1String(s.tcp ? "TCP " : "UDP ") + QString::number(s.port);
    };
    features.serviceManager = ServiceNotifier::create(std::move(context));
    ServiceNotifier *n = features.serviceManager.get();
    if (!n)
        return;
    QObject::connect(&console, &Console::runningChanged, n, &ServiceNotifier::runningChanged);
    QObject::connect(&console, &Console::portsCreated, n, &ServiceNotifier::portsCreated);
    QObject::connect(&console, &Console::quitStarted, n, &ServiceNotifier::quitStarted);
    QObject::connect(&console, &Console::startFailed, n, [n](StartFailure, const QString &detail) { n->startFailed(detail); });
}

} // namespace

std::unique_ptr<Features> attachFeatures(Console &console)
{
    auto features = std::make_unique<Features>(console);
    attachNetPorts(*features);
    attachRemote(*features);
    attachMqtt(*features);
    attachServiceManager(*features);
    return features;
}

} // namespace dcrelay
