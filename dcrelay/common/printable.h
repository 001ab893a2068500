// DTU identifiers and addresses come from outside: in event lines, lists and stdout every byte
// outside 0x20-0x7E is shown as \xNN, so that no DTU can split a log line or drive a terminal, and
// the text names the bytes that were on the wire.
#pragma once

#include <QByteArray>
#include <QString>

namespace dcrelay {

// The first `size` bytes of `bytes`, up to the first zero byte, escaped.
QByteArray printableBytes(const char *bytes, int size);
// The same appended to `out`.
void appendPrintable(QByteArray &out, const char *bytes, int size);
inline QString printableText(const char *bytes, int size)
{
    return QString::fromLatin1(printableBytes(bytes, size));
}
// A text whose characters stand for bytes (Latin-1), escaped the same way.
QString printableText(const QString &latin1);

} // namespace dcrelay
