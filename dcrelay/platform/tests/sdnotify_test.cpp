// The notification socket as systemd gives it: a path or an abstract name, and the watchdog's variables.
#include "platform/sdnotify.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace dcrelay;

// A manager's socket bound at `name` ("@..." abstract), returning what one datagram carried.
struct Manager {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    explicit Manager(const QByteArray &name)
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        memcpy(a.sun_path, name.constData(), size_t(name.size()));
        const bool abstract = name.startsWith('@');
        if (abstract)
            a.sun_path[0] = '\0';
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + name.size() + !abstract)), 0);
        timeval t{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~Manager() { close(fd); }
    QByteArray received()
    {
        char buf[512];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n < 0 ? QByteArray("(nothing)") : QByteArray(buf, int(n));
    }
};

TEST(SdNotify, ReachesAPathAndAnAbstractSocket)
{
    QTemporaryDir dir;
    const QByteArray path = dir.filePath(QStringLiteral("notify")).toLocal8Bit();
    const QByteArray abstract = "@dcrelay-sdnotify-test-" + QByteArray::number(getpid());
    for (const QByteArray &name : {path, abstract}) {
        Manager manager(name);
        qputenv("NOTIFY_SOCKET", name);
        EXPECT_TRUE(sdnotify::available());
        EXPECT_TRUE(sdnotify::send("READY=1\nSTATUS=UDP 5002, 0 DTUs on line"));
        EXPECT_EQ(manager.received(), QByteArray("READY=1\nSTATUS=UDP 5002, 0 DTUs on line")) << name.constData();
    }
    // Gone, relative, or too long for an address: nothing sent, and the caller told.
    for (const QByteArray &name : {path + "-gone", QByteArray("notify"), "/" + QByteArray(200, 'x')}) {
        qputenv("NOTIFY_SOCKET", name);
        EXPECT_FALSE(sdnotify::send("WATCHDOG=1")) << name.constData();
    }
    qunsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(sdnotify::available());
    EXPECT_FALSE(sdnotify::send("WATCHDOG=1"));
}

TEST(SdNotify, WatchdogIsForThisProcessOnly)
{
    const QByteArray self = QByteArray::number(getpid());
    const struct {
        const char *usec, *pid;
        uint64_t expected;
    } cases[] = {
        {"20000000", nullptr, 20000000}, {"20000000", self.constData(), 20000000}, {"20000000", "1", 0},
        {nullptr, nullptr, 0},           {"0", nullptr, 0},                        {"soon", nullptr, 0},
    };
    for (const auto &c : cases) {
        c.usec ? qputenv("WATCHDOG_USEC", c.usec) : qunsetenv("WATCHDOG_USEC");
        c.pid ? qputenv("WATCHDOG_PID", c.pid) : qunsetenv("WATCHDOG_PID");
        EXPECT_EQ(sdnotify::watchdogUsec(), c.expected) << (c.usec ? c.usec : "-") << " " << (c.pid ? c.pid : "-");
    }
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
}

} // namespace
