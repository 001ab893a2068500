// Conversions between the dialog's texts and the value bytes of remote parameter items. Plain
// functions without state; the caller owns every buffer.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace dcrelay::remote {

// The value buffer of one item: values hold at most 129 bytes and a zero byte.
constexpr int kValueBufferSize = 130;
constexpr int kMaxValueLength = kValueBufferSize - 1;

// Writes the code of each character of `text` as one byte, then a zero byte. `buffer` must hold
// text.size() + 1 bytes; characters above U+00FF are written as their low byte (check first with
// isSingleByte).
void StrToBytes(uint8_t *buffer, const QString &text);

// True when every character of `text` has a one-byte code (U+0000..U+00FF).
bool isSingleByte(const QString &text);

// Writes the number that the decimal `strValue` denotes as two bytes, most significant first, then
// two zero bytes (4 bytes in all). An empty text writes zeros. Check the text with parseNumber first.
void CStrIntegerToByte(uint8_t *bytBuf, const QString &strValue);

// buffer[0]*256^(n-1) + ... + buffer[n-1], for n = 1 or 2.
uint32_t BytesToInteger(const uint8_t *buffer, int n);

// Two upper-case hexadecimal digits and a blank for each of the n bytes; n = 0 gives "".
QString ByteToHexStr(const uint8_t *buffer, int n);

// Reads decimal digits only (no sign, no blanks, leading zeros allowed) up to `max` into `value`.
// False for an empty text, any other character, or a number above `max`.
bool parseNumber(const QString &text, uint32_t max, uint32_t *value);

// Dotted decimal A.B.C.D, each part 1 to 3 digits read as decimal (leading zeros too) and 0..255,
// not 255.255.255.255. Writes the octets in written order to `octets` when it is not null.
bool IsIPAddr(const QString &text, uint8_t *octets = nullptr);

// Pairs of hexadecimal digits, blanks anywhere between pairs: "01 AB " gives 01 AB. False for an
// odd digit or any other character.
bool parseHex(const QString &text, QByteArray *bytes);

// The five selections of the serial settings item; -1 is a list with nothing chosen.
struct SerialChoice {
    QString baud;      // as typed or chosen in the baud box
    int dataBits = -1; // index into kDataBits
    int stopBits = -1; // index into kStopBits
    int parity = -1;   // index into kParities, also the parity number sent
    int flow = -1;     // index into kFlows; the flow number sent is index + 1
    bool operator==(const SerialChoice &) const = default;
};

// baud-data-stop-parity-flow, e.g. 57600-8-1-0-3. False when a list has nothing chosen or the baud
// box does not hold a number.
bool buildSerialText(const SerialChoice &choice, QString *text);

// The selections a serial settings text names. False (and `choice` untouched) when the text has no
// "-", is too short, or names a field that no list holds.
bool splitSerialText(const QString &text, SerialChoice *choice);

} // namespace dcrelay::remote
