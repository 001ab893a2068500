// The load client: N DTUs over UDP or TCP, each keeping a window of user-data packets outstanding and
// timing every acknowledgement (0x85) against the oldest packet it answers. The DTUs may be shared
// out among several threads, each with its own sockets and epoll set, so that the client is not
// what limits a fast server; the threads' CPU time during the run is reported with the figures.
#include "load.h"

#include <sys/resource.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kWindowMax = 64;
constexpr double kLostAfter = 1.0; // seconds without an acknowledgement

double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Dtu {
    int fd = -1;
    char id[12];
    bool registered = false;
    double sent_at[kWindowMax]; // FIFO of outstanding packets
    int head = 0;
    int count = 0;
    uint8_t rx[64];
    int rx_len = 0;
    int to_send = 0; // replacements owed after this round of answers
};

void build(uint8_t *buf, uint8_t type, const char *id, int payload)
{
    const int len = 16 + payload;
    buf[0] = 0x7B;
    buf[1] = type;
    buf[2] = static_cast<uint8_t>(len >> 8);
    buf[3] = static_cast<uint8_t>(len);
    memcpy(buf + 4, id, 11);
    for (int i = 0; i < payload; ++i)
        buf[15 + i] = static_cast<uint8_t>(i);
    buf[len - 1] = 0x7B;
}

