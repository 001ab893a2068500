// bridge_bench: a serial program's traffic to one DTU and back, through `dcrelay --headless`
// (virtual port -> bridge -> libdtulink -> UDP or TCP -> dtusim) and, as the baseline in the same
// run, through socat relaying a pseudo-terminal to the same dtusim (the serial program then speaks
// the DTU packets itself, as the library would).
//
//   bridge_bench [--tcp] [--rounds N] [--frames N] [--repeat N]
//
// Figures: round trip of an 8-byte request and its 8-byte answer (p50, p99; both relays up at once,
// taking turns in blocks), frames per second serial -> DTU -> serial (dtusim echoes; W frames in
// flight) and DTU -> serial (dtusim sends, W unacknowledged), best of two runs each, bytes lost,
// the relays' CPU time and the client's (this program and dtusim) beside each figure. With
// --repeat N the whole run is made N times and each figure is the median, with the lowest and
// highest beside it. Run from the build's bin/ folder (dcrelay, dtusim beside it); pin it with
// taskset (the relays and dtusim inherit the cores), or give the relays cores of their own with
// BENCH_SERVER_CPUS and this program and dtusim theirs with BENCH_CLIENT_CPUS (as taskset -c takes them).
// BENCH_DCRELAY=/path/to/dcrelay measures another build of the console in its place.
// W is 1, the way a polling master works: over UDP socat relays a stream, so packets written back
// to back can leave it as one datagram, which a DTU rejects.
#include "benchhome.h"
#include "benchutil.h"
#include "freeport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *DTU_ID = "00000000001";
constexpr int FRAME = 8;       // bytes of one request, answer or generated frame
constexpr int HEADER = 15;     // 0x7B, type, length (2), identifier (11)
constexpr int OVERHEAD = 16;   // header and the closing 0x7B
constexpr int WAIT_MS = 10000; // longest wait for anything before a run counts as stuck

std::string binDir;
bool tcp = false;
const char *serverCpus = nullptr; // the relays' cores, when given

// This thread's CPU time so far, in seconds.
double threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double usSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}


