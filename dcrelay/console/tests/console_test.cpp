// The console core without a window, against the real libdtulink.so and DTUs on loopback sockets.
#include "consolefixture.h"
#include "dtupeer.h"
#include "smalltmpfs.h"

#include "assembly.h"
#include "console/console.h"
#include "common/settings.h"
#include "common/timetext.h"
#include "remotecfg/exchange.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using namespace dcrelay;
using namespace dcrelay::test;

namespace {

// In Asia/Shanghai, eight hours ahead, this is already 06:13:20 on 2023-11-15. The zone therefore
// decides the date as well as the hour, and with it the name of the day's log file.
constexpr int64_t kNow = 1700000000; // 2023-11-14 22:13:20 UTC

// setenv alone changes just the environment; tzset makes the C library read it again. The zone
// belongs to the whole process, so a test that leaves it on something else must put UTC back for
// those that follow.
void setZone(const char *zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

// A UTC time as local text, worked out by the C library rather than by the console.
std::string localText(int64_t t)
{
    const time_t tt = time_t(t);
    tm parts{};
    localtime_r(&tt, &parts);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &parts);
    return buf;
}

// Splits at LF and drops empty pieces. The log ends its lines with CR LF, so the CR stays on each
// returned string and has to appear in an exact comparison.
std::vector<std::string> lines(const QByteArray &bytes)
{
    std::vector<std::string> out;
    for (const QByteArray &l : bytes.split('\n'))
        if (!l.isEmpty())
            out.push_back(l.toStdString());
    return out;
}

// One console with its home folder, message boxes and clock. Members are destroyed in reverse
// order: the features go before the console, and the console before the folder, recorder and clock
// fields it uses. The lambdas in make() capture this, so a Fixture must stay where it was made.
struct Fixture {
    TestHome home;
    BoxRecorder boxes;
    int64_t offset = 0; // what the console's clock adds to the real time
    bool fixedClock = false;
    std::unique_ptr<Console> console;
    std::unique_ptr<Features> features; // goes first
    QStringList shown;

    // Writes SysConf.ini for a free port, makes the console and starts the service; returns the port.
    uint16_t start(const QByteArray &type, const QByteArray &login = "3", const QByteArray &refresh = "30")
    {
        // The settings must be in SysConf.ini before startService, which takes the port from
        // there. Success is not checked here: a test that depends on a running service has to
        // assert it or wait for an answer from it.
        const uint16_t port = freePort();
        home.writeSettings(QByteArray::number(port), type, login, refresh);
        make();
        console->startService();
        return port;
    }
    // Makes the console without starting it, so that a test can first change the settings, connect
    // signals or replace a handler.
    void make(const QString &libraryDir = {})
    {
        Console::Options o;
        o.home = home.path();
        o.libraryDir = libraryDir;
        // Evaluated at each call, so a test can set fixedClock or offset later and move the time
        // of a console that already exists. While fixedClock is true, offset has no effect.
        o.clock = [this] { return fixedClock ? kNow : systemUtcSeconds() + offset; };
        console = std::make_unique<Console>(o);
        features = attachFeatures(*console);
        QObject::connect(console.get(), &Console::textAdded, [this](const QString &t) { shown << t; });
    }
    // Counts lines that contain the text, not occurrences: a line with it twice counts once. It
    // reads just the file of the console's current day, chosen with the same expression as the
    // console's clock, so lines logged before a change of date are not included.
    int logCount(const std::string &needle) const
    {
        if (console)
            console->flushLog(); // the writer's lines in the file
        int n = 0;
        for (const std::string &l : lines(home.logBytes(dateText(fixedClock ? kNow : systemUtcSeconds() + offset))))
            n += l.find(needle) != std::string::npos;
        return n;
    }
};

} // namespace

TEST(ConsoleTime, LocalTextAndLogDateFollowTheZone)
{
    struct Case {
        const char *zone;
        int64_t utc;
        const char *text;
        const char *date;
    };
    // Zero shows the zone offset by itself: 00:00 UTC is 08:00 in Shanghai on the same date. With
    // kNow, 22:13:20 plus eight hours passes midnight, so the time and the date must both move, to
    // 06:13:20 on the 15th.
    const Case cases[] = {
        {"Asia/Shanghai", 0, "1970-01-01 08:00:00", "1970-01-01"},
        {"UTC", 0, "1970-01-01 00:00:00", "1970-01-01"},
        {"Asia/Shanghai", kNow, "2023-11-15 06:13:20", "2023-11-15"},
        {"UTC", kNow, "2023-11-14 22:13:20", "2023-11-14"},
    };
    for (const Case &c : cases) {
        setZone(c.zone);
        EXPECT_EQ(timeText(c.utc).toStdString(), c.text) << c.zone;
        EXPECT_EQ(dateText(c.utc).toStdString(), c.date) << c.zone;
    }
    setZone("UTC");
}

TEST(ConsoleViews, AddressesAreShownMostSignificantOctetFirst)
{
    // The number is read from its top byte down: 0xC0A80001 is C0, A8, 00, 01, which gives
    // 192.168.0.1. 0x0A000102 has four different bytes, so any swapped order would show.
    const std::pair<uint32_t, const char *> cases[] = {
        {0xC0A80001u, "192.168.0.1"}, {0u, "0.0.0.0"}, {0xFFFFFFFFu, "255.255.255.255"}, {0x0A000102u, "10.0.1.2"}};
    for (const auto &[address, text] : cases)
        EXPECT_EQ(inttoip(address).toStdString(), text);
}

