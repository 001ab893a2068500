// The console beside the bare server, side by side in one run with the same load: the raw epoll
// server of bench_dtulink_load (one write for the answers of one read), then `dcrelay --headless`
// (daily log on disk, stdout to a file), each run with a fresh server, taking turns round by round.
// The server is pinned to the same cores for both, the load generator to others, as taskset does.
// Prints each figure's median of the rounds with its spread (lowest-highest), the ratio of the
// medians (dcrelay / bare), and beside it the client's CPU as a share of its cores: a run whose
// client used more than 80 % of them is marked client-bound (its figure says more about the client).
//   closed loop: UDP 500 DTUs x 1 in flight, TCP 500 x 1, TCP 100 x 8, TCP 50 x 10 (acks/s, p50, p99)
//   the registration burst: 500 DTUs register at once, UDP; over TCP each connects and sends its
//     registration as soon as the connection is up, so the accept path is timed (ms until all answered)
//   open loop over UDP at 1k, 10k and 50k packets/s from 500 DTUs, the senders sleeping between
//     packets as real DTUs do (lost, p50, p99)
//   memory: the server's resident memory idle (no DTU) and its peak after the UDP 500 x 1 run
//   the server's main thread's CPU per answer (µs), the thread that answers every DTU in both, and
//     the part of it in user space (the rest is the sockets' work in the kernel)
// and checks that the console's daily log holds exactly one line per acknowledged packet.
// Usage: bench_console_vs_bare [seconds per run (3)] [rounds (3)] [only the rows whose name holds TEXT]
// BENCH_DCRELAY=/path/to/dcrelay measures another build of the console; BENCH_BEFORE=/path/to/dcrelay
// measures one more in the same rounds, in a column of its own (a "before" beside "after", both
// against the same bare runs); each build loads the library beside it. BENCH_KEEP=1 keeps the homes.
// BENCH_SERVER_CPUS (default 1) and BENCH_CLIENT_CPUS (default 2-5) are the cores, as taskset -c takes
// them; the generator runs one thread per client core.
#include "benchutil.h"
#include "load.h"

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <atomic>
#include <barrier>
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
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Forks and execs `argv` on the server's cores, stdout to `out` when given; `keep` are descriptors
// (opened close-on-exec) that the program inherits.
pid_t spawnPinned(const std::vector<std::string> &argv, const cpu_set_t &cpus, const std::string &out,
                  const std::vector<int> &keep)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    sched_setaffinity(0, sizeof cpus, &cpus);
    if (!out.empty()) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    for (int fd : keep)
        fcntl(fd, F_SETFD, 0);
    execArgv(argv);
}

// The server of a run: the bare one, this build's console (or BENCH_DCRELAY), BENCH_BEFORE's.
enum Kind { bare, console, before };

// One server process for one run.
struct Server {
    bool console = false;
    Proto proto = Proto::udp;
    pid_t pid = -1;
    uint16_t port = 0;
    int stop = -1, report = -1; // the bare server's pipes
    std::string home;

