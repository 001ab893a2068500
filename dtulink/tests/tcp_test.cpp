// The packet protocol over TCP: connections, slots, stream framing, takeover and the sweep.
#include "harness.h"

#include "testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

#include <cstring>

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
    // Keepalive finds a peer that vanished without closing after about 90 s.
    int on = 0, idle = 0, interval = 0, count = 0;
    socklen_t len = sizeof(int);
    const int server = dtulink::connection_fd(0);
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

// The sweep runs on the library's clock, which the test holds still and moves forward.
const uint32_t clock_base = static_cast<uint32_t>(time(nullptr));
std::atomic<uint32_t> clock_offset{0};
uint32_t test_clock() { return clock_base + clock_offset.load(); }

constexpr int kSweepWaitMs = 60000;

struct Sweep : Tcp {
    Sweep() { dtulink::set_clock(test_clock); }
    ~Sweep() override
    {
        dtulink::set_clock(nullptr);
        clock_offset = 0;
    }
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
