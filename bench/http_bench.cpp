// The status page's cost to the DTUs: dcrelay --headless with 500 DTUs at 20 packets/s (dtusim), with
// the page off, beside the same load with the page on, a real prometheus scraping /metrics every second
// and five open pages in headless Chromium (each reading the API every second), in one run. Per run: the
// acknowledgement p50/p99 at the DTUs and the console's CPU per packet, with the clients' CPU beside.
// Then, with the page on and the DTUs on line, the cost of one /metrics, one /api/dtus and one /api/all
// (what a page reads each second): back to back
// (one snapshot's document, shared by every client within 500 ms) and fresh (a new snapshot each), as
// microseconds at a plain client, the bytes, and the console's CPU per request.
// The console runs on the cores of BENCH_SERVER_CPUS (default 1), dtusim, prometheus and the browsers
// on those of BENCH_CLIENT_CPUS (default 2-5; dtusim on BENCH_SIM_CPUS when set), as taskset -c takes them; a run whose clients used more
// than 80 % of their cores is marked client-bound. Every client is ended with its whole process group
// before its folder goes, so that nothing is left under /tmp.
// Usage: bench_http [seconds (20)] [dtus (500)] [rate per DTU (20)] [rounds (3)]; BENCH_HTTP_PAGES=n pages
#include "benchutil.h"
#include "benchhome.h"
#include "freeport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

cpu_set_t serverCpus, clientCpus, simCpus;

// The program starts on those cores (its children inherit them). A page or prometheus (`viewer`)
// runs in a session of its own at nice 19: dtusim, which times the acknowledgements on the same
// cores, must not wait behind a browser laying out its table. The kernel schedules a session as a
// group, so the group's nice is set too.
void pin(QProcess &process, const cpu_set_t &cpus, bool viewer = false)
{
    process.setChildProcessModifier([cpus, viewer] {
        if (viewer) {
            setsid();
            setpriority(PRIO_PROCESS, 0, 19);
            if (const int fd = open("/proc/self/autogroup", O_WRONLY); fd >= 0) {
                [[maybe_unused]] const ssize_t n = write(fd, "19", 2);
                close(fd);
            }
        }
        sched_setaffinity(0, sizeof cpus, &cpus);
    });
}

QString bin(const char *name) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name); }

QString tool(const char *name)
{
    const QString found = QStandardPaths::findExecutable(QLatin1String(name));
    return found.isEmpty() ? QStringLiteral("/usr/bin/") + QLatin1String(name) : found;
}

double nowUs()
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count()) / 1e3;
}

