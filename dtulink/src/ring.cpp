// receive_ring: the bytes between the socket handlers and the parser, on the UI thread only.
#include "ring.h"

#include "instance.h"

#include <string.h>

namespace dtulink {

static uint16_t next_pos(uint16_t pos) { return pos == kRingMax ? 0 : static_cast<uint16_t>(pos + 1); }

void ring_clear()
{
    g.ring.write = kRingMax;
    g.ring.read = kRingMax;
    g.ring.count = 0;
}

int ring_count() { return g.ring.count; }

int ring_room() { return kRingMax - g.ring.count; }

// Copies n bytes in after the write index; the caller has checked the room.
static void put_bytes(const uint8_t *p, int n)
{
    Ring &r = g.ring;
    const int pos = next_pos(r.write);
    const int first = n < kRingSize - pos ? n : kRingSize - pos;
    memcpy(r.bytes + pos, p, static_cast<size_t>(first));
    memcpy(r.bytes, p + first, static_cast<size_t>(n - first));
    r.write = static_cast<uint16_t>((pos + n - 1) % kRingSize);
    r.count = static_cast<uint16_t>(r.count + n);
}

bool ring_put_item(uint16_t slot, uint16_t port, uint32_t ip, const uint8_t *frame, int len, uint32_t time)
{
    if (len <= 0 || g.ring.count + len + kItemExtra > kRingMax)
        return false;
    const uint16_t n = static_cast<uint16_t>(len + 12);
    uint8_t head[kItemHead];
    head[0] = static_cast<uint8_t>(n);
    head[1] = static_cast<uint8_t>(n >> 8);
    head[2] = static_cast<uint8_t>(slot);
    head[3] = static_cast<uint8_t>(slot >> 8);
    memcpy(head + 4, &port, 2); // both already in network byte order
    memcpy(head + 6, &ip, 4);
    const uint8_t stamp[4] = {static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8),
                              static_cast<uint8_t>(time >> 16), static_cast<uint8_t>(time >> 24)};
    put_bytes(head, kItemHead);
    put_bytes(frame, len);
    put_bytes(stamp, 4);
    return true;
}

int ring_read(uint8_t *out, int n)
{
    Ring &r = g.ring;
    if (r.count == 0 || r.write == r.read) {
        ring_clear();
        return 0;
    }
    const int take = n < r.count ? n : r.count;
    const int pos = next_pos(r.read);
    const int first = take < kRingSize - pos ? take : kRingSize - pos;
    memcpy(out, r.bytes + pos, static_cast<size_t>(first));
    memcpy(out + first, r.bytes, static_cast<size_t>(take - first));
    r.read = static_cast<uint16_t>((pos + take - 1) % kRingSize);
    r.count = static_cast<uint16_t>(r.count - take);
    if (take < n)
        ring_clear(); // ran empty before n bytes
    return take;
}

} // namespace dtulink
