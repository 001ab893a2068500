// dcrelay --headless against dtusim, both as real processes; and the poll against a dtusim DTU.
#include "consolefixture.h"
#include "dtupeer.h"
#include "program.h"

#include "assembly.h"
#include "console/console.h"
#include "common/timetext.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <map>
#include <utility>

using namespace dcrelay;
using namespace dcrelay::test;

namespace {

// dcrelay --headless with stdout on a descriptor of the test's choosing (a pipe it may never read).
struct Spawned {
    pid_t pid = -1;
    Spawned() = default;
    Spawned(Spawned &&other) noexcept : pid(std::exchange(other.pid, -1)) {}
    Spawned &operator=(Spawned &&other) noexcept
    {
        std::swap(pid, other.pid);
        return *this;
    }
    bool running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    // The exit code, or -1 when it did not end within `ms` (then it is killed).
    int wait(int ms)
    {
        QDeadlineTimer deadline(ms);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (deadline.hasExpired()) {
                ::kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            QTest::qWait(10);
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Spawned()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Like Program's, it dies with the test.
Spawned spawnHeadless(const QString &home, int stdoutFd)
{
    const QByteArray program = QFile::encodeName(bin("dcrelay")), h = QFile::encodeName(home);
    const char *argv[] = {program.constData(), "--headless", "--home", h.constData(), nullptr};
    const pid_t parent = getpid();
    Spawned s;
    s.pid = fork();
    if (s.pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (!ownGroupDyingWith(parent) || dup2(stdoutFd, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0)
            _exit(127);
        execv(program.constData(), const_cast<char **>(argv));
        _exit(127);
    }
    return s;
}

// A UDP console whose stdout is the write end of a pipe; `out` is its read end.
struct PipedCenter {
    TestHome home;
    uint16_t port = freePort();
    int out = -1;
    Spawned center;
    PipedCenter()
    {
        home.writeSettings(QByteArray::number(port), "UDP");
        // Close-on-exec: a read end left open in the console would keep its writes from ever failing.
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        center = spawnHeadless(home.path(), fds[1]);
        close(fds[1]);
        out = fds[0];
    }
    ~PipedCenter()
    {
        if (out >= 0)
            close(out);
    }
};

} // namespace

TEST(Headless, ServesDtusimAndQuitsOnSigterm)
{
    TestHome home;
    const uint16_t port = freePort();
    home.writeSettings(QByteArray::number(port), "TCP");
    QProcess center;
    ownGroupDyingWithTest(center);
    center.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(center.waitForStarted());
    QByteArray out;
    ASSERT_TRUE(waitFor([&] {
        out += center.readAllStandardOutput();
        return out.contains("server sucess\n");
    }));

    QProcess sim;
    sim.start(bin("dtusim"), {QStringLiteral("--tcp"), QStringLiteral("--port"), QString::number(port),
                              QStringLiteral("--count"), QStringLiteral("20"), QStringLiteral("--count-data"),
                              QStringLiteral("5"), QStringLiteral("--duration"), QStringLiteral("30"),
                              QStringLiteral("--summary"), QStringLiteral("kv"), QStringLiteral("-q")});
    ASSERT_TRUE(sim.waitForFinished(40000));
    EXPECT_EQ(sim.exitCode(), 0);
    auto kv = summary(sim.readAllStandardOutput());
    EXPECT_EQ(kv[QStringLiteral("registered")], QStringLiteral("20"));
    EXPECT_EQ(kv[QStringLiteral("acks")], QStringLiteral("100"));
    EXPECT_EQ(kv[QStringLiteral("lost")], QStringLiteral("0"));
    EXPECT_EQ(kv[QStringLiteral("malformed")], QStringLiteral("0"));

    ASSERT_TRUE(waitFor([&] {
        out += center.readAllStandardOutput();
        return out.count(", Receive Data DTU ID:") == 100;
    }));
    const QRegularExpression receive(QStringLiteral(
        "^Event Time:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, Receive Data DTU ID:139\\d{8}  Receive Data Len:16$"));
    int registered = 0;
    for (const QByteArray &line : out.split('\n')) {
        if (line.contains("Receive Data DTU ID")) {
            EXPECT_TRUE(receive.match(QString::fromLatin1(line)).hasMatch()) << line.constData();
        }
        registered += line.contains(", Register Data DTU ID:");
    }
    EXPECT_EQ(registered, 20);

    ::kill(pid_t(center.processId()), SIGTERM);
    ASSERT_TRUE(center.waitForFinished(15000));
    EXPECT_EQ(center.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(center.exitCode(), 0);
    EXPECT_TRUE(center.readAllStandardError().isEmpty());
    // The journal sees the service lines of the log as well, the last one before the exit.
    out += center.readAllStandardOutput();
    EXPECT_TRUE(out.contains(", Data Center Restart Ok\n"));
    EXPECT_TRUE(out.endsWith(", Data Center Closed\n")) << out.right(80).constData();
    const QByteArray log = home.logs();
    EXPECT_TRUE(log.startsWith("Event Time:")) << log.left(80).constData();
    EXPECT_TRUE(log.contains(", Data Center Restart Ok\r\n"));
    EXPECT_TRUE(log.endsWith(", Data Center Closed\r\n"));
    EXPECT_EQ(log.count(", Receive Data DTU ID:"), 100);
}

TEST(Headless, ExitsWithTheCodeOfWhatKeepsItFromServing)
{
    uint16_t held = 0;
    const int taken = holdUdpPort(&held);
    ASSERT_GE(taken, 0);
    const QByteArray takenPort = QByteArray::number(held);

    struct Case {
        const char *name;
        int code;
        QStringList stderrHas;
    };
    const Case cases[] = {
        {"no settings", 3, {QStringLiteral("提示: 服务参数未设置,请先设置好服务参数!\n"), QStringLiteral("SysConf.ini: no Service_Port\n")}},
        {"no home", 2, {QStringLiteral("无法获取当前执行目录 "), QString::fromLocal8Bit(strerror(ENOENT))}},
        {"bad port", 3, {QStringLiteral("Service_Port=\"99999\"")}},
        {"port taken", 5, {QStringLiteral("dcrelay: port ") + QString::fromLatin1(takenPort) + QStringLiteral("/UDP: ") +
                           QString::fromLocal8Bit(strerror(EADDRINUSE))}},
        {"ports held", 6, {QStringLiteral("COM5"), QStringLiteral("ports folder ")}},
        {"ports folder", 6, {QStringLiteral("虚拟串口 COM5 创建失败，请关闭所有串口，然后重新启动 ("),
                             QStringLiteral("/afile/ports: ") + QString::fromLocal8Bit(strerror(ENOTDIR)) + QStringLiteral(")")}},
    };
    for (const Case &c : cases) {
        TestHome home;
        QString homePath = home.path();
        const QString name = QString::fromLatin1(c.name);
        if (name == QLatin1String("no home"))
            homePath += QStringLiteral("/missing");
        else if (name == QLatin1String("bad port"))
            home.writeSettings("99999", "UDP");
        else if (name == QLatin1String("port taken"))
            home.writeSettings(takenPort, "UDP");
        else if (name == QLatin1String("ports held")) {
            home.writeSettings(QByteArray::number(freePort()), "UDP");
            home.writePortTable(5);
            // Something that is no port of a console has the name.
            QDir(home.path()).mkpath(QStringLiteral("ports"));
            QFile held(home.dir.filePath(QStringLiteral("ports/COM5")));
            ASSERT_TRUE(held.open(QIODevice::WriteOnly));
        }
        QStringList args{QStringLiteral("--headless"), QStringLiteral("--home"), homePath};
        if (name == QLatin1String("ports folder")) {
            // The ports folder would have to be made inside a file.
            home.writeSettings(QByteArray::number(freePort()), "UDP");
            home.writePortTable(5);
            QFile file(home.dir.filePath(QStringLiteral("afile")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            args << QStringLiteral("--ports") << home.dir.filePath(QStringLiteral("afile/ports"));
        }
        QProcess center;
        center.start(bin("dcrelay"), args);
        ASSERT_TRUE(center.waitForFinished(15000)) << c.name;
        EXPECT_EQ(center.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(center.exitCode(), c.code) << c.name;
        const QString err = QString::fromUtf8(center.readAllStandardError());
        for (const QString &needle : c.stderrHas)
            EXPECT_TRUE(err.contains(needle)) << c.name << ": " << err.toStdString();
        const QString out = QString::fromUtf8(center.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith(QStringLiteral("dcrelay: home ") + homePath + QStringLiteral(" (--home)\n"))) << c.name;
        // Without a home nothing was started: nothing is said closed either.
        EXPECT_EQ(out.contains(QStringLiteral(", Data Center Closed")), c.code != 2) << c.name << ": " << out.toStdString();
    }
    close(taken);
}

// A file of the console's own that is no regular file of a sane size is named, never read: a FIFO
// would hang the start for ever, /dev/zero would fill the memory.
TEST(Headless, OwnFilesThatAreNoFilesFailTheStartByName)
{
    struct Case {
        const char *file;
        const char *make; // fifo, dir, a device's path, nul, big
        QString said;
    };
    const Case cases[] = {
        {"SysConf.ini", "fifo", QStringLiteral("not a regular file (a FIFO)")},
        {"SysConf.ini", "/dev/zero", QStringLiteral("not a regular file (a character device)")},
        {"SysConf.ini", "/dev/urandom", QStringLiteral("not a regular file (a character device)")},
        {"SysConf.ini", "dir", QStringLiteral("not a regular file (a directory)")},
        {"SysConf.ini", "nul", QStringLiteral("unreadable at byte 3 (a NUL byte)")},
        {"SysConf.ini", "big", QStringLiteral("larger than 1 MiB (1048577 bytes)")},
        {"virtual_para.dat", "fifo", QStringLiteral("not a regular file (a FIFO)")},
        {"virtual_para.dat", "dir", QStringLiteral("not a regular file (a directory)")},
        {"virtual_module.dat", "/dev/zero", QStringLiteral("not a regular file (a character device)")},
        {"virtual_module.dat", "fifo", QStringLiteral("not a regular file (a FIFO)")},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.file) + " " + c.make;
        TestHome home;
        home.writeSettings(QByteArray::number(freePort()), "UDP");
        const QString path = home.dir.filePath(QLatin1String(c.file));
        const QByteArray native = QFile::encodeName(path);
        QFile::remove(path);
        const QByteArray make = c.make;
        if (make == "fifo")
            ASSERT_EQ(mkfifo(native.constData(), 0644), 0) << what;
        else if (make == "dir")
            ASSERT_TRUE(QDir().mkdir(path)) << what;
        else if (make.startsWith('/'))
            ASSERT_TRUE(QFile::link(QString::fromLatin1(make), path)) << what;
        else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << what;
            const QByteArray settings = "[Service_Param]\r\nService_Port=5002\r\n";
            if (make == "nul")
                f.write(QByteArray("; ") + '\0' + "\r\n" + settings);
            else
                f.write(settings + ';' + QByteArray(1048577 - settings.size() - 1, 'x'));
        }
        QProcess center;
        center.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
        ASSERT_TRUE(center.waitForFinished(15000)) << what;
        EXPECT_EQ(center.exitCode(), 3) << what;
        const QString err = QString::fromUtf8(center.readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("提示: 无法读取文件 ") + path + QStringLiteral(": ") + c.said + "\n")) << what << ": " << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("dcrelay: ") + path + QStringLiteral(": ") + c.said + "\n")) << what;
        EXPECT_TRUE(center.readAllStandardOutput().startsWith("dcrelay: home " + QFile::encodeName(home.path()))) << what;
        if (QLatin1String(c.file) != QLatin1String("SysConf.ini")) {
            // The table commands name it too, rather than wait on it.
            QProcess list;
            list.start(bin("dcrelay"), {QStringLiteral("ports"), QStringLiteral("list"), QStringLiteral("--home"), home.path()});
            ASSERT_TRUE(list.waitForFinished(15000)) << what;
            EXPECT_EQ(list.exitCode(), 1) << what;
            EXPECT_EQ(QString::fromUtf8(list.readAllStandardError()), path + QStringLiteral(": ") + c.said + "\n") << what;
        }
    }
}

// Two consoles on one home would write one daily log and save over each other's files.
TEST(Headless, ASecondConsoleOnAHomeIsRefusedWithTheFirstsProcessId)
{
    TestHome home;
    home.writeSettings(QByteArray::number(freePort()), "UDP");
    QProcess first;
    ownGroupDyingWithTest(first);
    first.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray out;
    ASSERT_TRUE(waitFor([&] {
        out += first.readAllStandardOutput();
        return out.contains(", Data Center Restart Ok\n");
    }));

    // Another service port and another ports folder: the home is what they would share.
    home.writeSettings(QByteArray::number(freePort()), "UDP");
    QTemporaryDir otherPorts;
    QProcess second;
    second.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path(),
                                  QStringLiteral("--ports"), otherPorts.path()});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 7);
    EXPECT_EQ(second.readAllStandardError().toStdString(),
              QStringLiteral("dcrelay: another console runs on %1 (process %2): quit it first, or give this one another --home\n")
                  .arg(home.path())
                  .arg(first.processId())
                  .toStdString());
    EXPECT_EQ(second.readAllStandardOutput().toStdString(),
              QStringLiteral("dcrelay: home %1 (--home)\n").arg(home.path()).toStdString());
    EXPECT_EQ(home.logs().count(", Data Center"), 1); // the first's start only

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(15000));
    QProcess third;
    ownGroupDyingWithTest(third);
    third.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(waitFor([&] { return home.logs().count(", Data Center Restart Ok") == 2; }));
    ::kill(pid_t(third.processId()), SIGTERM);
    ASSERT_TRUE(third.waitForFinished(15000));
    EXPECT_EQ(third.exitCode(), 0);
}