// What a status display reads: the service's state with the transport and port of its start, and
// every line as it is shown, in the window and headless (where they are printed on a descriptor).
TEST(ConsoleStart, StateAndShownLinesFollowStartAndStop)
{
    for (const QByteArray type : {"UDP", "TCP"}) {
        for (const bool sink : {false, true}) {
            SCOPED_TRACE(type.toStdString() + (sink ? " headless" : " window"));
            // Closed after the console, which hands the descriptor back as it found it.
            struct Pipe {
                // With -1 in both places, a failed pipe2 leaves the destructor nothing real to
                // close.
                int fd[2] = {-1, -1};
                ~Pipe()
                {
                    close(fd[0]);
                    close(fd[1]);
                }
            } printed;
            // Non-blocking, because the write end is still open at the read below: with nothing
            // printed, a blocking read would wait for ever instead of letting the comparison fail.
            ASSERT_EQ(pipe2(printed.fd, O_CLOEXEC | O_NONBLOCK), 0);
            Fixture f;
            // Fixed for the start, so that the first state's time can be compared exactly with
            // kNow. The clock is released before the stop, which must then carry a later time.
            f.fixedClock = true;
            const uint16_t port = freePort();
            f.home.writeSettings(QByteArray::number(port), type, "3", "30");
            f.make();
            QStringList sunk, seen;
            // Set before the start, so that the descriptor gets the first line too. In the window
            // runs nothing is printed, and lineShown is compared with textAdded instead.
            if (sink)
                f.console->setPrintFd(printed.fd[1]);
            QObject::connect(f.console.get(), &Console::lineShown, [&](const QString &l) { seen << l; });
            QList<ServiceState> states;
            QObject::connect(f.console.get(), &Console::serviceStateChanged,
                             [&](const ServiceState &s) { states << s; });
            EXPECT_EQ(f.console->serviceState().port, 0);
            f.console->startService();
            f.fixedClock = false;
            f.console->stopService();
            ASSERT_EQ(states.size(), 2);
            EXPECT_TRUE(states[0].running);
            EXPECT_EQ(states[0].tcp, type == "TCP");
            EXPECT_EQ(states[0].port, port);
            EXPECT_EQ(states[0].since, kNow);
            EXPECT_FALSE(states[1].running);
            // The stopped state still names the port of the start it ends, unlike the state before
            // the first start, whose port is 0.
            EXPECT_EQ(states[1].port, port);
            EXPECT_GT(states[1].since, kNow);
            // The read below does not wait, so a line still queued at that moment would be absent
            // from sunk.
            f.console->flushLog();
            char buf[4096];
            // There is one read, so what a start and a stop print together has to fit in 4096
            // bytes. A result of -1 is turned into an empty array by the max below.
            const ssize_t n = read(printed.fd[0], buf, sizeof buf);
            for (const QByteArray &l : QByteArray(buf, int(std::max<ssize_t>(n, 0))).split('\n'))
                if (!l.isEmpty())
                    sunk << QString::fromUtf8(l);
            EXPECT_FALSE(seen.isEmpty());
            EXPECT_EQ(seen, sink ? sunk : f.shown);
        }
    }
}

// Each case removes one thing a start needs, and the single box must name it: the settings, the
// library file, or do_read_proc for the library in the partial folder. A refused start must leave
// no trace, so runningChanged may not be emitted even with false, and timerNotMsg stays off.
TEST(ConsoleStart, RefusesWithoutSettingsOrLibrary)
{
    struct Case {
        bool settings;
        QString libraryDir; // empty: the library beside the tests
        QString text;
        QString title;
    };
    const QString bin = QCoreApplication::applicationDirPath();
    const Case cases[] = {
        {false, {}, QStringLiteral("服务参数未设置,请先设置好服务参数!"), QStringLiteral("提示")},
        {true, bin + QStringLiteral("/nowhere"), QStringLiteral("libdtulink.so"), QStringLiteral("注意")},
        {true, bin + QStringLiteral("/partial"), QStringLiteral("do_read_proc"), QStringLiteral("注意")},
    };
    for (const Case &c : cases) {
        Fixture f;
        if (c.settings)
            f.home.writeSettings(QByteArray::number(freePort()), "UDP");
        f.make(c.libraryDir);
        QSignalSpy states(f.console.get(), &Console::runningChanged);
        f.console->startService();
        ASSERT_EQ(f.boxes.boxes.size(), 1u) << c.text.toStdString();
        EXPECT_TRUE(f.boxes.boxes[0].text.contains(c.text)) << f.boxes.boxes[0].text.toStdString();
        EXPECT_EQ(f.boxes.boxes[0].title, c.title);
        EXPECT_FALSE(f.console->running());
        EXPECT_EQ(states.count(), 0);
        EXPECT_FALSE(f.console->timerNotMsg().isActive());
    }
}

TEST(ConsoleStart, TransportIsTcpOrUdpInAnyCase)
{
    struct Case {
        QByteArray type;
        bool tcp;
    };
    // Case and a trailing blank do not matter, and an empty type means UDP. Other words are
    // refused, which is tested with the bad ports below.
    const Case cases[] = {{"TCP", true}, {"tcp", true}, {"Tcp ", true}, {"UDP", false}, {"udp", false}, {"", false}};
    for (const Case &c : cases) {
        Fixture f;
        f.fixedClock = true;
        const uint16_t port = freePort();
        f.home.writeSettings(QByteArray::number(port), c.type);
        f.make();
        f.console->startService();
        ASSERT_TRUE(f.console->running());
        EXPECT_EQ(f.shown, QStringList{QStringLiteral("server sucess")});
        EXPECT_EQ(f.home.logBytes(dateText(kNow)), "Event Time:" + QByteArray(localText(kNow).c_str()) +
                                                        ", Data Center Restart Ok\r\n");
        // A DTU of the right transport is answered; the other transport finds nobody.
        DtuPeer right(c.tcp, port, "13900000001");
        ASSERT_TRUE(right.connected());
        right.registerSelf();
        EXPECT_TRUE(waitFor([&] { right.poll(); return right.count(0x81) == 1; })) << c.type.constData();
        EXPECT_EQ(right.received()[0], dtuPacket(0x81, "13900000001"));
        // Only the UDP service gets the opposite check: a TCP connect to a port without a listener
        // is refused by the kernel, which can be seen. UDP has no handshake, so a datagram sent to
        // a TCP service gives no such result to wait for.
        if (!c.tcp) {
            DtuPeer tcp(true, port, "13900000002");
            EXPECT_EQ(tcp.settle(2000), ECONNREFUSED) << c.type.constData();
        }
        EXPECT_GE(f.console->hostWindow().watchedFd(), 0);
        f.console->stopService();
        EXPECT_FALSE(f.console->running());
        EXPECT_EQ(f.console->hostWindow().watchedFd(), -1); // nothing left watching a closed descriptor
    }
}

TEST(ConsoleStart, AFailedStartIsLoggedAndLeavesTheServiceStopped)
{
    // Another program holds the port.
    uint16_t held = 0;
    // Binding the port here makes the service's own bind fail with EADDRINUSE, whose system text
    // is expected at the end of the startFailed detail.
    const int holder = holdUdpPort(&held);
    ASSERT_GE(holder, 0);
    Fixture f;
    f.fixedClock = true;
    f.home.writeSettings(QByteArray::number(held), "UDP");
    f.make();
    QSignalSpy failed(f.console.get(), &Console::startFailed);
    f.console->startService();
    // The port must stay held until startService has returned, or the bind would succeed. It is
    // closed before the first ASSERT after that, because a failing ASSERT leaves the test and
    // would leak the descriptor.
    close(holder);
    ASSERT_EQ(f.boxes.boxes.size(), 1u);
    EXPECT_EQ(f.boxes.boxes[0].text, QStringLiteral("绑定地址失败!"));
    EXPECT_EQ(f.boxes.boxes[0].title, QStringLiteral("注意"));
    EXPECT_EQ(f.shown, QStringList{QStringLiteral("服务器启动失败")});
    EXPECT_EQ(f.home.logBytes(dateText(kNow)),
              "Event Time:" + QByteArray(localText(kNow).c_str()) + ", Data Center Restart Fail\r\n");
    EXPECT_FALSE(f.console->running());
    EXPECT_FALSE(f.console->timerNotMsg().isActive());
    ASSERT_EQ(failed.count(), 1);
    // The settings are valid here and the system refused the port, hence Service. Values that
    // cannot be used at all are reported as Settings in the next test.
    EXPECT_EQ(failed[0][0].value<StartFailure>(), StartFailure::Service);
    EXPECT_EQ(failed[0][1].toString(),
              QStringLiteral("port %1/UDP: ").arg(held) + QString::fromLocal8Bit(strerror(EADDRINUSE)));
}

