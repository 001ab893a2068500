// The console beside the bare server, back to back with the same load: the raw epoll server of
// bench_dtulink_load, then `dcrelay --headless` (daily log on disk, stdout to a file), each row
// with a fresh server. Prints each pair and its ratio (dcrelay / bare), medians of the rounds:
//   closed loop: UDP 500 DTUs x 1 in flight, TCP 500 x 1, TCP 100 x 8 (acks/s, p50, p99)
//   the registration burst: 500 DTUs register at once, UDP and TCP (ms until all answered)
//   open loop over UDP at 10k and 50k packets/s from 500 DTUs (lost, p50, p99)
// and checks that the console's daily log holds exactly one line per acknowledged packet.
// Usage: bench_console_vs_bare [seconds per run (3)] [rounds (3)] [only the rows whose name holds TEXT]
// BENCH_DCRELAY=/path/to/dcrelay measures another build of the console; BENCH_KEEP=1 keeps its homes.
#include "load.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string binDir()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path(buf, n > 0 ? size_t(n) : 0);
    return path.substr(0, path.rfind('/'));
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

void packet(uint8_t *buf, uint8_t type, const char *id, int payload)
{
    const int len = 16 + payload;
    buf[0] = 0x7B;
    buf[1] = type;
    buf[2] = uint8_t(len >> 8);
    buf[3] = uint8_t(len);
    memcpy(buf + 4, id, 11);
    for (int i = 0; i < payload; ++i)
        buf[15 + i] = uint8_t(i);
    buf[len - 1] = 0x7B;
}