TEST(Headless, OptionsNeedNoDisplay)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(v));
    struct Case {
        QStringList args;
        int code;
        const char *out;
        const char *err;
        const char *display = nullptr;
    };
    TestHome home; // a window's start reaches the display only once its home is taken
    const QStringList window{QStringLiteral("--home"), home.path()};
    const Case cases[] = {
        {{QStringLiteral("--help")}, 0, "Exit codes:", ""},
        {{QStringLiteral("--help")}, 0, "  7  another console runs on this home; its process id is printed\n", ""},
        {{QStringLiteral("-h")}, 0, "Usage: dcrelay", ""},
        {{QStringLiteral("--version")}, 0, "dcrelay ", ""},
        {{QStringLiteral("--bogus")}, 1, "", "dcrelay: unknown option --bogus"},
        {{}, 1, "", "dcrelay: no display: use --headless\n"},
        // A display named but not there (a stale DISPLAY): said, not an abort with a core dump.
        {window, 1, "", "dcrelay: cannot open the display :9999: use --headless\n", ":9999"},
    };
    for (const Case &c : cases) {
        QProcess p;
        QProcessEnvironment withDisplay = env;
        if (c.display)
            withDisplay.insert(QStringLiteral("DISPLAY"), QLatin1String(c.display));
        p.setProcessEnvironment(withDisplay);
        p.start(bin("dcrelay"), c.args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.args.join(' ').toStdString();
        EXPECT_EQ(p.exitCode(), c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardOutput().contains(c.out)) << c.args.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardError().contains(c.err)) << c.args.join(' ').toStdString();
    }
}

