#include "terminal.h"

#include "hexcodec.h"

namespace dtuconf {

QString received_text(const QByteArray &bytes, bool ascii)
{
    QString s = QStringLiteral("\r\n");
    for (char c : bytes) {
        const uint8_t b = uint8_t(c);
        if (ascii)
            s.append(QChar(char16_t(b)));
        else
            s += byte_to_hex2(b) + QLatin1Char(' ');
    }
    return s;
}

std::optional<QByteArray> ascii_send_bytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() > 255)
            return std::nullopt;
        if (c == u'\n')
            out.append('\r');
        out.append(char(c.unicode()));
    }
    return out;
}

QByteArray hex_send_bytes(const QString &text)
{
    return hex_pairs(text, int((text.size() + 1) / 3));
}

bool send_text_ok(const QString &text, bool ascii)
{
    return ascii ? !text.isEmpty() : text.size() > 2;
}

QString byte_count_text(const QString &text, bool ascii)
{
    const qsizetype n = ascii ? text.size() + text.count(u'\n') : text.size() / 3;
    return QStringLiteral("发送的字节数：") + QString::number(n);
}

QString hex_send_after_key(const QString &text, QChar key)
{
    const QChar c = filter_hex_key(key);
    QString out = text;
    if (!c.isNull() && c.unicode() != 8)
        out.append(c);
    if (out.size() % 3 == 2)
        out.append(QLatin1Char(' '));
    return out;
}

QString hex_send_regroup(const QString &text)
{
    QString out;
    int digits = 0;
    for (QChar c : text) {
        const QChar d = filter_hex_key(c);
        if (d.isNull() || d.unicode() == 8)
            continue;
        out.append(d);
        if (++digits % 2 == 0)
            out.append(QLatin1Char(' '));
    }
    return out;
}

int hex_send_caret(const QString &text, int caret)
{
    int digits = 0;
    for (int i = 0; i < caret && i < text.size(); ++i) {
        const QChar d = filter_hex_key(text[i]);
        digits += !d.isNull() && d.unicode() != 8;
    }
    return digits + digits / 2;
}

int repeat_period(const QString &text)
{
    const int64_t n = leading_number(text);
    return n > 65535 ? 65535 : int(n);
}

} // namespace dtuconf
