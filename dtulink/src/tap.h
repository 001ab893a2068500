// The host's frame tap (SetFrameTap): every frame in and out, as it crossed the socket.
#ifndef DTULINK_TAP_H
#define DTULINK_TAP_H

#include "instance.h"

#include <stdint.h>

namespace dtulink {

void tap_frame_slow(int32_t direction, uint32_t ip, uint16_t port, const uint8_t *frame, int n);

// One frame to or from the peer at `ip`/`port` (network byte order). Nothing when no tap is set.
inline void tap_frame(int32_t direction, uint32_t ip, uint16_t port, const uint8_t *frame, int n)
{
    if (g.tap)
        tap_frame_slow(direction, ip, port, frame, n);
}

} // namespace dtulink

#endif