TEST(Console, EachQuitSignalRunsTheQuitPathInBothModes)
{
    struct Case {
        bool window;
        int signal;
    };
    const Case cases[] = {{false, SIGINT}, {false, SIGTERM}, {false, SIGHUP},
                          {true, SIGINT},  {true, SIGTERM},  {true, SIGHUP}};
    for (const Case &c : cases) {
        const std::string what = std::string(c.window ? "window " : "headless ") + strsignal(c.signal);
        TestHome home;
        const uint16_t port = freePort();
        home.writeSettings(QByteArray::number(port), "UDP");
        home.writePortTable(7);
        QProcess center;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        center.setProcessEnvironment(env);
        QStringList args{QStringLiteral("--home"), home.path()};
        if (!c.window)
            args.prepend(QStringLiteral("--headless"));
        center.start(bin("dcrelay"), args);
        ASSERT_TRUE(center.waitForStarted()) << what;
        const QString link = home.dir.filePath(QStringLiteral("ports/COM7"));
        ASSERT_TRUE(waitFor([&] { return QFileInfo(link).isSymLink(); }, 15000)) << what;
        DtuPeer dtu(false, port, "13900000077");
        dtu.registerSelf();
        ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x81) == 1; })) << what;
        // A window's command line runs the window program in the same process; headless, no widget
        // library or font library is loaded at all.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(center.processId()));
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly)) << what;
        const QByteArray mapped = maps.readAll();
        EXPECT_EQ(mapped.contains("libQt6Widgets"), c.window) << what;
        EXPECT_EQ(mapped.contains("libfontconfig"), c.window) << what;
        EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(center.processId())).symLinkTarget(),
                  bin(c.window ? "dcrelay-window" : "dcrelay"))
            << what;
        ::kill(pid_t(center.processId()), c.signal);
        ASSERT_TRUE(center.waitForFinished(15000)) << what;
        EXPECT_EQ(center.exitStatus(), QProcess::NormalExit) << what;
        EXPECT_EQ(center.exitCode(), 0) << what;
        EXPECT_FALSE(QFileInfo(link).exists() || QFileInfo(link).isSymLink()) << what;
        EXPECT_TRUE(home.logs().endsWith(", Data Center Closed\r\n")) << what;
        if (!c.window) {
            EXPECT_TRUE(center.readAllStandardOutput().endsWith(", Data Center Closed\n")) << what;
        }
        EXPECT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x82) == 1; })) << what;
    }
}

