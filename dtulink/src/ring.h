// receive_ring: 10000 byte positions holding queued items (length, slot, sender, frame, time).
#ifndef DTULINK_RING_H
#define DTULINK_RING_H

#include <stdint.h>

namespace dtulink {

// Sets the ring empty (both indices 9999, count 0).
void ring_clear();

// Bytes held.
int ring_count();

// Bytes that may still be written.
int ring_room();

// Queues one item for a frame of `len` bytes; false (nothing written) when the ring cannot take
// all len + 14 bytes. Port and address in network byte order.
bool ring_put_item(uint16_t slot, uint16_t port, uint32_t ip, const uint8_t *frame, int len, uint32_t time);

// Reads up to `n` bytes; returns how many it read (fewer only when the ring ran empty).
int ring_read(uint8_t *out, int n);

} // namespace dtulink

#endif