uint16_t freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Sends a registration until it is answered (the server is serving), then logs off.
bool probe(Proto proto, uint16_t port, double timeout)
{
    const double end = now_s() + timeout;
    while (now_s() < end) {
        const int fd = socket(AF_INET, proto == Proto::tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        const sockaddr_in to = loopback(port);
        if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0) {
            uint8_t reg[22];
            packet(reg, 0x01, "99999999999", 6);
            send(fd, reg, sizeof reg, MSG_NOSIGNAL);
            timeval tv{0, 200000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            uint8_t answer[64];
            const ssize_t n = recv(fd, answer, sizeof answer, 0);
            if (n >= 16 && answer[1] == 0x81) {
                // Log off again: the table has 500 slots and the load needs them all.
                uint8_t off[16];
                packet(off, 0x02, "99999999999", 0);
                send(fd, off, sizeof off, MSG_NOSIGNAL);
                usleep(100000);
                close(fd);
                return true;
            }
            close(fd);
        } else {
            close(fd);
        }
        usleep(50000);
    }
    return false;
}

// One server process for one row.
struct Server {
    bool console = false;
    Proto proto = Proto::udp;
    pid_t pid = -1;
    uint16_t port = 0;
    int stop = -1, report = -1; // the bare server's pipes
    std::string home;

    bool start(bool isConsole, Proto p)
    {
        console = isConsole;
        proto = p;
        const std::string bin = binDir();
        if (!console) {
            int s[2], r[2];
            if (pipe(s) != 0 || pipe(r) != 0)
                return false;
            const std::string self = bin + "/bench_dtulink_load", stopArg = std::to_string(s[0]),
                              reportArg = std::to_string(r[1]);
            const char *argv[] = {self.c_str(), "--server", "raw", p == Proto::tcp ? "tcp" : "udp",
                                  stopArg.c_str(), reportArg.c_str(), nullptr};
            posix_spawn(&pid, self.c_str(), nullptr, nullptr, const_cast<char **>(argv), environ);
            close(s[0]);
            close(r[1]);
            stop = s[1];
            report = r[0];
            return read(report, &port, sizeof port) == sizeof port;
        }
        char dir[] = "/var/tmp/dcrelay-bench-XXXXXX"; // a disk, not a memory file system
        if (!mkdtemp(dir))
            return false;
        home = dir;
        mkdir((home + "/data").c_str(), 0755);
        port = freePort();
        FILE *ini = fopen((home + "/SysConf.ini").c_str(), "w");
        fprintf(ini, "[Service_Param]\nService_Port=%u\nService_Type=%s\nLogin_Time_Interval=3\nRefresh_Time_Interval=0\n",
                port, p == Proto::tcp ? "TCP" : "UDP");
        fclose(ini);
        // BENCH_DCRELAY: another build of the console (a "before" figure), its library beside it.
        const char *other = getenv("BENCH_DCRELAY");
        const std::string program = other ? other : bin + "/dcrelay", out = home + "/stdout.txt";
        const char *argv[] = {program.c_str(), "--headless", "--home", home.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        return probe(p, port, 10);
    }

    // Lines of the daily log that record a user-data packet.
    long loggedPackets() const
    {
        long n = 0;
        const std::string cmd = "cat " + home + "/data/*Msg.txt 2>/dev/null | grep -c ', Receive Data DTU ID:'";
        if (FILE *f = popen(cmd.c_str(), "r")) {
            if (fscanf(f, "%ld", &n) != 1)
                n = 0;
            pclose(f);
        }
        return n;
    }

    void finish()
    {
        if (console) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            const std::string cmd = "rm -rf " + home;
            if (!getenv("BENCH_KEEP"))
                (void)!system(cmd.c_str());
            else
                std::fprintf(stderr, "kept %s\n", home.c_str());
        } else {
            (void)!write(stop, "x", 1);
            ServerStats st;
            (void)!read(report, &st, sizeof st);
            close(stop);
            close(report);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct Figures {
    double rate = 0, p50 = 0, p99 = 0, lost = 0, ms = 0;
};

void percentiles(std::vector<float> &lat, Figures &f)
{
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
        f.p50 = lat[lat.size() / 2] / 1e3; // ms
        f.p99 = lat[lat.size() * 99 / 100] / 1e3;
    }
}

int dtuSocket(Proto proto, uint16_t port, int ep, int index)
{
    const int fd = socket(AF_INET, (proto == Proto::tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK, 0);
    const int on = 1;
    if (proto == Proto::tcp)
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const sockaddr_in to = loopback(port);
    connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = uint32_t(index);
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    return fd;
}

// 500 DTUs send their registration at once; milliseconds until every one is answered. TCP
// connections are made first (in waves the listen backlog takes), so that only the registrations
// are timed.
Figures burst(Proto proto, uint16_t port, int count)
{
    const int ep = epoll_create1(0);
    std::vector<int> fds;
    std::vector<char> answered(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        fds.push_back(dtuSocket(proto, port, ep, i));
        if (proto == Proto::tcp) {
            // One at a time: the listen backlog is small.
            pollfd p{fds.back(), POLLOUT, 0};
            poll(&p, 1, 2000);
        }
    }
    if (proto == Proto::tcp)
        usleep(200000); // every connection accepted by the server
    std::vector<uint8_t> reg(22);
    char id[12];
    const double t0 = now_s();
    for (int i = 0; i < count; ++i) {
        bench_dtu_id(i, id);
        packet(reg.data(), 0x01, id, 6);
        send(fds[size_t(i)], reg.data(), reg.size(), MSG_NOSIGNAL);
    }
    int left = count;
    Figures f;
    while (left > 0 && now_s() - t0 < 10) {
        epoll_event evs[256];
        const int n = epoll_wait(ep, evs, 256, 100);
        for (int k = 0; k < n; ++k) {
            const uint32_t i = evs[k].data.u32;
            uint8_t buf[256];
            const ssize_t got = recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
            if (got >= 16 && buf[1] == 0x81 && !answered[i]) {
                answered[i] = 1;
                --left;
            }
        }
    }
    f.ms = (now_s() - t0) * 1e3;
    f.lost = left;
    for (int fd : fds)
        close(fd);
    close(ep);
    return f;
}

// `rate` packets a second from `count` DTUs over UDP, whatever the answers do; a packet not answered
// within a second is lost.
Figures openLoop(uint16_t port, int count, double rate, double seconds)
{
    const int ep = epoll_create1(0);
    std::vector<int> fds;
    std::vector<std::deque<double>> outstanding(static_cast<size_t>(count));
    std::vector<char> registered(static_cast<size_t>(count), 0);
    std::vector<std::vector<uint8_t>> data(size_t(count), std::vector<uint8_t>(100));
    char id[12];
    for (int i = 0; i < count; ++i) {
        fds.push_back(dtuSocket(Proto::udp, port, ep, i));
        bench_dtu_id(i, id);
        packet(data[size_t(i)].data(), 0x09, id, 84);
    }
    std::vector<float> lat;
    lat.reserve(size_t(rate * seconds) + 16);
    long lost = 0, answeredAll = 0;
    auto readAnswers = [&](int timeoutMs) {
        epoll_event evs[256];
        const int n = epoll_wait(ep, evs, 256, timeoutMs);
        const double t = now_s();
        for (int k = 0; k < n; ++k) {
            const uint32_t i = evs[k].data.u32;
            uint8_t buf[64];
            ssize_t got;
            while ((got = recv(fds[i], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                if (got == 16 && buf[1] == 0x81 && !registered[i]) {
                    registered[i] = 1;
                    ++answeredAll;
                } else if (got == 16 && buf[1] == 0x85 && !outstanding[i].empty()) {
                    lat.push_back(float((t - outstanding[i].front()) * 1e6));
                    outstanding[i].pop_front();
                }
            }
        }
    };
    // Everybody registered first.
    for (int round = 0; round < 10 && answeredAll < count; ++round) {
        for (int i = 0; i < count; ++i)
            if (!registered[size_t(i)]) {
                uint8_t reg[22];
                bench_dtu_id(i, id);
                packet(reg, 0x01, id, 6);
                send(fds[size_t(i)], reg, sizeof reg, 0);
            }
        const double until = now_s() + 0.5;
        while (answeredAll < count && now_s() < until)
            readAnswers(10);
    }
    const double t0 = now_s(), interval = 1.0 / rate;
    long sent = 0;
    int next = 0;
    while (now_s() - t0 < seconds) {
        const double t = now_s();
        const long due = long((t - t0) / interval) + 1;
        while (sent < due) {
            const size_t i = size_t(next);
            next = (next + 1) % count;
            // Stamped before the call: on loopback the answer may be queued before send() returns.
            outstanding[i].push_back(now_s());
            if (send(fds[i], data[i].data(), data[i].size(), MSG_DONTWAIT) != ssize_t(data[i].size())) {
                outstanding[i].pop_back();
                ++lost;
            }
            ++sent;
        }
        readAnswers(0);
        // Old packets count as lost once a second has passed.
        for (auto &q : outstanding)
            while (!q.empty() && t - q.front() > 1.0) {
                q.pop_front();
                ++lost;
            }
    }
    const double end = now_s() + 1.0;
    while (now_s() < end) {
        readAnswers(10);
        bool any = false;
        for (auto &q : outstanding)
            any = any || !q.empty();
        if (!any)
            break;
    }
    for (auto &q : outstanding)
        lost += long(q.size());
    Figures f;
    f.rate = double(lat.size()) / seconds;
    f.lost = double(lost);
    if (getenv("BENCH_DEBUG"))
        for (size_t k = 0; k < lat.size(); k += lat.size() / 20 + 1)
            std::fprintf(stderr, "lat[%zu] = %.1f us\n", k, double(lat[k]));
    percentiles(lat, f);
    for (int fd : fds)
        close(fd);
    close(ep);
    return f;
}

enum class Row { udp1, tcp1, tcp8, burstUdp, burstTcp, open10k, open50k };

struct Result {
    Figures f;
    long acked = 0, logged = -1;
};

Result runRow(Row row, bool console, double seconds)
{
    const bool tcp = row == Row::tcp1 || row == Row::tcp8 || row == Row::burstTcp;
    Server s;
    Result r;
    if (!s.start(console, tcp ? Proto::tcp : Proto::udp)) {
        std::fprintf(stderr, "server did not start\n");
        s.finish();
        r.f.lost = -1;
        return r;
    }
    const long before = console ? s.loggedPackets() : 0;
    switch (row) {
    case Row::udp1:
    case Row::tcp1:
    case Row::tcp8: {
        const int dtus = row == Row::tcp8 ? 100 : 500, inFlight = row == Row::tcp8 ? 8 : 1;
        const ClientStats st = run_load(tcp ? Proto::tcp : Proto::udp, s.port, dtus, inFlight, seconds);
        r.f.rate = double(st.acked) / st.seconds;
        r.f.p50 = st.p50_us / 1e3;
        r.f.p99 = st.p99_us / 1e3;
        r.f.lost = double(st.lost);
        r.acked = long(st.sent - st.lost);
        break;
    }
    case Row::burstUdp:
    case Row::burstTcp:
        r.f = burst(tcp ? Proto::tcp : Proto::udp, s.port, 500);
        break;
    case Row::open10k:
    case Row::open50k:
        r.f = openLoop(s.port, 500, row == Row::open10k ? 10000 : 50000, seconds);
        r.acked = long(r.f.rate * seconds);
        break;
    }
    if (console) {
        usleep(200000);
        r.logged = s.loggedPackets() - before;
    }
    s.finish();
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    const char *only = argc > 3 ? argv[3] : nullptr;
    signal(SIGPIPE, SIG_IGN);
    struct Named {
        Row row;
        const char *name;
        bool closed, open;
    };
    const Named rows[] = {
        {Row::udp1, "UDP, 500 DTUs x 1 in flight", true, false},
        {Row::tcp1, "TCP, 500 DTUs x 1 in flight", true, false},
        {Row::tcp8, "TCP, 100 DTUs x 8 in flight", true, false},
        {Row::burstUdp, "500 registrations at once, UDP", false, false},
        {Row::burstTcp, "500 registrations at once, TCP", false, false},
        {Row::open10k, "open loop 10k packets/s, UDP", false, true},
        {Row::open50k, "open loop 50k packets/s, UDP", false, true},
    };
    std::printf("bare server (bench_dtulink_load's raw epoll server) vs dcrelay --headless (log on disk, stdout to a "
                "file)\n%.1f s a run, median of %d rounds\n\n",
                seconds, rounds);
    std::printf("| load | figure | bare | dcrelay | ratio |\n|---|---|---|---|---|\n");
    bool logExact = true;
    for (const Named &n : rows) {
        if (only && !std::strstr(n.name, only))
            continue;
        std::vector<double> v[2][4]; // [console][rate, p50, p99, lost or ms]
        for (int round = 0; round < rounds; ++round)
            for (int console = 0; console < 2; ++console) {
                const Result r = runRow(n.row, console == 1, seconds);
                v[console][0].push_back(r.f.rate);
                v[console][1].push_back(r.f.p50);
                v[console][2].push_back(r.f.p99);
                v[console][3].push_back(n.closed || n.open ? r.f.lost : r.f.ms);
                if (console && r.logged >= 0 && (n.closed || n.open) && r.logged != r.acked) {
                    // Lost packets may still have been logged once: only more lines than packets is wrong.
                    if (r.logged < r.acked || r.logged > r.acked + long(r.f.lost)) {
                        logExact = false;
                        std::fprintf(stderr, "%s: %ld log lines for %ld answered packets\n", n.name, r.logged, r.acked);
                    }
                }
            }
        auto row = [&](const char *figure, int k, const char *fmt) {
            const double bare = median(v[0][k]), con = median(v[1][k]);
            char a[32], b[32];
            std::snprintf(a, sizeof a, fmt, bare);
            std::snprintf(b, sizeof b, fmt, con);
            if (bare > 0)
                std::printf("| %s | %s | %s | %s | %.2f |\n", n.name, figure, a, b, con / bare);
            else
                std::printf("| %s | %s | %s | %s | - |\n", n.name, figure, a, b);
            std::fflush(stdout);
        };
        if (n.closed) {
            row("acks/s", 0, "%.0f");
            row("p50 ms", 1, "%.3f");
            row("p99 ms", 2, "%.3f");
        } else if (n.open) {
            row("lost", 3, "%.0f");
            row("p50 ms", 1, "%.3f");
            row("p99 ms", 2, "%.3f");
        } else {
            row("ms until all answered", 3, "%.2f");
        }
    }
    std::printf("\ndaily log: %s\n", logExact ? "one line per answered packet in every run" : "MISMATCH (see stderr)");
    return 0;
}
