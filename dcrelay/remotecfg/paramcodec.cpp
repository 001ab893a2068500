#include "remotecfg/paramcodec.h"

#include "remotecfg/paramitems.h"

#include <QStringList>
#include <iterator>

namespace dcrelay::remote {

void StrToBytes(uint8_t *buffer, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        buffer[i] = uint8_t(text.at(i).unicode());
    buffer[text.size()] = 0;
}

bool isSingleByte(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

void CStrIntegerToByte(uint8_t *bytBuf, const QString &strValue)
{
    uint32_t v = 0;
    if (!parseNumber(strValue, 65535, &v))
        v = 0;
    bytBuf[0] = uint8_t(v >> 8);
    bytBuf[1] = uint8_t(v);
    bytBuf[2] = 0;
    bytBuf[3] = 0;
}

uint32_t BytesToInteger(const uint8_t *buffer, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 256 + buffer[i];
    return v;
}

QString ByteToHexStr(const uint8_t *buffer, int n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(n * 3);
    for (int i = 0; i < n; ++i) {
        out += QLatin1Char(kDigits[buffer[i] >> 4]);
        out += QLatin1Char(kDigits[buffer[i] & 15]);
        out += QLatin1Char(' ');
    }
    return out;
}

bool parseNumber(const QString &text, uint32_t max, uint32_t *value)
{
    if (text.isEmpty())
        return false;
    uint64_t v = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        v = v * 10 + uint64_t(c.unicode() - '0');
        if (v > max)
            return false;
    }
    *value = uint32_t(v);
    return true;
}

bool IsIPAddr(const QString &text, uint8_t *octets)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    uint8_t o[4];
    bool allOnes = true;
    for (int i = 0; i < 4; ++i) {
        uint32_t v = 0;
        if (parts[i].size() > 3 || !parseNumber(parts[i], 255, &v))
            return false;
        o[i] = uint8_t(v);
        allOnes = allOnes && v == 255;
    }
    if (allOnes)
        return false;
    if (octets)
        std::copy(o, o + 4, octets);
    return true;
}

bool parseHex(const QString &text, QByteArray *bytes)
{
    QByteArray out;
    int high = -1;
    for (QChar c : text) {
        if (c == QLatin1Char(' ')) {
            if (high >= 0)
                return false; // a blank inside a pair
            continue;
        }
        const int d = c.isDigit() && c.unicode() < 128 ? c.unicode() - '0'
                      : (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ? c.unicode() - 'a' + 10
                      : (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ? c.unicode() - 'A' + 10
                                                                         : -1;
        if (d < 0)
            return false;
        if (high < 0) {
            high = d;
        } else {
            out.append(char(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0)
        return false;
    *bytes = out;
    return true;
}

bool buildSerialText(const SerialChoice &c, QString *text)
{
    uint32_t baud = 0;
    const QString b = c.baud.trimmed();
    if (!parseNumber(b, UINT32_MAX, &baud) || baud == 0)
        return false;
    if (c.dataBits < 0 || c.dataBits >= int(std::size(kDataBits)) || c.stopBits < 0 ||
        c.stopBits >= int(std::size(kStopBits)) || c.parity < 0 || c.parity >= int(std::size(kParities)) ||
        c.flow < 0 || c.flow >= int(std::size(kFlows)))
        return false;
    *text = b + QLatin1Char('-') + QLatin1String(kDataBits[c.dataBits]) + QLatin1Char('-') +
            QLatin1String(kStopBits[c.stopBits]) + QLatin1Char('-') + QString::number(c.parity) + QLatin1Char('-') +
            QString::number(c.flow + 1);
    return true;
}

namespace {

// The index of the one-character entry `c` in `list`, or -1.
template <size_t N> int indexOf(const char *const (&list)[N], QChar c)
{
    for (size_t i = 0; i < N; ++i)
        if (QLatin1String(list[i]) == QString(c))
            return int(i);
    return -1;
}

int digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9') ? c.unicode() - '0' : -1; }

} // namespace

bool splitSerialText(const QString &raw, SerialChoice *choice)
{
    const QString text = raw.trimmed();
    const qsizetype p = text.indexOf(QLatin1Char('-')); // 0-based: the Part's p - 1
    if (p <= 0 || text.size() < p + 8)
        return false;
    SerialChoice c;
    c.baud = text.left(p);
    c.dataBits = indexOf(kDataBits, text.at(p + 1));
    c.stopBits = indexOf(kStopBits, text.at(p + 3));
    c.parity = digit(text.at(p + 5));
    c.flow = digit(text.at(p + 7)) - 1;
    if (c.dataBits < 0 || c.stopBits < 0 || c.parity < 0 || c.parity >= int(std::size(kParities)) || c.flow < 0 ||
        c.flow >= int(std::size(kFlows)))
        return false;
    *choice = c;
    return true;
}

} // namespace dcrelay::remote