TEST(ConsoleStart, AServicePortThatIsNoPortIsRefusedByName)
{
    // Several of these would pass a careless conversion. Cut to 16 bits, 87537 becomes 22001, a
    // usable port; a parser that stops at the first odd character would take 5002 from 5002x and
    // 22003 from 22003.6. 65536 is the first number past the range.
    const char *bad[] = {"99999", "87537", "-5", "abc", "0", "22003.6", "65536", "5002x"};
    for (const char *value : bad) {
        Fixture f;
        f.fixedClock = true;
        f.home.writeSettings(value, "UDP");
        f.make();
        QSignalSpy failed(f.console.get(), &Console::startFailed);
        f.console->startService();
        EXPECT_FALSE(f.console->running()) << value;
        ASSERT_EQ(f.boxes.boxes.size(), 1u) << value;
        // The box must quote the value as it was written, so that the operator can find it in the
        // file. What follows the closing quote is not checked.
        EXPECT_TRUE(f.boxes.boxes[0].text.startsWith(QStringLiteral("服务器启动失败: Service_Port=\"") +
                                                     QLatin1String(value) + QLatin1Char('"')))
            << f.boxes.boxes[0].text.toStdString();
        EXPECT_EQ(f.shown, QStringList{QStringLiteral("服务器启动失败")});
        EXPECT_TRUE(f.home.logBytes(dateText(kNow)).endsWith(", Data Center Restart Fail\r\n")) << value;
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed[0][0].value<StartFailure>(), StartFailure::Settings);
        EXPECT_EQ(f.console->hostWindow().watchedFd(), -1) << value;
    }
    // Nor does an unknown transport fall back to UDP unsaid.
    for (const char *value : {"FOO", "TPC", "UDP/TCP"}) {
        Fixture f;
        // The port is a good one, so the transport is all that can be refused. The whole text is
        // compared this time, including the path of the settings file.
        f.home.writeSettings(QByteArray::number(freePort()), value);
        f.make();
        QSignalSpy failed(f.console.get(), &Console::startFailed);
        f.console->startService();
        EXPECT_FALSE(f.console->running()) << value;
        ASSERT_EQ(f.boxes.boxes.size(), 1u) << value;
        EXPECT_EQ(f.boxes.boxes[0].text, QStringLiteral("服务器启动失败: Service_Type=\"") + QLatin1String(value) +
                                             QStringLiteral("\" 不是UDP或TCP (") + settingsPath(f.home.path()) +
                                             QLatin1Char(')'));
        EXPECT_EQ(f.shown, QStringList{QStringLiteral("服务器启动失败")});
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed[0][0].value<StartFailure>(), StartFailure::Settings);
        EXPECT_EQ(f.console->hostWindow().watchedFd(), -1) << value;
    }
    // Blanks and leading zeros are still the number.
    for (const char *good : {" 05002 ", "65535", "1"}) {
        // Asks validPort directly and starts no service, since binding port 1 commonly needs
        // privileges. " 05002 " is trimmed and read as decimal, so the leading zero does not make
        // it octal: the result is 5002.
        ServiceSettings s;
        s.Service_Port = QString::fromLatin1(good);
        EXPECT_EQ(s.validPort(), QString::fromLatin1(good).trimmed().toInt()) << good;
    }
}

TEST(ConsoleStart, AGarbageLoginIntervalIsTheDefaultWithOneMessage)
{
    struct Case {
        QByteArray value;
        int64_t seconds;
        bool message;
    };
    // The setting is in minutes and the views keep seconds: 5 gives 300 and 30 gives 1800. Garbage
    // gives the default of 3 minutes, 180, with one message; 0 and an empty value give 0 and are
    // accepted silently.
    const Case cases[] = {{"-1", 180, true}, {"abc", 180, true}, {"2x", 180, true}, {"0", 0, false},
                          {"", 0, false},    {"5", 300, false},  {"30", 1800, false}};
    for (const Case &c : cases) {
        Fixture f;
        f.start("UDP", c.value);
        ASSERT_TRUE(f.console->running()) << c.value.constData();
        EXPECT_EQ(f.console->views().loginTimeout, c.seconds) << c.value.constData();
        // Gives the event loop a turn, so that a box posted for later is counted, and so is one
        // too many.
        QTest::qWait(0);
        ASSERT_EQ(f.boxes.boxes.size(), c.message ? 1u : 0u) << c.value.constData();
        if (c.message) {
            EXPECT_EQ(f.boxes.boxes[0].text,
                      QStringLiteral("Login_Time_Interval=\"") + QString::fromLatin1(c.value) + QStringLiteral("\" 无效,按默认值3分钟处理"));
            EXPECT_EQ(f.boxes.boxes[0].title, QStringLiteral("提示"));
        }
        f.console->stopService();
    }
}

TEST(ConsoleStart, StaleTemporariesOfTheConsolesFilesGoAtLoad)
{
    Fixture f;
    // What marks a leftover is one of the console's own file names followed by a dot and six
    // letters or digits, the form Qt gives its temporary files. The names to keep each miss one
    // part: a suffix of three, a suffix of seven, and a file that is not the console's.
    const QStringList stale{QStringLiteral("SysConf.ini.Ab12Cd"), QStringLiteral("virtual_para.dat.x9Y8z7"),
                            QStringLiteral("virtual_module.dat.QQQQQQ")};
    const QStringList kept{QStringLiteral("SysConf.ini.bak"), QStringLiteral("SysConf.ini.1234567"),
                           QStringLiteral("notes.Ab12Cd")};
    for (const QString &name : stale + kept) {
        QFile file(f.home.dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    f.make();
    f.console->load();
    for (const QString &name : stale)
        EXPECT_FALSE(QFileInfo::exists(f.home.dir.filePath(name))) << name.toStdString();
    for (const QString &name : kept)
        EXPECT_TRUE(QFileInfo::exists(f.home.dir.filePath(name))) << name.toStdString();
    // load() has also scheduled a service start. Quitting before the event loop runs again keeps
    // that start from happening in a folder without settings.
    f.console->quit(false);
}

TEST(ConsoleLog, WithoutADataFolderTheServiceRunsCreatesNothingAndSaysSoOnce)
{
    Fixture f;
    // rmdir removes only an empty folder, so this also confirms that nothing was in data before
    // the console was made.
    ASSERT_TRUE(QDir(f.home.path()).rmdir(QStringLiteral("data")));
    const uint16_t port = freePort();
    f.home.writeSettings(QByteArray::number(port), "UDP");
    f.make();
    QSignalSpy problems(f.console.get(), &Console::problemReported);
    f.console->startService();
    ASSERT_TRUE(f.console->running());
    DtuPeer dtu(false, port, "13900000009");
    dtu.registerSelf();
    ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x81) == 1; }));
    dtu.send(0x09, {0x01});
    ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x85) == 1; }));
    EXPECT_FALSE(QFileInfo::exists(f.home.dir.filePath(QStringLiteral("data"))));
    EXPECT_EQ(f.shown, QStringList{QStringLiteral("server sucess")});
    EXPECT_TRUE(f.boxes.boxes.empty());
    // By now the start, the registration and the user data have each had a line for the log, yet
    // the missing folder is reported once and not per line. It goes out as a problem, not as a box
    // that someone would have to close.
    ASSERT_EQ(problems.count(), 1);
    EXPECT_EQ(problems[0][0].toString(), QStringLiteral("日志目录不存在, 不写日志: ") + f.home.dir.filePath(QStringLiteral("data")) +
                                             QStringLiteral(": ") + QString::fromLocal8Bit(strerror(ENOENT)));

    // Made later, the folder gets the lines from then on, and that is said too.
    ASSERT_TRUE(QDir(f.home.path()).mkdir(QStringLiteral("data")));
    // The log needs a further line before it can use the new folder, so the DTU sends again. The
    // count of 0x85 answers runs on from the first packet, hence 2.
    dtu.send(0x09, {0x02});
    ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x85) == 2; }));
    EXPECT_TRUE(waitFor([&] { return problems.count() == 2; }));
    EXPECT_TRUE(f.home.logs().contains(", Receive Data DTU ID:13900000009"));
    f.console->stopService();
}

