// pcapng blocks as this console writes them: a section header, interface descriptions and enhanced
// packet blocks with their options, in the host's byte order (readers take the order from the
// section header). Pure functions appending to a buffer; no I/O.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

namespace dcrelay::pcapng {

// Link types (the tcpdump.org registry).
enum : uint16_t {
    kLinkTypeIpv4 = 228,     // LINKTYPE_IPV4, a raw IPv4 packet: the network side, headers synthesized
    kLinkTypeUpperPdu = 252  // LINKTYPE_WIRESHARK_UPPER_PDU, tags naming a dissector, then the bytes: the serial side
};

// Packet direction as the epb_flags option carries it, seen from the console.
enum class Direction : uint32_t { In = 1, Out = 2 };

// The section header: byte-order magic, version 1.0, unknown section length, the writing
// application's name.
void appendSectionHeader(QByteArray &out, QByteArrayView application);

// One interface description: link type, no snap length limit, microsecond times, name and
// description (UTF-8, either may be empty).
void appendInterface(QByteArray &out, uint16_t linkType, QByteArrayView name, QByteArrayView description);

// One enhanced packet block on interface `interfaceId` at `timeUs` (microseconds since 1970 UTC),
// its direction in epb_flags and `comment` (UTF-8; none when empty), in two steps: beginPacket
// returns where the block starts, endPacket takes everything appended since as the packet's data.
qsizetype beginPacket(QByteArray &out, uint32_t interfaceId, int64_t timeUs);
void endPacket(QByteArray &out, qsizetype start, Direction direction, QByteArrayView comment = {});

// The same in place, for the hot path: the data (`dataLength` bytes) already stands at
// block + kPacketDataAt; writes the block around it and returns the block's length. `block` must
// have room for kPacketOverhead + dataLength + the comment's length bytes.
constexpr int kPacketDataAt = 28, kPacketOverhead = 28 + 3 + 8 + 4 + 3 + 4 + 4;
int packetAround(char *block, int dataLength, uint32_t interfaceId, int64_t timeUs, Direction direction,
                 QByteArrayView comment);

// Block type and total length of the block at `p` (at least 8 bytes), as written by this host.
constexpr uint32_t kBlockSection = 0x0A0D0D0A, kBlockInterface = 1, kBlockPacket = 6;
uint32_t blockType(const char *p);
uint32_t blockLength(const char *p);

} // namespace dcrelay::pcapng
