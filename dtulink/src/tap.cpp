// The frame tap: SetFrameTap and the calls at the socket's edges (events.cpp in, send.cpp out).
#include "tap.h"

#include <netinet/in.h>
#include <time.h>

namespace dtulink {

void tap_frame_slow(int32_t direction, uint32_t ip, uint16_t port, const uint8_t *frame, int n)
{
    // The real clock, not the replaceable one of the tests: a capture's times are the wire's.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t us = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    g.tap(g.tap_context, direction, ntohl(ip), ntohs(port), us, frame, n);
}

} // namespace dtulink

using namespace dtulink;

extern "C" int32_t SetFrameTap(dtulink_frame_tap tap, void *context)
{
    g.tap = tap;
    g.tap_context = context;
    return 0;
}
