// The frame scan shared by the TCP and UDP read paths.
#include "framing.h"

#include "instance.h"
#include "packet.h"

#include <string.h>

namespace dtulink {

constexpr uint8_t kTypeMin = 0x01;
constexpr uint8_t kTypeMax = 0x25; // highest type a DTU sends

FrameAt frame_at(const uint8_t *buf, int n, int p, int *len)
{
    const int avail = n - p;
    if (avail <= 0 || buf[p] != kFrameByte)
        return FrameAt::none;
    if (avail < 2)
        return FrameAt::more;
    if (buf[p + 1] < kTypeMin || buf[p + 1] > kTypeMax)
        return FrameAt::none;
    if (avail < 4)
        return FrameAt::more;
    const int l = get_be16(buf + p + 2);
    // Shorter frames cannot hold an identifier: skipped like non-frames.
    if (l < kFrameMin || l > kFrameMax)
        return FrameAt::none;
    if (l > avail)
        return FrameAt::more;
    if (buf[p + l - 1] != kFrameByte)
        return FrameAt::none;
    *len = l;
    return FrameAt::frame;
}

int scan_frames(const uint8_t *buf, int n, bool stream, FrameSink sink, void *ctx)
{
    int p = 0;
    while (p < n) {
        int len = 0;
        switch (frame_at(buf, n, p, &len)) {
        case FrameAt::frame:
            sink(ctx, buf + p, len);
            p += len;
            break;
        case FrameAt::more:
            if (stream)
                return p;
            ++p;
            break;
        case FrameAt::none:
            ++p;
            break;
        }
    }
    return n;
}

void scan_stream(const uint8_t *buf, int total, uint8_t *carry, uint16_t *carry_len, FrameSink sink, void *ctx)
{
    const int kept = scan_frames(buf, total, true, sink, ctx);
    *carry_len = static_cast<uint16_t>(total - kept);
    memmove(carry, buf + kept, *carry_len);
}

} // namespace dtulink
