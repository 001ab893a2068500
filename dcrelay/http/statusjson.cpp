/*
 * Turns a status snapshot into the JSON documents of the HTTP API. The small documents are built
 * as QJsonObject trees and written compactly; the DTU list and the events, which are long and
 * often asked for, go through JsonOut, which writes bytes straight into a growing buffer. The DTU
 * list has two forms from one function, so both carry the same columns in the same order. The
 * functions keep no state between calls: the time cache and the buffer live for one document.
 */
#include "http/statusjson.h"

#include "common/timetext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <charconv>
#include <cstring>

namespace dcrelay {

namespace {

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
QString latin1(const QByteArray &b) { return QString::fromLatin1(b); }
// Past the limit neighbours merge: 2^53 + 1 comes out as 2^53. Counters written through
// JsonOut::number keep all their digits.
double num(uint64_t v) { return double(v); } // JSON numbers; exact up to 2^53

// Many DTUs share a second: each text is made once per document.
class Times {
public:
    QString operator()(int64_t utc) { return QString::fromUtf8(bytes(utc)); }
    // The reference stays good while this object lives, since a std::map does not move its entries
    // when others are added.
    const QByteArray &bytes(int64_t utc)
    {
        static const QByteArray none;
        // A time of zero or below stands for "has not happened" and gives an empty text instead of
        // a date in 1970.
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

// The reason for a stop is not part of this object, though the snapshot has it. The temporary
// Times is fine here because its call operator returns a QString of its own.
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

// The causes of drops become keys as they stand in the map, so a new cause in the snapshot shows
// up here without a change to this function.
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

// A document written straight into its array: each piece is a copy to the write position, without
// the checks and calls of an append per piece (500 DTUs are some 8,000 pieces).
class JsonOut {
public:
    explicit JsonOut(qsizetype reserve) { grow(reserve); }

    // Takes a string literal, whose length the compiler knows; N counts the closing zero byte,
    // hence N - 1. For a pointer use raw, which has to measure the text.
    template <size_t N>
    void literal(const char (&text)[N])
    {
        room(N - 1);
        std::memcpy(at_, text, N - 1);
        at_ += N - 1;
    }
    void raw(const char *text)
    {
        const qsizetype n = qsizetype(std::strlen(text));
        room(n);
        std::memcpy(at_, text, size_t(n));
        at_ += n;
    }
    void put(char c)
    {
        room(1);
        *at_++ = c;
    }
    template <typename Int>
    void number(Int value)
    {
        // The longest 64-bit integer takes 20 characters, sign included, so 24 bytes are enough
        // and to_chars cannot run out of room.
        room(24);
        at_ = std::to_chars(at_, at_ + 24, value).ptr;
    }
    // A JSON string: quotes, backslashes and control characters escaped as QJsonDocument writes them.
    void string(QByteArrayView utf8)
    {
        static const char hex[] = "0123456789abcdef";
        room(2 + 6 * utf8.size());
        *at_++ = '"';
        for (const char c : utf8) {
            // char may be signed, and then a UTF-8 byte of 0x80 or more would be negative and look
            // like a control character. As uchar it passes the test below and is copied unchanged.
            const auto u = uchar(c);
            if (u >= 0x20 && c != '"' && c != '\\') {
                *at_++ = c;
                continue;
            }
            *at_++ = '\\';
            switch (c) {
            case '"': *at_++ = '"'; break;
            case '\\': *at_++ = '\\'; break;
            case '\b': *at_++ = 'b'; break;
            case '\f': *at_++ = 'f'; break;
            case '\n': *at_++ = 'n'; break;
            case '\r': *at_++ = 'r'; break;
            case '\t': *at_++ = 't'; break;
            default:
                *at_++ = 'u', *at_++ = '0', *at_++ = '0';
                *at_++ = hex[u >> 4], *at_++ = hex[u & 0xF];
            }
        }
        *at_++ = '"';
    }
    // Cuts the buffer to what was written and gives it away. The write pointers are not reset, so
    // nothing may be written to this object afterwards.
    QByteArray take()
    {
        out_.resize(at_ - out_.data());
        return std::move(out_);
    }

private:
    void room(qsizetype n)
    {
        if (end_ - at_ < n)
            grow(n);
    }
    // The position is kept as an offset because resize may move the buffer and leave at_ and end_
    // pointing at the old one. Doubling keeps growth rare: with 100 bytes of which 90 are used, a
    // need of 50 gives max(140, 200) = 200, and a need of 300 gives max(390, 200) = 390.
    void grow(qsizetype n)
    {
        const qsizetype used = at_ ? at_ - out_.data() : 0;
        out_.resize(std::max(used + n, 2 * out_.size()));
        at_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }

    QByteArray out_;
    char *at_ = nullptr, *end_ = nullptr;
};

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

namespace {

// The columns of a DTU's row, alphabetical as QJsonObject orders its keys.
constexpr const char *kDtuColumns[] = {
    "bytes_down", "bytes_up", "gateway_ip", "gateway_port", "id", "last_data_time", "last_data_utc",
    "last_register_time", "last_register_utc", "login_time", "login_utc", "mapping", "packets_down",
    "packets_up", "port", "terminal_ip", "terminal_port"};

// The on-line DTUs as objects ({"key":value,...}) or, for the page, as rows of values under one list
// of column names. Written by hand, not through QJsonObject: with 500 DTUs this is made up to twice a
// second, and QJsonObject's inserts cost several times as much. The objects' form is QJsonDocument's
// compact one (keys in its order, its escapes).
QByteArray dtusDocument(const StatusSnapshot &s, bool rows)
{
    // An estimate, not a limit: 500 DTUs reserve 100,064 bytes as rows and 210,064 as objects.
    // Longer texts only cost another grow.
    JsonOut out(64 + s.dtus.size() * (rows ? 200 : 420));
    Times time;
    int column = 0;
    // Before each value: a comma after the first, and the key in the objects' form.
    const auto key = [&]() {
        // column counts the values of the current row and also picks the name, so key must be
        // called exactly once before each value and column set back to 0 for each DTU.
        if (column > 0)
            out.put(',');
        if (!rows) {
            out.put('"');
            out.raw(kDtuColumns[column]);
            out.literal("\":");
        }
        ++column;
    };
    // Dotted decimal, most significant byte first, as the on-line list shows it.
    const auto address = [&out](uint32_t ip) {
        out.put('"');
        // Takes the bytes from the top down: 0xC0A80001 gives 192, 168, 0 and 1, and the dot is
        // left out after the last, where shift is 0.
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.number((ip >> shift) & 0xFF);
            if (shift)
                out.put('.');
        }
        out.put('"');
    };
    if (rows) {
        out.literal("{\"columns\":[");
        for (const char *name : kDtuColumns) {
            // Compares pointers, not texts: it only asks whether this is the first name.
            if (name != kDtuColumns[0])
                out.put(',');
            out.string(name);
        }
        out.literal("],\"rows\":[");
    } else {
        out.literal("{\"dtus\":[");
    }
    bool firstRow = true;
    for (const OnlineDtu &d : s.dtus) {
        if (!firstRow)
            out.put(',');
        firstRow = false;
        column = 0;
        out.put(rows ? '[' : '{');
        // These 17 calls must stay in the order of kDtuColumns. Nothing checks it: a value added
        // or moved on one side only would appear under another column's name, and one call too
        // many would read past the end of the array.
        key(), out.number(d.traffic.bytesDown);
        key(), out.number(d.traffic.bytesUp);
        key(), address(d.gatewayIp);
        key(), out.number(d.gatewayPort);
        // The identifier is already escaped, and its backslash is escaped once more for JSON: \x01
        // is sent as \\x01, and a JSON parser gives back \x01.
        key(), out.string(d.id);
        key(), out.string(time.bytes(d.traffic.lastDataUtc));
        key(), out.number(d.traffic.lastDataUtc);
        key(), out.string(time.bytes(d.lastRegisterUtc));
        key(), out.number(d.lastRegisterUtc);
        key(), out.string(time.bytes(d.loginUtc));
        key(), out.number(d.loginUtc);
        key(), out.string(d.mapping.toUtf8());
        key(), out.number(d.traffic.packetsDown);
        key(), out.number(d.traffic.packetsUp);
        key(), out.string(d.port.toUtf8());
        key(), address(d.terminalIp);
        key(), out.number(d.terminalPort);
        out.put(rows ? ']' : '}');
    }
    // Closes the array in both forms. With no DTU on line the rows are simply empty, and the
    // column names are still sent.
    out.literal("],\"time_utc\":");
    out.number(s.takenUtc);
    out.put('}');
    return out.take();
}

} // namespace

QByteArray dtusJson(const StatusSnapshot &s) { return dtusDocument(s, false); }
QByteArray dtuRowsJson(const StatusSnapshot &s) { return dtusDocument(s, true); }

QByteArray portsJson(const StatusSnapshot &s)
{
    QJsonArray ports;
    for (const PortStatus &p : s.ports) {
        QJsonArray dtus, listeners;
        // The escaped identifiers are single-byte text, so Latin-1 turns them into a QString byte
        // for byte.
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
    // Each point is a bare array, so its meaning lies in the order: time, packets per second, DTUs
    // on line. A reader of the document depends on it.
    for (const HistoryPoint &p : s.history)
        points.append(QJsonArray{double(p.utc), p.packetsPerSecond, p.online});
    // The 10 is written out here, not taken from the snapshot, so it has to be changed together
    // with the step at which the console records its points.
    return compact({{QStringLiteral("interval_seconds"), 10}, {QStringLiteral("points"), points}});
}

QByteArray eventsJson(const QList<EventRing::Line> &lines, uint64_t last)
{
    // By hand as /api/dtus: under load every page gets the whole ring each second.
    JsonOut out(32 + lines.size() * 110);
    out.literal("{\"events\":[");
    bool first = true;
    for (const EventRing::Line &l : lines) {
        if (!first)
            out.put(',');
        first = false;
        out.literal("{\"seq\":");
        out.number(l.seq);
        out.literal(",\"text\":");
        out.string(l.text());
        out.put('}');
    }
    // The newest number is sent even when no line is: an empty list with last 7 gives
    // {"events":[],"last":7}, from which the caller can go on asking.
    out.literal("],\"last\":");
    out.number(last);
    out.put('}');
    return out.take();
}

} // namespace dcrelay