sockaddr_in server_addr(uint16_t port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

struct Load {
    Proto proto;
    std::vector<Dtu> dtus;
    int ep = -1;
    ClientStats st = {};
    std::vector<float> lat_us;
    std::vector<Dtu *> owed; // DTUs with replacements to send
    bool sending = false;

    void send_data(Dtu &d)
    {
        uint8_t pkt[32];
        build(pkt, 0x09, d.id, 16);
        if (send(d.fd, pkt, sizeof pkt, MSG_DONTWAIT | MSG_NOSIGNAL) != sizeof pkt)
            return;
        d.sent_at[(d.head + d.count) % kWindowMax] = now_s();
        ++d.count;
        ++st.sent;
    }

    void send_registration(Dtu &d)
    {
        uint8_t pkt[22];
        build(pkt, 0x01, d.id, 6);
        (void)send(d.fd, pkt, sizeof pkt, MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    void on_answer(Dtu &d, const uint8_t *a)
    {
        if (a[1] == 0x81) {
            d.registered = true;
            return;
        }
        if (a[1] != 0x85 || d.count == 0)
            return;
        const double t = now_s();
        lat_us.push_back(static_cast<float>((t - d.sent_at[d.head]) * 1e6));
        d.head = (d.head + 1) % kWindowMax;
        --d.count;
        ++st.acked;
        if (sending && d.to_send++ == 0)
            owed.push_back(&d);
    }

    void read_answers(Dtu &d)
    {
        for (;;) {
            uint8_t buf[4096];
            const ssize_t n = recv(d.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                return;
            if (proto == Proto::udp) {
                if (n == 16)
                    on_answer(d, buf);
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                d.rx[d.rx_len++] = buf[i];
                if (d.rx_len == 16) {
                    on_answer(d, d.rx);
                    d.rx_len = 0;
                }
            }
        }
    }

    void poll_once(int timeout_ms)
    {
        epoll_event evs[256];
        const int n = epoll_wait(ep, evs, 256, timeout_ms);
        for (int i = 0; i < n; ++i)
            read_answers(dtus[evs[i].data.u32]);
        // Replacements go out after the round, so that one DTU cannot ping-pong with a fast server
        // while the others wait.
        for (Dtu *d : owed) {
            for (; d->to_send > 0; --d->to_send)
                send_data(*d);
        }
        owed.clear();
    }

    // Outstanding packets older than kLostAfter are lost (UDP); a sender replaces them.
    void expire(double t)
    {
        for (Dtu &d : dtus) {
            while (d.count > 0 && t - d.sent_at[d.head] > kLostAfter) {
                d.head = (d.head + 1) % kWindowMax;
                --d.count;
                ++st.lost;
                if (sending)
                    send_data(d);
            }
        }
    }

    void add(int i)
    {
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, dtus[i].fd, &ev);
    }

    bool register_all(uint16_t port)
    {
        const sockaddr_in to = server_addr(port);
        // A few connections at a time: the servers' listen backlogs are not what is measured here.
        const int wave = proto == Proto::tcp ? 25 : static_cast<int>(dtus.size());
        for (size_t first = 0; first < dtus.size(); first += wave) {
            const size_t last = std::min(dtus.size(), first + wave);
            for (size_t i = first; i < last; ++i) {
                Dtu &d = dtus[i];
                d.fd = socket(AF_INET, proto == Proto::tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
                if (proto == Proto::tcp) {
                    const int on = 1;
                    setsockopt(d.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                }
                if (connect(d.fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
                    return false;
                add(static_cast<int>(i));
                send_registration(d);
            }
            const double deadline = now_s() + 10;
            double resend = now_s() + 1;
            for (;;) {
                bool all = true;
                for (size_t i = first; i < last; ++i)
                    all = all && dtus[i].registered;
                if (all)
                    break;
                if (now_s() > deadline)
                    return false;
                if (now_s() > resend && proto == Proto::udp) {
                    for (size_t i = first; i < last; ++i)
                        if (!dtus[i].registered)
                            send_registration(dtus[i]);
                    resend = now_s() + 1;
                }
                poll_once(10);
            }
        }
        return true;
    }
};

} // namespace

void bench_dtu_id(int i, char id[12]) { snprintf(id, 12, "139%08u", static_cast<unsigned>(i) % 100000000u); }

double thread_cpu_seconds()
{
    rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

namespace {

// One thread's share of the DTUs, from registration to the last answer. `start` is passed by every
// thread once its DTUs are registered, so that all windows open together; `t0` is set then.
void run_share(Load &l, uint16_t port, int first, int in_flight, double seconds, std::barrier<> &start,
               bool &ok, double &cpu)
{
    for (size_t i = 0; i < l.dtus.size(); ++i)
        bench_dtu_id(first + static_cast<int>(i), l.dtus[i].id);
    l.ep = epoll_create1(0);
    l.lat_us.reserve(static_cast<size_t>(4000000 / 4));
    ok = l.register_all(port);
    start.arrive_and_wait();
    const double cpu0 = thread_cpu_seconds();
    const double t0 = now_s();
    const double t_end = t0 + seconds;
    if (ok) {
        l.sending = true;
        // The windows open one packet per DTU at a time, answers read in between.
        for (int k = 0; k < in_flight; ++k) {
            for (Dtu &d : l.dtus)
                l.send_data(d);
            l.poll_once(0);
        }
        double next_expire = t0 + 0.1;
        while (now_s() < t_end) {
            l.poll_once(10);
            if (now_s() > next_expire) {
                l.expire(now_s());
                next_expire = now_s() + 0.1;
            }
        }
    }
    cpu = thread_cpu_seconds() - cpu0;
    const uint64_t acked_in_window = l.st.acked;
    l.sending = false;
    // Collect what is still outstanding.
    const double drain_end = now_s() + 2 * kLostAfter;
    while (ok) {
        uint64_t outstanding = 0;
        for (const Dtu &d : l.dtus)
            outstanding += static_cast<uint64_t>(d.count);
        if (outstanding == 0 || now_s() > drain_end)
            break;
        l.poll_once(10);
        l.expire(now_s());
    }
    for (const Dtu &d : l.dtus)
        l.st.lost += static_cast<uint64_t>(d.count);
    l.st.acked = acked_in_window;
    for (Dtu &d : l.dtus)
        close(d.fd);
    close(l.ep);
}

} // namespace

ClientStats run_load(Proto proto, uint16_t port, int count, int in_flight, double seconds, int threads)
{
    threads = std::max(1, std::min(threads, count));
    std::vector<Load> loads(static_cast<size_t>(threads));
    std::vector<char> ok(static_cast<size_t>(threads), 0);
    std::vector<double> cpu(static_cast<size_t>(threads), 0);
    std::barrier<> start(threads);
    std::vector<std::thread> workers;
    int first = 0;
    for (int t = 0; t < threads; ++t) {
        Load &l = loads[static_cast<size_t>(t)];
        l.proto = proto;
        const int share = count / threads + (t < count % threads ? 1 : 0);
        l.dtus.resize(static_cast<size_t>(share));
        workers.emplace_back([&, t, first] {
            bool good = false;
            run_share(loads[static_cast<size_t>(t)], port, first, in_flight, seconds, start, good,
                      cpu[static_cast<size_t>(t)]);
            ok[static_cast<size_t>(t)] = good;
        });
        first += share;
    }
    for (std::thread &w : workers)
        w.join();
    ClientStats st = {};
    std::vector<float> lat;
    for (int t = 0; t < threads; ++t) {
        const Load &l = loads[static_cast<size_t>(t)];
        if (!ok[static_cast<size_t>(t)]) {
            st.lost = ~0ull;
            return st;
        }
        st.sent += l.st.sent;
        st.acked += l.st.acked;
        st.lost += l.st.lost;
        st.cpu_seconds += cpu[static_cast<size_t>(t)];
        lat.insert(lat.end(), l.lat_us.begin(), l.lat_us.end());
    }
    st.seconds = seconds;
    st.threads = threads;
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
        st.p50_us = lat[lat.size() / 2];
        st.p99_us = lat[lat.size() * 99 / 100];
    }
    return st;
}
