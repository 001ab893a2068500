// Hexadecimal digits and the typing filters the setup tool's fields share.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <cstdint>

namespace dtuconf {

// "0"-"9" give 0-9, "A"-"F" give 10-15; every other character (lower case too) gives 0.
int hex_digit_value(QChar c);

// Two upper-case hexadecimal digits, "00" for 0.
QString byte_to_hex2(uint8_t b);

// Key filters: return the character to insert, or a null QChar to drop the key.
// Backspace (U+0008) passes both.
QChar filter_digit_key(QChar c);
QChar filter_hex_key(QChar c); // turns "a"-"f" into "A"-"F"

// The field's leading decimal number, as the range checks and the set frame read it: the digits at
// the start of the text, 0 when there are none. Saturates instead of overflowing.
int64_t leading_number(const QString &text);

// Bytes of "pairs with a separator" text: byte i is made of the characters at 0-based positions 3i and
// 3i + 1, each through hex_digit_value; `count` bytes are made.
QByteArray hex_pairs(const QString &text, int count);

} // namespace dtuconf
