/*
 * Escapes bytes from outside into plain ASCII, with appendPrintable doing the work for the other
 * forms.
 */
#include "common/printable.h"

namespace dcrelay {

void appendPrintable(QByteArray &out, const char *bytes, int size)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < size && bytes[i] != '\0'; ++i) {
        // Unsigned, because a negative char would index outside `hex`; byte 0xC3 becomes the four
        // characters \xC3.
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c <= 0x7E) {
            out += char(c);
        } else {
            const char escaped[4] = {'\\', 'x', hex[c >> 4], hex[c & 0xF]};
            out.append(escaped, 4);
        }
    }
}

QByteArray printableBytes(const char *bytes, int size)
{
    QByteArray out;
    out.reserve(size);
    appendPrintable(out, bytes, size);
    return out;
}

QString printableText(const QString &latin1)
{
    const QByteArray bytes = latin1.toLatin1();
    return printableText(bytes.constData(), int(bytes.size()));
}

} // namespace dcrelay
