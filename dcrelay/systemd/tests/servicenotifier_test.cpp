// The console as a Type=notify service: what it tells the service manager, read from a unix datagram
// socket of the test's own given as NOTIFY_SOCKET, with dcrelay --headless, dtusim and DTUs on loopback.
#include "consolefixture.h"
#include "dtupeer.h"

#include "assembly.h"
#include "console/console.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace dcrelay;
using namespace dcrelay::test;

namespace {

// The manager's end: every datagram with the time it came, read on a thread of its own so that it
// keeps reading while the test's event loop is held.
class ManagerSocket {
public:
    struct Message {
        qint64 ms; // since the socket was made
        QByteArray text;
    };

    ManagerSocket()
    {
        path_ = dir_.filePath(QStringLiteral("notify")).toLocal8Bit();
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path_.constData(), sizeof a.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << std::strerror(errno);
        clock_.start();
        reader_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                char buf[4096];
                const ssize_t n = recv(fd_, buf, sizeof buf, 0);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    messages_.push_back({clock_.elapsed(), QByteArray(buf, int(n))});
                }
            }
        });
    }
    ~ManagerSocket()
    {
        stop_ = true;
        reader_.join();
        close(fd_);
    }
    QString path() const { return QString::fromLocal8Bit(path_); }
    qint64 now() const { return clock_.elapsed(); }
    std::vector<Message> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The times of the messages that hold `assignment` as one of their lines.
    std::vector<qint64> times(const QByteArray &assignment) const
    {
        std::vector<qint64> t;
        for (const Message &m : messages())
            if (m.text.split('\n').contains(assignment))
                t.push_back(m.ms);
        return t;
    }
    // Every STATUS= value, in order.
    QStringList statuses() const
    {
        QStringList s;
        for (const Message &m : messages())
            for (const QByteArray &line : m.text.split('\n'))
                if (line.startsWith("STATUS="))
                    s << QString::fromUtf8(line.mid(7));
        return s;
    }
    bool waitFor(const QByteArray &assignment, int ms = 10000) const
    {
        return test::waitFor([&] { return !times(assignment).empty(); }, ms);
    }
    bool waitStatus(const QString &status, int ms = 10000) const
    {
        return test::waitFor([&] { return statuses().contains(status); }, ms);
    }
    QByteArray all() const
    {
        QByteArray a;
        for (const Message &m : messages())
            a += QByteArray::number(m.ms) + ' ' + m.text + '|';
        return a;
    }

private:
    QTemporaryDir dir_;
    QByteArray path_;
    int fd_ = -1;
    QElapsedTimer clock_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
};

// dcrelay --headless as a Type=notify service would start it.
struct Service {
    QProcess proc;
    Service(const ManagerSocket &manager, const QString &home, uint64_t watchdogUsec = 0)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NOTIFY_SOCKET"), manager.path());
        if (watchdogUsec)
            env.insert(QStringLiteral("WATCHDOG_USEC"), QString::number(watchdogUsec));
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home});
        EXPECT_TRUE(proc.waitForStarted());
    }
    ~Service()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(10000))
                proc.kill();
            proc.waitForFinished();
        }
    }
    // Ends through the quit path; the exit code.
    int stop()
    {
        proc.terminate();
        EXPECT_TRUE(proc.waitForFinished(15000));
        return proc.exitCode();
    }
};

QStringList dtusim(uint16_t port, int count, const QStringList &more)
{
    return QStringList{QStringLiteral("--udp"), QStringLiteral("--port"), QString::number(port),
                       QStringLiteral("--count"), QString::number(count), QStringLiteral("-q")} +
           more;
}

} // namespace

