/*
 * Joins the console to its HTTP server: it reads the settings, starts the server, follows the
 * service's state and fills the snapshots the server shows. create builds the page and hands the
 * server two callbacks, one that fills a snapshot and one that takes a DTU off line. Between
 * requests a timer records the plot's points and clears the counters of DTUs that have gone. The
 * page owns the server, and the callbacks hold a plain pointer to the page, so the server must end
 * first.
 */
#include "http/statuspage.h"

#include "common/printable.h"
#include "common/settings.h"
#include "console/outstream.h"
#include "platform/msgbox.h"

#include <QHostAddress>
#include <algorithm>
#include <cstring>
#include <vector>

#ifndef DCRELAY_VERSION
#define DCRELAY_VERSION "0"
#endif

namespace dcrelay {

namespace {

const QString kTitle = QStringLiteral("提示");

// Calls fn with each DTU on line, in slot order, until it returns false.
template <typename Fn>
void forEachOnline(const DtuLibrary &library, Fn fn)
{
    // The bound is the number of slots, not of DTUs on line; a slot that cannot be read or is not
    // on line is skipped and the walk goes on.
    const int n = library.get_max_user_amount(0);
    for (int i = 0; i < n; ++i) {
        user_info u;
        if (library.get_user_at(i, &u) == 0 && u.online && !fn(u))
            return;
    }
}

} // namespace

// Gives null both when the page is switched off in the settings, which is silent, and when the
// settings are bad or the server cannot start, which is logged and shown in a message.
std::unique_ptr<StatusPage> StatusPage::create(StatusContext context)
{
    HttpSettings settings;
    QString error;
    // Copied out because context is moved into the page below, while off may still be called after
    // that if the start fails.
    const auto line = context.line;
    const auto off = [line](const QString &why) {
        line(QStringLiteral(", HTTP Page Off: ") + why);
        postMessage(QStringLiteral("状态页面设置错误, 未启动: ") + why, kTitle, MsgIcon::Warning);
        return nullptr;
    };
    if (!readHttpSettings(context.home, &settings, &error))
        return off(error);
    if (!settings.enabled())
        return nullptr;
    std::unique_ptr<StatusPage> page(new StatusPage(std::move(context)));
    page->service_ = std::make_unique<HttpService>(
        settings, [p = page.get()](StatusSnapshot &s) { p->collect(s); },
        [p = page.get()](const QByteArray &id, const QHostAddress &peer) { return p->takeOffline(id, peer); });
    // Further routes go in before the start, so that no request can arrive ahead of them.
    if (page->ctx_.addRoutes)
        page->ctx_.addRoutes(*page->service_);
    if (!page->service_->start(&error))
        return off(error);
    page->ctx_.line(QStringLiteral(", HTTP Listen ") + page->service_->url() +
                    (settings.token.isEmpty() ? QStringLiteral(" (read-only, no token)") : QString()));
    return page;
}

StatusPage::StatusPage(StatusContext context) : ctx_(std::move(context))
{
    startUtc_ = ctx_.clock();
    sinceUtc_ = startUtc_;
    stoppedReason_ = QStringLiteral("the service has not started yet");
    historyTimer_.setInterval(kHistoryStepS * 1000);
    connect(&historyTimer_, &QTimer::timeout, this, &StatusPage::addHistoryPoint);
    historyTimer_.start();
    packetsAtLastPoint_ = traffic_.totals().packetsUp;
}

// Before the context's objects go: the server's thread stops first.
StatusPage::~StatusPage() { service_.reset(); }

// A repeated report of the same state is ignored, as it would otherwise move sinceUtc_ forward.
// The settings are read again at each start, so transport and port are those found at that moment.
void StatusPage::onRunningChanged(bool running)
{
    if (running == running_)
        return;
    running_ = running;
    sinceUtc_ = ctx_.clock();
    if (running) {
        const ServiceSettings s = readServiceSettings(ctx_.home);
        transport_ = s.useTcp() ? QStringLiteral("TCP") : QStringLiteral("UDP");
        port_ = s.validPort();
        stoppedReason_.clear();
    } else if (stoppedReason_.isEmpty()) {
        // Only fills an empty reason, so the detail left by onStartFailed is not overwritten. A
        // start clears the reason, and an ordinary stop after it therefore ends up here.
        stoppedReason_ = QStringLiteral("the service was stopped");
    }
}

void StatusPage::onStartFailed(const QString &detail)
{
    stoppedReason_ = QStringLiteral("the service could not start: ") + detail;
}

// Adds one point to the plot: the mean packet rate since the last point and the number of DTUs on
// line. With a step of 10 seconds, a total that went from 1200 to 1500 gives 30 packets per
// second.
void StatusPage::addHistoryPoint()
{
    const uint64_t packets = traffic_.totals().packetsUp;
    int online = 0;
    std::vector<TrafficCounters::Key> keep;
    if (ctx_.library.isLoaded() && ctx_.running())
        forEachOnline(ctx_.library, [&](const user_info &u) {
            ++online;
            keep.push_back(TrafficCounters::key(u.dtu_id));
            return true;
        });
    // A DTU gone off line counts from 0 when it is back.
    std::sort(keep.begin(), keep.end());
    // binary_search needs keep sorted, hence the sort just before. While the service is stopped
    // keep is empty, so no key passes this test.
    traffic_.prune([&keep](const TrafficCounters::Key &k) { return std::binary_search(keep.begin(), keep.end(), k); });
    history_.push_back({ctx_.clock(), double(packets - packetsAtLastPoint_) / kHistoryStepS, online});
    packetsAtLastPoint_ = packets;
    while (history_.size() > kHistoryPoints)
        history_.pop_front();
}

void StatusPage::collect(StatusSnapshot &s)
{
    s.takenUtc = ctx_.clock();
    s.processStartUtc = startUtc_;
    s.version = QStringLiteral(DCRELAY_VERSION);
    ServiceStatus &sv = s.service;
    // Both must agree: the state last reported to this page and what the service says now.
    sv.running = running_ && ctx_.running();
    sv.transport = transport_;
    sv.port = port_;
    sv.sinceUtc = sinceUtc_;
    sv.stoppedReason = stoppedReason_;

    // The module table by identifier, once per snapshot.
    std::map<QByteArray, const port_entry *> portOf;
    for (const module_entry &m : ctx_.tables.module_table) {
        if (m.port_number == 0)
            continue;
        // Port number 0 marks an unused entry on either side. emplace keeps the first entry if an
        // identifier occurs twice. The stored pointers lead into the port table and are used only
        // within this call.
        for (const port_entry &p : ctx_.tables.port_table)
            if (p.port_number != 0 && p.port_number == m.port_number)
                portOf.emplace(moduleId(m).left(DTULINK_ID_LEN).toLatin1(), &p);
    }
    // With the service stopped the DTU list stays empty and capacity keeps its default from the
    // snapshot.
    if (ctx_.library.isLoaded() && sv.running) {
        sv.capacity = ctx_.library.get_max_user_amount(0);
        s.dtus.reserve(sv.capacity);
        forEachOnline(ctx_.library, [&](const user_info &u) {
            OnlineDtu d;
            d.id = printableBytes(u.dtu_id, DTULINK_ID_LEN);
            d.loginUtc = u.login_time;
            d.lastRegisterUtc = u.last_register_time;
            d.terminalIp = u.terminal_ip;
            d.terminalPort = u.terminal_port;
            d.gatewayIp = u.gateway_ip;
            d.gatewayPort = u.gateway_port;
            if (const DtuTraffic *t = traffic_.find(u.dtu_id))
                d.traffic = *t;
            // An identifier may fill its field with no closing zero, so strnlen bounds the length.
            // The lookup uses the raw bytes, as the map's keys do, not the escaped form in d.id.
            const auto it = portOf.find(QByteArray(u.dtu_id, int(strnlen(u.dtu_id, DTULINK_ID_LEN))));
            if (it != portOf.end()) {
                d.port = portName(*it->second);
                d.mapping = ProtocolName(it->second->protocol);
            }
            s.dtus.append(std::move(d));
            return true;
        });
    }
    sv.online = int(s.dtus.size());

    uint64_t portDrops = 0;
    for (int i = 0; i < kPortCount; ++i) {
        const port_entry &e = ctx_.tables.port_table[i];
        if (e.port_number == 0)
            continue;
        PortStatus p;
        p.name = portName(e);
        p.protocol = ProtocolName(e.protocol);
        // The same index i stands for the port in the table, the bridge and the listeners. A port
        // the bridge does not have is shown as not held.
        const VirtualPort *vp = ctx_.bridge.port(i);
        p.held = vp && ctx_.bridge.portInUse(i);
        // Lists the DTUs mapped to the port by the module table, whether or not they are on line.
        for (const module_entry &m : ctx_.tables.module_table)
            if (m.port_number != 0 && m.port_number == e.port_number)
                p.dtus << printableText(moduleId(m).left(DTULINK_ID_LEN)).toLatin1();
        if (ctx_.listeners)
            p.listeners = ctx_.listeners(i);
        const Bridge::PortTraffic &t = ctx_.bridge.portTraffic(i);
        p.writes = t.writes;
        p.writeBytes = t.writeBytes;
        p.drops = t.drops;
        portDrops += t.drops;
        s.ports.append(std::move(p));
    }
    if (ctx_.mqtt)
        s.mqtt = ctx_.mqtt();

    const TrafficTotals &t = traffic_.totals();
    Totals &out = s.totals;
    out.traffic = t;
    out.drops[QStringLiteral("unregistered_dtu")] = t.unregistered;
    out.drops[QStringLiteral("virtual_port")] = portDrops;
    // Read from the snapshot, so the MQTT part above has to be filled first; without an MQTT
    // callback it is 0.
    out.drops[QStringLiteral("mqtt_queue_full")] = s.mqtt.dropped;
    out.logWriteFailures = ctx_.logWriteFailures ? ctx_.logWriteFailures() : 0;
    out.outputLinesDropped = OutStream::droppedTotal();
    s.history = QList<HistoryPoint>(history_.begin(), history_.end());
}

// The identifier arrives in its escaped form, so each DTU's own is escaped the same way before
// comparing, and closeOne then gets the raw one from the table. False means the service is not
// running, no such DTU is on line, or closeOne refused.
bool StatusPage::takeOffline(const QByteArray &escapedId, const QHostAddress &peer)
{
    if (!ctx_.library.isLoaded() || !ctx_.running())
        return false;
    bool done = false;
    forEachOnline(ctx_.library, [&](const user_info &u) {
        if (printableBytes(u.dtu_id, DTULINK_ID_LEN) != escapedId)
            return true;
        if (ctx_.closeOne(u.dtu_id)) {
            done = true;
            // A remote action is recorded: who took which DTU off line.
            ctx_.line(QStringLiteral(", HTTP Take Off Line DTU ID:") + QString::fromLatin1(escapedId) +
                      QStringLiteral("  From ") + peer.toString());
        }
        // Ends the walk at the first match, even when closing it failed.
        return false;
    });
    return done;
}

} // namespace dcrelay