TEST(ConsoleStart, RefreshTimerFollowsTheIntervalAndStopsWithTheService)
{
    struct Case {
        QByteArray refresh;
        bool active;
        int intervalMs;
        bool message = false;
    };
    // Seconds become milliseconds in an int. 2147483 gives 2147483000, which still fits; 2147484
    // would give 2147484000, past INT_MAX (2147483647), and is held at that limit instead of
    // wrapping to a negative interval. 0 and an empty value switch the timer off, and garbage
    // gives 30 seconds with a message.
    const Case cases[] = {{"0", false, 0},          {"", false, 0}, {"30", true, 30000}, {"600", true, 600000},
                          {"2147483", true, 2147483000}, {"2147484", true, INT_MAX}, {"2147483647", true, INT_MAX},
                          {"abc", true, 30000, true},    {"-5", true, 30000, true}, {"10s", true, 30000, true}};
    for (const Case &c : cases) {
        Fixture f;
        f.home.writeSettings(QByteArray::number(freePort()), "UDP", "3", c.refresh);
        f.make();
        f.console->startService();
        EXPECT_EQ(f.console->timerRefresh().isActive(), c.active) << c.refresh.constData();
        // The interval of a timer that is off is not part of what is checked, so the 0 in those
        // cases is not compared.
        if (c.active) {
            EXPECT_EQ(f.console->timerRefresh().interval(), c.intervalMs);
        }
        QTest::qWait(0);
        ASSERT_EQ(f.boxes.boxes.size(), c.message ? 1u : 0u) << c.refresh.constData();
        if (c.message) {
            EXPECT_EQ(f.boxes.boxes[0].text, QStringLiteral("Refresh_Time_Interval=\"") + QString::fromLatin1(c.refresh) +
                                                 QStringLiteral("\" 无效,按默认值30秒处理"));
        }
        EXPECT_EQ(f.console->views().loginTimeout, 180);
        f.console->stopService();
        EXPECT_FALSE(f.console->timerRefresh().isActive());
        EXPECT_FALSE(f.console->timerNotMsg().isActive());
    }
}

TEST(ConsoleStart, WindowLoadStartsTheServiceAndCloseProgLogsTheEnd)
{
    Fixture f;
    f.fixedClock = true;
    f.home.writeSettings(QByteArray::number(freePort()), "UDP");
    f.make();
    QSignalSpy states(f.console.get(), &Console::runningChanged);
    f.console->load();
    // wait() only sees a signal emitted while it runs. This therefore also checks that the start
    // comes from the event loop after load() has returned, not from inside it. The same holds for
    // finished after Close_Prog, although the service itself is already stopped when that call
    // returns.
    ASSERT_TRUE(states.wait(10000));
    EXPECT_TRUE(f.console->running());
    QSignalSpy finished(f.console.get(), &Console::finished);
    f.console->Close_Prog();
    EXPECT_FALSE(f.console->running());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(f.boxes.boxes.empty());
    const QByteArray now(localText(kNow).c_str());
    // The whole file is compared, so a second start or closing line would fail the test as well as
    // a missing one.
    EXPECT_EQ(f.home.logBytes(dateText(kNow)),
              "Event Time:" + now + ", Data Center Restart Ok\r\nEvent Time:" + now + ", Data Center Closed\r\n");
}

TEST(ConsoleStart, QuitBeforeTheStartTimerFiresStartsNothing)
{
    for (bool ask : {false, true}) {
        Fixture f;
        f.fixedClock = true;
        f.home.writeSettings(QByteArray::number(freePort()), "UDP");
        f.make();
        QSignalSpy states(f.console.get(), &Console::runningChanged);
        QSignalSpy finished(f.console.get(), &Console::finished);
        // No event loop runs between this and the quit, so the start is still pending when the
        // console is told to end, by either of the two ways.
        f.console->load();
        if (ask)
            f.console->quit(true);
        else
            f.console->Close_Prog();
        ASSERT_TRUE(finished.wait(10000));
        EXPECT_FALSE(f.console->running());
        // A change to false is tolerated on the way out; a change to true would mean that the
        // pending start went ahead. The log must hold the closing line alone, with no restart line
        // before it.
        for (const QList<QVariant> &s : states)
            EXPECT_FALSE(s.at(0).toBool());
        EXPECT_EQ(f.home.logBytes(dateText(kNow)),
                  "Event Time:" + QByteArray(localText(kNow).c_str()) + ", Data Center Closed\r\n");
    }
}

// Runs its tests once per zone. TearDown is called even when an ASSERT has ended the body early,
// so a failure cannot leave Shanghai time to later tests.
class ConsoleZone : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override { setZone(GetParam()); }
    void TearDown() override { setZone("UTC"); }
};