pid_t spawn(const std::vector<std::string> &argv, bool relay = false)
{
    const char *out = "/dev/null";
    pid_t pid = fork();
    if (pid == 0) {
        if (relay && serverCpus) {
            const cpu_set_t cpus = cpuList(serverCpus);
            sched_setaffinity(0, sizeof cpus, &cpus);
        }
        int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(fd, 1);
        // BRIDGE_BENCH_LOG=FILE keeps the helpers' complaints.
        const char *log = std::getenv("BRIDGE_BENCH_LOG");
        dup2(log ? open(log, O_WRONLY | O_CREAT | O_APPEND, 0644) : null, 2);
        execArgv(argv, true);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool waitFor(bool (*ready)(const std::string &), const std::string &arg, int ms = WAIT_MS)
{
    for (auto t0 = Clock::now(); usSince(t0) < ms * 1000.0; usleep(5000))
        if (ready(arg))
            return true;
    return false;
}

bool exists(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// Reads what arrives within `ms`; 0 on timeout, -1 on error.
int readSome(int fd, uint8_t *buf, int size, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return 0;
    ssize_t n = read(fd, buf, size_t(size));
    return n > 0 ? int(n) : (n < 0 && errno == EAGAIN ? 0 : -1);
}

void writeAll(int fd, const uint8_t *b, int n)
{
    while (n > 0) {
        ssize_t w = write(fd, b, size_t(n));
        if (w > 0) {
            b += w;
            n -= int(w);
        } else if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

// The serial program's side of one relay: what it writes for a frame of user data and what it
// takes out of what it reads. Through dcrelay that is the bare frame; through socat it is a DTU
// packet, and the program also answers registrations and acknowledges user data.
struct Link {
    int fd = -1;
    bool packets = false; // socat: the program speaks the DTU packets itself
    std::vector<uint8_t> in; // unparsed bytes (packets)
    bool registered = false; // packets: the DTU's registration has been answered
    bool ack = true;         // packets: acknowledge user data (a write right after it could join it)
    long lostBytes = 0;
    double clientCpu = 0, clientWall = 0; // this program's CPU and wall time while it measured

    void send(const uint8_t *frame, int n)
    {
        if (!packets) {
            writeAll(fd, frame, n);
            return;
        }
        std::vector<uint8_t> p = packet(0x89, frame, n);
        writeAll(fd, p.data(), int(p.size()));
    }

    static std::vector<uint8_t> packet(uint8_t type, const uint8_t *payload, int n)
    {
        const int len = n + OVERHEAD;
        std::vector<uint8_t> p(static_cast<size_t>(len));
        p[0] = 0x7B;
        p[1] = type;
        p[2] = uint8_t(len >> 8);
        p[3] = uint8_t(len);
        std::memcpy(&p[4], DTU_ID, 11);
        if (n)
            std::memcpy(&p[HEADER], payload, size_t(n));
        p[size_t(len - 1)] = 0x7B;
        return p;
    }

    // Waits up to `ms` for user data; returns the number of payload bytes got (appended to `out`).
    int receive(std::vector<uint8_t> &out, int ms)
    {
        uint8_t buf[4096];
        int n = readSome(fd, buf, sizeof buf, ms);
        if (n <= 0)
            return 0;
        if (!packets) {
            out.insert(out.end(), buf, buf + n);
            return n;
        }
        in.insert(in.end(), buf, buf + n);
        int got = 0;
        while (in.size() >= size_t(OVERHEAD)) {
            if (in[0] != 0x7B) {
                in.erase(in.begin());
                ++lostBytes;
                continue;
            }
            const size_t len = size_t(in[2]) << 8 | in[3];
            if (len < size_t(OVERHEAD) || len > 1100) {
                in.erase(in.begin());
                ++lostBytes;
                continue;
            }
            if (in.size() < len)
                break;
            const uint8_t type = in[1];
            // One write per packet: socat turns each read into one datagram.
            if (type == 0x01) {
                auto a = packet(0x81, nullptr, 0);
                writeAll(fd, a.data(), int(a.size()));
                registered = true;
            } else if (type == 0x09) {
                out.insert(out.end(), in.begin() + HEADER, in.begin() + long(len) - 1);
                got += int(len) - OVERHEAD;
                if (ack) {
                    auto a = packet(0x85, nullptr, 0);
                    writeAll(fd, a.data(), int(a.size()));
                }
            }
            in.erase(in.begin(), in.begin() + long(len));
        }
        return got;
    }

    // Reads until `want` payload bytes have come; false when nothing came for WAIT_MS.
    bool receiveAll(std::vector<uint8_t> &out, size_t want)
    {
        auto last = Clock::now();
        while (out.size() < want) {
            if (receive(out, 50) > 0)
                last = Clock::now();
            else if (usSince(last) > WAIT_MS * 1000.0)
                return false;
        }
        return true;
    }
};

struct Figures {
    double p50 = 0, p99 = 0;
    double toDtuFps = 0, toSerialFps = 0;
    long lost = 0;
    double cpu = 0;    // relay's CPU seconds over the whole run
    double simCpu = 0; // dtusim's
    double clientCpu = 0, clientWall = 0; // this program's, while it measured
};

// Counts this program's CPU and wall time of a measurement into `link`.
struct Metered {
    Link &link;
    double cpu0 = threadCpu();
    Clock::time_point t0 = Clock::now();
    explicit Metered(Link &l) : link(l) {}
    ~Metered()
    {
        link.clientCpu += threadCpu() - cpu0;
        link.clientWall += usSince(t0) / 1e6;
    }
};

void makeFrame(uint8_t *f, long seq)
{
    for (int i = 0; i < FRAME; ++i)
        f[i] = uint8_t(seq >> (8 * (i % 4))) ^ uint8_t(i * 0x3B);
}

// `rounds` round trips with one request in flight; latencies appended to `us`.
bool roundTrips(Link &link, int rounds, std::vector<double> &us, long &lost)
{
    Metered metered(link);
    std::vector<uint8_t> got;
    uint8_t f[FRAME];
    for (int r = 0; r < rounds; ++r) {
        makeFrame(f, r);
        got.clear();
        auto t0 = Clock::now();
        link.send(f, FRAME);
        if (!link.receiveAll(got, FRAME))
            return false;
        us.push_back(usSince(t0));
        if (got.size() != size_t(FRAME) || std::memcmp(got.data(), f, FRAME) != 0)
            lost += FRAME;
    }
    return true;
}

// `frames` requests with `window` in flight; returns answered frames per second.
double pipelined(Link &link, int frames, int window, long &lost)
{
    Metered metered(link);
    std::vector<uint8_t> got, sent;
    uint8_t f[FRAME];
    auto t0 = Clock::now(), last = t0;
    long written = 0;
    while (got.size() < size_t(frames) * FRAME) {
        while (written < frames && long(sent.size() - got.size()) < long(window) * FRAME) {
            makeFrame(f, written++);
            sent.insert(sent.end(), f, f + FRAME);
            link.send(f, FRAME);
        }
        if (link.receive(got, 50) > 0)
            last = Clock::now();
        else if (usSince(last) > 2e6)
            break; // the rest is lost
    }
    const double fps = double(got.size()) / FRAME / (usSince(t0) / 1e6);
    const size_t same = std::min(got.size(), sent.size());
    lost += long(sent.size() - same);
    for (size_t i = 0; i < same; ++i)
        lost += got[i] != sent[i];
    return fps;
}

// dtusim generating `frames` frames with `window` unacknowledged; the serial program only reads.
bool measureGenerated(Link &link, int frames, Figures &fig)
{
    std::vector<uint8_t> got;
    // The first frame starts the clock: the DTU's registration and start-up are not counted.
    if (!link.receiveAll(got, 1))
        return false;
    Metered metered(link);
    auto t0 = Clock::now();
    size_t first = got.size();
    link.receiveAll(got, size_t(frames) * FRAME);
    fig.toSerialFps = double(got.size() - first) / FRAME / (usSince(t0) / 1e6);
    fig.lost += long(size_t(frames) * FRAME) - long(got.size());
    return true;
}

std::vector<std::string> dtusim(int port, const std::vector<std::string> &extra)
{
    std::vector<std::string> a{binDir + "/dtusim", tcp ? "--tcp" : "--udp", "--port", std::to_string(port), "--count", "1",
                               "--first-id", "1", "--status-interval", "0", "-q"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

struct Relay {
    virtual ~Relay() = default;
    virtual bool start(int port) = 0; // makes the serial path and the relay's process
    virtual void stopRelay() = 0;
    Link link;
    pid_t pid = -1;
    std::string dir;
};

struct DcrelayRelay : Relay {
    bool start(int port) override
    {
        const std::string home = dir + "/home";
        writeBenchHome(QString::fromStdString(home), uint16_t(port), tcp ? "TCP" : "UDP");
        uint8_t ports[66] = {5, 202}; // COM5, terminal binding
        uint8_t modules[4623] = {5};
        std::memcpy(modules + 1, DTU_ID, 11);
        FILE *f = std::fopen((home + "/virtual_para.dat").c_str(), "wb");
        std::fwrite(ports, 1, sizeof ports, f);
        std::fclose(f);
        f = std::fopen((home + "/virtual_module.dat").c_str(), "wb");
        std::fwrite(modules, 1, sizeof modules, f);
        std::fclose(f);
        // BENCH_DCRELAY: another build of the console (a "before" figure), its library beside it.
        const char *other = std::getenv("BENCH_DCRELAY");
        pid = spawn({other ? other : binDir + "/dcrelay", "--headless", "--home", home, "--ports", dir + "/ports"}, true);
        const std::string com = dir + "/ports/COM5";
        if (!waitFor(exists, com))
            return false;
        link.fd = openRawSerial(com.c_str(), O_NONBLOCK);
        return link.fd >= 0;
    }
    void stopRelay() override
    {
        close(link.fd);
        stop(pid);
    }
};

struct SocatRelay : Relay {
    bool start(int port) override
    {
        const std::string com = dir + "/socat-COM";
        // Over TCP as the library serves it: no Nagle delay on the DTU's connection.
        pid = spawn({"socat", "PTY,link=" + com + ",raw,echo=0",
                     tcp ? "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,nodelay"
                         : "UDP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1"},
                    true);
        if (!waitFor(exists, com))
            return false;
        link.fd = openRawSerial(com.c_str(), O_NONBLOCK);
        link.packets = true;
        return link.fd >= 0;
    }
    void stopRelay() override
    {
        close(link.fd);
        stop(pid);
    }
};

// Until the DTU is registered through the relay, probes go unanswered.
bool waitRegistered(Link &link)
{
    uint8_t probe[FRAME] = {0x50, 0x52, 0x4F, 0x42, 0x45, 0, 0, 0};
    std::vector<uint8_t> got;
    for (auto t0 = Clock::now(); usSince(t0) < WAIT_MS * 1000.0;) {
        if (link.packets && !link.registered) { // nothing may reach socat before the DTU does
            if (link.receive(got, 100) == 0 && link.registered)
                link.receive(got, 200); // socat has sent the reply on its own by now
            continue;
        }
        link.send(probe, FRAME);
        if (link.receive(got, 100) > 0 || !got.empty()) {
            // Late answers to earlier probes drain away before measuring.
            while (link.receive(got, 300) > 0) {
            }
            return true;
        }
    }
    return false;
}

// A relay and the DTU behind it, in a folder of their own.
struct Rig {
    Relay &relay;
    const char *name;
    pid_t sim = -1;

    Rig(Relay &r, const char *n) : relay(r), name(n) {}
    bool start(const std::vector<std::string> &device)
    {
        char tmpl[] = "/var/tmp/bridge_bench.XXXXXX"; // not /tmp: links there may not be followed
        relay.dir = mkdtemp(tmpl);
        const int port = freeLoopbackPort();
        if (!relay.start(port)) {
            std::fprintf(stderr, "%s: relay did not start\n", name);
            return false;
        }
        sim = spawn(dtusim(port, device));
        return true;
    }
    void finish(Figures &fig)
    {
        fig.simCpu += cpuSeconds(sim);
        stop(sim);
        fig.cpu += cpuSeconds(relay.pid);
        fig.lost += relay.link.lostBytes;
        fig.clientCpu += relay.link.clientCpu;
        fig.clientWall += relay.link.clientWall;
        relay.stopRelay();
        std::string rm = "rm -rf '" + relay.dir + "'";
        if (std::system(rm.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", relay.dir.c_str());
    }
};

// Both relays run at once and take turns in blocks, so that both see the same machine.
bool echoPhase(int rounds, int frames, int window, Figures &d, Figures &s)
{
    DcrelayRelay dr;
    SocatRelay sr;
    Rig rigs[2] = {{dr, "dcrelay"}, {sr, "socat"}};
    Figures *figs[2] = {&d, &s};
    std::vector<double> us[2];
    bool ok = true;
    for (Rig &r : rigs) {
        // Through socat over UDP the echoes go unacknowledged: an acknowledgement followed at once
        // by the next request would leave socat as one datagram. It spares the baseline a packet
        // each time. A TCP stream has no such bounds, and the baseline acknowledges as the library does.
        r.relay.link.ack = tcp;
        ok = ok && r.start({"--device", "echo"}) && waitRegistered(r.relay.link);
    }
    constexpr int BLOCKS = 10;
    for (int b = 0; ok && b < BLOCKS; ++b)
        for (int k = 0; ok && k < 2; ++k)
            ok = roundTrips(rigs[k].relay.link, std::max(1, rounds / BLOCKS), us[k], figs[k]->lost);
    for (int turn = 0; ok && turn < 4; ++turn) { // best of two each
        const int k = turn % 2;
        figs[k]->toDtuFps = std::max(figs[k]->toDtuFps, pipelined(rigs[k].relay.link, frames / 2, window, figs[k]->lost));
    }
    for (int k = 0; k < 2; ++k) {
        if (!us[k].empty()) {
            std::sort(us[k].begin(), us[k].end());
            figs[k]->p50 = us[k][us[k].size() / 2];
            figs[k]->p99 = us[k][us[k].size() * 99 / 100];
        }
        rigs[k].finish(*figs[k]);
    }
    if (!ok)
        std::fprintf(stderr, "echo phase: no answer from a DTU\n");
    return ok;
}

// A DTU sending `frames` frames, acknowledged one window at a time, through each relay in turn.
bool generatedPhase(int frames, int window, Figures &d, Figures &s)
{
    for (int turn = 0; turn < 4; ++turn) { // best of two each
        DcrelayRelay dr;
        SocatRelay sr;
        Rig rig = turn % 2 ? Rig(sr, "socat") : Rig(dr, "dcrelay");
        Figures &fig = turn % 2 ? s : d;
        Figures once;
        const bool ok = rig.start({"--device", "none", "--count-data", std::to_string(frames / 2), "--window",
                                   std::to_string(window), "--size", std::to_string(FRAME), "--rate", "0"}) &&
                        measureGenerated(rig.relay.link, frames / 2, once);
        rig.finish(once);
        fig.toSerialFps = std::max(fig.toSerialFps, once.toSerialFps);
        fig.lost += once.lost;
        fig.cpu += once.cpu;
        fig.simCpu += once.simCpu;
        fig.clientCpu += once.clientCpu;
        fig.clientWall += once.clientWall;
        if (!ok) {
            std::fprintf(stderr, "%s: no data from the DTU\n", rig.name);
            return false;
        }
    }
    return true;
}

// The median of `v` and its range, as "median (lowest-highest)".
std::string spread(std::vector<double> v, const char *format)
{
    std::sort(v.begin(), v.end());
    char m[32], lo[32], hi[32], out[128];
    std::snprintf(m, sizeof m, format, v[v.size() / 2]);
    std::snprintf(lo, sizeof lo, format, v.front());
    std::snprintf(hi, sizeof hi, format, v.back());
    std::snprintf(out, sizeof out, v.size() > 1 ? "%s (%s-%s)" : "%s", m, lo, hi);
    return out;
}

void printRow(const char *name, const std::vector<Figures> &d, const std::vector<Figures> &s,
              double Figures::*field, const char *format, const char *target = "")
{
    std::vector<double> a, b, r;
    for (size_t i = 0; i < d.size(); ++i) {
        a.push_back(d[i].*field);
        b.push_back(s[i].*field);
        r.push_back(s[i].*field > 0 ? d[i].*field / (s[i].*field) : 0);
    }
    std::printf("%-30s %20s %20s %18s  %s\n", name, spread(a, format).c_str(), spread(b, format).c_str(),
                spread(r, "%.2f").c_str(), target);
}

} // namespace

int main(int argc, char **argv)
{
    takePortBase(argc, argv);
    // --tcp is a flag: taken out before the options, which all take a value.
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--tcp")) {
            tcp = true;
            for (int j = i; j + 1 <= argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    const int window = 1;
    const BenchArgs args(argc, argv,
                         "usage: bridge_bench [--tcp] [--rounds N (2000)] [--frames N (5000)] [--repeat N (1)] "
                         "[--port-base N]");
    args.onlyOptions({"--rounds", "--frames", "--repeat"});
    const int rounds = int(args.option("--rounds", 2000, 1));
    const int frames = int(args.option("--frames", 5000, 1));
    const int repeat = int(args.option("--repeat", 1, 1));
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = 0;
    binDir = self;
    binDir = binDir.substr(0, binDir.rfind('/'));
    signal(SIGPIPE, SIG_IGN);
    serverCpus = envOr("BENCH_SERVER_CPUS", nullptr);
    if (const char *env = envOr("BENCH_CLIENT_CPUS", nullptr)) {
        const cpu_set_t cpus = cpuList(env);
        if (sched_setaffinity(0, sizeof cpus, &cpus) != 0)
            std::fprintf(stderr, "cannot pin the client to %s: %s\n", env, std::strerror(errno));
    }

    const size_t runs = size_t(repeat);
    std::vector<Figures> d(runs), s(runs);
    for (int k = 0; k < repeat; ++k) {
        if (!echoPhase(rounds, frames, window, d[size_t(k)], s[size_t(k)]) ||
            !generatedPhase(frames, window, d[size_t(k)], s[size_t(k)]))
            return 1;
        // Per cent of one core while measuring.
        for (Figures *f : {&d[size_t(k)], &s[size_t(k)]})
            f->clientCpu = f->clientWall > 0 ? 100 * f->clientCpu / f->clientWall : 0;
    }

    std::printf("bridge_bench over %s: %d round trips, %d frames of %d bytes each way, window %d, %d run%s\n",
                tcp ? "TCP" : "UDP", rounds, frames, FRAME, window, repeat, repeat > 1 ? "s: median (range)" : "");
    std::printf("%-30s %20s %20s %18s\n", "", "dcrelay", "socat", "ratio");
    printRow("round trip p50 (us)", d, s, &Figures::p50, "%.0f", "(target <= 1.05)");
    printRow("round trip p99 (us)", d, s, &Figures::p99, "%.0f");
    printRow("serial->DTU->serial frames/s", d, s, &Figures::toDtuFps, "%.0f", "(target >= 1.0)");
    printRow("DTU->serial frames/s", d, s, &Figures::toSerialFps, "%.0f", "(target >= 0.8)");
    printRow("relay CPU seconds", d, s, &Figures::cpu, "%.2f");
    printRow("client CPU % while measuring", d, s, &Figures::clientCpu, "%.0f");
    printRow("dtusim CPU seconds", d, s, &Figures::simCpu, "%.2f");
    long lostD = 0, lostS = 0;
    for (int k = 0; k < repeat; ++k) {
        lostD += d[size_t(k)].lost;
        lostS += s[size_t(k)].lost;
    }
    std::printf("%-30s %20ld %20ld\n", "bytes lost or wrong, all runs", lostD, lostS);
    return lostD || lostS ? 2 : 0;
}
