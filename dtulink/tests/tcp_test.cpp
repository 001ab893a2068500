// The packet protocol over TCP: connections, slots, stream framing, takeover and the sweep.
#include "harness.h"

#include "testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>

using namespace dtutest;

namespace {

const std::string kId = "13800000001";

struct Tcp : ::testing::Test {
    Service svc{DTULINK_TCP};

    void register_on(TcpDtu &d, const std::string &id = kId)
    {
        d.send(registration(id));
        auto recs = svc.read_records(1);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].item_type, 0x01);
        EXPECT_EQ(d.receive(16), answer(0x81, id));
    }
};

// The library's clock, which the test holds still and moves forward.
const uint32_t clock_base = static_cast<uint32_t>(time(nullptr));
std::atomic<uint32_t> clock_offset{0};
uint32_t test_clock() { return clock_base + clock_offset.load(); }

struct Clocked : Tcp {
    Clocked() { dtulink::set_clock(test_clock); }
    ~Clocked() override
    {
        dtulink::set_clock(nullptr);
        clock_offset = 0;
    }
};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(Clocked, BogusHeadersHoldBackNoFrame)
{
    TcpDtu dtu(svc);
    register_on(dtu);
    // User data packets told apart by their one payload byte.
    auto data = [](uint8_t n) { return packet(0x09, kId, Bytes{n}); };
    const Bytes d1 = data(1), d2 = data(2), d3 = data(3);
    auto header = [](int len) { return Bytes{0x7B, 0x09, uint8_t(len >> 8), uint8_t(len)}; };
    struct Step {
        Bytes bytes;        // one write, read by the service before the next
        Bytes acked;        // payload bytes of the records (and acknowledgements) it brings
        uint32_t clock = 0; // seconds on the library's clock before the write
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"768-byte header before a packet, one write", {{cat({header(768), d1}), {1}}}},
        {"headers of 32, 256 and 1023 bytes", {{cat({header(32), d1, header(256), d2, header(1023), d3}), {1, 2, 3}}}},
        {"claimed length ending on an end byte", {{cat({header(4 + 17 + 17), d1, d2}), {1, 2}}}},
        {"header alone, packets in the next write", {{header(768), {}}, {cat({d1, d2}), {1, 2}}}},
        {"header spread over writes", {{Bytes{0x7B, 0x09}, {}}, {Bytes{0x03, 0x00}, {}}, {d1, {1}}}},
        {"header at the very end", {{cat({d1, header(768)}), {1}}, {d2, {2}}}},
        {"header at the end, a packet cut behind it",
         {{cat({d1, header(300), Bytes(d2.begin(), d2.begin() + 5)}), {1}}, {Bytes(d2.begin() + 5, d2.end()), {2}}}},
        {"a real cut frame still joins", {{Bytes(d1.begin(), d1.begin() + 9), {}}, {cat({Bytes(d1.begin() + 9, d1.end()), d2}), {1, 2}}}},
        {"a cut frame waits 5 s at most",
         {{Bytes(d1.begin(), d1.begin() + 9), {}, 100},
          {Bytes(d1.begin() + 9, d1.begin() + 12), {}, 105},
          {cat({Bytes(d1.begin() + 12, d1.end()), d2}), {1, 2}, 105}}},
        {"a carry older than 5 s is dropped",
         {{Bytes(d1.begin(), d1.begin() + 9), {}, 200}, {cat({Bytes(d1.begin() + 9, d1.end()), d2}), {2}, 206}}},
    };
    for (const Case &c : cases) {
        for (const Step &step : c.steps) {
            if (step.clock)
                clock_offset = step.clock;
            dtu.send(step.bytes);
            ASSERT_TRUE(dtu.wait_read_by_service(0)) << c.name;
            std::vector<data_record> recs = svc.drain();
            Bytes got;
            for (const data_record &r : recs) {
                EXPECT_EQ(r.item_type, 0x09) << c.name;
                EXPECT_EQ(+r.data_length, 1) << c.name;
                got.push_back(r.data[0]);
            }
            EXPECT_EQ(got, step.acked) << c.name;
            Bytes acks;
            for (size_t k = 0; k < step.acked.size(); ++k) {
                const Bytes a = answer(0x85, kId);
                acks.insert(acks.end(), a.begin(), a.end());
            }
            EXPECT_EQ(dtu.receive(acks.size()), acks) << c.name;
            EXPECT_TRUE(dtu.nothing_waiting()) << c.name;
        }
        // Whatever a case left behind is no frame: a marker packet comes through on its own.
        dtu.send(data(9));
        ASSERT_TRUE(dtu.wait_read_by_service(0)) << c.name;
        auto recs = svc.drain();
        ASSERT_EQ(recs.size(), 1u) << c.name;
        EXPECT_EQ(recs[0].data[0], 9) << c.name;
        EXPECT_EQ(dtu.receive(16), answer(0x85, kId)) << c.name;
    }
}

