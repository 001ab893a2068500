// The frame scan and the ring as pure functions on bytes.
#include "harness.h"

#include "framing.h"
#include "instance.h"
#include "ring.h"

#include <cstring>

using namespace dtutest;

namespace {

struct Found {
    std::vector<Bytes> frames;
};

void collect(void *ctx, const uint8_t *frame, int len)
{
    static_cast<Found *>(ctx)->frames.emplace_back(frame, frame + len);
}

// Scans `bytes` as one datagram or as one TCP read with nothing carried; returns the bytes kept.
int scan(const Bytes &bytes, bool stream, Found &f)
{
    if (!stream) {
        dtulink::scan_frames(bytes.data(), int(bytes.size()), collect, &f);
        return 0;
    }
    uint8_t carry[dtulink::kCarryMax];
    uint16_t kept = 0;
    dtulink::scan_stream(bytes.data(), int(bytes.size()), carry, &kept, collect, &f);
    return kept;
}

TEST(Framing, ScanTable)
{
    const Bytes a = packet(0x03, "13800000001");
    const Bytes b = packet(0x09, "13800000002", hex("01 02"));
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Case {
        const char *name;
        Bytes bytes;
        bool stream;
        size_t frames;
        int kept; // bytes left for the next read
    } cases[] = {
        {"one frame", a, false, 1, 0},
        {"two frames back to back", cat({a, b}), false, 2, 0},
        {"garbage first", cat({hex("7B 7B 01 00 10 7B 00"), a}), false, 1, 0},
        {"length 15 is not a frame", hex("7B 03 00 0F 00 00 00 00 00 00 00 00 00 00 7B"), false, 0, 0},
        {"type 0x25 is a frame", [&] { Bytes x = a; x[1] = 0x25; return x; }(), false, 1, 0},
        {"type 0x26 is not", [&] { Bytes x = a; x[1] = 0x26; return x; }(), false, 0, 0},
        {"cut frame, datagram", Bytes(b.begin(), b.end() - 1), false, 0, 0},
        {"cut frame, stream", Bytes(b.begin(), b.end() - 1), true, 0, int(b.size()) - 1},
        {"frame then cut header, stream", cat({a, hex("7B 09 00")}), true, 1, 3},
        {"lone 0x7B at the end, stream", cat({a, hex("7B")}), true, 1, 1},
        {"bad type at the end, stream", cat({a, hex("7B 30")}), true, 1, 0},
        {"length 1024 at the end, stream", cat({a, hex("7B 09 04 00")}), true, 1, 0},
        {"bogus header before a frame, stream", cat({hex("7B 09 03 00"), a}), true, 1, 0},
        {"bogus length ending on an end byte, stream", cat({hex("7B 09 00 24"), a, a}), true, 2, 0},
        {"the same in a datagram is one frame", cat({hex("7B 09 00 24"), a, a}), false, 1, 0},
        // A header's claimed end on a real frame's first byte: the bogus one gives way.
        {"bogus length ending on a frame's first byte, stream",
         cat({hex("7B 09 00 10 00 00 00 00 00 00 00 00 00 00 00"), a}), true, 1, 0},
        // Junk after a frame that reads as a header starting on its end byte and ending on the next
        // frame's first byte: that phantom gives way, not the two real frames.
        {"junk after a frame reading as a header over the next, stream",
         cat({a, hex("05 00 10 00 00 00 00 00 00 00 00 00 00 00"), b}), true, 2, 0},
        {"the same, datagram", cat({a, hex("05 00 10 00 00 00 00 00 00 00 00 00 00 00"), b}), false, 2, 0},
        {"the same with the next frame still cut, stream",
         cat({a, hex("05 00 10 00 00 00 00 00 00 00 00 00 00 00"), Bytes(b.begin(), b.end() - 1)}), true, 1,
         int(b.size()) - 1},
        {"frame holding a frame, stream: the inner one", packet(0x09, "13800000001", a), true, 1, 1},
        {"longest frame cut, stream", [] { Bytes x = packet(0x09, "1", Bytes(1007)); x.pop_back(); return x; }(), true, 0, 1022},
    };
    for (const Case &c : cases) {
        Found f;
        EXPECT_EQ(scan(c.bytes, c.stream, f), c.kept) << c.name;
        EXPECT_EQ(f.frames.size(), c.frames) << c.name;
    }
}

TEST(Framing, ScanningKeptBytesWithTheNextReadFindsTheFrame)
{
    const Bytes frame = packet(0x09, "13800000001", Bytes(600, 0x42));
    for (size_t cut = 1; cut < frame.size(); cut += 37) {
        Bytes buf(frame.begin(), frame.begin() + long(cut));
        Found f;
        uint8_t carry[dtulink::kCarryMax];
        uint16_t kept = 0;
        dtulink::scan_stream(buf.data(), int(buf.size()), carry, &kept, collect, &f);
        ASSERT_EQ(f.frames.size(), 0u);
        ASSERT_EQ(kept, cut);
        buf.assign(carry, carry + kept);
        buf.insert(buf.end(), frame.begin() + long(cut), frame.end());
        dtulink::scan_stream(buf.data(), int(buf.size()), carry, &kept, collect, &f);
        ASSERT_EQ(f.frames.size(), 1u) << cut;
        EXPECT_EQ(f.frames[0], frame);
    }
}

// Fills the ring with whole items up to `held` bytes.
void fill_ring(int held)
{
    dtulink::ring_clear();
    uint8_t frame[1023];
    memset(frame, 0, sizeof frame);
    while (held > 0) {
        int len = held - 14 > 1023 ? 1023 : held - 14;
        if (held - (len + 14) > 0 && held - (len + 14) < 30)
            len -= 30; // keep the remainder big enough for one more item
        ASSERT_TRUE(dtulink::ring_put_item(0, 0, 0, frame, len, 0));
        held -= len + 14;
    }
}

TEST(Ring, Limits)
{
    const Bytes frame = packet(0x03, "13800000001");
    struct Case {
        int held;
        bool queued;
    } cases[] = {{0, true}, {9969, true}, {9970, false}, {9990, false}};
    for (const Case &c : cases) {
        fill_ring(c.held);
        ASSERT_EQ(dtulink::ring_count(), c.held);
        EXPECT_EQ(dtulink::ring_put_item(1, 2, 3, frame.data(), int(frame.size()), 4), c.queued) << c.held;
        EXPECT_EQ(dtulink::ring_count(), c.held + (c.queued ? 30 : 0)) << c.held;
    }
    fill_ring(9969);
    dtulink::ring_put_item(0, 0, 0, frame.data(), int(frame.size()), 0);
    EXPECT_EQ(dtulink::ring_room(), 0); // exactly full
    dtulink::ring_clear();
}

TEST(Ring, ItemLayout)
{
    dtulink::ring_clear();
    const Bytes frame = packet(0x03, "13800000001");
    ASSERT_TRUE(dtulink::ring_put_item(0x0102, 0x1389, 0x0500000A, frame.data(), int(frame.size()), 0x11223344));
    Bytes item(30);
    ASSERT_EQ(dtulink::ring_read(item.data(), 30), 30);
    EXPECT_EQ(to_hex(Bytes(item.begin(), item.begin() + 10)), "1C 00 02 01 89 13 0A 00 00 05");
    EXPECT_EQ(Bytes(item.begin() + 10, item.begin() + 26), frame);
    EXPECT_EQ(to_hex(Bytes(item.begin() + 26, item.end())), "44 33 22 11");
    uint8_t more;
    EXPECT_EQ(dtulink::ring_read(&more, 1), 0);
    // Wrapping around the end keeps the bytes in order.
    for (int round = 0; round < 400; ++round) {
        ASSERT_TRUE(dtulink::ring_put_item(0, 0, 0, frame.data(), int(frame.size()), uint32_t(round)));
        ASSERT_EQ(dtulink::ring_read(item.data(), 30), 30);
        ASSERT_EQ(Bytes(item.begin() + 10, item.begin() + 26), frame);
        ASSERT_EQ(item[26], uint8_t(round));
    }
}

TEST(Ring, AnItemOutOfStepEmptiesTheRing)
{
    // An item length of 1100 or more cannot come from the read handlers: the parser drops everything.
    dtulink::ring_clear();
    const Bytes frame = packet(0x03, "13800000001");
    dtulink::ring_put_item(0, 0, 0, frame.data(), int(frame.size()), 0);
    dtulink::g.ring.bytes[0] = 0x4C; // the first length byte of that item: 0x044C = 1100
    dtulink::g.ring.bytes[1] = 0x04;
    data_record r;
    EXPECT_EQ(do_read_proc(&r, 0, 0), -1);
    EXPECT_EQ(dtulink::ring_count(), 0);
}

} // namespace
