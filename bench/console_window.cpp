// The window console under a steady load: dtusim's 500 DTUs at 20 packets a second each (10,000
// packets/s) over UDP, with "显示调试信息" ticked and not, side by side. A ticked run starts with the
// information box full (its line limit of event lines), as after a while of load. Every 100 ms a click is
// posted to the information box; each run prints, once a second, how long the slowest click of that
// second waited, the box's line count, the process's resident memory and the share of a core its
// main (UI) thread used, and at its end a summary: dtusim's acknowledgement latency p50/p99, the
// slowest click, the UI thread's share of a core over the load, the peak memory and dtusim's own CPU.
// Usage: bench_console_window [seconds (20)] [Info_Max_Lines (default of the console; 0 = no limit)]
//                             [packets a second per DTU (20)] [ticked: both (default), 1 or 0] [rounds (3)]
// With "both" it runs itself unticked and ticked in turn, `rounds` times each, and prints each
// figure's median with its lowest and highest run and the ratio ticked/unticked.
// Run it under Xvfb (xvfb-run -a) for a real display, or with QT_QPA_PLATFORM=offscreen.
#include "benchutil.h"
#include "freeport.h"
#include "assembly.h"
#include "console/ui/infobox.h"
#include "console/ui/mainform.h"
#include "common/settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <unistd.h>

using namespace dcrelay;

namespace {

// CPU seconds of the calling thread so far.
double threadCpu()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long rssKib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Times posted clicks from the post to their arrival at the widget.
class ClickTimer : public QObject {
public:
    QElapsedTimer sinceStart;
    qint64 postedAt = -1;                       // nanoseconds since start
    double worstThisSecond = 0, worst = 0;      // milliseconds
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::MouseButtonPress && postedAt >= 0) {
            const double waited = double(sinceStart.nsecsElapsed() - postedAt) / 1e6;
            worstThisSecond = std::max(worstThisSecond, waited);
            worst = std::max(worst, waited);
            postedAt = -1;
            return true;
        }
        return false;
    }
};

// The summary line a run ends with, and what the rounds compare.
struct Figure {
    const char *key;
    const char *title;
    const char *unit;
};
const Figure kFigures[] = {
    {"ack_p50_ms", "ack p50", "ms"},        {"ack_p99_ms", "ack p99", "ms"},
    {"click_max_ms", "slowest click", "ms"}, {"ui_cpu_pct", "UI thread", "% of a core"},
    {"peak_mib", "peak memory", "MiB"},      {"client_cpu_pct", "dtusim CPU", "% of a core"},
    {"lost", "packets lost", ""},
};

int runOnce(const QStringList &args)
{
    const int seconds = args.value(0, QStringLiteral("20")).toInt();
    const int limit = args.value(1, QString::number(kInfoMaxLinesDefault)).toInt();
    const QString rate = args.value(2, QStringLiteral("20"));
    const bool ticked = args.value(3, QStringLiteral("1")).toInt() != 0;

    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("data"));
    const uint16_t port = freeLoopbackPort();
    QFile ini(home.filePath(QStringLiteral("SysConf.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[Service_Param]\nService_Port=" + QByteArray::number(port) +
              "\nService_Type=UDP\nLogin_Time_Interval=3\nRefresh_Time_Interval=0\n");
    ini.write("[Console]\nInfo_Max_Lines=" + QByteArray::number(limit) + "\n");
    ini.close();

    Console::Options options;
    options.home = home.path();
    Console console(options);
    const std::unique_ptr<Features> features = attachFeatures(console);
    MainForm form(console, *features->remote);
    form.show();
    form.findChild<QCheckBox *>(QStringLiteral("chkHexShow"))->setChecked(ticked);
    auto *txt = form.findChild<InfoBox *>(QStringLiteral("txtInfo"));
    ClickTimer clicks;
    clicks.sinceStart.start();
    txt->viewport()->installEventFilter(&clicks);
    console.load();
    if (ticked) {
        const QString line = console.nowText() + QStringLiteral(", Receive Data DTU ID:13900000001  Receive Data Len:16");
        for (int i = 0; i < limit; ++i)
            console.addtext(QStringLiteral("Event Time:") + line);
    }

    QProcess sim;
    double loadCpu = 0; // the UI thread's CPU seconds at the start of the load, then over it
    QElapsedTimer load;
    double loadSeconds = 1;
    QTimer::singleShot(500, [&] {
        loadCpu = threadCpu();
        load.start();
        sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/dtusim"),
                  {QStringLiteral("--udp"), QStringLiteral("--port"), QString::number(port), QStringLiteral("--count"),
                   QStringLiteral("500"), QStringLiteral("--rate"), rate, QStringLiteral("--duration"),
                   QString::number(seconds), QStringLiteral("--status-interval"), QStringLiteral("0"),
                   QStringLiteral("--summary"), QStringLiteral("kv"), QStringLiteral("-q")});
    });
    QTimer click;
    click.setInterval(100);
    QObject::connect(&click, &QTimer::timeout, [&] {
        if (clicks.postedAt >= 0)
            return; // the last one is still waiting
        clicks.postedAt = clicks.sinceStart.nsecsElapsed();
        QCoreApplication::postEvent(txt->viewport(),
                                    new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                                                    Qt::LeftButton, Qt::NoModifier));
    });
    click.start();
    int second = 0;
    double cpuBefore = threadCpu();
    QTimer report;
    report.setInterval(1000);
    QObject::connect(&report, &QTimer::timeout, [&] {
        ++second;
        const double cpu = threadCpu();
        std::printf("%4d s  slowest click %6.2f ms  box %8lld lines  rss %7ld KiB  ui thread %3.0f %% of a core\n", second,
                    clicks.worstThisSecond, static_cast<long long>(txt->lines().size()), rssKib(), (cpu - cpuBefore) * 100);
        cpuBefore = cpu;
        std::fflush(stdout);
        clicks.worstThisSecond = 0;
        if (second == seconds) {
            loadCpu = cpu - loadCpu;
            loadSeconds = double(load.elapsed()) / 1000;
        }
        if (second >= seconds + 2) {
            sim.waitForFinished(5000);
            const auto kv = simSummary(sim.readAllStandardOutput());
            auto value = [&](const char *key) { return kv.count(key) ? kv.at(key).toDouble() : -1.0; };
            const double simSeconds = value("elapsed_s");
            std::printf("summary ticked=%d ack_p50_ms=%.3f ack_p99_ms=%.3f click_max_ms=%.2f ui_cpu_pct=%.1f peak_mib=%.1f "
                        "client_cpu_pct=%.1f lost=%.0f acks=%.0f\n",
                        ticked ? 1 : 0, value("latency_p50_us") / 1000, value("latency_p99_us") / 1000, clicks.worst,
                        loadCpu / loadSeconds * 100, double(peakResidentKib(getpid())) / 1024,
                        simSeconds > 0 ? value("cpu_s") / simSeconds * 100 : -1, value("lost"), value("acks"));
            std::fflush(stdout);
            console.quit(false);
        }
    });
    report.start();
    QObject::connect(&console, &Console::finished, qApp, &QCoreApplication::quit);
    return QApplication::exec();
}

