// The frame tap: what a DTU sent and got, as the peer saw it on the socket, both transports.
#include "harness.h"

#include <sys/socket.h>
#include <time.h>

#include <vector>

using namespace dtutest;

namespace {

const std::string kId = "13800000007";

// The frame is held as a copy of its own, so the tests can compare it after the callback has
// returned.
struct Tapped {
    int32_t direction;
    uint32_t ip;
    uint16_t port;
    int64_t time_us;
    Bytes frame;
};

// `context` is the address of the fixture's `tapped` vector, handed over in SetUp.
void record(void *context, int32_t direction, uint32_t ip, uint16_t port, int64_t time_us, const uint8_t *frame, int32_t n)
{
    static_cast<std::vector<Tapped> *>(context)->push_back({direction, ip, port, time_us, Bytes(frame, frame + n)});
}

// Wall-clock microseconds, comparable with the tap's own times: 2 s and 5500 ns give 2000005, the
// division dropping the rest.
int64_t now_us()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The tap is set before a test body starts its service, so the first registration is already seen,
// and removed before `tapped` is destroyed.
struct Tap : ::testing::TestWithParam<int> {
    std::vector<Tapped> tapped;
    void SetUp() override { ASSERT_EQ(SetFrameTap(record, &tapped), 0); }
    void TearDown() override { SetFrameTap(nullptr, nullptr); }
};

// Both ways, in order: the frames the DTU sent (junk and a cut frame included) and everything it
// received, each once, with its address and a time taken while the library handled it.
template <typename Dtu> void exchange(Service &svc, Dtu &dtu, std::vector<Tapped> &tapped, bool tcp)
{
    const Bytes reg = registration(kId), data = packet(0x09, kId, hex("01 02 03")), odd = packet(0x04, kId);
    const int64_t before = now_us();
    dtu.send(reg);
    ASSERT_EQ(svc.read_records(1).size(), 1u);
    if (tcp) {
        // Junk, then a frame cut in two sends: the tap sees the frame once, whole.
        dtu.send(hex("00 7B"));
        dtu.send(Bytes(data.begin(), data.begin() + 7));
        // Lets the host read the first 7 bytes (the 4-byte header and 3 of the identifier) before
        // the rest is sent.
        svc.pump();
        dtu.send(Bytes(data.begin() + 7, data.end()));
    } else {
        dtu.send(data);
    }
    ASSERT_EQ(svc.read_records(1).size(), 1u);
    dtu.send(odd);
    // The 0x04 packet is answered only once do_read_proc parses it, hence the drain on each pass.
    // Six is three frames in plus their three answers out; the command below adds the seventh.
    ASSERT_TRUE(svc.pump_until([&] { svc.drain(); return tapped.size() >= 6; }));
    ASSERT_EQ(do_send_user_data(kId.c_str(), hex("AA BB").data(), 2, 0), 0);

    const std::vector<Bytes> down{answer(0x81, kId), answer(0x85, kId), answer(0x84, kId), packet(0x89, kId, hex("AA BB"))};
    Bytes received;
    // Chosen at compile time because TcpDtu has no receive() without a byte count. TCP keeps no
    // packet boundaries, so the total is asked for: three answers of 16 bytes and a packet of 16 +
    // 2.
    if constexpr (std::is_same_v<Dtu, TcpDtu>) {
        received = dtu.receive(16 * 3 + 18);
    } else {
        for (int i = 0; i < 4; ++i) {
            const Bytes d = dtu.receive();
            received.insert(received.end(), d.begin(), d.end());
        }
    }
    // Read after the last byte has arrived, so it bounds the time of every outgoing frame too.
    const int64_t after = now_us();
    Bytes expected_down;
    for (const Bytes &d : down)
        expected_down.insert(expected_down.end(), d.begin(), d.end());
    EXPECT_EQ(to_hex(received), to_hex(expected_down));

    std::vector<Bytes> in, out;
    for (const Tapped &t : tapped) {
        EXPECT_EQ(t.ip, 0x7F000001u);
        EXPECT_EQ(t.port, dtu.port());
        EXPECT_GE(t.time_us, before);
        EXPECT_LE(t.time_us, after);
        (t.direction == DTULINK_TAP_IN ? in : out).push_back(t.frame);
    }
    EXPECT_EQ(in, (std::vector<Bytes>{reg, data, odd}));
    EXPECT_EQ(out, down);
    for (size_t i = 1; i < tapped.size(); ++i)
        EXPECT_LE(tapped[i - 1].time_us, tapped[i].time_us);
}

TEST_P(Tap, SeesEveryFrameBothWaysWithThePeerAndTheTime)
{
    const bool tcp = GetParam() == DTULINK_TCP;
    Service svc(GetParam());
    ASSERT_EQ(svc.started, 0);
    if (tcp) {
        TcpDtu dtu(svc);
        exchange(svc, dtu, tapped, true);
    } else {
        UdpDtu dtu(svc);
        exchange(svc, dtu, tapped, false);
    }
}

TEST_P(Tap, RemovedSeesNothingMore)
{
    Service svc(GetParam());
    // Made for both transports, but sends nothing in the TCP run.
    UdpDtu udp(svc);
    std::unique_ptr<TcpDtu> tcp;
    if (GetParam() == DTULINK_TCP)
        tcp = std::make_unique<TcpDtu>(svc);
    auto send = [&](const Bytes &b) { tcp ? tcp->send(b) : udp.send(b); };
    send(registration(kId));
    ASSERT_EQ(svc.read_records(1).size(), 1u);
    // Waits for the registration and its 0x81 answer, which may leave only on a later pass;
    // removing the tap sooner could leave the count at 1.
    ASSERT_TRUE(svc.pump_until([&] { return tapped.size() == 2; }));
    SetFrameTap(nullptr, nullptr);
    send(packet(0x09, kId, hex("01")));
    ASSERT_EQ(svc.read_records(1).size(), 1u);
    ASSERT_EQ(do_send_user_data(kId.c_str(), hex("02").data(), 1, 0), 0);
    svc.pump();
    EXPECT_EQ(tapped.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Transports, Tap, ::testing::Values(DTULINK_UDP, DTULINK_TCP),
                         [](const auto &info) { return std::string(info.param == DTULINK_TCP ? "Tcp" : "Udp"); });

} // namespace
