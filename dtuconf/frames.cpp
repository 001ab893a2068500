#include "frames.h"

#include "hexcodec.h"
#include "paramtable.h"

namespace dtuconf {

namespace {

QByteArray short_frame(uint8_t command)
{
    const char b[4] = {char(kFrameMark), char(command), 4, 0};
    return QByteArray(b, 4);
}

int code_of(const Choice &c, const QString &text)
{
    for (int i = 0; i < c.count; ++i)
        if (text == QString::fromUtf8(c.codes[i].text))
            return c.codes[i].code;
    return -1;
}

void put_u16(QByteArray &out, int v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xFF));
}

// One byte per character; false when a character has no 8-bit code.
bool latin1(const QString &text, QByteArray &out)
{
    for (QChar c : text) {
        if (c.unicode() > 255)
            return false;
        out.append(char(c.unicode()));
    }
    return true;
}

constexpr int kMaxHexGroup = 29; // bytes of one custom packet or notice the DTU takes

enum class Step { Emitted, Skipped, Refuse };

struct Builder {
    const ParamFields &f;
    QByteArray items;
    int count = 0; // sum of the length bytes
    QString refusal;

    void add(uint8_t tag, uint8_t length, const QByteArray &value)
    {
        items.append(char(tag));
        items.append(char(length));
        items.append(value);
        count += length;
    }

    Step refuse(const SetItem &it, const QString &why)
    {
        refusal = QString::fromUtf8(it.label) + why;
        return Step::Refuse;
    }
    Step refuse(const SetItem &it, const char *why) { return refuse(it, QString::fromUtf8(why)); }
    Step too_big(const SetItem &it) { return refuse(it, QStringLiteral("不能大于 ") + QString::number(it.limit)); }

    Step item(const SetItem &it)
    {
        const QString &text = f.at(it.field);
        QByteArray v;
        switch (it.kind) {
        case Kind::Serial: {
            for (const QString &s : f.combo1)
                if (s.isEmpty())
                    return Step::Skipped;
            const uint32_t baud = baud_code(f.combo1[0]);
            v.append(char(baud >> 24)).append(char(baud >> 16)).append(char(baud >> 8)).append(char(baud));
            v.append(char(data_bits_code(f.combo1[1])));
            v.append(char(stop_bits_code(f.combo1[3])));
            v.append(char(parity_code(f.combo1[2])));
            v.append('\0');
            add(it.tag, 0x08, v); // the DTU expects 8 here although the item is 10 bytes long
            return Step::Emitted;
        }
        case Kind::Choice:
        case Kind::Wake: {
            int code = code_of(*it.choice, text);
            if (code < 0) {
                if (it.kind == Kind::Choice || text.isEmpty())
                    return Step::Skipped;
                code = 0;
            }
            add(it.tag, 3, QByteArray(1, char(code)));
            return Step::Emitted;
        }
        case Kind::U8:
        case Kind::U16: {
            const int64_t n = leading_number(text);
            if (n > it.limit)
                return too_big(it);
            if (it.kind == Kind::U8) {
                add(it.tag, 3, QByteArray(1, char(n)));
            } else {
                put_u16(v, int(n));
                add(it.tag, 4, v);
            }
            return Step::Emitted;
        }
        case Kind::Ipv4:
            for (int k = 0; k < 4; ++k) {
                const int64_t n = leading_number(f.text1[it.field.index + k]);
                if (n > it.limit)
                    return refuse(it, "的每一段不能大于 255");
                v.append(char(n));
            }
            add(it.tag, 6, v);
            return Step::Emitted;
        case Kind::Text:
            if (!latin1(text, v))
                return refuse(it, "含有不能发送的字符");
            if (v.size() > 253) // the length byte could not count it
                return refuse(it, "内容太长");
            add(it.tag, uint8_t(v.size() + 2), v);
            return Step::Emitted;
        case Kind::Id11:
            if (text.size() != 11) // a longer value from the DTU would go back cut
                return refuse(it, "必须是11个字符");
            if (!latin1(text.left(11), v))
                return refuse(it, "含有不能发送的字符");
            add(it.tag, 0x0D, v);
            return Step::Emitted;
        case Kind::Separator:
            if (text.size() < 2)
                return refuse(it, "必须是2位十六进制数");
            add(it.tag, 3, hex_pairs(text, 1));
            return Step::Emitted;
        case Kind::SmsPassword:
            if (text.size() < 11 || text.size() > 12)
                return refuse(it, "必须是4组十六进制数（如 12:34:56:78）");
            add(it.tag, 6, hex_pairs(text, 4));
            return Step::Emitted;
        case Kind::HexGroup: {
            const int n = int(text.size() / 3);
            if (n < 1)
                return Step::Skipped;
            if (n > kMaxHexGroup)
                return refuse(it, QStringLiteral("最多 %1 个字节").arg(kMaxHexGroup));
            add(it.tag, 3, QByteArray(1, char(n)));
            add(it.dataTag, uint8_t(n + 2), hex_pairs(text, n));
            return Step::Emitted;
        }
        }
        return Step::Skipped;
    }
};

} // namespace

QByteArray probe_frame() { return short_frame(0x10); }
QByteArray query_frame() { return short_frame(0x12); }
QByteArray factory_reset_frame() { return short_frame(0x18); }

SetFrame set_para_function(const ParamFields &f)
{
    Builder b{f, {}, 0, {}};
    for (const SetItem &it : set_items) {
        if (!f.check1[it.check])
            continue;
        const Step s = b.item(it);
        if (s == Step::Refuse)
            return {{}, b.refusal};
    }
    if (b.count == 0)
        return {};
    const int length = b.count + 5;
    QByteArray frame;
    frame.append(char(kFrameMark)).append(char(0x11)).append(char(length & 0xFF)).append(char(length >> 8));
    frame.append(b.items);
    frame.append(char(kFrameMark));
    return {frame, {}};
}

} // namespace dtuconf
