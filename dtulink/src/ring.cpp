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

static void put_byte(uint8_t b)
{
    Ring &r = g.ring;
    const uint16_t next = next_pos(r.write);
    if (next == r.read)
        return; // full: cannot happen after the room check of ring_put_item
    r.bytes[next] = b;
    r.write = next;
    ++r.count;
}

static void put_bytes(const uint8_t *p, int n)
{
    for (int i = 0; i < n; ++i)
        put_byte(p[i]);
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
    for (int i = 0; i < n; ++i) {
        if (r.count == 0 || r.write == r.read) {
            ring_clear();
            return i;
        }
        r.read = next_pos(r.read);
        --r.count;
        out[i] = r.bytes[r.read];
    }
    return n;
}

} // namespace dtulink
