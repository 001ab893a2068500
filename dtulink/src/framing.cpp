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

void scan_frames(const uint8_t *buf, int n, FrameSink sink, void *ctx)
{
    int p = 0;
    while (p < n) {
        int len = 0;
        if (frame_at(buf, n, p, &len) == FrameAt::frame) {
            sink(ctx, buf + p, len);
            p += len;
        } else {
            ++p;
        }
    }
}

// First position at or after `from` where a whole frame starts; n if none.
static int next_frame(const uint8_t *buf, int n, int from)
{
    int len = 0;
    for (int q = from; q < n; ++q) {
        const uint8_t *hit = static_cast<const uint8_t *>(memchr(buf + q, kFrameByte, static_cast<size_t>(n - q)));
        if (!hit)
            return n;
        q = static_cast<int>(hit - buf);
        if (frame_at(buf, n, q, &len) == FrameAt::frame)
            return q;
    }
    return n;
}

int scan_stream(const uint8_t *buf, int total, uint8_t *carry, uint16_t *carry_len, FrameSink sink, void *ctx)
{
    int p = 0;
    int kept = total;
    int whole_after = -1; // first whole frame after p; looked for again only once p has passed it
    while (p < total) {
        int len = 0;
        const FrameAt at = frame_at(buf, total, p, &len);
        if (at == FrameAt::none) {
            ++p;
            continue;
        }
        if (whole_after <= p)
            whole_after = next_frame(buf, total, p + 1);
        if (whole_after < (at == FrameAt::more ? total : p + len)) {
            ++p; // not confirmed by the bytes in hand
            continue;
        }
        if (at == FrameAt::more) {
            kept = p;
            break;
        }
        sink(ctx, buf + p, len);
        p += len;
    }
    *carry_len = static_cast<uint16_t>(total - kept);
    memmove(carry, buf + kept, *carry_len);
    return kept;
}

} // namespace dtulink
