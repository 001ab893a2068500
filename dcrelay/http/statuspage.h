// The status page as a feature of the console: reads [HTTP] at load, serves the page, the API, the
// metrics and the health probe, and keeps what the console does not (traffic per DTU, the service's
// state since when, the plot's points, the event lines for the page). It knows the console only
// through StatusContext and the calls its wiring makes (onRunningChanged, onStartFailed, onLines,
// onRecord, onSent).
#pragma once

#include "bridge/routing.h"
#include "bridge/tables.h"
#include "common/timetext.h"
#include "http/traffic.h"
#include "http/httpservice.h"
#include "platform/library.h"

#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

namespace dcrelay {

struct StatusContext {
    const DtuLibrary &library; // the DTU table, read only
    const BridgeTables &tables;
    const Bridge &bridge;
    UtcClock clock;
    QString home;
    std::function<bool()> running;
    // Tells one DTU (11 identifier bytes) to log off, without a question; false when it is not on line.
    std::function<bool(const char *id)> closeOne;
    // One event line, shown and logged ("Event Time:" and the time are added).
    std::function<void(const QString &ending)> line;
    // The network listeners of port entry i, and the broker link, as the page shows them.
    std::function<QList<ListenerStatus>(int index)> listeners;
    std::function<MqttStatus()> mqtt;
    std::function<uint64_t()> logWriteFailures;
    // Routes of other features (the capture's), added before the server starts.
    std::function<void(HttpService &service)> addRoutes;
};

class StatusPage : public QObject {
    Q_OBJECT
public:
    // The page as `home`'s SysConf.ini asks, listening at once; null when [HTTP] has no Listen, or
    // when it cannot be used or cannot listen (then said in an event line and a box; the service runs).
    static std::unique_ptr<StatusPage> create(StatusContext context);
    ~StatusPage() override;

    void onRunningChanged(bool running);
    void onStartFailed(const QString &detail);
    void onLines(const QByteArray &bytes, const std::vector<qsizetype> &ends) { service_->addEvents(bytes, ends); }
    // What the drain read, and user data sent to a DTU: the counters.
    void onRecord(const data_record &rec) { traffic_.onRecord(rec); }
    void onSent(const char *dtuId, int32_t count) { traffic_.onSent(dtuId, count); }

    HttpService &service() { return *service_; }
    // Seconds between two points of the plot, and how many are kept (one hour).
    static constexpr int kHistoryStepS = 10;
    static constexpr int kHistoryPoints = 360;

private:
    explicit StatusPage(StatusContext context);
    void collect(StatusSnapshot &s);
    void addHistoryPoint();
    bool takeOffline(const QByteArray &escapedId, const QHostAddress &peer);

    StatusContext ctx_;
    TrafficCounters traffic_;
    std::unique_ptr<HttpService> service_;
    QTimer historyTimer_;
    std::deque<HistoryPoint> history_;
    uint64_t packetsAtLastPoint_ = 0;
    int64_t sinceUtc_ = 0;
    bool running_ = false;
    QString stoppedReason_;
    QString transport_;
    int port_ = 0;
    int64_t startUtc_ = 0;
};

} // namespace dcrelay
