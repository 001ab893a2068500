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

// Whether the whole frame of `len` bytes at `p` is taken, given `next`, the first whole frame after p.
// A frame is not taken when another whole frame starts inside it. One that starts on its last byte
// is ambiguous: a bogus header whose claimed end falls on a real frame's first byte, or junk after a
// real frame that reads as a header starting on its end byte. The chain of frames each starting on
// the one before's last byte decides: its last member is taken, and from there every other one.
// Within the chain, a frame still cut on a member's last byte (its type at least in hand) counts as
// a real frame arriving; on the candidate's own last byte it does not, so that junk after a frame
// never holds it back.
static bool taken(const uint8_t *buf, int n, int p, int len, int next, bool in_chain = false)
{
    const int last = p + len - 1;
    if (next < last)
        return false;
    int next_len = 0;
    if (next == last) {
        frame_at(buf, n, next, &next_len);
        return !taken(buf, n, next, next_len, next_frame(buf, n, next + 1), true);
    }
    return !in_chain || last == n - 1 || frame_at(buf, n, last, &next_len) != FrameAt::more;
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
        if (at == FrameAt::more ? whole_after < total : !taken(buf, total, p, len, whole_after)) {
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