TEST_F(Tcp, AcceptedConnectionTakesTheFirstFreeSlot)
{
    ASSERT_EQ(svc.started, 0);
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    TcpDtu dtu(svc);
    dtu_slot s = slot_at(0);
    EXPECT_EQ(s.state, DTU_SLOT_CONNECTED);
    EXPECT_EQ(+s.gateway_ip, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(+s.gateway_port, htons(dtu.port()));
    EXPECT_EQ(+s.slot_number, 0);
    EXPECT_GE(+s.login_time, before);
    EXPECT_EQ(+s.last_register_time, +s.login_time);
    // Keepalive finds a peer that vanished without closing after about 90 s; answers go at once.
    int on = 0, idle = 0, interval = 0, count = 0, nodelay = 0;
    socklen_t len = sizeof(int);
    const int server = dtulink::connection_fd(0);
    getsockopt(server, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_EQ(nodelay, 1);
    getsockopt(server, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
    getsockopt(server, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
    getsockopt(server, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len);
    getsockopt(server, IPPROTO_TCP, TCP_KEEPCNT, &count, &len);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(idle, 60);
    EXPECT_EQ(interval, 10);
    EXPECT_EQ(count, 3);
    user_info info;
    EXPECT_EQ(get_user_at(0, &info), -1); // not registered yet
    EXPECT_EQ(get_online_user_amount(0), 1);

    register_on(dtu);
    ASSERT_EQ(get_user_at(0, &info), 0);
    EXPECT_EQ(+info.terminal_ip, 0x0A000005u);
    EXPECT_EQ(+info.login_time, +s.login_time); // kept from the accept
    EXPECT_EQ(+info.gateway_port, dtu.port());

    TcpDtu second(svc);
    EXPECT_EQ(slot_at(1).state, DTU_SLOT_CONNECTED);
    EXPECT_EQ(+slot_at(1).slot_number, 1);
}

TEST_F(Tcp, RegistrationOnAConnectionWithoutSlotIsDropped)
{
    TcpDtu dtu(svc);
    dtu.send(registration(kId));
    ASSERT_TRUE(dtu.wait_read_by_service(0)); // queued, not parsed yet
    ASSERT_EQ(do_close_all_user(0), 0);       // the connection and its slot go first
    EXPECT_TRUE(svc.drain().empty());
    EXPECT_EQ(get_online_user_amount(0), 0);
    user_info info;
    EXPECT_EQ(get_user_info(kId.c_str(), &info), -1);
    EXPECT_TRUE(dtu.wait_closed());
}

TEST_F(Tcp, AFrameCutAcrossReadsIsKept)
{
    TcpDtu dtu(svc);
    register_on(dtu);
    Bytes payload(1007);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i);
    const Bytes big = packet(0x09, kId, payload);
    const Bytes small = packet(0x03, kId);
    struct Case {
        const char *name;
        std::vector<Bytes> pieces;
        std::vector<uint8_t> types;
    } cases[] = {
        {"header cut", {Bytes(big.begin(), big.begin() + 2), Bytes(big.begin() + 2, big.end())}, {0x09}},
        {"body cut", {Bytes(big.begin(), big.begin() + 700), Bytes(big.begin() + 700, big.end())}, {0x09}},
        {"end byte cut", {Bytes(big.begin(), big.end() - 1), Bytes(big.end() - 1, big.end())}, {0x09}},
        {"one byte at a time", {}, {0x03}},
        {"garbage, then a cut frame",
         {[&] { Bytes b = hex("01 02 7B 7B 03"); b.insert(b.end(), small.begin(), small.begin() + 9); return b; }(),
          Bytes(small.begin() + 9, small.end())},
         {0x03}},
        {"frame and a half, then the rest",
         {[&] { Bytes b = small; b.insert(b.end(), big.begin(), big.begin() + 500); return b; }(),
          Bytes(big.begin() + 500, big.end())},
         {0x03, 0x09}},
    };
    for (size_t i = 0; i < small.size(); ++i)
        cases[3].pieces.push_back(Bytes{small[i]});
    for (const Case &c : cases) {
        for (const Bytes &piece : c.pieces) {
            dtu.send(piece);
            ASSERT_TRUE(dtu.wait_read_by_service(0)) << c.name; // each piece is a read of its own
        }
        auto recs = svc.read_records(c.types.size(), 0);
        ASSERT_EQ(recs.size(), c.types.size()) << c.name;
        for (size_t k = 0; k < recs.size(); ++k)
            EXPECT_EQ(recs[k].item_type, c.types[k]) << c.name;
        if (recs.back().item_type == 0x09) {
            EXPECT_EQ(record_data(recs.back()), payload) << c.name;
        }
    }
}

TEST_F(Tcp, ADtuOnANewConnectionTakesOver)
{
    auto old_conn = std::make_unique<TcpDtu>(svc);
    register_on(*old_conn);
    TcpDtu fresh(svc);
    register_on(fresh);
    EXPECT_TRUE(old_conn->wait_closed());
    EXPECT_EQ(slot_at(0).state, DTU_SLOT_FREE);
    EXPECT_EQ(slot_at(1).state, DTU_SLOT_REGISTERED);
    EXPECT_EQ(get_online_user_amount(0), 1);
    EXPECT_EQ(do_flush_cache_data(kId.c_str(), 0), 0);
    EXPECT_EQ(fresh.receive(16), answer(0x8A, kId));
}

TEST_F(Tcp, AConnectionRegisteringUnderAnotherIdentifierTakesTheNewOne)
{
    TcpDtu dtu(svc);
    register_on(dtu, "11111111111");
    register_on(dtu, "22222222222");
    user_info info;
    EXPECT_EQ(get_user_info("11111111111", &info), -1);
    EXPECT_EQ(get_user_info("22222222222", &info), 0);
    EXPECT_EQ(get_online_user_amount(0), 1);
}

// do_read_proc once per item queued, keeping the records they yield.
std::vector<data_record> parse_items(int items)
{
    std::vector<data_record> out;
    for (int i = 0; i < items; ++i) {
        data_record r;
        if (do_read_proc(&r, 0, -1) == 0)
            out.push_back(r);
    }
    return out;
}

// Over TCP a packet is taken only from the connection that holds its identifier: from any other (one
// that never registered, or one registered as another DTU) it is dropped, and reported at once with
// that connection's address, then at most once a minute with how many were dropped meanwhile.
TEST_F(Clocked, PacketsUnderAnotherConnectionsIdentifierAreDroppedAndReported)
{
    TcpDtu holder(svc), stranger(svc), other(svc);
    register_on(holder);
    register_on(other, "13800000002");
    auto expect_report = [](const std::vector<data_record> &recs, const TcpDtu &from, uint32_t dropped) {
        ASSERT_EQ(recs.size(), 1u);
        const data_record &r = recs[0];
        EXPECT_EQ(r.item_type, DTULINK_ITEM_FOREIGN_ID);
        EXPECT_EQ(record_id(r), kId);
        EXPECT_EQ(+r.receive_time, test_clock());
        ASSERT_EQ(+r.data_length, 10);
        EXPECT_EQ(to_hex(Bytes(r.data, r.data + 10)),
                  to_hex(cat({hex("01 00 00 7F"), {uint8_t(from.port()), uint8_t(from.port() >> 8)},
                              {uint8_t(dropped), uint8_t(dropped >> 8), 0, 0}})));
    };

    // User data, a log-off and a status under kId from the stranger: one report, nothing taken.
    stranger.send(cat({packet(0x09, kId, hex("66")), packet(0x02, kId), packet(0x03, kId)}));
    ASSERT_TRUE(stranger.wait_read_by_service(1));
    expect_report(parse_items(3), stranger, 1);
    EXPECT_EQ(slot_at(0).state, DTU_SLOT_REGISTERED);
    EXPECT_EQ(slot_at(1).state, DTU_SLOT_CONNECTED);
    // A registered connection is a stranger to the identifier of another: its own report at once.
    other.send(packet(0x09, kId, hex("77")));
    ASSERT_TRUE(other.wait_read_by_service(2));
    expect_report(parse_items(1), other, 1);

    // Within the minute the stranger's packets are counted; a minute on, the next report has them all.
    clock_offset = 59;
    stranger.send(packet(0x09, kId, hex("01")));
    ASSERT_TRUE(stranger.wait_read_by_service(1));
    EXPECT_TRUE(parse_items(1).empty());
    clock_offset = 60;
    stranger.send(packet(0x09, kId, hex("02")));
    ASSERT_TRUE(stranger.wait_read_by_service(1));
    expect_report(parse_items(1), stranger, 4);
    // Nothing went to the real DTU nor back to the strangers.
    EXPECT_TRUE(holder.nothing_waiting());
    EXPECT_TRUE(stranger.nothing_waiting());
    EXPECT_TRUE(other.nothing_waiting());

    // The holder's own packets are taken as ever.
    holder.send(packet(0x09, kId, hex("10")));
    auto recs = svc.read_records(1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(record_data(recs[0]), hex("10"));
    EXPECT_EQ(holder.receive(16), answer(0x85, kId));
    // A registration from a new connection still takes the identifier over.
    register_on(stranger);
    EXPECT_TRUE(holder.wait_closed());
    stranger.send(packet(0x09, kId, hex("20")));
    recs = svc.read_records(1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(record_data(recs[0]), hex("20"));
    EXPECT_EQ(stranger.receive(16), answer(0x85, kId));
}

TEST_F(Tcp, LogOffKeepsTheConnection)
{
    TcpDtu dtu(svc);
    register_on(dtu);
    dtu.send(packet(0x02, kId));
    auto recs = svc.read_records(1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].item_type, 0x02);
    dtu_slot s = slot_at(0);
    EXPECT_EQ(s.state, DTU_SLOT_CONNECTED);
    EXPECT_EQ(s.dtu_id[0], 0);
    EXPECT_EQ(+s.login_time, +recs[0].receive_time);
    EXPECT_EQ(+s.last_register_time, 0u);
    EXPECT_EQ(+s.terminal_ip, 0u);
    register_on(dtu); // the same connection registers again
    EXPECT_EQ(slot_at(0).state, DTU_SLOT_REGISTERED);
}

TEST_F(Tcp, ClosingFreesTheSlotInEveryState)
{
    {
        TcpDtu unregistered(svc);
    }
    EXPECT_TRUE(svc.pump_until([] { return get_online_user_amount(0) == 0; }));
    {
        TcpDtu registered(svc);
        register_on(registered);
    }
    EXPECT_TRUE(svc.pump_until([] { return get_online_user_amount(0) == 0; }));
    EXPECT_EQ(slot_at(0).state, DTU_SLOT_FREE);
    user_info info;
    EXPECT_EQ(get_user_info(kId.c_str(), &info), -1);
}

TEST_F(Tcp, UserDataIsAcknowledgedOnTheConnection)
{
    TcpDtu dtu(svc);
    register_on(dtu);
    dtu.send(packet(0x09, kId, hex("10 20 30")));
    auto recs = svc.read_records(1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(record_data(recs[0]), hex("10 20 30"));
    EXPECT_EQ(dtu.receive(16), answer(0x85, kId));
    dtu.send(packet(0x05, kId));
    svc.pump_until([&] {
        svc.drain();
        return !dtu.nothing_waiting();
    });
    EXPECT_EQ(dtu.receive(16), answer(0x84, kId));
}

// The acknowledgement of the ring's last record waits until the host has acted on the record: a
// reply the host sends meanwhile leaves with it, behind it; a host that stops calling after the
// record still sees it leave on its next loop pass.
TEST_F(Tcp, TheLastRecordsAnswerLeavesWithTheHostsReplyOrOnItsNextPass)
{
    TcpDtu dtu(svc);
    register_on(dtu);
    data_record r;
    const auto one_record = [&] { return svc.pump_until([&] { return do_read_proc(&r, 0, -1) == 0; }); };

    dtu.send(packet(0x09, kId, hex("10 20")));
    ASSERT_TRUE(one_record());
    const Bytes reply = hex("AA BB");
    ASSERT_EQ(do_send_user_data(kId.c_str(), reply.data(), 2, 0), 0);
    EXPECT_EQ(dtu.receive(16), answer(0x85, kId));
    EXPECT_EQ(dtu.receive(18), packet(0x89, kId, reply));

    dtu.send(packet(0x09, kId, hex("30")));
    ASSERT_TRUE(one_record());
    EXPECT_EQ(record_data(r), hex("30"));
    EXPECT_EQ(dtu.receive(16), answer(0x85, kId)); // the host runs its loop, nothing more
    EXPECT_TRUE(svc.drain().empty());
    EXPECT_TRUE(dtu.nothing_waiting());
}

// A host that selects UDP while TCP is served changes the next start only: the running service
// keeps accepting, answering on connections and logging off as TCP does.
TEST_F(Tcp, AProtocolSelectedWhileRunningWaitsForTheNextStart)
{
    TcpDtu dtu(svc);
    EXPECT_EQ(SelectProtocol(DTULINK_UDP), DTULINK_UDP);
    register_on(dtu);
    dtu.send(packet(0x09, kId, hex("10")));
    ASSERT_EQ(svc.read_records(1).size(), 1u);
    EXPECT_EQ(dtu.receive(16), answer(0x85, kId));
    TcpDtu second(svc);
    EXPECT_EQ(slot_at(1).state, DTU_SLOT_CONNECTED);
    ASSERT_EQ(do_close_one_user2(kId.c_str(), 0), 0);
    EXPECT_EQ(dtu.receive(16), answer(0x82, kId));
    EXPECT_EQ(slot_at(0).state, DTU_SLOT_CONNECTED);
}

TEST_F(Tcp, AnswersOfOneReadLeaveTogetherYetNeverWaitForTheNextRead)
{
    TcpDtu dtu(svc);
    register_on(dtu);
    Bytes eight;
    for (uint8_t i = 0; i < 8; ++i) {
        const Bytes p = packet(0x09, kId, Bytes{i});
        eight.insert(eight.end(), p.begin(), p.end());
    }
    dtu.send(eight);
    ASSERT_TRUE(dtu.wait_read_by_service(0));
    // A host that takes one item per pass of its loop: the answer leaves on the next pass.
    data_record r;
    ASSERT_EQ(do_read_proc(&r, 0, 1), 0);
    svc.pump();
    EXPECT_EQ(dtu.receive(16, 0), answer(0x85, kId));
    // A command goes out behind the answers given before it.
    ASSERT_EQ(do_read_proc(&r, 0, 1), 0);
    const uint8_t byte = 0x42;
    ASSERT_EQ(do_send_user_data(kId.c_str(), &byte, 1, 0), 0);
    EXPECT_EQ(dtu.receive(33), cat({answer(0x85, kId), packet(0x89, kId, Bytes{0x42})}));
    // The rest drained at once: every answer, in order.
    EXPECT_EQ(svc.drain(1).size(), 6u);
    Bytes six;
    for (int i = 0; i < 6; ++i)
        six = cat({six, answer(0x85, kId)});
    EXPECT_EQ(dtu.receive(96), six);
    EXPECT_TRUE(dtu.nothing_waiting());
}

TEST_F(Tcp, AFloodWaitsInTheKernelInsteadOfBeingDropped)
{
    TcpDtu dtu(svc);
    register_on(dtu);
    constexpr int kCount = 400; // items of 130 bytes: over five rings full
    Bytes stream;
    for (int i = 0; i < kCount; ++i) {
        Bytes payload(100, static_cast<uint8_t>(i));
        payload[0] = static_cast<uint8_t>(i >> 8);
        const Bytes p = packet(0x09, kId, payload);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    dtu.send(stream);
    // The host runs without draining: the ring fills and the library stops watching its sockets.
    ASSERT_TRUE(svc.pump_until([&] { return svc.host().fd_count == 0; }));
    auto recs = svc.read_records(kCount, 0);
    ASSERT_EQ(recs.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(+recs[i].data_length, 100) << i;
        ASSERT_EQ(recs[i].data[0], uint8_t(i >> 8)) << i;
        ASSERT_EQ(recs[i].data[99], uint8_t(i)) << i;
    }
}

// `conns` DTUs on connections of their own each send `frames` user-data packets of `payload` bytes at
// once (the bytes of packet i are all i); then the host pumps and drains pass by pass. The pass in
// which each DTU's first and last packet was drained, every packet checked whole and in order.
struct Passes {
    std::vector<int> first, last;
};
Passes serveInPasses(Tcp &t, int conns, int frames, int payload)
{
    std::vector<std::unique_ptr<TcpDtu>> dtus;
    auto idOf = [](int k) { return "139000000" + std::to_string(10 + k); };
    for (int k = 0; k < conns; ++k) {
        dtus.push_back(std::make_unique<TcpDtu>(t.svc));
        t.register_on(*dtus.back(), idOf(k));
    }
    for (int k = 0; k < conns; ++k) {
        Bytes stream;
        for (int i = 0; i < frames; ++i) {
            const Bytes p = packet(0x09, idOf(k), Bytes(size_t(payload), static_cast<uint8_t>(i)));
            stream.insert(stream.end(), p.begin(), p.end());
        }
        dtus[size_t(k)]->send(stream);
    }
    Passes p{std::vector<int>(size_t(conns), -1), std::vector<int>(size_t(conns), -1)};
    std::vector<int> count(size_t(conns), 0);
    int total = 0;
    for (int pass = 0; total < conns * frames && pass < 2000; ++pass) {
        t.svc.pump();
        for (const data_record &r : t.svc.drain()) {
            const int k = std::stoi(record_id(r).substr(9)) - 10;
            EXPECT_TRUE(k >= 0 && k < conns) << record_id(r);
            if (k < 0 || k >= conns)
                continue;
            EXPECT_EQ(record_data(r), Bytes(size_t(payload), static_cast<uint8_t>(count[size_t(k)]))) << k;
            if (p.first[size_t(k)] < 0)
                p.first[size_t(k)] = pass;
            p.last[size_t(k)] = pass;
            ++count[size_t(k)];
            ++total;
        }
    }
    EXPECT_EQ(total, conns * frames);
    return p;
}

// The ring fills long before every ready connection has been read: those not read yet go first
// on the next pass, so each connection waits a few passes at most, whatever its place.
TEST_F(Tcp, WhenTheRingFillsTheConnectionsNotReadYetGoFirst)
{
    constexpr int kConns = 24; // 60 frames of 216 bytes each: about 7 a read, 6 reads fill the ring
    const Passes p = serveInPasses(*this, kConns, 60, 200);
    // Served in turn, the last connection is first read after about kConns / 6 passes; had those in
    // front of it been read again first, after about kConns / 6 * 9.
    EXPECT_LE(*std::max_element(p.first.begin(), p.first.end()), 2 * kConns / 6);
}

// A read that the ring's room cuts short leaves the rest of what its DTU sent in the kernel: that
// socket is read again first on the next pass, so every DTU's packets are taken within two passes
// (had it waited behind the other ready sockets, a whole round more, and its DTU with it).
TEST_F(Tcp, AReadTheRingCutShortGoesOnFirstOnTheNextPass)
{
    constexpr int kConns = 60; // 8 frames of 32 bytes each: about 22 connections fill the ring
    const Passes p = serveInPasses(*this, kConns, 8, 16);
    for (int k = 0; k < kConns; ++k)
        EXPECT_LE(p.last[size_t(k)] - p.first[size_t(k)], 1) << "connection " << k << " read first in pass "
                                                             << p.first[size_t(k)];
}

TEST_F(Tcp, ADtuThatStopsReadingGetsWholePacketsOrARefusal)
{
    TcpDtu dtu(svc);
    register_on(dtu);
    // Small buffers on both ends, so the kernel soon takes only parts of packets, then nothing.
    const int small = 4096;
    setsockopt(dtulink::connection_fd(0), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(dtu.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Bytes expected;
    int refused = 0;
    Bytes got;
    auto read_some = [&] {
        uint8_t buf[65536];
        ssize_t n;
        while ((n = recv(dtu.fd(), buf, sizeof buf, 0)) > 0)
            got.insert(got.end(), buf, buf + n);
    };
    for (int i = 0; i < 20000; ++i) {
        Bytes payload(4 + i % 97, static_cast<uint8_t>(i));
        memcpy(payload.data(), &i, 4);
        if (do_send_user_data(kId.c_str(), payload.data(), int32_t(payload.size()), 0) == 0) {
            const Bytes p = packet(0x89, kId, payload);
            expected.insert(expected.end(), p.begin(), p.end());
        } else {
            ++refused;
        }
        if (i == 10000) { // the DTU reads for a moment, then stops again
            svc.pump_until([&] {
                read_some();
                return got.size() >= 4000;
            }, 2000);
        }
    }
    EXPECT_GT(refused, 0);
    ASSERT_TRUE(svc.pump_until([&] {
        read_some();
        return got.size() >= expected.size();
    }, 20000));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the stream is not the accepted packets in order";
    svc.pump();
    EXPECT_TRUE(dtu.nothing_waiting());
}

TEST_F(Tcp, DeletingAUserKeepsItsConnection)
{
    TcpDtu a(svc);
    register_on(a, "11111111111");
    TcpDtu b(svc);
    register_on(b, "22222222222");
    TcpDtu idle(svc);
    const dtu_slot idle_before = slot_at(2);

    EXPECT_EQ(delete_one_user("11111111111", 0), 0);
    dtu_slot s = slot_at(0);
    EXPECT_EQ(s.state, DTU_SLOT_CONNECTED);
    EXPECT_EQ(s.dtu_id[0], 0);
    EXPECT_EQ(+s.gateway_port, htons(a.port()));
    EXPECT_GE(+s.login_time, +idle_before.login_time);
    EXPECT_EQ(+s.last_register_time, 0u);
    EXPECT_EQ(delete_one_user("11111111111", 0), -1);
    // Its later packets are still heard: the registration puts it back.
    a.send(packet(0x04, "11111111111"));
    svc.pump_until([&] {
        svc.drain();
        return !a.nothing_waiting();
    });
    EXPECT_EQ(a.receive(16), answer(0x84, "11111111111"));
    register_on(a, "11111111111");

    EXPECT_EQ(delete_all_user(0), 0);
    EXPECT_EQ(get_online_user_amount(0), 3); // every connection kept, none registered
    user_info info;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(get_user_at(i, &info), -1) << i;
    EXPECT_EQ(+slot_at(2).login_time, +idle_before.login_time); // an unregistered one is left as it was
    register_on(b, "22222222222");
    EXPECT_TRUE(a.nothing_waiting()); // deleting tells nobody
    EXPECT_TRUE(idle.nothing_waiting());
}

TEST_F(Tcp, AnEmptyIdentifierNamesNoDtu)
{
    TcpDtu idle(svc); // slot 0: connected, its identifier empty
    TcpDtu dtu(svc);  // slot 1
    const std::string empty(11, '\0');
    // Every packet path: no record, no answer, no takeover of the unregistered slot.
    for (uint8_t type : {0x01, 0x02, 0x03, 0x04, 0x09, 0x0B, 0x20})
        dtu.send(packet(type, empty, type == 0x01 ? Bytes{10, 0, 0, 5, 0x13, 0x89} : Bytes{1, 2}));
    register_on(dtu); // the first record and the first answer are these
    EXPECT_EQ(slot_at(0).state, DTU_SLOT_CONNECTED);
    EXPECT_TRUE(idle.nothing_waiting());
    // Every export: nothing found, nothing sent, nothing changed.
    const uint8_t byte = 0x55;
    int32_t status = 0;
    user_info info;
    EXPECT_EQ(get_user_info("", &info), -1);
    EXPECT_EQ(do_send_user_data("", &byte, 1, 0), -1);
    EXPECT_EQ(get_phonecard_cost("", &byte, 1, 0), -1);
    EXPECT_EQ(do_disconnect_ppp_link("", 0), -1);
    EXPECT_EQ(do_stop_send_data("", 0), -1);
    EXPECT_EQ(do_start_send_data("", 0), -1);
    EXPECT_EQ(do_flush_cache_data("", 0), -1);
    EXPECT_EQ(do_read_param("", 0, 0), -1);
    EXPECT_EQ(SetParam(1, &byte, 1, &status), 0);
    EXPECT_EQ(do_update_param("", 0), -1);
    EXPECT_EQ(do_close_one_user2("", 0), -1);
    EXPECT_EQ(do_close_one_user("", 0), -1);
    EXPECT_EQ(delete_one_user("", 0), -1);
    EXPECT_EQ(do_close_one_user2(empty.c_str(), 0), -1); // zero first byte, whatever follows
    svc.pump();
    EXPECT_TRUE(idle.nothing_waiting());
    EXPECT_TRUE(dtu.nothing_waiting());
    EXPECT_EQ(slot_at(0).state, DTU_SLOT_CONNECTED);
    EXPECT_EQ(slot_at(1).state, DTU_SLOT_REGISTERED);
    EXPECT_EQ(get_online_user_amount(0), 2);
}

TEST_F(Tcp, OutOfDescriptorsTheServiceTurnsConnectionsAwayWithoutSpinning)
{
    TcpDtu first(svc);
    constexpr int kClients = 20;
    int clients[kClients];
    for (int &fd : clients)
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Room for two more descriptors in this process: two accepted connections.
    int limit = 0;
    for (int free_below = 0; free_below < 2; ++limit)
        free_below += fcntl(limit, F_GETFD) < 0;
    rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = rlim_t(limit);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(svc.port());
    for (int fd : clients)
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    timespec cpu0, cpu1, wall0, wall1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    clock_gettime(CLOCK_MONOTONIC, &wall0);
    int closed = 0;
    bool seen[kClients] = {};
    svc.pump_until([&] {
        for (int i = 0; i < kClients; ++i) {
            char b;
            const ssize_t r = seen[i] ? 1 : recv(clients[i], &b, 1, 0);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                seen[i] = true;
                ++closed;
            }
        }
        return false; // run the whole second
    }, 1000);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    clock_gettime(CLOCK_MONOTONIC, &wall1);
    setrlimit(RLIMIT_NOFILE, &saved);
    const double cpu = double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    const double wall = double(wall1.tv_sec - wall0.tv_sec) + double(wall1.tv_nsec - wall0.tv_nsec) / 1e9;
    EXPECT_LT(cpu, wall / 2) << "the UI thread spins on the listening socket";
    EXPECT_EQ(closed, kClients - 2); // the DTUs beyond the limit see their connection close
    EXPECT_EQ(get_online_user_amount(0), 3);
    for (int fd : clients)
        close(fd);
    // With descriptors back, connections are accepted again.
    ASSERT_TRUE(svc.pump_until([] { return get_online_user_amount(0) == 1; }));
    TcpDtu later(svc);
    register_on(later);
}

TEST_F(Tcp, AddingUsersIsForUdpOnly)
{
    user_info info;
    memset(&info, 0, sizeof info);
    memcpy(info.dtu_id, "13900000009", 11);
    info.online = 1;
    EXPECT_EQ(add_one_user(&info), -1);
    EXPECT_EQ(get_online_user_amount(0), 0);
}

// 500 clients and 500 accepted sockets, and a few more, in this one process.
void allow_descriptors(rlim_t n)
{
    rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < n && lim.rlim_max >= n) {
        lim.rlim_cur = n;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

TEST_F(Tcp, The501stConnectionIsClosedAtOnceWhenEveryDtuHasRegistered)
{
    allow_descriptors(1200);
    std::vector<std::unique_ptr<TcpDtu>> dtus;
    for (int i = 0; i < 500; ++i) {
        dtus.push_back(std::make_unique<TcpDtu>(svc));
        char id[12];
        snprintf(id, sizeof id, "139%08d", i);
        dtus.back()->send(registration(id));
        ASSERT_EQ(svc.read_records(1).size(), 1u) << i; // 500 waiting would fill the ring
    }
    ASSERT_EQ(get_online_user_amount(0), 500);
    TcpDtu extra(svc, false);
    EXPECT_TRUE(extra.wait_closed());
    EXPECT_EQ(get_online_user_amount(0), 500);
    // A freed slot is taken by the next connection.
    dtus[7].reset();
    ASSERT_TRUE(svc.pump_until([] { return get_online_user_amount(0) == 499; }));
    TcpDtu next(svc);
    EXPECT_EQ(+slot_at(7).gateway_port, htons(next.port()));
    register_on(next, "13800000499");
    user_info info;
    EXPECT_EQ(get_user_at(7, &info), 0);
}

TEST_F(Tcp, ReturningDtusTakeTheSlotsOfTheLongestSilentIdleConnections)
{
    allow_descriptors(1200);
    std::vector<std::unique_ptr<TcpDtu>> idle;
    for (int i = 0; i < 500; ++i)
        idle.push_back(std::make_unique<TcpDtu>(svc));
    ASSERT_EQ(get_online_user_amount(0), 500);
    idle[0]->send(hex("00")); // heard last: kept
    ASSERT_TRUE(idle[0]->wait_read_by_service(0));
    register_on(*idle[4], "13800000004"); // registered: never taken

    std::vector<std::unique_ptr<TcpDtu>> back;
    for (int k = 1; k <= 4; ++k) {
        back.push_back(std::make_unique<TcpDtu>(svc, false));
        const int victim = k < 4 ? k : 5; // idle[4] registered, so the fourth takes idle[5]'s slot
        EXPECT_TRUE(idle[victim]->wait_closed()) << k;
        EXPECT_EQ(+slot_at(victim).gateway_port, htons(back.back()->port())) << k;
        char id[12];
        snprintf(id, sizeof id, "1370000000%d", k);
        register_on(*back.back(), id);
        EXPECT_EQ(get_online_user_amount(0), 500);
    }
    EXPECT_TRUE(idle[0]->nothing_waiting());
    user_info info;
    EXPECT_EQ(get_user_info("13800000004", &info), 0);
}

TEST_F(Tcp, CommandsThatTakeADtuOff)
{
    TcpDtu a(svc);
    register_on(a, "11111111111");
    TcpDtu b(svc);
    register_on(b, "22222222222");

    // do_close_one_user2: told to log off, connection kept, off the list at once.
    EXPECT_EQ(do_close_one_user2("11111111111", 0), 0);
    EXPECT_EQ(a.receive(16), answer(0x82, "11111111111"));
    user_info info;
    EXPECT_EQ(get_user_at(0, &info), -1);
    EXPECT_EQ(slot_at(0).state, DTU_SLOT_CONNECTED);
    EXPECT_EQ(do_close_one_user2("11111111111", 0), -1);
    EXPECT_TRUE(a.nothing_waiting());

    // do_close_one_user: closed, told nothing.
    EXPECT_EQ(do_close_one_user("33333333333", 0), -1);
    EXPECT_EQ(do_close_one_user("22222222222", 0), 0);
    EXPECT_TRUE(b.wait_closed());
    EXPECT_EQ(slot_at(1).state, DTU_SLOT_FREE);

    // do_close_all_user2 sends to every slot that is not free, with its own (empty) identifier.
    EXPECT_EQ(do_close_all_user2(0), 0);
    EXPECT_EQ(a.receive(16), packet(0x82, ""));
    EXPECT_EQ(do_close_all_user(0), 0);
    EXPECT_TRUE(a.wait_closed());
    EXPECT_EQ(get_online_user_amount(0), 0);
}

constexpr int kSweepWaitMs = 60000;

struct Sweep : Clocked {
    // Runs the host until two more sweeps have run (so one ran wholly after this call). Two sweeps
    // are 2002 sleeps of 1 ms, which a busy machine stretches well past the usual deadline.
    bool wait_sweeps()
    {
        const uint32_t from = dtulink::sweep_count();
        return svc.pump_until([&] { return dtulink::sweep_count() >= from + 2; }, kSweepWaitMs);
    }
};

TEST_F(Sweep, UnregisteredConnectionsGoAfter120Seconds)
{
    TcpDtu idle(svc);
    TcpDtu logged_off(svc);
    register_on(logged_off);
    TcpDtu registered(svc);
    register_on(registered, "22222222222");
    EXPECT_EQ(do_close_one_user2(kId.c_str(), 0), 0);
    EXPECT_EQ(logged_off.receive(16), answer(0x82, kId));

    clock_offset = 120; // at most 120 s old: kept
    ASSERT_TRUE(wait_sweeps());
    svc.pump();
    EXPECT_TRUE(idle.nothing_waiting());
    EXPECT_EQ(get_online_user_amount(0), 3);

    clock_offset = 121;
    ASSERT_TRUE(wait_sweeps());
    EXPECT_TRUE(idle.wait_closed());
    EXPECT_TRUE(logged_off.wait_closed());
    EXPECT_EQ(get_online_user_amount(0), 1);
    EXPECT_TRUE(registered.nothing_waiting()); // registered DTUs are never timed out here
    user_info info;
    EXPECT_EQ(get_user_info("22222222222", &info), 0);

    // The freed slots are taken again once the UI thread has released the sockets.
    TcpDtu next(svc);
    EXPECT_EQ(+slot_at(0).gateway_port, htons(next.port()));
}

} // namespace