// Runs this program once per round and setting, unticked and ticked in turn, and compares.
int sideBySide(const QStringList &args, int rounds)
{
    std::map<QByteArray, std::vector<double>> figures[2]; // [ticked][key]
    for (int round = 0; round < rounds; ++round) {
        for (int ticked : {0, 1}) {
            QProcess run;
            run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            run.start(QCoreApplication::applicationFilePath(),
                      {args.value(0, QStringLiteral("20")), args.value(1, QString::number(kInfoMaxLinesDefault)),
                       args.value(2, QStringLiteral("20")), QString::number(ticked)});
            run.waitForFinished(-1);
            const QByteArray out = run.readAllStandardOutput();
            const qsizetype at = out.lastIndexOf("summary ");
            if (at < 0) {
                std::fprintf(stderr, "round %d (ticked %d) gave no summary:\n%s", round + 1, ticked, out.constData());
                return 1;
            }
            const QByteArray line = out.mid(at, out.indexOf('\n', at) - at);
            std::printf("round %d %s: %s\n", round + 1, ticked ? "ticked  " : "unticked", line.constData() + 8);
            std::fflush(stdout);
            for (const QByteArray &pair : line.split(' ')) {
                const qsizetype eq = pair.indexOf('=');
                if (eq > 0)
                    figures[ticked][pair.left(eq)].push_back(pair.mid(eq + 1).toDouble());
            }
        }
    }
    std::printf("\n%d rounds of %s s at %s packets/s per DTU (500 DTUs): median (lowest-highest)\n", rounds,
                qPrintable(args.value(0, QStringLiteral("20"))), qPrintable(args.value(2, QStringLiteral("20"))));
    std::printf("%-15s %-34s %-34s %s\n", "", "unticked", "ticked", "ticked/unticked");
    for (const Figure &f : kFigures) {
        const Spread u = spread(figures[0][f.key]), t = spread(figures[1][f.key]);
        char a[64], b[64];
        std::snprintf(a, sizeof a, "%.2f (%.2f-%.2f) %s", u.median, u.low, u.high, f.unit);
        std::snprintf(b, sizeof b, "%.2f (%.2f-%.2f) %s", t.median, t.low, t.high, f.unit);
        std::printf("%-15s %-34s %-34s ", f.title, a, b);
        if (u.median > 0)
            std::printf("%.2f\n", t.median / u.median);
        else
            std::printf("-\n");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    takePortBase(argc, argv);
    // Checked before the display is needed, so that --help and a typo need none.
    const BenchArgs check(argc, argv,
                          "usage: bench_console_window [seconds (20)] [Info_Max_Lines (the console's default; 0 = no "
                          "limit)] [packets a second per DTU (20)] [ticked: both (default), 1 or 0] [rounds (3)] "
                          "[--port-base N]");
    check.atMost(5);
    check.number(1, 20, 1);
    check.number(2, -1, 0);
    check.number(3, 20, 0.001);
    if (argc > 4 && std::strcmp(argv[4], "both") && std::strcmp(argv[4], "1") && std::strcmp(argv[4], "0"))
        check.fail("not both, 1 or 0:", argv[4]);
    check.number(5, 3, 1);
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const QString mode = args.value(3, QStringLiteral("both"));
    if (mode == QLatin1String("both"))
        return sideBySide(args, std::max(1, args.value(4, QStringLiteral("3")).toInt()));
    return runOnce(args);
}
