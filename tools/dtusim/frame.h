// DTU packets as dtusim builds and checks them: 0x7B, type, length (big-endian, whole packet),
// 11-character identifier, payload, 0x7B. Written apart from the link library on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr uint8_t kFrameByte = 0x7B;
constexpr size_t kIdLen = 11;
constexpr size_t kHeaderLen = 15;          // 0x7B, type, length (2), identifier (11)
constexpr size_t kMinPacket = 16;          // a packet without payload
constexpr size_t kMaxCenterPacket = 1100;  // the center's send buffer: 1084 payload bytes + 16
constexpr size_t kMaxDtuPacket = 1023;     // longest frame a center's receive scan accepts
constexpr size_t kMaxDtuPayload = kMaxDtuPacket - kMinPacket;

// DTU to center.
enum : uint8_t {
    kRegister = 0x01,
    kLogoff = 0x02,
    kStatus = 0x03,
    kUserData = 0x09,
    kParamReply = 0x0B,
    kParamUpdated = 0x0D,
};

// Center to DTU.
enum : uint8_t {
    kRegisterReply = 0x81,
    kLogoffCommand = 0x82,
    kUnsupportedReply = 0x84,
    kDataAck = 0x85,
    kDisconnectPpp = 0x86,
    kStopSending = 0x87,
    kStartSending = 0x88,
    kCenterData = 0x89,
    kFlushCache = 0x8A,
    kParamQuery = 0x8B,
    kParamUpdate = 0x8D,
    kPhonecard = 0xA0,
};

// Name of a packet type for the log, or nullptr for a type the center never sends.
const char *packet_name(uint8_t type);

// Appends one packet to `out`. `id` holds exactly kIdLen characters.
void build_packet(std::vector<uint8_t> &out, uint8_t type, const std::string &id,
                  const uint8_t *payload = nullptr, size_t n = 0);

// What is wrong with a packet from the center.
enum class Fault { None, TooShort, TooLong, StartByte, Length, EndByte, Identifier, ParamItems };
const char *fault_text(Fault fault);

// Checks one whole packet (a datagram, or one packet cut from a stream) addressed to `id`.
Fault check_packet(const uint8_t *p, size_t n, const std::string &id);

// Cuts packets out of a TCP byte stream, however the reads split them.
class StreamReader {
public:
    enum Result { NeedMore, Packet, Malformed };

    // Appends received bytes.
    void feed(const uint8_t *p, size_t n);

    // Takes the next packet. Packet: `pkt`/`len` point into the reader, valid until the next call.
    // Malformed: `fault` says why; the bytes up to the next 0x7B are skipped and reported once.
    Result next(const uint8_t *&pkt, size_t &len, Fault &fault);

    void clear();
    size_t buffered() const { return buf_.size() - start_; }

private:
    std::vector<uint8_t> buf_;
    size_t start_ = 0;
    bool resync_ = false;  // skipping after a fault: stray bytes are part of that fault
};

// "7B 01 00 16 ..." for the log.
std::string hex(const uint8_t *p, size_t n);

inline uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace sim