TEST_P(ConsoleZone, EventLinesReachTheDayFileByteForByte)
{
    Fixture f;
    // Two clocks meet in this file. The console's is fixed, so it names the day's file and stamps
    // the restart and closing lines with kNow, while the packet lines carry the library's real
    // time. Lines with today's date thus land in the file for 2023.
    f.fixedClock = true;
    const uint16_t port = f.start("UDP");
    // The library stamps with a clock of its own that may be a second behind.
    const int64_t t0 = systemUtcSeconds() - 1;
    DtuPeer dtu(false, port, "13912345678");
    dtu.registerSelf();
    ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x81) == 1; }));
    // The on-line list shows the library's times in the same zone.
    user_info info{};
    // The first DTU to register is expected in slot 0, and a result of 0 means that the slot is in
    // use. The record supplies the exact times that the list must show.
    ASSERT_EQ(f.console->library().get_user_at(0, &info), 0);
    ASSERT_TRUE(waitFor([&] { return f.console->views().list.rows().size() == 1; }));
    EXPECT_EQ(f.console->views().list.cell(0, 1).toStdString(), localText(info.login_time));
    EXPECT_EQ(f.console->views().list.cell(0, 2).toStdString(), localText(info.last_register_time));
    dtu.send(0x09, {0x01, 0x03, 0x00, 0x00, 0x7B});
    ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x85) == 1; }));
    EXPECT_EQ(dtu.received()[1], dtuPacket(0x85, "13912345678"));
    dtu.send(0x02);
    // The log-off has to be in the file before the quit, or its line could miss its place ahead of
    // the closing line.
    ASSERT_TRUE(waitFor([&] { return f.logCount("Log Off") == 1; }));
    f.console->quit(false);
    QSignalSpy finished(f.console.get(), &Console::finished);
    ASSERT_TRUE(finished.wait(10000));
    const int64_t t1 = systemUtcSeconds();

    const std::string now = localText(kNow);
    f.console->flushLog(); // the writer's lines in the file
    const QByteArray log = f.home.logBytes(dateText(kNow));
    // The receive times are the library's own stamps: one of the seconds the exchange took.
    bool matched = false;
    // Tries every non-decreasing triple of seconds between t0 and t1 for the three packet lines,
    // since their order is known but not their exact times. If the exchange touched three
    // different seconds, that is ten candidates. Each one is a complete file, so a stray byte
    // anywhere matches none of them.
    for (int64_t a = t0; a <= t1 && !matched; ++a)
        for (int64_t b = a; b <= t1 && !matched; ++b)
            for (int64_t c = b; c <= t1 && !matched; ++c) {
                const std::string expected = "Event Time:" + now + ", Data Center Restart Ok\r\n" + "Event Time:" +
                                             localText(a) + ", Register Data DTU ID:13912345678  Receive Data Len:0\r\n" +
                                             "Event Time:" + localText(b) +
                                             ", Receive Data DTU ID:13912345678  Receive Data Len:5\r\n" +
                                             "Event Time:" + localText(c) +
                                             ", Log Off DTU ID:13912345678  Receive Data Len:0\r\n" + "Event Time:" + now +
                                             ", Data Center Closed\r\n";
                matched = log.toStdString() == expected;
            }
    EXPECT_TRUE(matched) << log.toStdString();
    // Debug box clear: the box saw only the start text.
    EXPECT_EQ(f.shown, QStringList{QStringLiteral("server sucess")});
}

INSTANTIATE_TEST_SUITE_P(Zones, ConsoleZone, testing::Values("UTC", "Asia/Shanghai"));

