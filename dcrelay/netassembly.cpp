// The features that need Qt Network, built as libdcrelay-net.so: the ports' TCP listeners and the
// status page. The program loads it (assembly.cpp) only when its settings ask for one of them, so that
// a console without them maps neither Qt Network, Qt HTTP Server nor what they bring (Kerberos, the
// proxy library: about 1.5 MiB resident). It calls the core of the program that loads it.
#include "assembly.h"

#include "capture/captureapi.h"
#include "common/eventlog.h"
#include "http/statuspage.h"
#include "mqtt/mqttlink.h"
#include "netports/netports.h"

namespace dcrelay {

namespace {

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

// The status page starts with the window load, after the broker link (it shows it).
void attachStatusPage(Features &features)
{
    Console &console = features.console;
    QObject::connect(&console, &Console::loaded, &features.scope, [&features, &console] {
        StatusContext context{console.library(), console.tables(), console.bridge(), console.clock(), console.home(),
                              [&console] { return console.running(); },
                              [&console](const char *id) { return console.views().takeOffLineNow(id); },
                              [&console](const QString &ending) {
                                  console.Display_DebugInfo(eventLine(console.nowText(), ending));
                              },
                              {}, {}, [&console] { return console.logWriteFailures(); }, {}};
        context.listeners = [&features](int i) {
            QList<ListenerStatus> out;
            const auto add = [&out](const char *kind, uint16_t port, int clients, const NetCounters &c) {
                out.append({QLatin1String(kind), port, clients, c.requests, c.requestBytes, c.answers, c.answerBytes,
                            c.timeouts, c.exceptions});
            };
            if (const RawListener *r = features.netPorts ? features.netPorts->raw(i) : nullptr)
                add("Raw TCP", r->serverPort(), r->clientCount(), r->counters);
            if (const ModbusGateway *g = features.netPorts ? features.netPorts->gateway(i) : nullptr)
                add("Modbus TCP", g->serverPort(), g->clientCount(), g->counters);
            return out;
        };
        context.mqtt = [&features] {
            MqttStatus m;
            MqttLink *link = features.mqtt.get();
            if (!link)
                return m;
            m.enabled = true;
            m.connected = link->client().isConnected();
            m.state = m.connected ? QStringLiteral("connected")
                                  : (link->everConnected() ? QStringLiteral("lost") : QStringLiteral("connecting"));
            m.broker = link->broker();
            m.queued = link->client().queued();
            m.dropped = link->client().dropped();
            m.lastError = link->lastError();
            return m;
        };
        context.addRoutes = [&features](HttpService &service) {
            if (features.capture)
                addCaptureRoutes(service, *features.capture);
        };
        features.statusPage = StatusPage::create(std::move(context));
        StatusPage *page = features.statusPage.get();
        if (!page)
            return;
        QObject::connect(&console, &Console::recordRead, page, &StatusPage::onRecord);
        QObject::connect(&console, &Console::userDataSent, page, &StatusPage::onSent);
        QObject::connect(&console, &Console::linesLogged, page, &StatusPage::onLines);
        QObject::connect(&console, &Console::runningChanged, page, &StatusPage::onRunningChanged);
        QObject::connect(&console, &Console::startFailed, page,
                         [page](StartFailure, const QString &detail) { page->onStartFailed(detail); });
    });
}

} // namespace

} // namespace dcrelay

// What the program looks up in the module: wires both features to the console, and has the listeners'
// counters printed on `countersSignal` (0: none).
extern "C" void dcrelay_attach_network(dcrelay::Features &features, int countersSignal)
{
    dcrelay::attachNetPorts(features);
    if (countersSignal)
        features.netPorts->printCountersOn(countersSignal);
    dcrelay::attachStatusPage(features);
}