// CPU seconds of every process in process group `pgid` (a client started in a session of its own);
// `*members` counts them.
double groupCpuSeconds(long pgid, int *members = nullptr)
{
    double total = 0;
    if (members)
        *members = 0;
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    while (dirent *e = readdir(proc)) {
        const long pid = std::strtol(e->d_name, nullptr, 10);
        if (pid <= 0)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE *f = std::fopen(path, "r");
        if (!f)
            continue;
        char buf[1024];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = 0;
        const char *p = std::strrchr(buf, ')');
        long pgrp = 0;
        unsigned long utime = 0, stime = 0;
        if (p && std::sscanf(p + 2, "%*c %*d %ld %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &pgrp, &utime, &stime) == 3 &&
            pgrp == pgid) {
            total += double(utime + stime) / double(sysconf(_SC_CLK_TCK));
            if (members)
                ++*members;
        }
    }
    closedir(proc);
    return total;
}

// A client program in a session of its own on the client cores, so that its children are counted
// (and ended) with it.
struct Client {
    QProcess process;
    long group = 0;
    Client(const QString &exe, const QStringList &args)
    {
        pin(process, clientCpus, true);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(exe, args);
        process.waitForStarted();
        group = long(process.processId());
    }
    // The whole group: a browser's helpers outlive its main process and still write to its profile.
    ~Client()
    {
        if (group <= 0)
            return;
        ::kill(pid_t(-group), SIGTERM);
        process.waitForFinished(5000);
        int members = 1;
        for (int i = 0; i < 100 && (groupCpuSeconds(group, &members), members > 0); ++i)
            QThread::msleep(50);
        if (members > 0)
            ::kill(pid_t(-group), SIGKILL);
        for (int i = 0; i < 100 && (groupCpuSeconds(group, &members), members > 0); ++i)
            QThread::msleep(50);
    }
    double cpu() const { return groupCpuSeconds(group); }
};

struct Center {
    QTemporaryDir home;
    uint16_t port = freeLoopbackPort();
    uint16_t httpPort = 0;
    QProcess process;
    explicit Center(bool page)
    {
        writeBenchHome(home.path(), port, "UDP", page ? "[HTTP]\nListen=127.0.0.1:0\n" : "");
        process.setStandardOutputFile(home.filePath(QStringLiteral("out.txt")));
        pin(process, serverCpus);
        process.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
        process.waitForStarted();
        QThread::msleep(1500); // the service starts 100 ms after load
        if (page) {
            QFile out(home.filePath(QStringLiteral("out.txt")));
            out.open(QIODevice::ReadOnly);
            const auto m = QRegularExpression(QStringLiteral("HTTP Listen http://127.0.0.1:(\\d+)/")).match(QString::fromUtf8(out.readAll()));
            httpPort = uint16_t(m.captured(1).toUInt());
        }
    }
    ~Center()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
};

// Prometheus scraping the console's /metrics every second, on a free loopback port.
struct Prometheus {
    QTemporaryDir dir;
    std::unique_ptr<Client> client;
    ~Prometheus()
    {
        client.reset();
        // Its database keeps read-only files, which QTemporaryDir cannot remove.
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), dir.path()});
    }
    explicit Prometheus(uint16_t target)
    {
        QFile conf(dir.filePath(QStringLiteral("prometheus.yml")));
        conf.open(QIODevice::WriteOnly);
        conf.write("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: dcrelay\n    static_configs:\n"
                   "      - targets: [\"127.0.0.1:" + QByteArray::number(target) + "\"]\n");
        conf.close();
        client = std::make_unique<Client>(
            tool("prometheus"), QStringList{QStringLiteral("--config.file=") + conf.fileName(),
                                            QStringLiteral("--storage.tsdb.path=") + dir.filePath(QStringLiteral("data")),
                                            QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(freeLoopbackPort())});
    }
};

// One headless Chromium showing the page.
struct Page {
    QTemporaryDir profile;
    std::unique_ptr<Client> client;
    explicit Page(uint16_t port)
    {
        QStringList args{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                         QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                         QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                         QStringLiteral("--user-data-dir=") + profile.path(), QStringLiteral("--remote-debugging-port=0"),
                         QStringLiteral("--window-size=1400,1000")};
        if (geteuid() == 0)
            args << QStringLiteral("--no-sandbox"); // its sandbox refuses root
        args << QStringLiteral("http://127.0.0.1:%1/").arg(port);
        client = std::make_unique<Client>(tool("chromium"), args);
    }
};

// CPU seconds of the thread of process `pid` named `name`, or of its main thread when `name` is null
// (0 when there is none).
double threadCpuSeconds(long pid, const char *name)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
        if (name ? !comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name : tid.toLong() != pid)
            continue;
        QFile stat(tasks + QLatin1Char('/') + tid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return f.size() > 12 ? (f[11].toDouble() + f[12].toDouble()) / double(sysconf(_SC_CLK_TCK)) : 0;
    }
    return 0;
}

struct Load {
    long long sent = 0, lost = 0;
    double p50 = 0, p99 = 0, cpuUs = 0, mainUs = 0, httpUs = 0, simCpu = 0, clientsCpu = 0, seconds = 0;
};

