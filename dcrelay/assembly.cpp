#include "assembly.h"

#include "capture/capture.h"
#include "common/eventlog.h"
#include "common/settings.h"
#include "http/statuspage.h"
#include "mqtt/mqttlink.h"
#include "netports/netports.h"
#include "netports/netsections.h"
#include "platform/profile.h"
#include "remotecfg/exchange.h"
#include "systemd/servicenotifier.h"

#include <QCoreApplication>
#include <QFile>
#include <csignal>
#include <cstring>
#include <dlfcn.h>

namespace dcrelay {

Features::Features(Console &console) : console(console) {}

Features::~Features()
{
    // The status page first (it reads the broker link), then the broker link, while the rest still stands;
    // the capture writes what it holds.
    statusPage.reset();
    mqtt.reset();
    capture.reset();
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
            console.home(), console.library(),
            [&console](const char *id, const uint8_t *bytes, int32_t count) {
                return console.sendUserData(id, bytes, count);
            },
            [&console] { return console.running(); },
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

// Whether SysConf.ini asks for a feature of the network module: the status page ([HTTP] Listen) or a
// port's TCP listener ([COMn] Raw_TCP_Port or Modbus_TCP_Port).
bool settingsWantNetwork(const QString &home)
{
    const QString ini = settingsPath(home);
    const auto set = [&ini](const QString &section, const char *key) {
        return !readProfileString(ini, section, QLatin1String(key)).trimmed().isEmpty();
    };
    if (set(QLatin1String(kHttpSection), "Listen"))
        return true;
    for (const QString &port : netPortSections(ini))
        if (set(port, "Raw_TCP_Port") || set(port, "Modbus_TCP_Port"))
            return true;
    return false;
}

// Loads the network module beside the program and wires it. When it cannot be loaded, says why in an
// event line; the rest of the console runs.
void attachNetwork(Features &features, const FeatureOptions &options)
{
    Console &console = features.console;
    using Attach = void (*)(Features &, int);
    Attach attach = nullptr;
    if (options.networkAlways || settingsWantNetwork(console.home())) {
        // A program built with the network features in it uses those: a second copy loaded beside
        // them would define every class of theirs twice.
        attach = reinterpret_cast<Attach>(dlsym(RTLD_DEFAULT, "dcrelay_attach_network"));
        if (!attach) {
            const QString file = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kNetworkModuleFile);
            // Never closed: its objects live as long as the features.
            void *module = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
            attach = module ? reinterpret_cast<Attach>(dlsym(module, "dcrelay_attach_network")) : nullptr;
        }
        if (!attach) {
            const QString why = QString::fromLocal8Bit(dlerror());
            const QString line = eventLine(console.nowText(), QStringLiteral(", Network Listeners And Status Page Off: ") + why);
            console.addtext(line);
            console.Write_MsgLog(line);
        }
    }
    if (attach)
        attach(features, options.netCountersSignal);
    else if (options.netCountersSignal)
        std::signal(options.netCountersSignal, SIG_IGN); // no listener has counters to print
}

void tapFrame(void *capture, int32_t direction, uint32_t ip, uint16_t port, int64_t timeUs, const uint8_t *frame,
              int32_t length)
{
    static_cast<Capture *>(capture)->networkFrame(direction == DTULINK_TAP_IN, ip, port, timeUs, frame, length);
}

// The capture starts with the window load when [Capture] says Enabled=1, and at run time by the
// status page's API.
void attachCapture(Features &features)
{
    Console &console = features.console;
    // The transport and port the frames crossed: the service's last start, or before one the settings.
    auto service = [&console] {
        const ServiceState &state = console.serviceState();
        if (state.port)
            return std::pair{state.tcp, state.port};
        const ServiceSettings s = readServiceSettings(console.home());
        return std::pair{s.useTcp(), uint16_t(s.validPort())};
    };
    features.capture = std::make_unique<Capture>(CaptureContext{
        console.home(), console.tables(), [&console](const QString &text) { console.addtext(text); },
        [service] { return service().first; }, [service] { return service().second; },
        [&console](Capture *capture) {
            DtuLibrary &lib = console.library();
            if (!lib.isLoaded())
                return true; // loaded by the service's start, which taps it then
            if (!lib.SetFrameTap)
                return false;
            lib.SetFrameTap(capture ? tapFrame : nullptr, capture);
            return true;
        }});
    Capture *capture = features.capture.get();
    QObject::connect(&console, &Console::runningChanged, capture, [capture](bool running) {
        if (running)
            capture->serviceStarted();
    });
    // What the serial programs wrote to the virtual ports and what they were given.
    QObject::connect(&console.bridge(), &Bridge::portRead, capture, [capture](int index, const QByteArray &bytes) {
        capture->serialBytes(index, true, reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size()));
    });
    QObject::connect(&console.bridge(), &Bridge::portWritten, capture, [capture](int index, const QByteArray &bytes) {
        capture->serialBytes(index, false, reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size()));
    });
    QObject::connect(&console, &Console::loaded, capture, &Capture::startFromSettings);
}

} // namespace

std::unique_ptr<Features> attachFeatures(Console &console, FeatureOptions options)
{
    auto features = std::make_unique<Features>(console);
    attachRemote(*features);
    attachMqtt(*features);
    attachServiceManager(*features);
    attachCapture(*features);
    // After the broker link and the capture: the status page shows them.
    attachNetwork(*features, options);
    return features;
}

} // namespace dcrelay
