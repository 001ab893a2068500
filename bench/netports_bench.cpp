// netports_bench: Modbus requests to dtusim slaves through `dcrelay --headless`, by the Modbus TCP
// gateway and, as the baseline in the same run, by the virtual port (an RTU master on COM5).
//
//   netports_bench [seconds per run (default 5)]
//
// 16 DTUs, one slave each (unit k is DTU k). Each client sends "read one holding register" and
// waits for the answer before the next request, the way a polling master works. Runs: the
// virtual port with its one client (units in turn); the gateway with 1 client (units in turn), 16
// clients each polling its own DTU (in parallel), and 16 clients all polling DTU 1 (queued).
// Figures: requests per second, round trip p50/p99, failed requests, the console's CPU time per
// request. Run from the build's bin/ folder (dcrelay, dtusim beside it).
#include "benchutil.h"
#include "bridge/tables.h"
#include "freeport.h"
#include "netports/mbap.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace dcrelay;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int DTUS = 16;
constexpr int ANSWER_MS = 2000; // a request not answered by then counts as failed

// Reads exactly n bytes within ANSWER_MS.
bool readExactly(int fd, uint8_t *buf, int n)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ANSWER_MS);
    int got = 0;
    while (got < n) {
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        const ssize_t r = read(fd, buf + got, size_t(n - got));
        if (r <= 0 && !(r < 0 && errno == EAGAIN))
            return false;
        got += r > 0 ? int(r) : 0;
    }
    return true;
}

