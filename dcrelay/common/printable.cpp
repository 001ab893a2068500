#include "common/printable.h"

namespace dcrelay {

QByteArray printableBytes(const char *bytes, int size)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(size);
    for (int i = 0; i < size && bytes[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c <= 0x7E) {
            out += char(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

QString printableText(const QString &latin1)
{
    const QByteArray bytes = latin1.toLatin1();
    return printableText(bytes.constData(), int(bytes.size()));
}

} // namespace dcrelay
