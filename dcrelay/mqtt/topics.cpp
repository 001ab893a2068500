#include "mqtt/topics.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace dcrelay {

namespace {

bool plain(uint8_t c) { return c > 0x20 && c < 0x7F && c != '/' && c != '+' && c != '#' && c != '%'; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QString latin1(const QByteArray &b) { return QString::fromLatin1(b); }

} // namespace

QByteArray topicLevel(const char *id, int length)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(length);
    for (int i = 0; i < length; ++i) {
        const uint8_t c = uint8_t(id[i]);
        if (plain(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool downTopicId(const QByteArray &prefix, const QByteArray &topic, QByteArray *id)
{
    static const QByteArray tail("/down");
    if (!topic.startsWith(prefix) || topic.size() < prefix.size() + 1 + 1 + tail.size() ||
        topic.at(prefix.size()) != '/' || !topic.endsWith(tail))
        return false;
    const QByteArray level = topic.mid(prefix.size() + 1, topic.size() - prefix.size() - 1 - tail.size());
    QByteArray out;
    for (qsizetype i = 0; i < level.size(); ++i) {
        const char c = level.at(i);
        if (c == '/')
            return false;
        if (c != '%') {
            out += c;
            continue;
        }
        const int hi = i + 2 < level.size() ? hexValue(level.at(i + 1)) : -1;
        const int lo = hi >= 0 ? hexValue(level.at(i + 2)) : -1;
        if (lo < 0)
            return false;
        out += char(hi * 16 + lo);
        i += 2;
    }
    if (out.isEmpty() || out.size() > 11 || out.contains('\0'))
        return false;
    *id = out;
    return true;
}

QByteArray isoTime(int64_t utcSeconds)
{
    return QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC).toString(Qt::ISODate).toLatin1();
}

QByteArray endpoint(uint32_t address, uint16_t port)
{
    return QByteArray::number(address >> 24) + '.' + QByteArray::number((address >> 16) & 255) + '.' +
           QByteArray::number((address >> 8) & 255) + '.' + QByteArray::number(address & 255) + ':' +
           QByteArray::number(port);
}

QByteArray statusPayload(const DtuStatus &s, const QByteArray &center, int64_t now)
{
    QJsonObject o;
    o[QLatin1String("state")] = s.online ? QLatin1String("online") : QLatin1String("offline");
    o[QLatin1String("center")] = latin1(center);
    if (s.online) {
        o[QLatin1String("gateway")] = latin1(endpoint(s.gatewayIp, s.gatewayPort));
        o[QLatin1String("terminal")] = latin1(endpoint(s.terminalIp, s.terminalPort));
        o[QLatin1String("login_time")] = latin1(isoTime(s.loginTime));
        o[QLatin1String("login_utc")] = qint64(s.loginTime);
    } else {
        o[QLatin1String("time")] = latin1(isoTime(now));
        o[QLatin1String("utc")] = qint64(now);
    }
    return compact(o);
}

QByteArray centerPayload(const char *state, const QByteArray &center, int dtus, int64_t now)
{
    QJsonObject o;
    o[QLatin1String("state")] = QLatin1String(state);
    o[QLatin1String("center")] = latin1(center);
    o[QLatin1String("dtus")] = dtus;
    o[QLatin1String("time")] = latin1(isoTime(now));
    o[QLatin1String("utc")] = qint64(now);
    return compact(o);
}

QByteArray willPayload(const QByteArray &center)
{
    QJsonObject o;
    o[QLatin1String("state")] = QLatin1String("lost");
    o[QLatin1String("center")] = latin1(center);
    o[QLatin1String("dtus")] = QLatin1String("unknown");
    return compact(o);
}

QByteArray upJson(const QByteArray &id, const uint8_t *bytes, int length, int64_t receiveTime)
{
    QJsonObject o;
    o[QLatin1String("dtu")] = latin1(id);
    o[QLatin1String("time")] = latin1(isoTime(receiveTime));
    o[QLatin1String("utc")] = qint64(receiveTime);
    o[QLatin1String("data")] =
        latin1(QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), length).toBase64());
    return compact(o);
}

QByteArray resultPayload(const char *result, const QByteArray &center, int length)
{
    QJsonObject o;
    o[QLatin1String("result")] = QLatin1String(result);
    o[QLatin1String("center")] = latin1(center);
    o[QLatin1String("length")] = length;
    return compact(o);
}

} // namespace dcrelay