TEST(ConsoleViews, RegistrationRebuildsTheOnlineListOnlyInView0)
{
    Fixture f;
    const uint16_t port = f.start("TCP");
    // Without this, packet lines go to the log but not to the window, and the check of the last
    // shown line below would find the start text.
    f.console->setShowDebug(true);
    Views &v = f.console->views();
    DtuPeer a(true, port, "13900000001");
    a.registerSelf();
    ASSERT_TRUE(waitFor([&] { return v.list.rows().size() == 1; }));
    EXPECT_EQ(v.list.cell(0, 0), QStringLiteral("13900000001"));
    // The connection comes from loopback, which column 5 shows. The address and port in columns 3
    // and 4 must therefore be what the DTU says of itself when it registers.
    EXPECT_EQ(v.list.cell(0, 3), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(v.list.cell(0, 4), QStringLiteral("4660"));
    EXPECT_EQ(v.list.cell(0, 5), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(v.list.columns()[0].title, QStringLiteral("终端编号"));

    v.NodeClick(QStringLiteral("所有模块"), QStringLiteral("数据中心"));
    EXPECT_EQ(v.view_mode, 1);
    DtuPeer b(true, port, "13900000002");
    b.registerSelf();
    // Waits on the log and not on the list: the list must stay empty in this view, so it gives no
    // sign that the registration has been handled.
    ASSERT_TRUE(waitFor([&] { return f.logCount("Register Data DTU ID:13900000002") == 1; }));
    EXPECT_EQ(v.list.columns()[0].title, QStringLiteral("串口编号"));
    EXPECT_TRUE(v.list.rows().isEmpty());
    EXPECT_TRUE(f.shown.last().endsWith(QStringLiteral(", Register Data DTU ID:13900000002  Receive Data Len:0")));

    v.NodeClick(QStringLiteral("所有在线"), QStringLiteral("数据中心"));
    // The second DTU registered while another view was open, so it can appear here only if
    // switching back fills the list afresh from the library.
    ASSERT_EQ(v.list.rows().size(), 2);
    a.send(0x02);
    ASSERT_TRUE(waitFor([&] { return v.list.rows().size() == 1; }));
    EXPECT_EQ(v.list.cell(0, 0), QStringLiteral("13900000002"));
}

TEST(ConsoleDrain, BurstFrom500DtusIsLoggedWhole)
{
    Fixture f;
    const uint16_t port = f.start("TCP");
    // All at once, as a fleet does after a restart; the center accepts while the event loop runs.
    DtuFleet fleet(true, port, 500, 13900000000LL);
    ASSERT_TRUE(waitFor([&] { return fleet.ready(); }, 30000));
    fleet.registerAll();
    ASSERT_TRUE(waitFor([&] { return fleet.all(0x81, 1); }, 30000));
    // The four rounds go out without waiting for answers in between, so up to 2000 packets can be
    // queued for the center at once.
    for (int round = 0; round < 4; ++round)
        fleet.sendAll(0x09, {uint8_t(round), 0x11, 0x22});
    ASSERT_TRUE(waitFor([&] { return fleet.all(0x85, 4); }, 30000));
    f.console->flushLog(); // the writer's lines in the file
    std::map<std::string, int> perDtu;
    for (const std::string &l : lines(f.home.logs())) {
        const size_t at = l.find(", Receive Data DTU ID:");
        // The searched text is 22 characters long and each identifier has 11 digits, so the
        // identifier starts at 22 and the rest of the line at 33. Comparing that rest to its end,
        // CR included, catches two lines run together.
        if (at != std::string::npos) {
            EXPECT_EQ(l.substr(at + 33), "  Receive Data Len:3\r");
            ++perDtu[l.substr(at + 22, 11)];
        }
    }
    // Together with the four lines per identifier this accounts for all 2000 packets: a total
    // alone could hide one line lost and another written twice.
    EXPECT_EQ(perDtu.size(), 500u);
    for (const auto &[id, n] : perDtu)
        EXPECT_EQ(n, 4) << id;
    f.console->stopService();
}

TEST(ConsoleDrain, ParameterReplyBoxesArePostedAndDrainingGoesOnWhileOpen)
{
    Fixture f;
    const uint16_t port = f.start("UDP");
    DtuFleet fleet(false, port, 200, 1000);
    fleet.registerAll();
    ASSERT_TRUE(waitFor([&] { return fleet.all(0x81, 1); }, 30000));

    // While the first box is open, every DTU keeps sending and every packet must be answered.
    bool answeredWhileOpen = false;
    // Called by the recorder while a box counts as open. Only the first box starts the traffic;
    // otherwise a second, unwanted box would send three more rounds and spoil the count of 600
    // below.
    f.boxes.during = [&](const BoxRecorder::Box &) {
        if (f.boxes.boxes.size() != 1)
            return;
        for (int round = 0; round < 3; ++round)
            fleet.sendAll(0x09, {uint8_t(round)});
        // This wait runs inside the open box, so the answers can arrive only if the console keeps
        // draining the library from within that nested loop.
        answeredWhileOpen = waitFor([&] { return fleet.all(0x85, 3); }, 30000);
    };
    // A set asked of the first DTU: its update reply is reported; a query reply nobody asked for is not.
    remote::RemoteExchange &remote = *f.features->remote;
    remote.ensureState();
    remote.setSelection(QString::fromStdString(fleet.dtus[0]->id()));
    // Stands for the user accepting the fields, so that set() goes on without anyone at the
    // screen.
    remote.review = [](const remote::RemoteFields &) { return true; };
    remote.set();
    fleet.dtus[0]->send(0x0B, {0x01, 0x03, 0x05});
    fleet.dtus[0]->send(0x0D);
    // Longer than the 30 seconds allowed inside the box, because that whole wait takes place
    // within this one.
    ASSERT_TRUE(waitFor([&] { return f.boxes.boxes.size() == 1; }, 40000));
    EXPECT_TRUE(answeredWhileOpen);
    // The log's writer has them a moment after the answers.
    EXPECT_TRUE(waitFor([&] { return f.logCount("Receive Data DTU ID") == 600; }, 5000)) << f.logCount("Receive Data DTU ID");
    EXPECT_EQ(f.boxes.boxes[0].text, QStringLiteral(" 参数设置成功!!!"));
    EXPECT_EQ(f.boxes.boxes[0].title, QStringLiteral("提示"));
    // Leaves time for a box about the unrequested query reply to turn up before the count is
    // checked again.
    QTest::qWait(20);
    EXPECT_EQ(f.boxes.boxes.size(), 1u);
    f.console->stopService();
}

TEST(ConsoleDrain, AReplacedParameterReplyHandlerGetsBothReplies)
{
    Fixture f;
    const uint16_t port = f.start("UDP");
    std::vector<int> types;
    // The default handling is replaced as a whole: this handler gets the query reply although
    // nobody asked for it, and no box opens for either. Choosing which replies to report is thus
    // the handler's task, not that of the code that passes them on.
    f.console->setParamReplyHandler([&](const data_record &rec) { types.push_back(rec.item_type); });
    DtuPeer dtu(false, port, "13900000005");
    dtu.registerSelf();
    dtu.send(0x0B, {0x01, 0x03, 0x05});
    dtu.send(0x0D);
    ASSERT_TRUE(waitFor([&] { return types.size() == 2; }));
    EXPECT_EQ(types, (std::vector<int>{0x0B, 0x0D}));
    QTest::qWait(50);
    EXPECT_TRUE(f.boxes.boxes.empty());
    f.console->stopService();
}

TEST(ConsoleLog, IdentifierBytesOutsidePrintableAsciiAreEscapedInLinesAndList)
{
    Fixture f;
    f.fixedClock = true;
    const uint16_t port = f.start("UDP");
    f.console->setShowDebug(true);
    // The length is given so that the identifier is exactly 11 bytes whatever they hold. Written
    // raw, its CR LF would end the log line early and let the rest pass for an event of its own.
    const std::string id("1\r\nEvent T\xFF", 11);
    DtuPeer dtu(false, port, id);
    dtu.registerSelf();
    ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x81) == 1; }));
    // These four bytes are the terminal sequence that clears the screen. Lines give just the
    // length of user data, so the expected text ends in Len:4 and the bytes themselves appear
    // nowhere.
    dtu.send(0x09, {0x1B, '[', '2', 'J'});
    ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x85) == 1; }));
    const QByteArray shown = "1\\x0D\\x0AEvent T\\xFF";
    // Receive times are the library's: compare what follows them.
    f.console->flushLog();
    const QByteArray log = f.home.logBytes(dateText(kNow));
    // One line end each for the restart, the registration and the data. The count of bare LF must
    // be the same, which shows that none got in through the identifier.
    EXPECT_EQ(log.count("\r\n"), 3) << log.constData();
    EXPECT_EQ(log.count('\n'), 3);
    EXPECT_TRUE(log.contains(", Register Data DTU ID:" + shown + "  Receive Data Len:0\r\nEvent Time:")) << log.constData();
    EXPECT_TRUE(log.endsWith(", Receive Data DTU ID:" + shown + "  Receive Data Len:4\r\n")) << log.constData();
    EXPECT_TRUE(f.shown.last().endsWith(QStringLiteral(", Receive Data DTU ID:") + QString::fromLatin1(shown) +
                                        QStringLiteral("  Receive Data Len:4")));
    ASSERT_TRUE(waitFor([&] { return f.console->views().list.rows().size() == 1; }));
    EXPECT_EQ(f.console->views().list.cell(0, 0), QString::fromLatin1(shown));
    // Taking it off line uses its own bytes: the DTU is told.
    f.console->views().takeOffLine(0);
    EXPECT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x82) == 1; }));
    f.console->stopService();
}

TEST(ConsoleLog, TwoDevicesUnderOneIdentifierAreLoggedWithBothAddresses)
{
    Fixture f;
    f.fixedClock = true;
    const uint16_t port = f.start("UDP");
    const std::string id = "13900000001";
    DtuPeer dtu(false, port, id), twin(false, port, id);
    dtu.registerSelf();
    ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x81) == 1; }));
    twin.send(0x09, {1}); // the slot moves to the twin's address
    ASSERT_TRUE(waitFor([&] { twin.poll(); return twin.count(0x85) == 1; }));
    dtu.send(0x09, {2}); // and back within the minute: two devices
    ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x85) == 1; }));
    const QByteArray expected = ", Duplicate DTU ID:13900000001  Old Address:127.0.0.1:" +
                                QByteArray::number(twin.localPort()) + "  New Address:127.0.0.1:" +
                                QByteArray::number(dtu.localPort()) + "\r\n";
    // Reads the file again until the line is there, since it is written by the log's own thread
    // and may come after the answer to the packet.
    ASSERT_TRUE(waitFor([&] { return f.home.logBytes(dateText(kNow)).contains(expected); }))
        << f.home.logBytes(dateText(kNow)).constData();
    f.console->stopService();
}

