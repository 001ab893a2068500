// Modbus framing for the gateway: Modbus TCP requests (MBAP header + PDU) in, Modbus RTU frames
// (slave address + PDU + CRC) to the DTUs, their RTU answers checked and turned back into MBAP
// responses. Pure functions over bytes; no state.
#pragma once

#include <QByteArray>
#include <cstdint>

namespace dcrelay {

// Limits from the Modbus application protocol (V1.1b3, 4.1) and the MBAP header (Modbus TCP 3.1.3).
constexpr int kMbapHeader = 7;      // transaction (2), protocol (2), length (2), unit (1)
constexpr int kModbusPduMax = 253; // function code and data
constexpr int kMbapLengthMin = 2;  // unit and function code
constexpr int kMbapLengthMax = 1 + kModbusPduMax;
constexpr int kRtuAduMax = 256;    // address, PDU, CRC

// Exception codes the gateway gives itself.
constexpr uint8_t kModbusGatewayPathUnavailable = 0x0A;
constexpr uint8_t kModbusGatewayTargetFailed = 0x0B;

struct MbapHeader {
    uint16_t transaction = 0;
    uint16_t protocol = 0;
    uint16_t length = 0; // bytes after the length field: unit and PDU
    uint8_t unit = 0;
};

enum class MbapScan {
    NeedMore,  // not a whole request yet
    Request,   // a whole request of *size bytes starts the buffer
    Malformed, // the header breaks the rules (protocol not 0, length outside 2..254): close the client
};

// Looks at the start of `p` (n bytes) for one request; fills *header once the 7 header bytes are there,
// and *size (header and PDU) for a whole request.
MbapScan scanMbap(const uint8_t *p, int n, MbapHeader *header, int *size);

// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF); sent low byte first.
uint16_t modbusCrc(const uint8_t *p, int n);

// The RTU frame for slave `unit`: unit, the PDU, the CRC.
QByteArray rtuFrame(uint8_t unit, const uint8_t *pdu, int pduLength);

// The whole length of an RTU answer, known from its first n bytes by its function code: 0 when more
// bytes are needed to tell, -1 for a function without a length rule (only the CRC says where it ends).
int rtuAnswerLength(const uint8_t *p, int n);

enum class RtuAnswer {
    Incomplete,    // wait for more bytes
    Whole,         // a valid answer of *size bytes
    WrongSlave,    // the first byte is not the slave asked
    WrongFunction, // neither the function asked nor its exception
    BadCrc,        // as long as the answer should be, but the CRC does not match
};

// Checks the bytes collected from the DTU (n) as the answer of slave `unit` to `function`.
RtuAnswer checkRtuAnswer(const uint8_t *p, int n, uint8_t unit, uint8_t function, int *size);

// A Modbus TCP response: the request's transaction and unit, protocol 0, the PDU.
QByteArray mbapResponse(uint16_t transaction, uint8_t unit, const uint8_t *pdu, int pduLength);
// The exception response to `function` with `code`.
QByteArray mbapException(uint16_t transaction, uint8_t unit, uint8_t function, uint8_t code);

} // namespace dcrelay
