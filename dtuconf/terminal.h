// The data test terminal's logic: how received bytes are shown, how send text becomes bytes, the
// byte count and the repeat period. The terminal tab calls these; they know no widgets.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <optional>

namespace dtuconf {

// Text appended to the receive area for one reply: CR LF, then each byte as one character
// (character display) or as two hexadecimal digits and a space.
QString received_text(const QByteArray &bytes, bool ascii);

// SendAscToCom's bytes: one per character, each line break as CR LF (what Enter means to a device
// that takes AT-style commands); nullopt when a character has no 8-bit code.
std::optional<QByteArray> ascii_send_bytes(const QString &text);

// SendDataToCom's bytes: (length + 1) / 3 bytes, byte i from the characters at 3i and 3i + 1.
QByteArray hex_send_bytes(const QString &text);

// Whether a single send accepts the text: character mode needs one character, hexadecimal three.
bool send_text_ok(const QString &text, bool ascii);

// "发送的字节数：" and the count: the bytes character mode sends (a line break counts as CR LF), or
// whole groups of three in hexadecimal mode.
QString byte_count_text(const QString &text, bool ascii);

// The send area after a hexadecimal-mode key: an accepted digit goes to the end of the text, and a
// space follows a completed pair. Backspace is left to the editor.
QString hex_send_after_key(const QString &text, QChar key);

// The hexadecimal send text re-grouped after any edit (a deletion, a paste): its hexadecimal digits,
// lower case turned upper, in pairs each followed by a space; everything else is dropped. So the text
// shown, the byte count and the bytes sent always agree.
QString hex_send_regroup(const QString &text);

// Where the caret goes in the re-grouped text: after the same number of digits as before it.
int hex_send_caret(const QString &text, int caret);

// The repeat period in milliseconds from the period field: 0 stops the repetition; held at 65535.
int repeat_period(const QString &text);

} // namespace dtuconf