TEST(Headless, AClosedStdoutStopsOnlyThePrinting)
{
    PipedCenter c;
    TestHome &home = c.home;
    Spawned &center = c.center;
    const uint16_t port = c.port;
    close(c.out); // as `| head -1` does once it has its line
    c.out = -1;
    DtuPeer dtu(false, port, "13900000008");
    ASSERT_TRUE(waitFor([&] {
        dtu.registerSelf();
        QTest::qWait(50);
        dtu.poll();
        return dtu.count(0x81) >= 1;
    }));
    for (int i = 0; i < 50; ++i)
        dtu.send(0x09, {uint8_t(i)});
    EXPECT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x85) == 50; }));
    EXPECT_TRUE(center.running());
    ::kill(center.pid, SIGTERM);
    EXPECT_EQ(center.wait(10000), 0);
    EXPECT_TRUE(home.logs().endsWith(", Data Center Closed\r\n"));
}

TEST(Headless, AStalledStdoutReaderHoldsUpNothing)
{
    PipedCenter c;
    TestHome &home = c.home;
    Spawned &center = c.center;
    const uint16_t port = c.port;
    const int out[1] = {c.out};
    ASSERT_TRUE(waitFor([&] { return home.logs().contains("Restart Ok"); }));

    // Far more lines than the pipe and the console's buffer hold, while nobody reads.
    QProcess sim;
    sim.start(bin("dtusim"), {QStringLiteral("--udp"), QStringLiteral("--port"), QString::number(port),
                              QStringLiteral("--count"), QStringLiteral("100"), QStringLiteral("--count-data"),
                              QStringLiteral("200"), QStringLiteral("--window"), QStringLiteral("4"),
                              QStringLiteral("--duration"), QStringLiteral("60"), QStringLiteral("--summary"),
                              QStringLiteral("kv"), QStringLiteral("-q")});
    ASSERT_TRUE(sim.waitForFinished(70000));
    auto kv = summary(sim.readAllStandardOutput());
    EXPECT_EQ(kv[QStringLiteral("acks")], QStringLiteral("20000"));
    EXPECT_EQ(kv[QStringLiteral("lost")], QStringLiteral("0"));

    // Reading again: the lines flow, and the loss is said once.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    QByteArray printed;
    auto readSome = [&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            printed.append(buf, int(n));
    };
    // Until the console's buffer has gone out: nothing more for a while.
    QDeadlineTimer quiet(300);
    ASSERT_TRUE(waitFor([&] {
        const qsizetype before = printed.size();
        readSome();
        if (printed.size() != before)
            quiet.setRemainingTime(300);
        return quiet.hasExpired();
    }, 30000));
    DtuPeer dtu(false, port, "13900000009");
    dtu.registerSelf();
    ASSERT_TRUE(waitFor([&] {
        readSome();
        return printed.contains(", Register Data DTU ID:13900000009");
    }, 20000));
    EXPECT_EQ(printed.count(" lines not printed: the output was not being read\n"), 1);
    ::kill(center.pid, SIGTERM);
    EXPECT_EQ(center.wait(10000), 0);
}

