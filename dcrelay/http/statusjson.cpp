#include "http/statusjson.h"

#include "common/timetext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>

namespace dcrelay {

namespace {

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
QString latin1(const QByteArray &b) { return QString::fromLatin1(b); }
double num(uint64_t v) { return double(v); } // JSON numbers; exact up to 2^53

// Many DTUs share a second: each text is made once per document.
class Times {
public:
    QString operator()(int64_t utc) { return QString::fromUtf8(bytes(utc)); }
    const QByteArray &bytes(int64_t utc)
    {
        static const QByteArray none;
        if (utc <= 0)
            return none;
        auto it = texts_.find(utc);
        if (it == texts_.end())
            it = texts_.emplace(utc, timeText(utc).toUtf8()).first;
        return it->second;
    }

private:
    std::map<int64_t, QByteArray> texts_;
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

// A JSON string: quotes, backslashes and control characters escaped as QJsonDocument writes them.
// Runs of bytes that need no escape are appended whole: event lines are nearly all such bytes.
void appendJsonString(QByteArray &out, QByteArrayView utf8)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    const char *p = utf8.data(), *end = p + utf8.size();
    while (p < end) {
        const char *run = p;
        while (p < end && uchar(*p) >= 0x20 && *p != '"' && *p != '\\')
            ++p;
        out.append(run, p - run);
        if (p == end)
            break;
        const char c = *p++;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            const char u[] = {'\\', 'u', '0', '0', hex[uchar(c) >> 4], hex[uchar(c) & 0xF]};
            out.append(u, sizeof u);
        }
        }
    }
    out += '"';
}

// A whole number, without the temporary array QByteArray::number makes.
template <typename Int>
void appendNumber(QByteArray &out, Int value)
{
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, r.ptr - digits);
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

// Written by hand, not through QJsonObject: with 500 DTUs this document is made up to twice a second,
// and QJsonObject's inserts cost several times as much. The form is QJsonDocument's compact one (keys
// in its order, its escapes).
QByteArray dtusJson(const StatusSnapshot &s)
{
    QByteArray out;
    out.reserve(64 + s.dtus.size() * 420);
    Times time;
    const auto text = [&out](const char *key, QByteArrayView value, bool first = false) {
        if (!first)
            out += ',';
        out += '"';
        out += key;
        out += "\":";
        appendJsonString(out, value);
    };
    const auto number = [&out](const char *key, auto value) {
        out += ",\"";
        out += key;
        out += "\":";
        appendNumber(out, value);
    };
    // Dotted decimal, most significant byte first, as the on-line list shows it.
    const auto address = [&out](const char *key, uint32_t ip) {
        out += ",\"";
        out += key;
        out += "\":\"";
        for (int shift = 24; shift >= 0; shift -= 8) {
            appendNumber(out, (ip >> shift) & 0xFF);
            if (shift)
                out += '.';
        }
        out += '"';
    };
    out += "{\"dtus\":[";
    bool firstRow = true;
    for (const OnlineDtu &d : s.dtus) {
        out += firstRow ? "{" : ",{";
        firstRow = false;
        // Alphabetical, as QJsonObject orders its keys.
        out += "\"bytes_down\":";
        appendNumber(out, d.traffic.bytesDown);
        number("bytes_up", d.traffic.bytesUp);
        address("gateway_ip", d.gatewayIp);
        number("gateway_port", d.gatewayPort);
        text("id", d.id);
        text("last_data_time", time.bytes(d.traffic.lastDataUtc));
        number("last_data_utc", d.traffic.lastDataUtc);
        text("last_register_time", time.bytes(d.lastRegisterUtc));
        number("last_register_utc", d.lastRegisterUtc);
        text("login_time", time.bytes(d.loginUtc));
        number("login_utc", d.loginUtc);
        text("mapping", d.mapping.toUtf8());
        number("packets_down", d.traffic.packetsDown);
        number("packets_up", d.traffic.packetsUp);
        text("port", d.port.toUtf8());
        address("terminal_ip", d.terminalIp);
        number("terminal_port", d.terminalPort);
        out += '}';
    }
    out += "],\"time_utc\":";
    appendNumber(out, s.takenUtc);
    out += '}';
    return out;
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
    // By hand as /api/dtus: under load every page gets the whole ring each second.
    QByteArray out;
    out.reserve(32 + lines.size() * 110);
    out += "{\"events\":[";
    bool first = true;
    for (const EventRing::Line &l : lines) {
        out += first ? "{\"seq\":" : ",{\"seq\":";
        first = false;
        appendNumber(out, l.seq);
        out += ",\"text\":";
        appendJsonString(out, l.text());
        out += '}';
    }
    out += "],\"last\":";
    appendNumber(out, last);
    out += '}';
    return out;
}

} // namespace dcrelay
