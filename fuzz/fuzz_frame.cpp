// The TCP frame scan over a stream cut into reads.
// Any bytes: every frame handed out is one whole valid frame, and the bytes kept for the next read
// are at most 1022 and hold back no whole frame. A stream of valid frames with junk and bogus
// headers between them: the frames come out in order whatever the cuts, and each bogus header
// costs at most one of them (one whose first byte its claimed length happens to end on while the
// frame is still cut); without bogus headers none is lost.
#include "framing.h"
#include "instance.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct Frames {
    uint8_t bytes[1 << 17];
    size_t len;
    size_t count;
    size_t starts[8192];
};

Frames made, found;

void collect(void *ctx, const uint8_t *frame, int len)
{
    Frames &f = *static_cast<Frames *>(ctx);
    int at = 0;
    if (dtulink::frame_at(frame, len, 0, &at) != dtulink::FrameAt::frame || at != len)
        abort(); // handed something that is not one whole frame
    if (f.len + static_cast<size_t>(len) > sizeof f.bytes || f.count >= 8192)
        abort();
    f.starts[f.count++] = f.len;
    memcpy(f.bytes + f.len, frame, static_cast<size_t>(len));
    f.len += static_cast<size_t>(len);
}

// Feeds `stream` in reads whose sizes come from `seed`, checking the carry after each.
void scan_in_reads(const uint8_t *stream, int n, unsigned seed)
{
    static uint8_t buf[dtulink::kCarryMax + dtulink::kReadMax];
    uint8_t carry[dtulink::kCarryMax];
    uint16_t carry_len = 0;
    found.len = found.count = 0;
    int pos = 0;
    unsigned step = seed;
    while (pos < n) {
        step = step * 1103515245u + 12345u;
        int chunk = 1 + static_cast<int>((step >> 8) % (seed & 1 ? 40 : dtulink::kReadMax));
        if (chunk > n - pos)
            chunk = n - pos;
        memcpy(buf, carry, carry_len);
        memcpy(buf + carry_len, stream + pos, static_cast<size_t>(chunk));
        dtulink::scan_stream(buf, carry_len + chunk, carry, &carry_len, collect, &found);
        if (carry_len > dtulink::kCarryMax)
            abort();
        int len = 0;
        for (int q = 1; q < carry_len; ++q)
            if (dtulink::frame_at(carry, carry_len, q, &len) == dtulink::FrameAt::frame)
                abort(); // a whole frame held back behind a cut candidate
        pos += chunk;
    }
}

uint8_t stream[1 << 17];

// Builds frames, junk without 0x7B and bogus headers from the input; returns the stream length.
int build(const uint8_t *data, size_t size, int *bogus)
{
    made.len = made.count = 0;
    *bogus = 0;
    int n = 0;
    size_t i = 0;
    while (i + 2 <= size && n < static_cast<int>(sizeof stream) - 1100 && made.count < 8000) {
        const uint8_t kind = data[i] % 4, arg = data[i + 1];
        i += 2;
        if (kind == 0) { // junk
            for (int k = 0; k < arg % 40 && i < size; ++k, ++i)
                stream[n++] = data[i] == 0x7B ? 0x7A : data[i];
        } else if (kind == 1) { // a bogus header
            stream[n++] = 0x7B;
            stream[n++] = static_cast<uint8_t>(1 + arg % 0x25);
            const int claimed = 16 + (i < size ? data[i++] : 0) * 4;
            stream[n++] = static_cast<uint8_t>(claimed >> 8);
            stream[n++] = static_cast<uint8_t>(claimed);
            ++*bogus;
        } else { // a valid frame whose payload holds no 0x7B
            const int len = 16 + (kind == 3 ? (arg % 252) * 4 : arg % 8); // at most 1020
            uint8_t *f = stream + n;
            f[0] = 0x7B;
            f[1] = static_cast<uint8_t>(1 + arg % 0x25);
            f[2] = static_cast<uint8_t>(len >> 8);
            f[3] = static_cast<uint8_t>(len);
            for (int k = 4; k < len - 1; ++k)
                f[k] = static_cast<uint8_t>(i + k) == 0x7B ? 0x30 : static_cast<uint8_t>(i + k);
            f[len - 1] = 0x7B;
            made.starts[made.count++] = made.len;
            memcpy(made.bytes + made.len, f, static_cast<size_t>(len));
            made.len += static_cast<size_t>(len);
            n += len;
        }
    }
    return n;
}

size_t frame_len(const Frames &f, size_t k) { return (k + 1 < f.count ? f.starts[k + 1] : f.len) - f.starts[k]; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // First byte: the read sizes and the mode; the rest: the stream, or what it is built from.
    if (size < 1 || size > 16384)
        return 0;
    const unsigned seed = data[0];
    if (!(seed & 2)) {
        scan_in_reads(data + 1, static_cast<int>(size - 1), seed);
        return 0;
    }
    int bogus = 0;
    const int n = build(data + 1, size - 1, &bogus);
    scan_in_reads(stream, n, seed);
    // The frames found that were made are the made ones in order, with at most `bogus` missing;
    // any other frame found is a bogus header taken with the bytes its length claimed.
    auto same = [](size_t m, size_t j) {
        const size_t len = frame_len(found, j);
        return frame_len(made, m) == len && memcmp(made.bytes + made.starts[m], found.bytes + found.starts[j], len) == 0;
    };
    size_t k = 0, missing = 0;
    for (size_t j = 0; j < found.count; ++j) {
        size_t m = k;
        while (m < made.count && m - k <= static_cast<size_t>(bogus) - missing && !same(m, j))
            ++m;
        if (m < made.count && same(m, j)) {
            missing += m - k;
            k = m + 1;
        } else if (bogus == 0) {
            abort(); // a frame that was never sent
        }
    }
    missing += made.count - k;
    if (missing > static_cast<size_t>(bogus))
        abort();
    return 0;
}