TEST(Headless, PollDropsAStaleDtusimDtu)
{
    TestHome home;
    BoxRecorder boxes;
    const uint16_t port = freePort();
    home.writeSettings(QByteArray::number(port), "UDP", "3", "0");
    int64_t offset = 0;
    Console::Options o;
    o.home = home.path();
    o.clock = [&] { return systemUtcSeconds() + offset; };
    Console console(o);
    const std::unique_ptr<Features> features = attachFeatures(console);
    console.startService();

    // One DTU that never reports after registering and does not come back soon after a log-off.
    QProcess sim;
    sim.start(bin("dtusim"), {QStringLiteral("--udp"), QStringLiteral("--port"), QString::number(port),
                              QStringLiteral("--status-interval"), QStringLiteral("0"), QStringLiteral("--relogin-delay"),
                              QStringLiteral("100"), QStringLiteral("--duration"), QStringLiteral("60"),
                              QStringLiteral("--summary"), QStringLiteral("kv"), QStringLiteral("-q")});
    ASSERT_TRUE(sim.waitForStarted());
    user_info info{};
    ASSERT_TRUE(waitFor([&] { return console.library().get_user_at(0, &info) == 0; }));

    struct Step {
        int64_t age;   // seconds since the DTU's last packet, by the console's clock
        bool online;   // still on line after the poll
    };
    for (const Step &s : {Step{0, true}, Step{180, true}, Step{181, false}}) {
        offset = int64_t(info.last_register_time) + s.age - systemUtcSeconds();
        console.views().pollusertable();
        user_info now{};
        EXPECT_EQ(console.library().get_user_at(0, &now) == 0, s.online) << s.age;
    }
    ::kill(pid_t(sim.processId()), SIGTERM);
    ASSERT_TRUE(sim.waitForFinished(15000));
    auto kv = summary(sim.readAllStandardOutput());
    EXPECT_EQ(kv[QStringLiteral("recv_0x82")], QStringLiteral("1"));
    EXPECT_EQ(kv[QStringLiteral("malformed")], QStringLiteral("0"));
    console.stopService();
}