Load drive(Center &center, int seconds, int dtus, int rate, const std::vector<const Client *> &clients)
{
    const long pid = long(center.process.processId());
    double clients0 = 0;
    for (const Client *c : clients)
        clients0 += c->cpu();
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    QProcess sim;
    pin(sim, simCpus);
    sim.start(bin("dtusim"), {QStringLiteral("--udp"), QStringLiteral("--port"), QString::number(center.port),
                              QStringLiteral("--count"), QString::number(dtus), QStringLiteral("--rate"), QString::number(rate),
                              QStringLiteral("--status-interval"), QStringLiteral("0"), QStringLiteral("--sync-start"),
                              QStringLiteral("--duration"), QString::number(seconds), QStringLiteral("--summary"),
                              QStringLiteral("kv"), QStringLiteral("-q")});
    sim.waitForStarted();
    const double cpu0 = cpuSeconds(pid), main0 = threadCpuSeconds(pid, nullptr), http0 = threadCpuSeconds(pid, "http");
    const double t0 = nowUs();
    sim.waitForFinished(-1);
    Load r;
    r.seconds = (nowUs() - t0) / 1e6;
    const double cpu = cpuSeconds(pid) - cpu0, http = threadCpuSeconds(pid, "http") - http0;
    const double mainThread = threadCpuSeconds(pid, nullptr) - main0;
    std::map<QByteArray, QByteArray> kv = simSummary(sim.readAllStandardOutput());
    r.sent = kv["data_sent"].toLongLong();
    r.lost = kv["lost"].toLongLong() + kv["pending"].toLongLong();
    r.p50 = kv["latency_p50_us"].toDouble();
    r.p99 = kv["latency_p99_us"].toDouble();
    r.cpuUs = r.sent ? cpu * 1e6 / double(r.sent) : 0;
    r.httpUs = r.sent ? http * 1e6 / double(r.sent) : 0;
    r.mainUs = r.sent ? mainThread * 1e6 / double(r.sent) : 0;
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after); // dtusim, reaped by now
    const auto secs = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    r.simCpu = secs(after.ru_utime) + secs(after.ru_stime) - secs(before.ru_utime) - secs(before.ru_stime);
    for (const Client *c : clients)
        r.clientsCpu += c->cpu();
    r.clientsCpu -= clients0;
    return r;
}

// A plain keep-alive HTTP/1.1 client.
struct Http {
    int fd = -1;
    explicit Http(uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    ~Http() { close(fd); }
    // The body's size, or -1.
    long get(const char *path)
    {
        char req[256];
        const int n = std::snprintf(req, sizeof req, "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", path);
        if (send(fd, req, size_t(n), 0) != n)
            return -1;
        std::string buf;
        char chunk[65536];
        size_t headEnd = std::string::npos;
        long length = -1;
        for (;;) {
            const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return -1;
            buf.append(chunk, size_t(got));
            if (headEnd == std::string::npos && (headEnd = buf.find("\r\n\r\n")) != std::string::npos) {
                const size_t at = buf.find("Content-Length: ");
                length = at == std::string::npos ? 0 : std::strtol(buf.c_str() + at + 16, nullptr, 10);
            }
            if (headEnd != std::string::npos && buf.size() >= headEnd + 4 + size_t(length))
                return length;
        }
    }
};

void requestCost(Center &center, const char *path)
{
    const long pid = long(center.process.processId());
    Http http(center.httpPort);
    for (const bool fresh : {false, true}) {
        const int n = fresh ? 12 : 300;
        std::vector<double> us;
        long bytes = 0;
        double cpu = 0;
        for (int i = 0; i < n; ++i) {
            if (fresh)
                QThread::msleep(600); // older than a snapshot may be: a new one each time
            const double cpu0 = cpuSeconds(pid);
            const double t0 = nowUs();
            bytes = http.get(path);
            us.push_back(nowUs() - t0);
            cpu += cpuSeconds(pid) - cpu0;
        }
        std::sort(us.begin(), us.end());
        std::printf("  %-16s %-6s %4d requests: %8ld bytes, p50 %8.1f us, p99 %8.1f us at the client; console CPU %8.1f us per request%s\n",
                    path, fresh ? "fresh" : "shared", n, bytes, us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)],
                    cpu * 1e6 / n, fresh ? "" : " (clock ticks: coarse)");
    }
}