// Over TCP no connection acts under an identifier that another holds: its packets are dropped and the
// log names where they came from. And one address gets at most Max_DTU_Per_Address identifiers on
// line: a registration past it is not answered, and is logged.
TEST(ConsoleLog, StrangersUnderAHeldIdentifierAndRegistrationsPastTheAddressLimitAreLogged)
{
    Fixture f;
    // Does by hand what start() does, because the limit has to be added to SysConf.ini between
    // writing the settings and making the console.
    const uint16_t port = freePort();
    f.home.writeSettings(QByteArray::number(port), "TCP");
    {
        QFile ini(f.home.dir.filePath(QStringLiteral("SysConf.ini")));
        ini.open(QIODevice::Append);
        ini.write("Max_DTU_Per_Address=2\r\n");
    }
    f.make();
    f.console->startService();
    DtuPeer a(true, port, "13900000001"), b(true, port, "13900000002"), c(true, port, "13900000003"),
        stranger(true, port, "13900000001");
    ASSERT_TRUE(waitFor([&] { return a.ready() && b.ready() && c.ready() && stranger.ready(); }));
    // Registered one after the other, these two use up the limit of 2 for 127.0.0.1. The next new
    // identifier from that address is then certain to be c's, and its refusal is the first, hence
    // Refused:1.
    for (DtuPeer *d : {&a, &b}) {
        d->registerSelf();
        ASSERT_TRUE(waitFor([&] { d->poll(); return d->count(0x81) == 1; }));
    }
    auto log = [&] { return f.home.logs(); };
    c.registerSelf();
    const QByteArray refused = ", Register Refused DTU ID:13900000003  From 127.0.0.1:" +
                               QByteArray::number(c.localPort()) + "  Max_DTU_Per_Address:2  Refused:1\r\n";
    ASSERT_TRUE(waitFor([&] { return log().contains(refused); })) << log().constData();

    // User data and a log-off under a's identifier from a connection that never registered.
    stranger.send(0x09, {1, 2, 3});
    // Two packets are sent but the line says Dropped:1, and just one such line is expected below:
    // the first packet is reported at once, and the second must not add a line of its own here.
    stranger.send(0x02);
    const QByteArray foreign = ", Foreign DTU ID:13900000001  From 127.0.0.1:" +
                               QByteArray::number(stranger.localPort()) + "  Dropped:1\r\n";
    ASSERT_TRUE(waitFor([&] { return log().contains(foreign); })) << log().constData();
    // The holder is still served after the stranger's log-off, so its slot was neither closed nor
    // moved to the other connection.
    a.send(0x09, {9});
    ASSERT_TRUE(waitFor([&] { a.poll(); return a.count(0x85) == 1; }));
    // Takes in whatever may have arrived on these two sockets, so that the zero counts below mean
    // that no answer came, not that nobody looked.
    c.poll();
    stranger.poll();
    EXPECT_EQ(c.count(0x81), 0);
    EXPECT_EQ(stranger.received().size(), 0u);
    EXPECT_EQ(log().count(", Receive Data DTU ID:13900000001"), 1); // a's own
    EXPECT_EQ(log().count(", Log Off DTU ID:"), 0);
    EXPECT_EQ(log().count(", Foreign DTU ID:"), 1);
    user_info info{};
    int online = 0;
    // Looks through the whole table, because the used slots need not be adjacent. The comparison
    // adds 1 for each slot in use, and a and b are all there should be.
    for (int slot = 0; slot < DTULINK_MAX_USERS; ++slot)
        online += f.console->library().get_user_at(slot, &info) == 0;
    EXPECT_EQ(online, 2);
    f.console->stopService();
}

TEST(ConsoleLog, AFullDiskCutsNoLineInTwoAndIsSaidOnceEachWay)
{
    Fixture f;
    f.fixedClock = true;
    f.start("UDP");
    QStringList problems;
    QObject::connect(f.console.get(), &Console::problemReported, [&](const QString &t) { problems << t; });
    const QString path = f.home.dir.filePath(QStringLiteral("data/") + dateText(kNow) + QStringLiteral("Msg.txt"));
    const qint64 before = QFileInfo(path).size();
    ASSERT_GT(before, 0);
    const QString line = QStringLiteral("Event Time:") + QString::fromLatin1(localText(kNow).c_str()) +
                         QStringLiteral(", Receive Data DTU ID:13900000001  Receive Data Len:");
    // size() counts UTF-16 units, which equals bytes here because the text is plain ASCII. The
    // text has 82 characters, so a complete line takes 85 bytes.
    const qint64 lineSize = line.size() + 3; // one digit and CR LF

    // The file may grow by one and a half lines: a full disk, as the kernel reports it to a writer.
    std::signal(SIGXFSZ, SIG_IGN);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which would end the process; ignored, it lets the
    // write fail with EFBIG instead. Only the soft limit is lowered, since an unprivileged process
    // could not raise the hard one again. The limit holds for every file of the process, so it is
    // restored as soon as possible.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // 85 * 3 / 2 is 127 bytes: the first line fits, and the second would be cut after 42. A plain
    // write would leave those 42 bytes in the file.
    small.rlim_cur = rlim_t(before + lineSize * 3 / 2);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // All three are queued before the flush, so the limit is met in the middle of a batch and not
    // neatly between two.
    for (int i = 1; i <= 3; ++i)
        f.console->Display_DebugInfo(line + QString::number(i));
    f.console->flushLog();
    // Fails like the batch before it, but must not be reported again: the state of the log has not
    // changed.
    f.console->Display_DebugInfo(line + QString::number(4));
    f.console->flushLog();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    f.console->Display_DebugInfo(line + QString::number(5));
    f.console->flushLog();
    f.console->Display_DebugInfo(line + QString::number(6));
    f.console->flushLog();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll().mid(before);
    EXPECT_EQ(after, (line + "1\r\n" + line + "5\r\n" + line + "6\r\n").toUtf8());
    ASSERT_EQ(problems.size(), 2);
    EXPECT_EQ(problems[0], QStringLiteral("日志写入失败: ") + path + QStringLiteral(": ") +
                               QString::fromLocal8Bit(strerror(EFBIG)));
    EXPECT_EQ(problems[1], QStringLiteral("日志恢复写入: ") + path);
    f.console->stopService();
}

