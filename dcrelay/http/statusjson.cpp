#include "http/statusjson.h"

#include "common/timetext.h"
#include "console/views.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace dcrelay {

namespace {

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
QString latin1(const QByteArray &b) { return QString::fromLatin1(b); }
double num(uint64_t v) { return double(v); } // JSON numbers; exact up to 2^53

// Many DTUs share a second: each text is made once per document.
class Times {
public:
    QString operator()(int64_t utc)
    {
        if (utc <= 0)
            return {};
        auto it = texts_.find(utc);
        if (it == texts_.end())
            it = texts_.emplace(utc, timeText(utc)).first;
        return it->second;
    }

private:
    std::map<int64_t, QString> texts_;
};

QJsonObject serviceObject(const ServiceStatus &s)
{
    return {{QStringLiteral("running"), s.running},
            {QStringLiteral("state"), s.running ? QStringLiteral("启动") : QStringLiteral("停止")},
            {QStringLiteral("transport"), s.transport},
            {QStringLiteral("port"), s.port},
            {QStringLiteral("since_utc"), double(s.sinceUtc)},
            {QStringLiteral("since"), Times()(s.sinceUtc)},
            {QStringLiteral("online"), s.online},
            {QStringLiteral("capacity"), s.capacity}};
}

QJsonObject mqttObject(const MqttStatus &m)
{
    return {{QStringLiteral("enabled"), m.enabled},     {QStringLiteral("connected"), m.connected},
            {QStringLiteral("state"), m.state},         {QStringLiteral("broker"), m.broker},
            {QStringLiteral("queued"), m.queued},       {QStringLiteral("dropped"), num(m.dropped)},
            {QStringLiteral("last_error"), m.lastError}};
}

QJsonObject totalsObject(const Totals &t)
{
    QJsonObject drops;
    for (const auto &[cause, n] : t.drops)
        drops.insert(cause, num(n));
    return {{QStringLiteral("registrations"), num(t.traffic.registrations)},
            {QStringLiteral("logoffs"), num(t.traffic.logoffs)},
            {QStringLiteral("packets_up"), num(t.traffic.packetsUp)},
            {QStringLiteral("bytes_up"), num(t.traffic.bytesUp)},
            {QStringLiteral("packets_down"), num(t.traffic.packetsDown)},
            {QStringLiteral("bytes_down"), num(t.traffic.bytesDown)},
            {QStringLiteral("acknowledgements"), num(t.traffic.acknowledgements)},
            {QStringLiteral("drops"), drops},
            {QStringLiteral("log_write_failures"), num(t.logWriteFailures)},
            {QStringLiteral("output_lines_dropped"), num(t.outputLinesDropped)}};
}

} // namespace

QByteArray statusJson(const StatusSnapshot &s, bool actions)
{
    return compact({{QStringLiteral("time_utc"), double(s.takenUtc)},
                    {QStringLiteral("time"), Times()(s.takenUtc)},
                    {QStringLiteral("version"), s.version},
                    {QStringLiteral("actions"), actions},
                    {QStringLiteral("service"), serviceObject(s.service)},
                    {QStringLiteral("mqtt"), mqttObject(s.mqtt)},
                    {QStringLiteral("totals"), totalsObject(s.totals)}});
}

QByteArray dtusJson(const StatusSnapshot &s)
{
    QJsonArray rows;
    Times time;
    for (const OnlineDtu &d : s.dtus)
        rows.append(QJsonObject{{QStringLiteral("id"), latin1(d.id)},
                                {QStringLiteral("login_time"), time(d.loginUtc)},
                                {QStringLiteral("login_utc"), double(d.loginUtc)},
                                {QStringLiteral("last_register_time"), time(d.lastRegisterUtc)},
                                {QStringLiteral("last_register_utc"), double(d.lastRegisterUtc)},
                                {QStringLiteral("terminal_ip"), inttoip(d.terminalIp)},
                                {QStringLiteral("terminal_port"), d.terminalPort},
                                {QStringLiteral("gateway_ip"), inttoip(d.gatewayIp)},
                                {QStringLiteral("gateway_port"), d.gatewayPort},
                                {QStringLiteral("packets_up"), num(d.traffic.packetsUp)},
                                {QStringLiteral("bytes_up"), num(d.traffic.bytesUp)},
                                {QStringLiteral("packets_down"), num(d.traffic.packetsDown)},
                                {QStringLiteral("bytes_down"), num(d.traffic.bytesDown)},
                                {QStringLiteral("last_data_utc"), double(d.traffic.lastDataUtc)},
                                {QStringLiteral("last_data_time"), time(d.traffic.lastDataUtc)},
                                {QStringLiteral("port"), d.port},
                                {QStringLiteral("mapping"), d.mapping}});
    return compact({{QStringLiteral("time_utc"), double(s.takenUtc)}, {QStringLiteral("dtus"), rows}});
}

QByteArray portsJson(const StatusSnapshot &s)
{
    QJsonArray ports;
    for (const PortStatus &p : s.ports) {
        QJsonArray dtus, listeners;
        for (const QByteArray &id : p.dtus)
            dtus.append(latin1(id));
        for (const ListenerStatus &l : p.listeners)
            listeners.append(QJsonObject{{QStringLiteral("kind"), l.kind},
                                         {QStringLiteral("port"), l.port},
                                         {QStringLiteral("clients"), l.clients},
                                         {QStringLiteral("requests"), num(l.requests)},
                                         {QStringLiteral("request_bytes"), num(l.requestBytes)},
                                         {QStringLiteral("answers"), num(l.answers)},
                                         {QStringLiteral("answer_bytes"), num(l.answerBytes)},
                                         {QStringLiteral("timeouts"), num(l.timeouts)},
                                         {QStringLiteral("exceptions"), num(l.exceptions)}});
        ports.append(QJsonObject{{QStringLiteral("name"), p.name},
                                 {QStringLiteral("protocol"), p.protocol},
                                 {QStringLiteral("held"), p.held},
                                 {QStringLiteral("dtus"), dtus},
                                 {QStringLiteral("listeners"), listeners},
                                 {QStringLiteral("writes"), num(p.writes)},
                                 {QStringLiteral("write_bytes"), num(p.writeBytes)},
                                 {QStringLiteral("drops"), num(p.drops)}});
    }
    return compact({{QStringLiteral("ports"), ports}});
}

QByteArray historyJson(const StatusSnapshot &s)
{
    QJsonArray points;
    for (const HistoryPoint &p : s.history)
        points.append(QJsonArray{double(p.utc), p.packetsPerSecond, p.online});
    return compact({{QStringLiteral("interval_seconds"), 10}, {QStringLiteral("points"), points}});
}

QByteArray eventsJson(const QList<EventRing::Line> &lines, uint64_t last)
{
    QJsonArray out;
    for (const EventRing::Line &l : lines)
        out.append(QJsonObject{{QStringLiteral("seq"), double(l.seq)}, {QStringLiteral("text"), QString::fromUtf8(l.text)}});
    return compact({{QStringLiteral("last"), double(last)}, {QStringLiteral("events"), out}});
}

} // namespace dcrelay
