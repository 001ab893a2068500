// The window console with "显示调试信息" ticked under a steady load: dtusim's 500 DTUs at 20 packets a
// second each (10,000 packets/s) over UDP. Every 100 ms a click is posted to the window; once a second
// it prints how long the slowest click of that second waited, the information box's line count, the
// process's resident memory and the share of a core its main (UI) thread used in that second.
// Usage: bench_console_window [seconds (60)] [Info_Max_Lines (default of the console; 0 = no limit)]
//                             [packets a second per DTU (20)] [ticked (1) or not (0)]
// Run it under Xvfb (xvfb-run -a) for a real display, or with QT_QPA_PLATFORM=offscreen.
#include "benchutil.h"
#include "freeport.h"
#include "assembly.h"
#include "console/ui/infobox.h"
#include "console/ui/mainform.h"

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
    qint64 postedAt = -1;
    qint64 worstThisSecond = 0, worst = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::MouseButtonPress && postedAt >= 0) {
            const qint64 waited = sinceStart.elapsed() - postedAt;
            worstThisSecond = std::max(worstThisSecond, waited);
            worst = std::max(worst, waited);
            postedAt = -1;
            return true;
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    takePortBase(argc, argv);
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int limit = argc > 2 ? std::atoi(argv[2]) : -1;
    const QString rate = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("20");
    const bool ticked = argc > 4 ? std::atoi(argv[4]) != 0 : true;

    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("data"));
    const uint16_t port = freeLoopbackPort();
    QFile ini(home.filePath(QStringLiteral("SysConf.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[Service_Param]\nService_Port=" + QByteArray::number(port) +
              "\nService_Type=UDP\nLogin_Time_Interval=3\nRefresh_Time_Interval=0\n");
    if (limit >= 0)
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

    QProcess sim;
    QTimer::singleShot(500, [&] {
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
        clicks.postedAt = clicks.sinceStart.elapsed();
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
        std::printf("%4d s  slowest click %4lld ms  box %8d lines  rss %7ld KiB  ui thread %3.0f %% of a core\n", second,
                    clicks.worstThisSecond, int(txt->lines().size()), rssKib(), (cpu - cpuBefore) * 100);
        cpuBefore = cpu;
        std::fflush(stdout);
        clicks.worstThisSecond = 0;
        if (second >= seconds + 2) {
            sim.waitForFinished(5000);
            std::printf("dtusim: %s", sim.readAllStandardOutput().replace('\n', ' ').constData());
            std::printf("\nslowest click overall %lld ms\n", clicks.worst);
            console.quit(false);
        }
    });
    report.start();
    QObject::connect(&console, &Console::finished, &app, &QCoreApplication::quit);
    return QApplication::exec();
}
