#include "replywalk.h"

#include "hexcodec.h"
#include "paramtable.h"

namespace dtuconf {

namespace {

constexpr int kLast = kReplyBufferSize - 1;

bool header_is(const uint8_t *buf, uint8_t code)
{
    return buf[0] == 0xDD && buf[1] == code && buf[2] == 4 && buf[3] == 0;
}

QString choice_text(const Choice &c, uint8_t code, const QString &current)
{
    for (int i = 0; i < c.count; ++i)
        if (c.codes[i].code == code)
            return QString::fromUtf8(c.codes[i].text);
    return c.other ? QString::fromUtf8(c.other) : current;
}

void set_if(QString &field, const char *const *names, int count, int value)
{
    if (value >= 0 && value < count && names[value])
        field = QString::fromUtf8(names[value]);
}

// Shows the serial settings read from their fixed positions; a value a list cannot show leaves it.
void show_serial(const uint8_t *v, ParamFields &f)
{
    const uint32_t baud = uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
    static const uint32_t rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (uint32_t r : rates)
        if (baud == r)
            f.combo1[0] = QString::number(r) + QLatin1String("bps");
    static const char *const data[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       "8BIT", "9BIT"};
    static const char *const stop[] = {nullptr, "1BIT", "2BIT"};
    static const char *const parity[] = {"None", "Odd", "Even"};
    set_if(f.combo1[1], data, 10, v[4]);
    set_if(f.combo1[3], stop, 3, v[5]);
    set_if(f.combo1[2], parity, 3, v[6]);
}

// Fixed value bytes each item reads, whatever its length byte says.
int fixed_size(Show s)
{
    switch (s) {
    case Show::Ipv4: return 4;
    case Show::U16: return 2;
    case Show::U8:
    case Show::Separator:
    case Show::Choice: return 1;
    case Show::Serial: return 7;
    default: return 0;
    }
}

} // namespace

ReplyKind classify_reply(const uint8_t *buf)
{
    if (header_is(buf, 0x90))
        return ReplyKind::Connect;
    if (header_is(buf, 0x91))
        return ReplyKind::SetAccepted;
    if (buf[0] == 0xDD && buf[1] == 0x92)
        return ReplyKind::Query;
    if (header_is(buf, 0x98))
        return ReplyKind::ResetDone;
    return ReplyKind::None;
}

bool apply_query_reply(const uint8_t *buf, ParamFields &f)
{
    int p = 4;
    while (p <= kLast) {
        if (p + 1 > kLast)
            return false; // the length byte lies past the buffer
        const uint8_t tag = buf[p];
        const int length = buf[p + 1];
        if (length == 0)
            return true;
        const ReplyItem *it = reply_item(tag);
        if (!it)
            return true;
        // The serial settings may come as the set frame writes them: length byte 8, 10 bytes long.
        const int size = tag == 0x0B && length == 8 ? 10 : length;
        if (length == 1 || p + size - 1 > kLast || p + 1 + fixed_size(it->show) > kLast)
            return false;
        const uint8_t *v = buf + p + 2;
        const int n = length - 2;
        switch (it->show) {
        case Show::Text:
        case Show::Version: {
            QString s;
            s.reserve(n);
            for (int i = 0; i < n; ++i)
                s.append(QChar(char16_t(v[i])));
            (it->show == Show::Version ? f.label2 : f.at(it->field)) = s;
            break;
        }
        case Show::Ipv4:
            for (int k = 0; k < 4; ++k)
                f.text1[it->field.index + k] = QString::number(v[k]);
            break;
        case Show::U16: f.at(it->field) = QString::number(v[0] << 8 | v[1]); break;
        case Show::U8: f.at(it->field) = QString::number(v[0]); break;
        case Show::Separator: f.at(it->field) = byte_to_hex2(v[0]) + QLatin1Char('H'); break;
        case Show::Serial: show_serial(v, f); break;
        case Show::Choice: {
            QString &field = f.at(it->field);
            field = choice_text(*it->choice, v[0], field);
            break;
        }
        case Show::HexList: {
            QString s;
            for (int i = 0; i < n; ++i)
                s += byte_to_hex2(v[i]) + QLatin1Char(':');
            f.at(it->field) = s;
            break;
        }
        case Show::Skip: break;
        }
        p += size;
    }
    return true;
}

} // namespace dtuconf
