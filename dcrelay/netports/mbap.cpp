/*
 * Cuts Modbus TCP requests out of a byte stream, rewraps their PDUs as RTU frames and judges the
 * RTU answers. Nothing is remembered between calls: while the verdict is NeedMore or Incomplete,
 * the caller passes the same bytes again with more behind them. MBAP fields are big-endian,
 * whereas the RTU CRC travels low byte first.
 */
#include "netports/mbap.h"

namespace dcrelay {

namespace {

uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

void putBe16(QByteArray &a, uint16_t v)
{
    a.append(char(v >> 8));
    a.append(char(v & 0xFF));
}

// Answer lengths by function code: a fixed size, or a byte count at offset 2 (one byte, or two for
// read FIFO) followed by that many bytes and the CRC.
struct LengthRule {
    uint8_t function;
    uint8_t fixed;      // whole answer, 0 when counted
    uint8_t countBytes; // 1 or 2: size of the byte count at offset 2
};

// A function missing here makes rtuAnswerLength() return -1, and the end of its answer is then
// searched for by CRC.
constexpr LengthRule kRules[] = {
    {0x01, 0, 1}, {0x02, 0, 1}, {0x03, 0, 1}, {0x04, 0, 1},  {0x05, 8, 0}, {0x06, 8, 0},
    {0x07, 5, 0}, {0x08, 8, 0}, {0x0B, 8, 0}, {0x0C, 0, 1},  {0x0F, 8, 0}, {0x10, 8, 0},
    {0x11, 0, 1}, {0x14, 0, 1}, {0x15, 0, 1}, {0x16, 10, 0}, {0x17, 0, 1}, {0x18, 0, 2},
};

constexpr int kExceptionLength = 5; // address, function | 0x80, code, CRC

bool crcMatches(const uint8_t *p, int n)
{
    // Four bytes are the least that can hold address, function and CRC.
    return n >= 4 && modbusCrc(p, n - 2) == uint16_t(p[n - 2] | p[n - 1] << 8);
}

} // namespace

MbapScan scanMbap(const uint8_t *p, int n, MbapHeader *header, int *size)
{
    if (n < kMbapHeader)
        return MbapScan::NeedMore;
    header->transaction = be16(p);
    header->protocol = be16(p + 2);
    header->length = be16(p + 4);
    header->unit = p[6];
    // Checked before the body is awaited, so a bad length is reported at once and not waited for.
    if (header->protocol != 0 || header->length < kMbapLengthMin || header->length > kMbapLengthMax)
        return MbapScan::Malformed;
    // The length field does not count the six bytes up to its own end: length 6 means 12 bytes in
    // all.
    const int whole = 6 + header->length;
    if (n < whole)
        return MbapScan::NeedMore;
    *size = whole;
    return MbapScan::Request;
}

uint16_t modbusCrc(const uint8_t *p, int n)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

QByteArray rtuFrame(uint8_t unit, const uint8_t *pdu, int pduLength)
{
    QByteArray f;
    f.reserve(pduLength + 3);
    f.append(char(unit));
    f.append(reinterpret_cast<const char *>(pdu), pduLength);
    const uint16_t crc = modbusCrc(reinterpret_cast<const uint8_t *>(f.constData()), int(f.size()));
    f.append(char(crc & 0xFF));
    f.append(char(crc >> 8));
    return f;
}

int rtuAnswerLength(const uint8_t *p, int n)
{
    if (n < 2)
        return 0;
    // Tested before the table, which lists only plain function codes.
    if (p[1] & 0x80)
        return kExceptionLength;
    for (const LengthRule &r : kRules) {
        if (r.function != p[1])
            continue;
        if (r.fixed)
            return r.fixed;
        if (n < 2 + r.countBytes)
            return 0;
        const int count = r.countBytes == 1 ? p[2] : be16(p + 2);
        // Function 0x03 with byte count 4 gives 2 + 1 + 4 + 2 = 9; a FIFO answer with count 6
        // gives 2 + 2 + 6 + 2 = 12.
        return 2 + r.countBytes + count + 2;
    }
    return -1;
}

RtuAnswer checkRtuAnswer(const uint8_t *p, int n, uint8_t unit, uint8_t function, int *size)
{
    if (n < 1)
        return RtuAnswer::Incomplete;
    // Address and function are judged as soon as they arrive, so a foreign answer is rejected
    // without waiting for its end. *size is set only with Whole.
    if (p[0] != unit)
        return RtuAnswer::WrongSlave;
    if (n < 2)
        return RtuAnswer::Incomplete;
    // The mask lets an exception through: 0x83 passes as an answer to 0x03.
    if ((p[1] & 0x7F) != function)
        return RtuAnswer::WrongFunction;
    const int length = rtuAnswerLength(p, n);
    if (length == 0)
        return RtuAnswer::Incomplete;
    if (length > 0) {
        if (n < length)
            return RtuAnswer::Incomplete;
        if (!crcMatches(p, length))
            return RtuAnswer::BadCrc;
        *size = length;
        return RtuAnswer::Whole;
    }
    // No rule: the answer ends where the CRC first matches.
    for (int end = 4; end <= n && end <= kRtuAduMax; ++end) {
        if (crcMatches(p, end)) {
            *size = end;
            return RtuAnswer::Whole;
        }
    }
    // Below kRtuAduMax a later byte may still complete the CRC, and the next call searches again
    // from 4.
    return n >= kRtuAduMax ? RtuAnswer::BadCrc : RtuAnswer::Incomplete;
}

QByteArray mbapResponse(uint16_t transaction, uint8_t unit, const uint8_t *pdu, int pduLength)
{
    QByteArray a;
    a.reserve(kMbapHeader + pduLength);
    putBe16(a, transaction);
    putBe16(a, 0);
    // The unit byte counts too: a PDU of 5 bytes gives length 6.
    putBe16(a, uint16_t(1 + pduLength));
    a.append(char(unit));
    a.append(reinterpret_cast<const char *>(pdu), pduLength);
    return a;
}

QByteArray mbapException(uint16_t transaction, uint8_t unit, uint8_t function, uint8_t code)
{
    // Function 0x03 failing with 0x0B becomes 0x83 0x0B, 9 bytes with the header.
    const uint8_t pdu[2] = {uint8_t(function | 0x80), code};
    return mbapResponse(transaction, unit, pdu, 2);
}

} // namespace dcrelay