    bool start(Kind kind, Proto p, const cpu_set_t &cpus)
    {
        console = kind != bare;
        proto = p;
        const std::string bin = binDir();
        if (!console) {
            int s[2], r[2];
            if (pipe2(s, O_CLOEXEC) != 0 || pipe2(r, O_CLOEXEC) != 0)
                return false;
            pid = spawnPinned({bin + "/bench_dtulink_load", "--server", "raw", p == Proto::tcp ? "tcp" : "udp",
                               std::to_string(s[0]), std::to_string(r[1])},
                              cpus, {}, {s[0], r[1]});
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
        const char *other = getenv(kind == before ? "BENCH_BEFORE" : "BENCH_DCRELAY");
        const std::string program = other ? other : bin + "/dcrelay";
        pid = spawnPinned({program, "--headless", "--home", home}, cpus, home + "/stdout.txt", {});
        return probe(p, port, 10);
    }

    double cpu() const { return cpuSeconds(pid); }
    CpuTimes mainThreadCpu() const { return cpuTimes(pid, pid); }
    long residentKib() const
    {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/status", long(pid));
        long kib = 0;
        if (FILE *f = std::fopen(path, "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "VmRSS: %ld", &kib) == 1)
                    break;
            std::fclose(f);
        }
        return kib;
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
    double rate = 0, p50 = 0, p99 = 0, lost = 0, ms = 0, mib = 0;
    double clientCpu = 0; // client CPU time / (wall time x client threads)
    double serverCpu = 0; // server CPU time / wall time (cores)
    double usPerAck = 0;  // the server's main thread's CPU per answer, µs
    double userUsPerAck = 0; // the part of it in user space
};

void percentiles(std::vector<float> &lat, Figures &f)
{
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
        f.p50 = lat[lat.size() / 2] / 1e3; // ms
        f.p99 = lat[lat.size() * 99 / 100] / 1e3;
    }
}

int dtuSocket(Proto proto, uint16_t port, int ep, int index, uint32_t events)
{
    const int fd = socket(AF_INET, (proto == Proto::tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK, 0);
    const int on = 1;
    if (proto == Proto::tcp)
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const sockaddr_in to = loopback(port);
    connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    epoll_event ev{};
    ev.events = events;
    ev.data.u32 = uint32_t(index);
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    return fd;
}

// Runs `work(thread, first DTU, DTUs)` on `threads` threads sharing out `count` DTUs; each thread
// passes `start` once ready. Returns the client threads' CPU seconds from `start` on.
template <class Work> double onThreads(int threads, int count, Work work)
{
    std::vector<std::thread> ts;
    std::vector<double> cpu(static_cast<size_t>(threads), 0);
    int first = 0;
    for (int t = 0; t < threads; ++t) {
        const int share = count / threads + (t < count % threads ? 1 : 0);
        ts.emplace_back([&, t, first, share] { cpu[size_t(t)] = work(t, first, share); });
        first += share;
    }
    for (std::thread &t : ts)
        t.join();
    double sum = 0;
    for (double c : cpu)
        sum += c;
    return sum;
}

// 500 DTUs send their registration at once; milliseconds until every one is answered. Over TCP
// each DTU connects at that moment and registers as soon as its connection is up, so the accept
// path is timed with the registrations.
Figures burst(Proto proto, uint16_t port, int count, int threads)
{
    std::barrier<> start(threads);
    std::atomic<long> left{count};
    std::vector<double> t0(static_cast<size_t>(threads)), t1(static_cast<size_t>(threads));
    const bool tcp = proto == Proto::tcp;
    const double cpu = onThreads(threads, count, [&](int t, int first, int share) {
        const int ep = epoll_create1(0);
        std::vector<int> fds(static_cast<size_t>(share), -1);
        std::vector<char> answered(static_cast<size_t>(share), 0), sent(static_cast<size_t>(share), 0);
        std::vector<uint8_t> reg(22);
        char id[12];
        auto registration = [&](int k) {
            bench_dtu_id(first + k, id);
            packet(reg.data(), 0x01, id, 6);
            if (send(fds[size_t(k)], reg.data(), reg.size(), MSG_NOSIGNAL) == ssize_t(reg.size()))
                sent[size_t(k)] = 1;
        };
        if (!tcp)
            for (int k = 0; k < share; ++k)
                fds[size_t(k)] = dtuSocket(proto, port, ep, k, EPOLLIN);
        start.arrive_and_wait();
        const double cpu0 = thread_cpu_seconds();
        t0[size_t(t)] = now_s();
        for (int k = 0; k < share; ++k) {
            if (tcp)
                fds[size_t(k)] = dtuSocket(proto, port, ep, k, EPOLLOUT | EPOLLIN);
            else
                registration(k);
        }
        int mine = share;
        while (mine > 0 && now_s() - t0[size_t(t)] < 10) {
            epoll_event evs[256];
            const int n = epoll_wait(ep, evs, 256, 100);
            for (int e = 0; e < n; ++e) {
                const uint32_t k = evs[e].data.u32;
                if (tcp && !sent[k] && (evs[e].events & EPOLLOUT)) {
                    int error = 0;
                    socklen_t len = sizeof error;
                    getsockopt(fds[k], SOL_SOCKET, SO_ERROR, &error, &len);
                    if (error == 0)
                        registration(int(k));
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.u32 = k;
                    epoll_ctl(ep, EPOLL_CTL_MOD, fds[k], &ev);
                }
                if (!(evs[e].events & EPOLLIN))
                    continue;
                uint8_t buf[256];
                const ssize_t got = recv(fds[k], buf, sizeof buf, MSG_DONTWAIT);
                if (got >= 16 && buf[1] == 0x81 && !answered[k]) {
                    answered[k] = 1;
                    --mine;
                } else if (got == 0 && tcp) {
                    epoll_ctl(ep, EPOLL_CTL_DEL, fds[k], nullptr); // refused: counted as not answered
                }
            }
        }
        t1[size_t(t)] = now_s();
        left -= share - mine;
        const double used = thread_cpu_seconds() - cpu0;
        for (int fd : fds)
            close(fd);
        close(ep);
        return used;
    });
    Figures f;
    const double begin = *std::min_element(t0.begin(), t0.end()), end = *std::max_element(t1.begin(), t1.end());
    f.ms = (end - begin) * 1e3;
    f.lost = double(left);
    f.clientCpu = cpu / ((end - begin) * threads);
    return f;
}

// `rate` packets a second from `count` DTUs over UDP, whatever the answers do; each thread's DTUs
// send on a fixed schedule and the thread sleeps until the next packet is due. A packet not
// answered within a second is lost.
Figures openLoop(uint16_t port, int count, double rate, double seconds, int threads)
{
    std::barrier<> start(threads);
    std::vector<std::vector<float>> lats(static_cast<size_t>(threads));
    std::atomic<long> lostAll{0};
    std::atomic<bool> failed{false};
    const double cpu = onThreads(threads, count, [&](int t, int first, int share) {
        prctl(PR_SET_TIMERSLACK, 1000UL); // nanoseconds: wake up when the next packet is due
        const int ep = epoll_create1(0);
        std::vector<int> fds;
        std::vector<std::deque<double>> outstanding(static_cast<size_t>(share));
        std::vector<char> registered(static_cast<size_t>(share), 0);
        std::vector<std::vector<uint8_t>> data(static_cast<size_t>(share), std::vector<uint8_t>(100));
        char id[12];
        for (int k = 0; k < share; ++k) {
            fds.push_back(dtuSocket(Proto::udp, port, ep, k, EPOLLIN));
            bench_dtu_id(first + k, id);
            packet(data[size_t(k)].data(), 0x09, id, 84);
        }
        std::vector<float> &lat = lats[size_t(t)];
        lat.reserve(size_t(rate * seconds / threads) + 16);
        long lost = 0, answeredAll = 0;
        auto readAnswers = [&](const timespec *timeout) {
            epoll_event evs[256];
            const int n = epoll_pwait2(ep, evs, 256, timeout, nullptr);
            const double now = now_s();
            for (int e = 0; e < n; ++e) {
                const uint32_t k = evs[e].data.u32;
                uint8_t buf[64];
                ssize_t got;
                while ((got = recv(fds[k], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                    if (got == 16 && buf[1] == 0x81 && !registered[k]) {
                        registered[k] = 1;
                        ++answeredAll;
                    } else if (got == 16 && buf[1] == 0x85 && !outstanding[k].empty()) {
                        lat.push_back(float((now - outstanding[k].front()) * 1e6));
                        outstanding[k].pop_front();
                    }
                }
            }
        };
        const timespec tenMs{0, 10000000};
        // Everybody registered first.
        for (int round = 0; round < 10 && answeredAll < share; ++round) {
            for (int k = 0; k < share; ++k)
                if (!registered[size_t(k)]) {
                    uint8_t reg[22];
                    bench_dtu_id(first + k, id);
                    packet(reg, 0x01, id, 6);
                    send(fds[size_t(k)], reg, sizeof reg, 0);
                }
            const double until = now_s() + 0.5;
            while (answeredAll < share && now_s() < until)
                readAnswers(&tenMs);
        }
        if (answeredAll < share)
            failed = true;
        start.arrive_and_wait();
        const double cpu0 = thread_cpu_seconds();
        // The threads' schedules interleave: thread t sends at t0 + (n * threads + t) / rate.
        const double t0 = now_s(), interval = threads / rate;
        const double offset = t * (1.0 / rate);
        long sent = 0;
        int next = 0;
        double lastExpire = t0;
        for (;;) {
            const double now = now_s();
            if (now - t0 >= seconds)
                break;
            const long due = long((now - t0 - offset) / interval) + 1;
            while (sent < due) {
                const size_t k = size_t(next);
                next = (next + 1) % share;
                // Stamped before the call: on loopback the answer may be queued before send() returns.
                outstanding[k].push_back(now_s());
                if (send(fds[k], data[k].data(), data[k].size(), MSG_DONTWAIT) != ssize_t(data[k].size())) {
                    outstanding[k].pop_back();
                    ++lost;
                }
                ++sent;
            }
            if (now - lastExpire > 0.1) {
                lastExpire = now;
                // Old packets count as lost once a second has passed.
                for (auto &q : outstanding)
                    while (!q.empty() && now - q.front() > 1.0) {
                        q.pop_front();
                        ++lost;
                    }
            }
            // Asleep until the next packet is due, unless answers come.
            const double wait = std::max(0.0, t0 + offset + double(sent) * interval - now_s());
            const timespec ts{time_t(wait), long((wait - double(time_t(wait))) * 1e9)};
            readAnswers(&ts);
        }
        const double used = thread_cpu_seconds() - cpu0;
        const double end = now_s() + 1.0;
        while (now_s() < end) {
            readAnswers(&tenMs);
            bool any = false;
            for (auto &q : outstanding)
                any = any || !q.empty();
            if (!any)
                break;
        }
        for (auto &q : outstanding)
            lost += long(q.size());
        lostAll += lost;
        for (int fd : fds)
            close(fd);
        close(ep);
        return used;
    });
    Figures f;
    std::vector<float> lat;
    for (auto &l : lats)
        lat.insert(lat.end(), l.begin(), l.end());
    f.rate = double(lat.size()) / seconds;
    f.lost = failed ? -1 : double(lostAll);
    f.clientCpu = cpu / (seconds * threads);
    percentiles(lat, f);
    return f;
}

enum class Row { udp1, tcp1, tcp8, tcp10, burstUdp, burstTcp, open1k, open10k, open50k, idle };

struct Result {
    Figures f;
    long acked = 0, logged = -1;
    bool ok = true;
};

struct Pinning {
    cpu_set_t server, client;
    int threads;
};

Result runRow(Row row, Kind kind, double seconds, const Pinning &pin)
{
    const bool console = kind != bare;
    const bool tcp = row == Row::tcp1 || row == Row::tcp8 || row == Row::tcp10 || row == Row::burstTcp;
    Server s;
    Result r;
    if (!s.start(kind, tcp ? Proto::tcp : Proto::udp, pin.server)) {
        std::fprintf(stderr, "server did not start\n");
        s.finish();
        r.ok = false;
        return r;
    }
    const long before = console ? s.loggedPackets() : 0;
    const double cpu0 = s.cpu(), wall0 = now_s();
    const CpuTimes main0 = s.mainThreadCpu();
    switch (row) {
    case Row::udp1:
    case Row::tcp1:
    case Row::tcp8:
    case Row::tcp10: {
        const int dtus = row == Row::tcp8 ? 100 : row == Row::tcp10 ? 50 : 500;
        const int inFlight = row == Row::tcp8 ? 8 : row == Row::tcp10 ? 10 : 1;
        const ClientStats st = run_load(tcp ? Proto::tcp : Proto::udp, s.port, dtus, inFlight, seconds, pin.threads);
        r.ok = st.lost != ~0ull;
        r.f.rate = double(st.acked) / st.seconds;
        r.f.p50 = st.p50_us / 1e3;
        r.f.p99 = st.p99_us / 1e3;
        r.f.lost = double(st.lost);
        r.f.clientCpu = st.cpu_seconds / (st.seconds * st.threads);
        r.f.mib = peakResidentKib(s.pid) / 1024.0;
        r.acked = long(st.sent - st.lost);
        break;
    }
    case Row::burstUdp:
    case Row::burstTcp:
        r.f = burst(tcp ? Proto::tcp : Proto::udp, s.port, 500, pin.threads);
        break;
    case Row::open1k:
    case Row::open10k:
    case Row::open50k:
        r.f = openLoop(s.port, 500, row == Row::open1k ? 1000 : row == Row::open10k ? 10000 : 50000, seconds,
                       pin.threads);
        r.ok = r.f.lost >= 0;
        r.acked = long(r.f.rate * seconds);
        break;
    case Row::idle:
        usleep(useconds_t(seconds * 1e6));
        r.f.mib = s.residentKib() / 1024.0;
        break;
    }
    r.f.serverCpu = (s.cpu() - cpu0) / (now_s() - wall0);
    if (r.acked > 0) {
        const CpuTimes main1 = s.mainThreadCpu();
        r.f.usPerAck = (main1.all - main0.all) * 1e6 / double(r.acked);
        r.f.userUsPerAck = (main1.user - main0.user) * 1e6 / double(r.acked);
    }
    if (console && row != Row::idle) {
        usleep(200000);
        r.logged = s.loggedPackets() - before;
    }
    s.finish();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    takePortBase(argc, argv);
    const BenchArgs args(argc, argv,
                         "usage: bench_console_vs_bare [seconds per run (3)] [rounds (3)] [only the rows whose name "
                         "holds TEXT] [--port-base N]");
    args.atMost(3);
    const double seconds = args.number(1, 3.0, 0.1);
    const int rounds = int(args.number(2, 3, 1));
    const char *only = args.text(3, nullptr);
    signal(SIGPIPE, SIG_IGN);
    Pinning pin;
    const char *serverCpus = envOr("BENCH_SERVER_CPUS", "1"), *clientCpus = envOr("BENCH_CLIENT_CPUS", "2-5");
    pin.server = cpuList(serverCpus);
    pin.client = cpuList(clientCpus);
    pin.threads = std::max(1, CPU_COUNT(&pin.client));
    // The generator's threads inherit its cores.
    if (sched_setaffinity(0, sizeof pin.client, &pin.client) != 0)
        std::fprintf(stderr, "cannot pin the client to %s: %s\n", clientCpus, strerror(errno));
    struct Named {
        Row row;
        const char *name;
        enum { closed, burst, open, memory } kind;
    };
    const Named rows[] = {
        {Row::udp1, "UDP, 500 DTUs x 1 in flight", Named::closed},
        {Row::tcp1, "TCP, 500 DTUs x 1 in flight", Named::closed},
        {Row::tcp8, "TCP, 100 DTUs x 8 in flight", Named::closed},
        {Row::tcp10, "TCP, 50 DTUs x 10 in flight", Named::closed},
        {Row::burstUdp, "500 registrations at once, UDP", Named::burst},
        {Row::burstTcp, "500 connect and register at once, TCP", Named::burst},
        {Row::open1k, "open loop 1k packets/s, UDP", Named::open},
        {Row::open10k, "open loop 10k packets/s, UDP", Named::open},
        {Row::open50k, "open loop 50k packets/s, UDP", Named::open},
        {Row::idle, "idle, no DTU", Named::memory},
    };
    std::printf("bare server (bench_dtulink_load's raw epoll server, one write per read) vs dcrelay --headless "
                "(log on disk, stdout to a file)\n%.1f s a run, median of %d rounds [lowest-highest]; servers on "
                "cores %s, the client's %d threads on cores %s\n",
                seconds, rounds, serverCpus, pin.threads, clientCpus);
    // Each round runs them in this order; figures are given in it, ratios against the bare one.
    std::vector<Kind> kinds = {bare, console};
    if (getenv("BENCH_BEFORE"))
        kinds = {bare, before, console};
    const size_t nk = kinds.size();
    const char *const names[] = {"bare", "dcrelay", "before"};
    std::string header = "| load | figure |", rule = "|---|---|", shares;
    for (Kind k : kinds) {
        header += std::string(" ") + names[k] + " |";
        rule += "---|";
        shares += std::string(shares.empty() ? "" : " / ") + names[k];
    }
    for (size_t i = 1; i < nk; ++i) {
        header += std::string(" ") + names[kinds[i]] + "/bare |";
        rule += "---|";
    }
    std::printf("client CPU: share of the client's cores it used (%s), * = above 80 %%, client-bound; "
                "server CPU in cores\n\n",
                shares.c_str());
    std::printf("%s client CPU | server CPU |\n%s---|---|\n", header.c_str(), rule.c_str());
    bool logExact = true, anyBound = false;
    for (const Named &n : rows) {
        if (only && !std::strstr(n.name, only))
            continue;
        // [server][rate, p50, p99, lost or ms, MiB, client CPU, server CPU, main thread µs per
        // answer, its user-space part]
        std::vector<std::array<std::vector<double>, 9>> v(nk);
        bool failed = false;
        for (int round = 0; round < rounds; ++round)
            for (size_t i = 0; i < nk; ++i) {
                const Result r = runRow(n.row, kinds[i], seconds, pin);
                failed = failed || !r.ok;
                v[i][0].push_back(r.f.rate);
                v[i][1].push_back(r.f.p50);
                v[i][2].push_back(r.f.p99);
                v[i][3].push_back(n.kind == Named::burst ? r.f.ms : r.f.lost);
                v[i][4].push_back(r.f.mib);
                v[i][5].push_back(r.f.clientCpu);
                v[i][6].push_back(r.f.serverCpu);
                v[i][7].push_back(r.f.usPerAck);
                v[i][8].push_back(r.f.userUsPerAck);
                if (kinds[i] != bare && r.logged >= 0 && n.kind != Named::burst && r.logged != r.acked) {
                    // Lost packets may still have been logged once: only more lines than packets is wrong.
                    if (r.logged < r.acked || r.logged > r.acked + long(r.f.lost)) {
                        logExact = false;
                        std::fprintf(stderr, "%s (%s): %ld log lines for %ld answered packets\n", n.name,
                                     names[kinds[i]], r.logged, r.acked);
                    }
                }
            }
        std::string cpuText, serverText;
        for (size_t i = 0; i < nk; ++i) {
            const Spread c = spread(v[i][5]);
            const bool bound = c.high > 0.8;
            anyBound = anyBound || bound;
            char t[32];
            std::snprintf(t, sizeof t, "%s%.0f%%%s", i ? " / " : "", c.median * 100, bound ? "*" : "");
            cpuText += t;
            std::snprintf(t, sizeof t, "%s%.2f", i ? " / " : "", spread(v[i][6]).median);
            serverText += t;
        }
        auto row = [&](const char *figure, int k, const char *fmt) {
            std::string line = std::string("| ") + n.name + " | " + figure + " |";
            for (size_t i = 0; i < nk; ++i) {
                const Spread a = spread(v[i][k]);
                char m[32], lo[32], hi[32], out[128];
                std::snprintf(m, sizeof m, fmt, a.median);
                std::snprintf(lo, sizeof lo, fmt, a.low);
                std::snprintf(hi, sizeof hi, fmt, a.high);
                std::snprintf(out, sizeof out, " %s [%s-%s] |", m, lo, hi);
                line += out;
            }
            const double base = spread(v[0][k]).median;
            for (size_t i = 1; i < nk; ++i) {
                char ratio[32] = " - |";
                if (base > 0)
                    std::snprintf(ratio, sizeof ratio, " %.2f |", spread(v[i][k]).median / base);
                line += ratio;
            }
            std::printf("%s %s | %s |\n", line.c_str(), cpuText.c_str(), serverText.c_str());
            std::fflush(stdout);
        };
        if (failed)
            std::printf("| %s | a run failed (see stderr) |\n", n.name);
        switch (n.kind) {
        case Named::closed:
            row("acks/s", 0, "%.0f");
            row("p50 ms", 1, "%.3f");
            row("p99 ms", 2, "%.3f");
            row("main thread µs/ack", 7, "%.2f");
            row("main thread user µs/ack", 8, "%.2f");
            if (n.row == Row::udp1)
                row("peak MiB", 4, "%.1f");
            break;
        case Named::open:
            row("lost", 3, "%.0f");
            row("p50 ms", 1, "%.3f");
            row("p99 ms", 2, "%.3f");
            row("main thread µs/ack", 7, "%.2f");
            row("main thread user µs/ack", 8, "%.2f");
            break;
        case Named::burst:
            row("ms until all answered", 3, "%.2f");
            break;
        case Named::memory:
            row("resident MiB", 4, "%.1f");
            break;
        }
    }
    std::printf("\ndaily log: %s\n", logExact ? "one line per answered packet in every run" : "MISMATCH (see stderr)");
    if (anyBound)
        std::printf("* the client used more than 80 %% of its cores in a run of that row: give it more cores "
                    "(BENCH_CLIENT_CPUS) before reading the figure\n");
    return 0;
}