int connectTcp(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One client's loop: `unitOf(i)` is the unit of its i-th request.
struct ClientRun {
    std::vector<double> us;
    long failed = 0;
};

QByteArray request(bool tcp, uint16_t transaction, uint8_t unit)
{
    const uint8_t pdu[] = {0x03, 0x00, 0x00, 0x00, 0x01};
    const QByteArray rtu = rtuFrame(unit, pdu, sizeof pdu);
    if (!tcp)
        return rtu;
    QByteArray adu;
    adu.append(char(transaction >> 8)).append(char(transaction)).append(2, '\0').append('\0').append(char(6));
    adu.append(char(unit)).append(reinterpret_cast<const char *>(pdu), sizeof pdu);
    return adu;
}

void pollLoop(int fd, bool tcp, int firstUnit, bool sameUnit, const std::atomic<bool> &stop, ClientRun &run)
{
    const int answer = tcp ? kMbapHeader + 4 : 7; // function, count, one register (+ CRC for RTU)
    uint8_t buf[64];
    for (uint16_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        const int unit = sameUnit ? firstUnit : (firstUnit - 1 + i) % DTUS + 1;
        const QByteArray req = request(tcp, i, uint8_t(unit));
        const auto t0 = Clock::now();
        if (write(fd, req.constData(), size_t(req.size())) != req.size() || !readExactly(fd, buf, answer)) {
            ++run.failed;
            tcflush(fd, TCIFLUSH);
            continue;
        }
        run.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
}

void report(const char *what, const std::vector<ClientRun> &runs, double seconds, double cpu)
{
    std::vector<double> all;
    long failed = 0;
    for (const ClientRun &r : runs) {
        all.insert(all.end(), r.us.begin(), r.us.end());
        failed += r.failed;
    }
    std::sort(all.begin(), all.end());
    const auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * all.size()))]; };
    std::printf("%-44s %9.0f req/s  p50 %7.0f us  p99 %7.0f us  failed %ld  console CPU %5.1f us/req\n", what,
                double(all.size()) / seconds, pct(0.50), pct(0.99), failed,
                all.empty() ? 0.0 : cpu * 1e6 / double(all.size()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    takePortBase(argc, argv);
    QCoreApplication app(argc, argv);
    const BenchArgs args(argc, argv, "usage: netports_bench [seconds per run (5)] [--port-base N]");
    args.atMost(1);
    const double seconds = std::max(0.5, args.number(1, 5.0, 0.1));
    const QString binDir = QCoreApplication::applicationDirPath();

    QTemporaryDir home;
    QDir(home.path()).mkdir("data");
    const uint16_t service = freeLoopbackPort(), gateway = freeLoopbackPort();
    QFile ini(home.filePath("SysConf.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(QStringLiteral("[Service_Param]\r\nService_Port=%1\r\nService_Type=UDP\r\nLogin_Time_Interval=5\r\n"
                             "Refresh_Time_Interval=0\r\n[COM5]\r\nModbus_TCP_Port=%2\r\nModbus_Timeout=%3\r\n")
                  .arg(service)
                  .arg(gateway)
                  .arg(ANSWER_MS)
                  .toLatin1());
    ini.close();
    BridgeTables t;
    t.port_table[0] = port_entry{5, siemens_modbus, 0, 0, 0, 1};
    for (int i = 0; i < DTUS; ++i) {
        t.module_table[i].port_number = 5;
        char id[12];
        std::snprintf(id, sizeof id, "%011d", i + 1);
        std::memcpy(t.module_table[i].dtu_id, id, 11);
    }
    if (!savePorts(t, home.path()) || !saveModules(t, home.path()))
        return 1;

    QProcess console, sim;
    for (QProcess *p : {&console, &sim}) {
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
    }
    console.start(binDir + "/dcrelay", {"--headless", "--home", home.path(), "--ports", home.path() + "/ports"});
    const QString com5 = home.path() + "/ports/COM5";
    for (int i = 0; i < 1000 && !QFile::exists(com5); ++i)
        usleep(10000);
    sim.start(binDir + "/dtusim", {"--udp", "--port", QString::number(service), "--count", QString::number(DTUS),
                                   "--first-id", "1", "--device", "modbus", "--group-size", "1", "--status-interval",
                                   "0", "-q"});
    // Ready once the last DTU answers through the gateway.
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        const int fd = connectTcp(gateway);
        const QByteArray req = request(true, 0, DTUS);
        uint8_t buf[16];
        ready = fd >= 0 && write(fd, req.constData(), size_t(req.size())) == req.size() &&
                readExactly(fd, buf, kMbapHeader + 4) && buf[7] == 0x03;
        if (fd >= 0)
            close(fd);
        if (!ready)
            usleep(100000);
    }
    if (!ready) {
        std::fprintf(stderr, "netports_bench: the gateway never answered\n");
        return 1;
    }
    std::printf("%d DTUs over UDP, one slave each; %.1f s a run; read one holding register, one request in flight "
                "per client\n",
                DTUS, seconds);

    struct Run {
        const char *what;
        bool tcp;
        int clients;
        bool sameUnit;
    } runs[] = {
        {"virtual port COM5, 1 client (baseline)", false, 1, false},
        {"Modbus TCP gateway, 1 client", true, 1, false},
        {"Modbus TCP gateway, 16 clients, one DTU each", true, 16, false},
        {"Modbus TCP gateway, 16 clients, all DTU 1", true, 16, true},
    };
    for (const Run &r : runs) {
        std::vector<int> fds;
        for (int c = 0; c < r.clients; ++c)
            fds.push_back(r.tcp ? connectTcp(gateway) : openRawSerial(QFile::encodeName(com5).constData()));
        if (std::count(fds.begin(), fds.end(), -1) > 0) {
            std::fprintf(stderr, "netports_bench: %s: cannot open a client\n", r.what);
            return 1;
        }
        std::vector<ClientRun> results(size_t(r.clients));
        std::atomic<bool> stop{false};
        const double cpu0 = cpuSeconds(console.processId());
        const auto t0 = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < r.clients; ++c)
            threads.emplace_back(pollLoop, fds[size_t(c)], r.tcp, r.sameUnit ? 1 : c + 1, r.sameUnit, std::cref(stop),
                                 std::ref(results[size_t(c)]));
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop = true;
        for (std::thread &th : threads)
            th.join();
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        report(r.what, results, elapsed, cpuSeconds(console.processId()) - cpu0);
        for (int fd : fds)
            close(fd);
    }
    for (QProcess *p : {&sim, &console}) {
        p->terminate();
        if (!p->waitForFinished(5000))
            p->kill();
    }
    return 0;
}