TEST(ServiceManager, ReadyOnlyOnceThePortAnswersAndThePortsAreMade)
{
    ManagerSocket manager;
    TestHome home;
    const uint16_t port = freePort();
    home.writeSettings(QByteArray::number(port), "UDP");
    home.writePortTable(5);
    Service service(manager, home.path());
    ASSERT_TRUE(manager.waitFor("READY=1")) << manager.all().constData();

    // Said ready: the link is published and a DTU that registers now is answered.
    EXPECT_TRUE(QFileInfo(home.dir.filePath(QStringLiteral("ports/COM5"))).isSymLink());
    DtuPeer dtu(false, port, "13912345678");
    dtu.registerSelf();
    EXPECT_TRUE(waitFor([&] {
        dtu.poll();
        return dtu.count(0x81) == 1;
    }, 3000));
    const QString udp = QStringLiteral("UDP ") + QString::number(port);
    const QStringList statuses = manager.statuses();
    EXPECT_EQ(statuses.first(), QStringLiteral("starting"));
    EXPECT_TRUE(manager.waitStatus(udp + QStringLiteral(", 1 DTU on line, 1 port"))) << manager.all().constData();
    EXPECT_EQ(manager.times("READY=1").size(), 1u);

    EXPECT_EQ(service.stop(), 0);
    const std::vector<ManagerSocket::Message> m = manager.messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().text, QByteArray("STOPPING=1\nSTATUS=closing"));
}

