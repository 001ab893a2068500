// Load runs of the console: dcrelay --headless against dtusim, beside the link library under its own
// poll host (bench_dtulink_load) in the same run.
//   1. 500 DTUs register at once: time until all 500 are answered.
//   2. 500 DTUs send user data at 1, 10 and the highest sustainable rate per DTU per second:
//      frames/s logged, arrival-to-acknowledgement p50/p99, console CPU per frame, peak memory, lost.
// Usage: bench_console_load [seconds per rate run (30)] [dtus (500)]
#include "benchutil.h"
#include "benchhome.h"
#include "freeport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Resolves a program beside this bench's own executable, so the console, the simulator and the
// library bench come from one build directory. It needs the QCoreApplication that main creates
// first.
QString bin(const char *name) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name); }

uint16_t freePort() { return freeLoopbackPort(); }

// Peak resident memory (VmHWM) in KiB.
long peakKib(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmHWM:   20480 kB" loses its 6-character label, is trimmed to "20480 kB" and
    // yields 20480. A process that has gone, or a status without that line, gives 0.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Blocks until dtusim exits, with no time limit, and returns its key=value summary. `wall` spans
// the whole process, start-up and exit included, so it is slightly longer than the load itself.
std::map<QByteArray, QByteArray> runSim(const QStringList &args, double *wall)
{
    QProcess sim;
    QElapsedTimer t;
    t.start();
    sim.start(bin("dtusim"), args + QStringList{QStringLiteral("--summary"), QStringLiteral("kv"), QStringLiteral("-q")});
    sim.waitForFinished(-1);
    *wall = t.nsecsElapsed() / 1e9;
    std::map<QByteArray, QByteArray> kv = simSummary(sim.readAllStandardOutput());
    return kv;
}

// One console process with a temporary home of its own. Members are destroyed in reverse order, so
// the process is gone before its home directory is removed.
struct Center {
    QTemporaryDir home;
    uint16_t port = freePort();
    QString transport; // "udp" or "tcp", as dtusim's option
    QProcess process;

    explicit Center(const char *type = "UDP") : transport(QString::fromLatin1(type).toLower())
    {
        writeBenchHome(home.path(), port, type);
        // Nothing here reads the console's output during a run; left on a pipe, it could fill up
        // and block the console.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
        process.waitForStarted();
        // The service starts 100 ms after load; a probe DTU tells when it answers, then frees its slot.
        double wall = 0;
        runSim({QStringLiteral("--") + transport, QStringLiteral("--port"), QString::number(port), QStringLiteral("--first-id"),
                QStringLiteral("99999999999"), QStringLiteral("--exit-after-register"), QStringLiteral("--logoff-at-exit"),
                QStringLiteral("--duration"),
                QStringLiteral("10")},
               &wall);
    }
    ~Center()
    {
        // Asks for a normal exit and allows 5 s; a console still running after that is killed by
        // QProcess's own destructor.
        process.terminate();
        process.waitForFinished(5000);
    }
    // Counts the user-data entries in today's log, or 0 while there is no file to open. The count
    // is cumulative, so callers subtract an earlier one.
    qint64 logLines() const
    {
        QFile f(home.filePath(QStringLiteral("data/") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd")) +
                              QStringLiteral("Msg.txt")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("Receive Data DTU ID") : 0;
    }
};

// `rate` is per DTU, while `logged` is frames per second over all DTUs. Latencies and `cpuUs` are
// in microseconds, `peak` in KiB.
struct RateResult {
    double rate, logged, p50, p99, cpuUs;
    long peak;
    qint64 lost, sent;
};

// Starts a fresh console for each rate, because VmHWM never falls: a shared process would carry
// the peak of an earlier rate into this one.
RateResult rateRun(double rate, int dtus, double seconds)
{
    Center c;
    const qint64 pid = c.process.processId();
    // Both baselines are taken after Center's probe, so the console's start-up is not charged to
    // the frames.
    const double cpu0 = cpuSeconds(pid);
    const qint64 lines0 = c.logLines();
    double wall = 0;
    auto kv = runSim({QStringLiteral("--udp"), QStringLiteral("--port"), QString::number(c.port), QStringLiteral("--count"),
                      QString::number(dtus), QStringLiteral("--rate"), QString::number(rate), QStringLiteral("--sync-start"),
                      QStringLiteral("--status-interval"), QStringLiteral("0"), QStringLiteral("--duration"),
                      QString::number(seconds)},
                     &wall);
    RateResult r{};
    r.rate = rate;
    const qint64 logged = c.logLines() - lines0;
    // CPU time of the whole dtusim run, registrations included, spread over the logged frames: 0.5
    // s for 25,000 frames is 20 us each. With nothing logged it stays 0 instead of dividing by
    // zero.
    r.cpuUs = logged ? (cpuSeconds(pid) - cpu0) * 1e6 / double(logged) : 0;
    r.logged = double(logged) / seconds;
    // A key absent from the summary reads as an empty value and becomes 0.
    r.p50 = kv["latency_p50_us"].toDouble();
    r.p99 = kv["latency_p99_us"].toDouble();
    // Must be read while `c` is alive, since /proc has no entry once the console has exited.
    r.peak = peakKib(pid);
    // Frames still pending when dtusim ends count as lost too, so either kind ends the search in
    // main.
    r.lost = kv["lost"].toLongLong() + kv["pending"].toLongLong();
    r.sent = kv["data_sent"].toLongLong();
    return r;
}

void printRate(const char *name, const RateResult &r, int dtus)
{
    std::printf("  %-9s %6.0f/DTU/s x %d: %8.0f frames/s logged  p50 %7.1f us  p99 %8.1f us  cpu %5.2f us/frame  "
                "peak %6ld KiB  lost %lld of %lld\n",
                name, r.rate, dtus, r.logged, r.p50, r.p99, r.cpuUs, r.peak, r.lost, r.sent);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    takePortBase(argc, argv);
    QCoreApplication app(argc, argv);
    const BenchArgs args(argc, argv, "usage: bench_console_load [seconds per rate run (30)] [dtus (500)] [--port-base N]");
    args.atMost(2);
    const double seconds = args.number(1, 30.0, 0.1);
    const int dtus = int(args.number(2, 500, 1));

    std::printf("console: dcrelay --headless, %d dtusim DTUs on loopback\n", dtus);
    // A new Center per transport, so each burst meets a console that has served only the probe
    // DTU.
    for (const char *type : {"UDP", "TCP"}) {
        Center c(type);
        double wall = 0;
        auto kv = runSim({QStringLiteral("--") + c.transport, QStringLiteral("--port"), QString::number(c.port),
                          QStringLiteral("--count"), QString::number(dtus), QStringLiteral("--exit-after-register"),
                          QStringLiteral("--duration"), QStringLiteral("30")},
                         &wall);
        std::printf("  register  %s: %s of %d answered, dtusim run %.3f s (registrations sent %s)\n", type,
                    kv["registered"].constData(), dtus, wall, kv["sent_0x01"].constData());
    }
    std::printf("user data over UDP, %.0f s a run\n", seconds);
    printRate("rate 1", rateRun(1, dtus, seconds), dtus);
    printRate("rate 10", rateRun(10, dtus, seconds), dtus);
    // The highest rate that loses nothing and is logged in full, probed upwards on short runs.
    double best = 10;
    // Doubles from 20 to 640, six probes at most, each with its own console.
    for (double rate = 20; rate <= 640; rate *= 2) {
        const RateResult r = rateRun(rate, dtus, 5);
        printRate("probe", r, dtus);
        // One lost frame ends the search, as does a log more than 2 % short: at rate 20 with 500
        // DTUs, 10,000 frames/s are due and fewer than 9,800 stop it.
        if (r.lost != 0 || r.logged < 0.98 * rate * dtus)
            break;
        best = rate;
    }
    // Repeats the last rate that passed for the full duration; if the probe at 20 already failed,
    // that is 10.
    printRate("highest", rateRun(best, dtus, seconds), dtus);

    std::printf("beside it: the link library under its poll host (bench_dtulink_load %.0f %d udp)\n", seconds, dtus);
    // The child writes straight to the same stdout, so the heading must leave this process's
    // buffer first or it could appear after the child's results.
    std::fflush(stdout);
    QProcess lib;
    lib.setProcessChannelMode(QProcess::ForwardedChannels);
    lib.start(bin("bench_dtulink_load"), {QString::number(seconds), QString::number(dtus), QStringLiteral("udp")});
    lib.waitForFinished(-1);
    return 0;
}
