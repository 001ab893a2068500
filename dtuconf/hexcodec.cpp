#include "hexcodec.h"

#include <QByteArray>

namespace dtuconf {

int hex_digit_value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return 0;
}

QString byte_to_hex2(uint8_t b)
{
    static const char digits[] = "0123456789ABCDEF";
    const QChar pair[2] = {QChar(digits[b >> 4]), QChar(digits[b & 15])};
    return QString(pair, 2);
}

QChar filter_digit_key(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= '0' && u <= '9') || u == 8)
        return c;
    return QChar();
}

QChar filter_hex_key(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || u == 8)
        return c;
    if (u >= 'a' && u <= 'f')
        return QChar(char16_t(u - 'a' + 'A'));
    return QChar();
}

int64_t leading_number(const QString &text)
{
    int64_t n = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            break;
        if (n < 1000000000)
            n = n * 10 + (c.unicode() - '0');
    }
    return n;
}

QByteArray hex_pairs(const QString &text, int count)
{
    QByteArray out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QChar hi = 3 * i < text.size() ? text[3 * i] : QChar();
        const QChar lo = 3 * i + 1 < text.size() ? text[3 * i + 1] : QChar();
        out.append(char(hex_digit_value(hi) * 16 + hex_digit_value(lo)));
    }
    return out;
}

} // namespace dtuconf