void print(const char *name, const Load &r)
{
    cpu_set_t all;
    CPU_OR(&all, &clientCpus, &simCpus);
    const double share = r.seconds > 0 ? (r.simCpu + r.clientsCpu) / r.seconds / CPU_COUNT(&all) : 0;
    std::printf("  %-28s %lld packets in %.1f s, lost %lld, ack p50 %7.1f us p99 %8.1f us, console CPU/packet %5.2f us"
                " (console thread %4.2f, HTTP thread %4.2f) | dtusim CPU %4.1f%%, prometheus+pages CPU %5.1f%% of a core, clients %3.0f%% of"
                " their %d cores%s\n",
                name, r.sent, r.seconds, r.lost, r.p50, r.p99, r.cpuUs, r.mainUs, r.httpUs, r.seconds > 0 ? 100 * r.simCpu / r.seconds : 0,
                r.seconds > 0 ? 100 * r.clientsCpu / r.seconds : 0, 100 * share, CPU_COUNT(&all),
                share > 0.8 ? " CLIENT-BOUND" : "");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each run's line as it is measured
    const BenchArgs args(argc, argv, "usage: bench_http [seconds (20)] [dtus (500)] [rate per DTU (20)] [rounds (3)]");
    args.atMost(4);
    const int seconds = int(args.number(1, 20, 1));
    const int dtus = int(args.number(2, 500, 1));
    const int rate = int(args.number(3, 20, 1));
    const int rounds = int(args.number(4, 3, 1));
    serverCpus = cpuList(envOr("BENCH_SERVER_CPUS", "1"));
    clientCpus = cpuList(envOr("BENCH_CLIENT_CPUS", "2-5"));
    simCpus = cpuList(envOr("BENCH_SIM_CPUS", envOr("BENCH_CLIENT_CPUS", "2-5")));
    sched_setaffinity(0, sizeof clientCpus, &clientCpus); // this program is a client too
    const int pageCount = qEnvironmentVariableIsSet("BENCH_HTTP_PAGES") ? qEnvironmentVariableIntValue("BENCH_HTTP_PAGES") : 5;
    std::printf("bench_http: %d DTUs at %d packets/s, %d s per run, %d rounds of page off / page on (prometheus "
                "scraping every second and %d Chromium pages); console on cores %s, clients on %s\n", dtus, rate, seconds, rounds,
                pageCount, envOr("BENCH_SERVER_CPUS", "1"), envOr("BENCH_CLIENT_CPUS", "2-5"));
    std::vector<double> offP50, offP99, offCpu, onP50, onP99, onCpu;
    Center on(true);
    if (on.httpPort == 0) {
        std::printf("  the page did not start\n");
        return 1;
    }
    for (int round = 1; round <= rounds; ++round) {
        {
            Center center(false);
            const Load r = drive(center, seconds, dtus, rate, {});
            print(qPrintable(QStringLiteral("round %1: page off").arg(round)), r);
            offP50.push_back(r.p50), offP99.push_back(r.p99), offCpu.push_back(r.cpuUs);
        }
        Prometheus prometheus(on.httpPort);
        std::vector<std::unique_ptr<Page>> pages;
        for (int i = 0; i < pageCount; ++i)
            pages.push_back(std::make_unique<Page>(on.httpPort));
        QThread::msleep(3000); // the browsers load the page
        std::vector<const Client *> clients{prometheus.client.get()};
        for (const auto &p : pages)
            clients.push_back(p->client.get());
        const Load r = drive(on, seconds, dtus, rate, clients);
        print(qPrintable(QStringLiteral("round %1: page on").arg(round)), r);
        onP50.push_back(r.p50), onP99.push_back(r.p99), onCpu.push_back(r.cpuUs);
        if (round < rounds)
            QThread::msleep(3000); // the last run's DTUs time out of view of the next one
    }
    std::printf("medians: page off ack p50 %.1f us p99 %.1f us CPU/packet %.2f us; page on p50 %.1f us p99 %.1f us "
                "CPU/packet %.2f us\n", median(offP50), median(offP99), median(offCpu), median(onP50), median(onP99),
                median(onCpu));
    std::printf("ratios (page on / off, medians): ack p99 %.2fx, CPU per packet %.2fx (goal: 1.2x and 1.1x)\n",
                median(offP99) > 0 ? median(onP99) / median(offP99) : 0, median(offCpu) > 0 ? median(onCpu) / median(offCpu) : 0);
    {
        // The DTUs on line again, sending once a second, for the documents' cost at full size.
        Prometheus prometheus(on.httpPort);
        QProcess sim;
        pin(sim, simCpus);
        sim.start(bin("dtusim"), {QStringLiteral("--udp"), QStringLiteral("--port"), QString::number(on.port),
                                  QStringLiteral("--count"), QString::number(dtus), QStringLiteral("--rate"), QStringLiteral("1"),
                                  QStringLiteral("--duration"), QStringLiteral("60"), QStringLiteral("-q")});
        sim.waitForStarted();
        QThread::msleep(2000);
        std::printf("cost of one request with %d DTUs on line (prometheus scraping too):\n", dtus);
        requestCost(on, "/metrics");
        requestCost(on, "/api/dtus");
        requestCost(on, "/api/all?since=0"); // what a page reads each second
        sim.kill();
        sim.waitForFinished();
    }
    return 0;
}