// A console stopped for longer than Login_Time_Interval (SIGSTOP and SIGCONT; a paused VM, a long swap
// or a suspended laptop do the same) while its DTUs go on sending: what waited in the TCP buffers is
// read before any DTU is judged silent, so none is told to log off and every packet is acknowledged.
TEST(Headless, AStallLongerThanTheLoginIntervalLogsNoDtuOffAndLosesNothing)
{
    TestHome home;
    const uint16_t port = freePort();
    home.writeSettings(QByteArray::number(port), "TCP", "1", "1");
    Program center(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(center.waitOut(QStringLiteral(", Data Center Restart Ok")));

    constexpr int kDtus = 100;
    constexpr int kStallS = 64; // the poll drops a DTU silent for more than 60 s
    constexpr int kRunS = kStallS + 8;
    // Acknowledgements of the first packets of the stall come once it ends: not lost, late.
    Program sim(bin("dtusim"), {QStringLiteral("--tcp"), QStringLiteral("--port"), QString::number(port),
                                QStringLiteral("--count"), QString::number(kDtus), QStringLiteral("--rate"),
                                QStringLiteral("5"), QStringLiteral("--status-interval"), QStringLiteral("0"),
                                QStringLiteral("--ack-timeout"), QString::number(kStallS + 30),
                                QStringLiteral("--duration"), QString::number(kRunS), QStringLiteral("--summary"),
                                QStringLiteral("kv"), QStringLiteral("-q")});
    ASSERT_TRUE(center.waitCount(QStringLiteral(", Register Data DTU ID:"), kDtus));
    ASSERT_TRUE(center.waitCount(QStringLiteral(", Receive Data DTU ID:"), kDtus));

    const pid_t pid = pid_t(center.proc.processId());
    ::kill(pid, SIGSTOP);
    QTest::qWait(kStallS * 1000);
    ::kill(pid, SIGCONT);

    // The DTUs stop sending 8 s later, and dtusim ends once every packet is acknowledged, however
    // long a busy machine takes to read the backlog. What a stall lost stays unacknowledged: it is
    // counted as pending when dtusim is stopped here, long before its acknowledgement timeout.
    if (!sim.waitExit((kRunS - kStallS + 30) * 1000))
        ::kill(pid_t(sim.proc.processId()), SIGTERM);
    ASSERT_TRUE(sim.waitExit());
    auto kv = summary(sim.out);
    const int sent = kv[QStringLiteral("data_sent")].toInt();
    EXPECT_GT(sent, kDtus * 5 * kStallS);
    EXPECT_EQ(kv[QStringLiteral("recv_0x82")].toInt(), 0); // log-off commands
    EXPECT_EQ(kv[QStringLiteral("registered")].toInt(), kDtus);
    EXPECT_EQ(kv[QStringLiteral("lost")].toInt(), 0);
    EXPECT_EQ(kv[QStringLiteral("pending")].toInt(), 0);
    EXPECT_EQ(kv[QStringLiteral("acks")].toInt(), sent);
    // The daily log, which is never cut as a pipe that is read slowly may be. A packet is answered
    // before the log's writer thread has written its line: the quit path writes every line.
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(center.waitExit(15000));
    EXPECT_EQ(center.proc.exitCode(), 0);
    EXPECT_EQ(home.logs().count(", Receive Data DTU ID:"), sent);
}

// Five dtusim DTUs from one address against Max_DTU_Per_Address=3: three are on line, the other two
// get no answer however often they try, and the address is said once in the minute.
TEST(Headless, AnAddressGetsAtMostMaxDtuPerAddressOnLine)
{
    TestHome home;
    const uint16_t port = freePort();
    home.writeSettings(QByteArray::number(port), "TCP");
    {
        QFile ini(home.dir.filePath(QStringLiteral("SysConf.ini")));
        ini.open(QIODevice::Append);
        ini.write("Max_DTU_Per_Address=3\r\n");
    }
    Program center(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(center.waitOut(QStringLiteral(", Data Center Restart Ok")));
    Program sim(bin("dtusim"), {QStringLiteral("--tcp"), QStringLiteral("--port"), QString::number(port),
                                QStringLiteral("--count"), QStringLiteral("5"), QStringLiteral("--register-timeout"),
                                QStringLiteral("1"), QStringLiteral("--duration"), QStringLiteral("4"),
                                QStringLiteral("--summary"), QStringLiteral("kv"), QStringLiteral("-q")});
    ASSERT_TRUE(sim.waitExit(20000));
    auto kv = summary(sim.out);
    EXPECT_EQ(kv[QStringLiteral("registered")].toInt(), 3);
    EXPECT_GE(kv[QStringLiteral("sent_0x01")].toInt(), 5 + 2 * 2); // the two refused tried again
    const QByteArray log = home.logs();
    EXPECT_EQ(log.count(", Register Data DTU ID:"), 3);
    EXPECT_EQ(log.count(", Register Refused DTU ID:"), 1) << log.constData();
    EXPECT_EQ(log.count("  Max_DTU_Per_Address:3  Refused:1\r\n"), 1);
}

namespace {

// The lines of a log or stdout: split at `end`, the last one (after the final end) must be empty.
QList<QByteArray> wholeLines(const QByteArray &bytes, const QByteArray &end)
{
    QList<QByteArray> out;
    qsizetype at = 0;
    for (qsizetype next; (next = bytes.indexOf(end, at)) >= 0; at = next + end.size())
        out << bytes.mid(at, next - at);
    EXPECT_EQ(at, bytes.size()) << "a torn last line: " << bytes.mid(at).constData();
    return out;
}

} // namespace

// While the log's writer thread makes and writes the lines beside the thread that answers, every
// packet's line is whole and in its place: each DTU's packets (payloads of 1, 2, 3 ... bytes)
// appear in the order sent, in the daily log and on stdout alike, with stdout's other lines around them.
TEST(Headless, UnderLoadEveryLineIsWholeAndInOrderInTheLogAndOnStdout)
{
    TestHome home;
    const uint16_t port = freePort();
    home.writeSettings(QByteArray::number(port), "TCP");
    const QString printed = home.dir.filePath(QStringLiteral("stdout.txt"));
    const int outFd = ::open(QFile::encodeName(printed).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(outFd, 0);
    Spawned center = spawnHeadless(home.path(), outFd);
    ::close(outFd);
    ASSERT_TRUE(waitFor([&] { return home.logs().contains("Restart Ok"); }));

    constexpr int kDtus = 50, kPackets = 200;
    DtuFleet fleet(true, port, kDtus, 13900000000LL);
    ASSERT_TRUE(waitFor([&] { return fleet.ready(); }));
    fleet.registerAll();
    ASSERT_TRUE(waitFor([&] { return fleet.all(0x81, 1); }));
    // All at once, without waiting for answers: the drains take hundreds of packets each.
    for (int n = 1; n <= kPackets; ++n)
        fleet.sendAll(0x09, Bytes(size_t(n), uint8_t(n)));
    ASSERT_TRUE(waitFor([&] { return fleet.all(0x85, kPackets); }, 30000));
    ::kill(center.pid, SIGTERM);
    ASSERT_EQ(center.wait(15000), 0);

    const QRegularExpression receive(QStringLiteral(
        "^Event Time:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, Receive Data DTU ID:(139\\d{8})  Receive Data Len:(\\d+)$"));
    const QList<QByteArray> logged = wholeLines(home.logs(), "\r\n");
    std::map<QString, int> last;
    int packets = 0;
    for (const QByteArray &line : logged) {
        if (!line.contains(", Receive Data DTU ID:"))
            continue;
        const auto m = receive.match(QString::fromLatin1(line));
        ASSERT_TRUE(m.hasMatch()) << line.constData();
        int &previous = last[m.captured(1)];
        EXPECT_EQ(m.captured(2).toInt(), previous + 1) << line.constData();
        previous = m.captured(2).toInt();
        ++packets;
    }
    EXPECT_EQ(packets, kDtus * kPackets);
    EXPECT_EQ(last.size(), size_t(kDtus));
    EXPECT_TRUE(logged.last().endsWith(", Data Center Closed"));

    // stdout: its own first lines, then every line of the log in the log's order.
    QFile out(printed);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QList<QByteArray> shown = wholeLines(out.readAll(), "\n");
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown[0].startsWith("dcrelay: home ")) << shown[0].constData();
    QList<QByteArray> events;
    for (const QByteArray &line : shown)
        if (line.startsWith("Event Time:"))
            events << line;
    EXPECT_EQ(events, logged);
}

// SIGTERM while hundreds of DTUs send as fast as they are answered: the quit path writes every line
// handed to the log's writer before ", Data Center Closed", so each packet a DTU saw answered has
// its line in the file.
TEST(Headless, ASigtermWhilePacketsFlowLeavesTheLineOfEveryAnsweredPacket)
{
    for (const char *type : {"UDP", "TCP"}) {
        SCOPED_TRACE(type);
        TestHome home;
        const uint16_t port = freePort();
        home.writeSettings(QByteArray::number(port), type);
        Program center(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
        ASSERT_TRUE(center.waitOut(QStringLiteral(", Data Center Restart Ok")));
        Program sim(bin("dtusim"), {QString::fromLatin1(strcmp(type, "TCP") == 0 ? "--tcp" : "--udp"),
                                    QStringLiteral("--port"), QString::number(port), QStringLiteral("--count"),
                                    QStringLiteral("200"), QStringLiteral("--rate"), QStringLiteral("0"),
                                    QStringLiteral("--window"), QStringLiteral("4"), QStringLiteral("--status-interval"),
                                    QStringLiteral("0"), QStringLiteral("--ack-timeout"), QStringLiteral("1"),
                                    QStringLiteral("--duration"), QStringLiteral("4"), QStringLiteral("--summary"),
                                    QStringLiteral("kv"), QStringLiteral("-q")});
        ASSERT_TRUE(center.waitCount(QStringLiteral(", Receive Data DTU ID:"), 20000, 20000));
        ::kill(pid_t(center.proc.processId()), SIGTERM);
        ASSERT_TRUE(center.waitExit(15000));
        EXPECT_EQ(center.proc.exitCode(), 0);
        ASSERT_TRUE(sim.waitExit(20000));
        const int acks = summary(sim.out)[QStringLiteral("acks")].toInt();
        EXPECT_GT(acks, 20000);

        const QList<QByteArray> logged = wholeLines(home.logs(), "\r\n");
        int packets = 0;
        for (const QByteArray &line : logged) {
            EXPECT_TRUE(line.startsWith("Event Time:")) << line.constData();
            packets += line.contains(", Receive Data DTU ID:");
        }
        EXPECT_GE(packets, acks);
        ASSERT_FALSE(logged.isEmpty());
        EXPECT_TRUE(logged.last().endsWith(", Data Center Closed"));
    }
}
