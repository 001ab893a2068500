// The frame scan over a TCP stream cut into reads: whatever the cuts, the frames found read by read
// (with the bytes kept between reads) are those found in the whole stream, and each is a valid frame.
#include "framing.h"
#include "instance.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct Frames {
    uint8_t bytes[1 << 16];
    size_t len;
    size_t count;
};

Frames whole, by_reads;

void collect(void *ctx, const uint8_t *frame, int len)
{
    Frames &f = *static_cast<Frames *>(ctx);
    int at = 0;
    if (dtulink::frame_at(frame, len, 0, &at) != dtulink::FrameAt::frame || at != len)
        abort(); // handed something that is not one whole frame
    if (f.len + static_cast<size_t>(len) > sizeof f.bytes)
        abort();
    memcpy(f.bytes + f.len, frame, static_cast<size_t>(len));
    f.len += static_cast<size_t>(len);
    ++f.count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // First byte: the read size pattern; the rest: the stream.
    if (size < 1 || size > 16384)
        return 0;
    const unsigned seed = data[0];
    const uint8_t *stream = data + 1;
    const int n = static_cast<int>(size - 1);

    whole.len = whole.count = 0;
    uint8_t carry_all[dtulink::kCarryMax];
    uint16_t carry_all_len = 0;
    dtulink::scan_stream(stream, n, carry_all, &carry_all_len, collect, &whole);

    by_reads.len = by_reads.count = 0;
    static uint8_t buf[dtulink::kCarryMax + dtulink::kReadMax];
    uint8_t carry[dtulink::kCarryMax];
    uint16_t carry_len = 0;
    int pos = 0;
    unsigned step = seed;
    while (pos < n) {
        step = step * 1103515245u + 12345u;
        int chunk = 1 + static_cast<int>((step >> 8) % dtulink::kReadMax);
        if (chunk > n - pos)
            chunk = n - pos;
        memcpy(buf, carry, carry_len);
        memcpy(buf + carry_len, stream + pos, static_cast<size_t>(chunk));
        dtulink::scan_stream(buf, carry_len + chunk, carry, &carry_len, collect, &by_reads);
        if (carry_len > dtulink::kCarryMax)
            abort();
        pos += chunk;
    }
    if (by_reads.count != whole.count || by_reads.len != whole.len || memcmp(by_reads.bytes, whole.bytes, whole.len) != 0)
        abort();
    if (carry_len != carry_all_len || memcmp(carry, carry_all, carry_len) != 0)
        abort();

    // The datagram scan on the same bytes: every frame valid, none past the end.
    if (n <= dtulink::kReadMax) {
        Frames &dgram = whole;
        dgram.len = dgram.count = 0;
        dtulink::scan_frames(stream, n, false, collect, &dgram);
    }
    return 0;
}