TEST(ConsoleLog, ABatchFollowsTheDayAndAFileMovedAwayIsNotWrittenAgain)
{
    setZone("UTC");
    Fixture f;
    f.fixedClock = false;
    // Two seconds before midnight UTC.
    const int64_t midnight = (systemUtcSeconds() / 86400 + 1) * 86400;
    // The clock keeps running from there, so the first two lines must be handed over within the
    // two seconds left before midnight.
    f.offset = midnight - 2 - systemUtcSeconds();
    f.make();
    const QString day1 = dateText(midnight - 1), day2 = dateText(midnight);
    f.console->Display_DebugInfo(QStringLiteral("line 1"));
    f.console->Display_DebugInfo(QStringLiteral("line 2"));
    f.offset += 2; // midnight, inside the same batch
    f.console->Display_DebugInfo(QStringLiteral("line 3"));
    // All three lines go out with this one flush, yet each must reach the file of the moment it
    // was displayed, not that of the moment it is written.
    f.console->flushLog();
    EXPECT_EQ(f.home.logBytes(day1), "line 1\r\nline 2\r\n");
    EXPECT_EQ(f.home.logBytes(day2), "line 3\r\n");

    // The operator moves the day's file away: the first batch of the next second starts a new file
    // (the open file is looked for under its name once a second).
    const QString path = f.home.dir.filePath(QStringLiteral("data/") + day2 + QStringLiteral("Msg.txt"));
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".old")));
    f.offset += 1;
    // No flushLog this time: waitFor runs the event loop, and the line has to reach the file
    // through the normal path alone.
    f.console->Display_DebugInfo(QStringLiteral("line 4"));
    // The end of the loop pass hands the batch to the log's writer, which writes it at once.
    EXPECT_TRUE(waitFor([&] { return f.home.logBytes(day2) == "line 4\r\n"; }, 5000)) << f.home.logBytes(day2).constData();
    QFile old(path + QStringLiteral(".old"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "line 3\r\n");
}

// A crash or a power cut mid-line leaves the day's file without its last CR LF: the next line
// must not be glued onto the torn one.
TEST(ConsoleLog, AFileEndingMidLineGetsTheNextBatchOnALineOfItsOwn)
{
    struct Case {
        QByteArray before, after;
    };
    const QByteArray torn = "Event Time:2024-03-01 08:00:05, Receive Data DTU ID:139";
    // The repair depends on how the file ends. An empty file or one ending in CR LF gets nothing
    // extra, a torn line gets CR LF, and a line that already has its CR gets just the LF, so that
    // no second CR appears.
    const Case cases[] = {
        {"", "line 1\r\nline 2\r\n"},
        {"a\r\n", "a\r\nline 1\r\nline 2\r\n"},
        {torn, torn + "\r\nline 1\r\nline 2\r\n"},
        {torn + '\r', torn + "\r\nline 1\r\nline 2\r\n"},
    };
    for (const Case &c : cases) {
        Fixture f;
        f.fixedClock = true;
        f.make();
        QFile file(f.home.dir.filePath(QStringLiteral("data/") + dateText(kNow) + QStringLiteral("Msg.txt")));
        // Written before the first line is displayed. The service is not started in this test, so
        // no restart line gets in between.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.before);
        file.close();
        f.console->Display_DebugInfo(QStringLiteral("line 1"));
        f.console->flushLog();
        // A batch of its own, to show that the line end is supplied once and not before each
        // write.
        f.console->Display_DebugInfo(QStringLiteral("line 2"));
        f.console->flushLog();
        EXPECT_EQ(f.home.logBytes(dateText(kNow)).toStdString(), c.after.toStdString()) << c.before.constData();
    }
}

// A FIFO where the day's file should be would hold the console in its open or its writes for ever.
TEST(ConsoleLog, AFifoInPlaceOfTheDaysFileIsSaidAndNeverWaitedOn)
{
    Fixture f;
    f.fixedClock = true;
    const QString path = f.home.dir.filePath(QStringLiteral("data/") + dateText(kNow) + QStringLiteral("Msg.txt"));
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    f.make();
    QStringList problems;
    QObject::connect(f.console.get(), &Console::problemReported, [&](const QString &t) { problems << t; });
    const QByteArray line(1000, 'x'); // far more than a pipe holds, over the batches
    // Flushing in every pass makes 200 separate attempts. Each must return although nobody reads
    // from the FIFO, and all of them together may produce just one message.
    for (int i = 0; i < 200; ++i) {
        f.console->Display_DebugInfo(QString::fromLatin1(line));
        f.console->flushLog();
    }
    // Joining the list compares its length as well: a second message would add a separator and
    // more text, and the failure would print them all.
    EXPECT_EQ(problems.join('|').toStdString(), ("日志写入失败: " + path + ": not a regular file").toStdString());
}

TEST(ConsoleLog, ARealFullDiskLeavesWholeLinesAndTheNextLineAfterSpaceReturnsIsNotGlued)
{
    Fixture f;
    f.fixedClock = true;
    // Mounted before the service starts, so that the log file is created on the small file system
    // and not in the folder beneath it.
    const SmallTmpfs data(f.home.dir.filePath(QStringLiteral("data")), "64k");
    // Mounting commonly needs privileges. Where it is not possible the test is skipped, since that
    // says nothing about the log.
    if (!data.mounted)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << data.error.toStdString();
    f.start("UDP");
    QStringList problems;
    QObject::connect(f.console.get(), &Console::problemReported, [&](const QString &t) { problems << t; });
    // Everything the file system has left goes to a filler file.
    const QByteArray filler = data.path + "/filler";
    // Filled after the start, when the log file already has a page of its own. The free part of
    // that page can still take some lines, so writing stops partway and not at the first line.
    ASSERT_TRUE(fillDisk(filler));

    const QString line = QStringLiteral("Event Time:") + QString::fromLatin1(localText(kNow).c_str()) +
                         QStringLiteral(", Receive Data DTU ID:13900000001  Receive Data Len:");
    // About 8600 bytes in all, more than the rest of a 4 KiB page can hold, so the batch is sure
    // to meet the full disk there.
    for (int i = 0; i < 100; ++i)
        f.console->Display_DebugInfo(line + QString::number(i));
    f.console->flushLog();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].endsWith(QString::fromLocal8Bit(strerror(ENOSPC)))) << problems[0].toStdString();
    ASSERT_EQ(::unlink(filler.constData()), 0); // space returns
    f.console->Display_DebugInfo(line + QStringLiteral("after"));
    f.console->flushLog();
    ASSERT_EQ(problems.size(), 2);
    EXPECT_TRUE(problems[1].startsWith(QStringLiteral("日志恢复写入: ")));

    const QList<QByteArray> written = f.home.logBytes(dateText(kNow)).split('\n');
    // The file ends in LF, so the split leaves an empty last element. The restart line, the line
    // written after space returned and that element make the minimum of 3.
    ASSERT_GE(written.size(), 3);
    EXPECT_TRUE(written[0].endsWith(", Data Center Restart Ok\r"));
    // Then whole lines 0, 1, 2, ... as far as they went, and the line after space returned on its own.
    int next = 0;
    // Stops before the last two elements, which are checked separately below. Counting up from 0
    // means that a gap, a repeat or a torn line among the survivors fails at its own place.
    for (qsizetype k = 1; k + 2 < written.size(); ++k)
        EXPECT_EQ(written[k], (line + QString::number(next++)).toUtf8() + '\r');
    EXPECT_EQ(written[written.size() - 2], (line + QStringLiteral("after")).toUtf8() + '\r');
    EXPECT_TRUE(written.last().isEmpty());
    f.console->stopService();
}
