// The capture under load: dcrelay --headless (daily log on disk, stdout to a file) with 500 DTUs at
// 20 packets/s each, capture off and capture on for every DTU, run after run in the same process so
// that both see the same machine. Per run: packets sent and lost at the DTUs, acknowledgement p50/p99
// (dtusim), the console's CPU per packet (all threads, the capture's writer included), the capture's
// packets, drops and bytes on disk, and dtusim's own CPU beside it (the client must not be the limit).
// Then the ratios capture on / off of the p99 and of the CPU per packet (medians over the rounds).
// Usage: bench_capture [seconds (20)] [dtus (500)] [rate per DTU (20)] [rounds (3)] [udp|tcp]
#include "benchutil.h"
#include "benchhome.h"
#include "freeport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

QString bin(const char *name) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name); }

struct Center {
    QTemporaryDir home;
    uint16_t port = freeLoopbackPort();
    QProcess process;
    Center(bool capture, bool tcp)
    {
        writeBenchHome(home.path(), port, tcp ? "TCP" : "UDP", capture ? "[Capture]\nEnabled=1\n" : "");
        process.setStandardOutputFile(home.filePath(QStringLiteral("stdout.txt")));
        process.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
        process.waitForStarted();
        for (int i = 0; i < 100 && !output().contains("Data Center Restart Ok"); ++i)
            QThread::msleep(50);
    }
    ~Center()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
    QByteArray output() const
    {
        QFile f(home.filePath(QStringLiteral("stdout.txt")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    qint64 captureBytes() const
    {
        qint64 n = 0;
        for (QDirIterator it(home.filePath(QStringLiteral("capture")), QDir::Files); it.hasNext();) {
            it.next();
            n += it.fileInfo().size();
        }
        return n;
    }
};

struct Result {
    long long sent = 0, lost = 0;
    double p50 = 0, p99 = 0, cpuUs = 0, simCpuUs = 0;
    qint64 captureBytes = 0;
    bool dropped = false;
    long peak = 0;
};

Result runOnce(bool capture, bool tcp, double seconds, int dtus, double rate)
{
    Center center(capture, tcp);
    const qint64 pid = center.process.processId();
    QProcess sim;
    sim.start(bin("dtusim"), {QLatin1String(tcp ? "--tcp" : "--udp"), QStringLiteral("--port"), QString::number(center.port),
                              QStringLiteral("--count"), QString::number(dtus), QStringLiteral("--rate"), QString::number(rate),
                              QStringLiteral("--status-interval"), QStringLiteral("0"), QStringLiteral("--sync-start"),
                              QStringLiteral("--ramp"), QStringLiteral("1"), QStringLiteral("--duration"),
                              QString::number(seconds), QStringLiteral("--summary"), QStringLiteral("kv"), QStringLiteral("-q")});
    sim.waitForStarted();
    // The fleet registers and the ramp ends before the console's CPU is counted.
    QThread::msleep(2000);
    const double cpu0 = cpuSeconds(long(pid));
    sim.waitForFinished(-1);
    const double cpu1 = cpuSeconds(long(pid));
    std::map<QByteArray, QByteArray> kv = simSummary(sim.readAllStandardOutput());
    Result r;
    r.sent = kv["data_sent"].toLongLong();
    r.lost = kv["lost"].toLongLong() + kv["pending"].toLongLong();
    r.p50 = kv["latency_p50_us"].toDouble();
    r.p99 = kv["latency_p99_us"].toDouble();
    // The console's CPU over the packets of the measured span (the rate times its length).
    const double measured = std::max(1.0, seconds - 2.0) * rate * dtus;
    r.cpuUs = (cpu1 - cpu0) * 1e6 / measured;
    r.simCpuUs = r.sent ? kv["cpu_s"].toDouble() * 1e6 / double(r.sent) : 0;
    r.peak = peakResidentKib(long(pid));
    r.dropped = center.output().contains("Capture Dropping");
    r.captureBytes = center.captureBytes();
    return r;
}

void print(const char *name, const Result &r)
{
    std::printf("  %-11s %8lld packets, lost %lld, ack p50 %7.1f us p99 %8.1f us, console CPU/packet %5.2f us, "
                "peak %6ld KiB | capture %6.1f MiB%s | dtusim CPU/packet %5.2f us\n",
                name, r.sent, r.lost, r.p50, r.p99, r.cpuUs, r.peak, double(r.captureBytes) / (1 << 20),
                r.dropped ? ", DROPPED" : "", r.simCpuUs);
    std::fflush(stdout);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    takePortBase(argc, argv);
    QCoreApplication app(argc, argv);
    const BenchArgs args(argc, argv,
                         "usage: bench_capture [seconds (20)] [dtus (500)] [rate per DTU (20)] [rounds (3)] [udp|tcp] "
                         "[--port-base N]");
    args.atMost(5);
    const double seconds = args.number(1, 20.0, 0.1);
    const int dtus = int(args.number(2, 500, 1));
    const double rate = args.number(3, 20.0, 0.001);
    const int rounds = int(args.number(4, 3, 1));
    const QByteArray transport = args.text(5, "udp");
    if (transport != "udp" && transport != "tcp")
        args.fail("not udp or tcp:", argv[5]);
    const bool tcp = transport == "tcp";
    std::printf("capture: dcrelay --headless, %d DTUs over %s at %.0f packets/s each, %.0f s a run, %d rounds\n", dtus,
                tcp ? "TCP" : "UDP", rate, seconds, rounds);
    std::vector<double> p99Ratio, cpuRatio;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d\n", round);
        const Result off = runOnce(false, tcp, seconds, dtus, rate);
        print("capture off", off);
        const Result on = runOnce(true, tcp, seconds, dtus, rate);
        print("capture on", on);
        p99Ratio.push_back(off.p99 > 0 ? on.p99 / off.p99 : 0);
        cpuRatio.push_back(off.cpuUs > 0 ? on.cpuUs / off.cpuUs : 0);
        std::printf("  on/off      ack p99 x%.2f, CPU/packet x%.2f\n", p99Ratio.back(), cpuRatio.back());
    }
    std::printf("median on/off: ack p99 x%.2f, CPU/packet x%.2f (goal: at most x1.20 each)\n", median(p99Ratio),
                median(cpuRatio));
    return 0;
}
