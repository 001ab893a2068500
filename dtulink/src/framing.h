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

// Scans buf[0..n), skipping non-frames one byte at a time and handing every frame to `sink`.
// With `stream` (TCP) the scan stops at a frame cut by the end of the bytes and returns its offset,
// so the caller keeps buf[offset..n) (at most 1022 bytes) for the next read; otherwise, and when
// nothing is cut, returns n.
int scan_frames(const uint8_t *buf, int n, bool stream, FrameSink sink, void *ctx);

// One TCP read: `buf` holds the `*carry_len` bytes kept in `carry` from the last read (the caller put
// them there) followed by new ones, `total` bytes in all. Hands every whole frame to `sink` and keeps
// the cut frame at the end, if any, in `carry` (at most 1022 bytes).
void scan_stream(const uint8_t *buf, int total, uint8_t *carry, uint16_t *carry_len, FrameSink sink, void *ctx);

} // namespace dtulink

#endif