TEST(ServiceManager, AFailedStartNeverSaysReady)
{
    uint16_t held = 0;
    const int taken = holdUdpPort(&held);
    ASSERT_GE(taken, 0);
    struct Case {
        const char *name;
        int code;
    };
    const Case cases[] = {{"no settings", 3}, {"port taken", 5}, {"ports held", 6}};
    for (const Case &c : cases) {
        ManagerSocket manager;
        TestHome home;
        const QString name = QString::fromLatin1(c.name);
        if (name == QLatin1String("port taken"))
            home.writeSettings(QByteArray::number(held), "UDP");
        if (name == QLatin1String("ports held")) {
            // The service starts, but something that is no port of a console has COM5's name.
            home.writeSettings(QByteArray::number(freePort()), "UDP");
            home.writePortTable(5);
            QDir(home.path()).mkpath(QStringLiteral("ports"));
            QFile file(home.dir.filePath(QStringLiteral("ports/COM5")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        Service service(manager, home.path());
        ASSERT_TRUE(service.proc.waitForFinished(15000)) << c.name;
        EXPECT_EQ(service.proc.exitCode(), c.code) << c.name;
        // The manager has read everything a finished process sent.
        EXPECT_TRUE(manager.waitFor("STOPPING=1", 2000)) << c.name;
        EXPECT_TRUE(manager.times("READY=1").empty()) << c.name << ": " << manager.all().constData();
        const QStringList statuses = manager.statuses();
        EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                                [](const QString &s) { return s.startsWith(QStringLiteral("start failed: ")); }))
            << c.name << ": " << manager.all().constData();
    }
    close(taken);
}

TEST(ServiceManager, StatusFollowsDtusRegisteringAndLeavingAtMostOnceASecond)
{
    ManagerSocket manager;
    TestHome home;
    const uint16_t port = freePort();
    home.writeSettings(QByteArray::number(port), "UDP");
    Service service(manager, home.path());
    ASSERT_TRUE(manager.waitFor("READY=1"));
    const QString udp = QStringLiteral("UDP ") + QString::number(port);

    QProcess sim;
    sim.start(bin("dtusim"), dtusim(port, 37, {QStringLiteral("--rate"), QStringLiteral("5"),
                                               QStringLiteral("--duration"), QStringLiteral("3"),
                                               QStringLiteral("--logoff-at-exit")}));
    EXPECT_TRUE(manager.waitStatus(udp + QStringLiteral(", 37 DTUs on line, 0 ports"))) << manager.all().constData();
    ASSERT_TRUE(sim.waitForFinished(20000));
    EXPECT_TRUE(manager.waitStatus(udp + QStringLiteral(", 0 DTUs on line, 0 ports"), 5000)) << manager.all().constData();

    // Between the ready line and the stopping line, never two status lines within a second.
    std::vector<qint64> t;
    for (const ManagerSocket::Message &m : manager.messages())
        if (m.text.startsWith("STATUS="))
            t.push_back(m.ms);
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_GE(t[i] - t[i - 1], 900) << manager.all().constData();
}

TEST(ServiceManager, WatchdogPingsKeepTimeWhile500DtusSend)
{
    ManagerSocket manager;
    TestHome home;
    const uint16_t port = freePort();
    home.writeSettings(QByteArray::number(port), "UDP");
    const uint64_t usec = 2000000;
    Service service(manager, home.path(), usec);
    ASSERT_TRUE(manager.waitFor("READY=1"));

    QProcess sim;
    sim.start(bin("dtusim"), dtusim(port, 500, {QStringLiteral("--rate"), QStringLiteral("20"),
                                                QStringLiteral("--duration"), QStringLiteral("6"),
                                                QStringLiteral("--summary"), QStringLiteral("kv")}));
    const qint64 from = manager.now();
    ASSERT_TRUE(sim.waitForFinished(30000));
    const qint64 to = manager.now();
    const auto kv = summary(sim.readAllStandardOutput());
    EXPECT_EQ(kv.at(QStringLiteral("registered")), QStringLiteral("500"));

    std::vector<qint64> pings;
    for (qint64 t : manager.times("WATCHDOG=1"))
        if (t >= from && t <= to)
            pings.push_back(t);
    ASSERT_GE(pings.size(), 10u) << manager.all().constData();
    EXPECT_LE(pings.front() - from, qint64(usec / 2000));
    EXPECT_LE(to - pings.back(), qint64(usec / 2000));
    for (size_t i = 1; i < pings.size(); ++i)
        EXPECT_LE(pings[i] - pings[i - 1], qint64(usec / 2000)) << "ping " << i;
}

// In the test's own process: the test holds the console's event loop in a handler of its own while
// every other thread (the library's, the manager socket's, a sender's) runs on.
TEST(ServiceManager, WatchdogPingsStopWhileOnlyTheEventLoopIsHeld)
{
    ManagerSocket manager;
    qputenv("NOTIFY_SOCKET", manager.path().toLocal8Bit());
    qputenv("WATCHDOG_USEC", "400000");
    TestHome home;
    const uint16_t port = freePort();
    home.writeSettings(QByteArray::number(port), "UDP");
    BoxRecorder boxes;
    Console::Options o;
    o.home = home.path();
    Console console(o);
    const std::unique_ptr<Features> features = attachFeatures(console);
    console.load();
    ASSERT_TRUE(manager.waitFor("READY=1")) << manager.all().constData();

    // DTUs keep sending from another thread while the loop is held.
    std::atomic<bool> sending{true};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        DtuPeer dtu(false, port, "13912345678");
        while (sending) {
            dtu.registerSelf();
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    QTest::qWait(600);
    const qint64 heldFrom = manager.now();
    const int sentBefore = sent;
    QTimer::singleShot(0, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
    QTest::qWait(1); // runs the handler: the loop is back only after it
    const qint64 heldTo = manager.now();
    const int sentWhileHeld = sent - sentBefore;
    QTest::qWait(600);
    sending = false;
    sender.join();
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");

    ASSERT_GE(heldTo - heldFrom, 1400);
    EXPECT_GT(sentWhileHeld, 50);
    // A ping may still be under way as the hold begins, and an overdue one fires as it ends.
    std::vector<qint64> before, during, after;
    for (qint64 t : manager.times("WATCHDOG=1"))
        (t < heldFrom ? before : t > heldTo ? after : t > heldFrom + 200 && t < heldTo - 200 ? during : before)
            .push_back(t);
    EXPECT_GE(before.size(), 3u);
    EXPECT_TRUE(during.empty()) << manager.all().constData();
    EXPECT_GE(after.size(), 2u);
}
