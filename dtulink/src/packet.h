// Byte helpers for the DTU packet: 0x7B, type, big-endian length, 11-byte identifier, payload, 0x7B.
#ifndef DTULINK_PACKET_H
#define DTULINK_PACKET_H

#include <stdint.h>
#include <string.h>

namespace dtulink {

constexpr uint8_t kFrameByte = 0x7B;
constexpr int kIdOffset = 4;
constexpr int kPayloadOffset = 15;

inline uint16_t get_be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint16_t get_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get_le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Builds a packet of `count` payload bytes into `buf` (16 + count bytes); returns its length.
inline int build_packet(uint8_t *buf, uint8_t type, const char *id, const uint8_t *payload, int count)
{
    const int len = 16 + count;
    buf[0] = kFrameByte;
    buf[1] = type;
    put_be16(buf + 2, static_cast<uint16_t>(len));
    memcpy(buf + kIdOffset, id, 11);
    if (count > 0)
        memcpy(buf + kPayloadOffset, payload, static_cast<size_t>(count));
    buf[len - 1] = kFrameByte;
    return len;
}

} // namespace dtulink

#endif
