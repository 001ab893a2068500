// The frame scan: finds DTU packets in received bytes. Pure functions on bytes.
#ifndef DTULINK_FRAMING_H
#define DTULINK_FRAMING_H

#include <stdint.h>

namespace dtulink {

enum class FrameAt {
    none,  // no frame starts here
    frame, // a whole frame starts here
    more   // a frame may start here but its end is not received yet
};

// Tests position p of buf[0..n): 0x7B, type 1..0x25, big-endian length 16..1023 that fits, 0x7B at
// its end. On `frame` stores the length in *len.
FrameAt frame_at(const uint8_t *buf, int n, int p, int *len);

// Receives each frame found, in order.
using FrameSink = void (*)(void *ctx, const uint8_t *frame, int len);

// Scans one datagram buf[0..n), skipping non-frames one byte at a time and handing every frame to
// `sink`; a cut frame is skipped like a non-frame.
void scan_frames(const uint8_t *buf, int n, FrameSink sink, void *ctx);

// One TCP read: `buf` holds the bytes kept in `carry` from earlier reads (the caller put them there)
// followed by new ones, `total` bytes in all. Hands every whole frame to `sink` and keeps the cut
// frame at the end, if any, in `carry` (at most 1022 bytes). A candidate, whole or cut, that has a
// whole frame starting after its first byte within the bytes in hand is no frame: a bogus header
// neither holds back nor swallows the packets behind it, whatever the cuts between reads. Returns
// the offset in `buf` of the bytes kept (`total` when none).
int scan_stream(const uint8_t *buf, int total, uint8_t *carry, uint16_t *carry_len, FrameSink sink, void *ctx);

} // namespace dtulink

#endif
