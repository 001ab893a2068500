// Start, stop, configuration and the host window: what a host sees of the service's life.
#include "harness.h"

#include "ring.h"
#include "testing.h"
#include "freeport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>

using namespace dtutest;

namespace {

int thread_count()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Holds a port of 127.0.0.1 for the test's life.
struct TakenPort {
    int fd;
    uint16_t port;
    explicit TakenPort(int type)
    {
        fd = socket(AF_INET, type, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        if (type == SOCK_STREAM)
            listen(fd, 1);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~TakenPort() { close(fd); }
};

TEST(Service, StartsStopsAndRestoresTheHostProcedure)
{
    const int threads = thread_count();
    {
        Service svc(DTULINK_UDP);
        ASSERT_EQ(svc.started, 0);
        EXPECT_STREQ(svc.text, "server sucess");
        EXPECT_EQ(svc.text[99], 0); // the whole buffer is zero-filled first
        EXPECT_NE(svc.host().window.proc, dtulink_host_base_proc);
        EXPECT_EQ(svc.host().fd_count, 1); // one descriptor however many DTUs
        EXPECT_EQ(thread_count(), threads + 1);
        EXPECT_EQ(GetCurrentIP(0), inet_addr("127.0.0.1"));

        char text[DTULINK_TEXT_LEN] = "untouched";
        EXPECT_EQ(start_net_service(&svc.host().window, 0, svc.port(), text), -1); // already running
        EXPECT_STREQ(text, "untouched");
        EXPECT_EQ(svc.host().box_count, 0);

        // A slot in use and an item queued but not taken: stop forgets them all.
        UdpDtu dtu(svc);
        dtu.send(registration("13800000001"));
        ASSERT_EQ(svc.read_records(1).size(), 1u);
        dtu.send(packet(0x03, "13800000001"));
        ASSERT_TRUE(svc.pump_until([] { return dtulink::ring_count() > 0; }));
        EXPECT_EQ(get_online_user_amount(0), 1);
    }
    EXPECT_EQ(thread_count(), threads); // the sweep thread has ended
    EXPECT_EQ(get_online_user_amount(0), 0);
    EXPECT_EQ(slot_at(0).state, DTU_SLOT_FREE);
    data_record r;
    EXPECT_EQ(do_read_proc(&r, 0, -1), -1); // the ring is empty
    EXPECT_EQ(GetCurrentIP(0), 0u);
    EXPECT_EQ(stop_net_service(0), 0); // stopping again is harmless

    Service again(DTULINK_TCP);
    EXPECT_EQ(again.started, 0);
}

// The host's own procedure sees every message, the socket events the library handled included.
int socket_events = 0;
intptr_t count_socket_events(dtulink_host *, uint32_t msg, intptr_t, intptr_t)
{
    socket_events += msg == DTULINK_WM_SOCKET;
    return 0;
}

TEST(Service, SocketEventsAreChainedToTheHostProcedure)
{
    Service svc(DTULINK_UDP);
    svc.host().handler = count_socket_events;
    UdpDtu dtu(svc);
    dtu.send(registration("13800000001"));
    EXPECT_EQ(svc.read_records(1).size(), 1u);
    EXPECT_GT(socket_events, 0);
}

TEST(Service, StopPutsTheHostProcedureBack)
{
    dtulink_host host;
    dtulink_host_init(&host);
    host.quiet = 1;
    SetCustomIP(inet_addr("127.0.0.1"));
    char text[DTULINK_TEXT_LEN];
    ASSERT_EQ(start_on_free_port(&host.window, 0, text), 0);
    EXPECT_NE(host.window.proc, dtulink_host_base_proc);
    EXPECT_EQ(stop_net_service(0), 0);
    EXPECT_EQ(host.window.proc, dtulink_host_base_proc);
    EXPECT_EQ(host.fd_count, 0);
}

TEST(Service, ATakenPortOrOneOutside16BitsFailsWithABox)
{
    for (int protocol : {DTULINK_UDP, DTULINK_TCP}) {
        TakenPort taken(protocol == DTULINK_TCP ? SOCK_STREAM : SOCK_DGRAM);
        // Beyond 16 bits or 0 the port would be cut or chosen by the kernel: not the one asked for.
        for (int32_t port : {int32_t(taken.port), 0, -1, 65536, 86596}) {
            dtulink_host host;
            dtulink_host_init(&host);
            host.quiet = 1;
            SelectProtocol(protocol);
            SetCustomIP(inet_addr("127.0.0.1"));
            char text[DTULINK_TEXT_LEN] = "untouched";
            EXPECT_EQ(start_net_service(&host.window, 0, port, text), -1) << port;
            EXPECT_EQ(host.box_count, 1);
            EXPECT_STREQ(host.box_text, "绑定地址失败!") << port;
            EXPECT_STREQ(host.box_title, "注意");
            EXPECT_EQ(host.box_icon, DTULINK_ICON_ERROR);
            EXPECT_STREQ(text, "untouched");
            EXPECT_EQ(host.window.proc, dtulink_host_base_proc); // nothing hooked
            EXPECT_EQ(host.fd_count, 0);
            EXPECT_EQ(dtulink::bound_port(), 0); // nothing runs
            // A later start on a free port succeeds.
            EXPECT_EQ(start_on_free_port(&host.window, 0, text), 0);
            EXPECT_STREQ(text, "server sucess");
            EXPECT_EQ(stop_net_service(0), 0);
        }
    }
}

TEST(Service, AHostThatCannotWatchFailsWithABox)
{
    dtulink_host host;
    dtulink_host_init(&host);
    host.quiet = 1;
    host.window.watch_fd = [](dtulink_window *, int) { return -1; };
    SelectProtocol(DTULINK_UDP);
    SetCustomIP(inet_addr("127.0.0.1"));
    char text[DTULINK_TEXT_LEN] = "";
    EXPECT_EQ(start_net_service(&host.window, 0, freeLoopbackPort(), text), -1);
    EXPECT_STREQ(host.box_text, "注册网络异步事件失败!");
    EXPECT_EQ(host.box_icon, DTULINK_ICON_ERROR);
    EXPECT_EQ(dtulink::bound_port(), 0);
    Service ok(DTULINK_UDP); // nothing was left behind
    EXPECT_EQ(ok.started, 0);
}

TEST(Service, ConfigurationCalls)
{
    EXPECT_EQ(SetWorkMode(5), 5);
    EXPECT_EQ(SelectProtocol(2), 2);
    EXPECT_EQ(SetCustomIP(0x0100007F), 0x0100007Fu);
    EXPECT_EQ(InvokeLogUI(0), 0);
    EXPECT_EQ(InvokeParamUI(0), 0);
    EXPECT_EQ(InvokeUpdateUI(0), 0);
    EXPECT_EQ(cancel_read_block(0), 0);
    EXPECT_EQ(GetCurrentIP(0), 0u);
}

TEST(Service, BlockingReadWaitsForAnItem)
{
    Service svc(DTULINK_UDP, DTULINK_MODE_BLOCKING);
    UdpDtu dtu(svc);
    dtu.send(registration("13800000001"));
    data_record r;
    memset(&r, 0, sizeof r);
    EXPECT_EQ(do_read_proc(&r, 0, -1), 0); // pumps the host itself until the datagram is read
    EXPECT_EQ(r.item_type, 0x01);
    EXPECT_EQ(record_id(r), "13800000001");
    EXPECT_EQ(dtu.receive(), answer(0x81, "13800000001"));
}

// The host's own descriptor: readable means "the operator pressed cancel".
int cancel_fd = -1;
intptr_t cancel_on_event(dtulink_host *, uint32_t msg, intptr_t wparam, intptr_t)
{
    if (msg == DTULINK_WM_SOCKET && wparam == cancel_fd) {
        char b;
        // The byte only wakes us; glibc's checked read() insists its result is looked at.
        if (read(cancel_fd, &b, 1) < 0)
            b = 0;
        cancel_read_block(0);
    }
    return 0;
}

TEST(Service, CancelReadBlockEndsTheWait)
{
    Service svc(DTULINK_UDP, DTULINK_MODE_BLOCKING);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    cancel_fd = p[0];
    svc.host().handler = cancel_on_event;
    ASSERT_EQ(dtulink_host_watch(&svc.host(), p[0]), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    data_record r;
    memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(do_read_proc(&r, 0, -1), 0);
    EXPECT_EQ(r.item_type, 0x5A); // untouched
    EXPECT_EQ(do_read_proc(&r, 0, -1), 0); // and every later one, until the next start
    dtulink_host_unwatch(&svc.host(), p[0]);
    close(p[0]);
    close(p[1]);
}

TEST(Service, BlockingReadWithoutServiceDoesNotHang)
{
    { Service clears_cancel(DTULINK_UDP); }
    SetWorkMode(DTULINK_MODE_BLOCKING);
    data_record r;
    EXPECT_EQ(do_read_proc(&r, 0, -1), -1);
    SetWorkMode(DTULINK_MODE_POLLING);
}

} // namespace

namespace {

const uint32_t kClockBase = static_cast<uint32_t>(time(nullptr));
std::atomic<uint32_t> clock_offset{0};
uint32_t test_clock() { return kClockBase + clock_offset.load(); }

// A DTU of either transport on its own loopback socket.
struct Peer {
    std::unique_ptr<UdpDtu> udp;
    std::unique_ptr<TcpDtu> tcp;
    Peer(Service &svc, int protocol)
    {
        if (protocol == DTULINK_TCP)
            tcp = std::make_unique<TcpDtu>(svc);
        else
            udp = std::make_unique<UdpDtu>(svc);
    }
    void send(const Bytes &b) const { tcp ? tcp->send(b) : udp->send(b); }
    uint16_t port() const { return tcp ? tcp->port() : udp->port(); }
    bool nothing_waiting() const { return tcp ? tcp->nothing_waiting() : udp->nothing_waiting(); }
    Bytes answer16() { return tcp ? tcp->receive(16) : udp->receive(); }
};

// Sends one packet from `p` and parses the one item it makes: the record it yields, if any.
std::vector<data_record> exchange(Service &svc, const Peer &p, const Bytes &packet)
{
    p.send(packet);
    std::vector<data_record> out;
    if (!svc.pump_until([] { return dtulink::ring_count() > 0; }))
        return out;
    data_record r;
    if (do_read_proc(&r, 0, -1) == 0)
        out.push_back(r);
    return out;
}

} // namespace

// At most SetMaxDtuPerAddress identifiers on line from one source address, over either transport:
// a registration beyond it gets no answer and is reported at once, then once a minute with the
// count; a DTU registering again is not one more, and a slot set free lets the next one in.
TEST(Identity, AtMostTheLimitOfIdentifiersOnLineFromOneAddress)
{
    dtulink::set_clock(test_clock);
    for (int protocol : {DTULINK_UDP, DTULINK_TCP}) {
        SCOPED_TRACE(protocol == DTULINK_TCP ? "TCP" : "UDP");
        clock_offset = 0;
        Service svc(protocol);
        ASSERT_EQ(SetMaxDtuPerAddress(-1), -1);
        ASSERT_EQ(SetMaxDtuPerAddress(2), 0);
        Peer a(svc, protocol), b(svc, protocol), c(svc, protocol), d(svc, protocol);
        auto registered = [&](Peer &p, const char *id) {
            const auto recs = exchange(svc, p, registration(id));
            return recs.size() == 1 && recs[0].item_type == 0x01 && p.answer16() == answer(0x81, id);
        };
        auto refused = [&](Peer &p, const char *id, uint32_t count) {
            const auto recs = exchange(svc, p, registration(id));
            if (count == 0)
                return recs.empty() && p.nothing_waiting();
            if (recs.size() != 1 || !p.nothing_waiting())
                return false;
            const data_record &r = recs[0];
            const uint16_t port = p.port();
            const Bytes want = {0x01, 0x00, 0x00, 0x7F, uint8_t(port), uint8_t(port >> 8), uint8_t(count), 0, 0, 0, 2, 0, 0, 0};
            return r.item_type == DTULINK_ITEM_ADDRESS_FULL && record_id(r) == id && r.receive_time == test_clock() &&
                   r.data_length == 14 && Bytes(r.data, r.data + 14) == want;
        };
        EXPECT_TRUE(registered(a, "13800000001"));
        EXPECT_TRUE(registered(b, "13800000002"));
        EXPECT_TRUE(refused(c, "13800000003", 1));
        EXPECT_TRUE(registered(a, "13800000001")); // again: not one more
        clock_offset = 59;
        EXPECT_TRUE(refused(c, "13800000003", 0)); // counted, not said
        clock_offset = 60;
        EXPECT_TRUE(refused(c, "13800000003", 2));
        EXPECT_EQ(get_online_user_amount(0), protocol == DTULINK_TCP ? 4 : 2); // TCP counts connections

        // b logs off: c takes its place.
        const auto off = exchange(svc, b, packet(0x02, "13800000002"));
        ASSERT_EQ(off.size(), 1u);
        EXPECT_EQ(off[0].item_type, 0x02);
        EXPECT_TRUE(registered(c, "13800000003"));
        ASSERT_EQ(SetMaxDtuPerAddress(0), 0); // no limit
        EXPECT_TRUE(registered(d, "13800000004"));
        user_info info;
        for (const char *id : {"13800000001", "13800000003", "13800000004"})
            EXPECT_EQ(get_user_info(id, &info), 0) << id;
    }
    dtulink::set_clock(nullptr);
}
