// The virtual port against real serial clients: QSerialPort in this process, pyserial in another.
#include "bridge/portaccess.h"
#include "bridge_testutil.h"
#include "platform/vport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using dcrelay::VirtualPort;

namespace {

QByteArray allBytes()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

// Opens the published path as serial software would.
bool openClient(QSerialPort &client, const QString &path)
{
    client.setPortName(path);
    client.setBaudRate(QSerialPort::Baud9600);
    return client.open(QIODevice::ReadWrite);
}

QByteArray readAtLeast(QSerialPort &client, int n, int ms = 5000)
{
    QByteArray got = client.readAll();
    QDeadlineTimer deadline(ms);
    while (got.size() < n && !deadline.hasExpired()) {
        client.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        got += client.readAll();
    }
    return got;
}

// Collects what the serial program writes, read as the bridge reads it.
struct Collector {
    QByteArray bytes;
    void attach(VirtualPort &port)
    {
        QObject::connect(&port, &VirtualPort::data_arrived, &port, [this, &port](int, int) {
            uint8_t buf[4096];
            int n = port.read_bytes(buf, qMin(port.bytes_waiting(), int(sizeof buf)));
            bytes.append(reinterpret_cast<const char *>(buf), n);
        });
    }
};

class VirtualPortTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString dir() const { return tmp.path() + "/ports"; }
};

TEST_F(VirtualPortTest, EveryByteValuePassesBothWays)
{
    VirtualPort port(3, dir());
    ASSERT_TRUE(port.create_port("COM5"));
    EXPECT_EQ(QFile::symLinkTarget(dir() + "/COM5"), port.ptsPath());
    Collector from;
    from.attach(port);

    QSerialPort client;
    ASSERT_TRUE(openClient(client, dir() + "/COM5")) << client.errorString().toStdString();
    const QByteArray all = allBytes();
    client.write(all);
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return from.bytes.size() >= all.size(); }, 5000));
    EXPECT_EQ(from.bytes, all);

    ASSERT_TRUE(QTest::qWaitFor([&] { return port.port_in_use(); }, 5000));
    EXPECT_EQ(port.write_bytes(all.size(), reinterpret_cast<const uint8_t *>(all.constData())), all.size());
    EXPECT_EQ(readAtLeast(client, all.size()), all);
}

TEST_F(VirtualPortTest, ReopenedPortStartsCleanAndIdleCostsNothing)
{
    VirtualPort port(0, dir());
    ASSERT_TRUE(port.create_port("COM7"));
    EXPECT_FALSE(port.port_in_use());
    EXPECT_FALSE(port.isListening());
    Collector from;
    from.attach(port);
    const auto *stale = reinterpret_cast<const uint8_t *>("stale answer");

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QSerialPort client;
        ASSERT_TRUE(openClient(client, port.linkPath()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return port.isListening(); }, 5000));
        EXPECT_TRUE(port.port_in_use());

        // A request goes out, the answer comes back first: nothing left from an earlier client.
        from.bytes.clear();
        client.write("ping");
        ASSERT_TRUE(client.waitForBytesWritten(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return from.bytes == "ping"; }, 5000));
        port.write_bytes(4, reinterpret_cast<const uint8_t *>("pong"));
        EXPECT_EQ(readAtLeast(client, 4), "pong");

        // Left unread by this client, then written while nobody holds the port: both are dropped.
        port.write_bytes(12, stale);
        client.close();
        EXPECT_EQ(port.write_bytes(12, stale), 0); // before the loop has noticed the holder leave
        ASSERT_TRUE(QTest::qWaitFor([&] { return !port.isListening(); }, 5000));
        EXPECT_FALSE(port.port_in_use());
        EXPECT_EQ(port.write_bytes(12, stale), 0);

        const int woken = port.wakeups();
        QTest::qWait(50); // an idle port must not wake the loop at all
        EXPECT_EQ(port.wakeups(), woken);
    }
}

TEST_F(VirtualPortTest, BytesWrittenJustBeforeCloseStillArrive)
{
    VirtualPort port(0, dir());
    ASSERT_TRUE(port.create_port("COM8"));
    Collector from;
    from.attach(port);
    {
        QSerialPort client;
        ASSERT_TRUE(openClient(client, port.linkPath()));
        client.write("last words");
        ASSERT_TRUE(client.waitForBytesWritten(5000));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return from.bytes == "last words"; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.isListening(); }, 5000));
}

// A reader that takes less than a notice counted is offered the rest again, although the kernel
// no longer holds it: nothing waits for the program's next write.
TEST_F(VirtualPortTest, WhatAReaderLeavesIsOfferedAgain)
{
    VirtualPort port(0, dir());
    ASSERT_TRUE(port.create_port("COM9"));
    QByteArray got;
    QObject::connect(&port, &VirtualPort::data_arrived, &port, [&](int, int count) {
        uint8_t buf[3];
        const int n = port.read_bytes(buf, qMin(count, int(sizeof buf)));
        got.append(reinterpret_cast<const char *>(buf), n);
    });
    QSerialPort client;
    ASSERT_TRUE(openClient(client, port.linkPath()));
    client.write("0123456789");
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return got.size() >= 10; }, 5000));
    EXPECT_EQ(got, "0123456789");
}

// What is already under the name decides whether the port can be created or taken over.
TEST_F(VirtualPortTest, NameAlreadyTaken)
{
    enum Kind { LivePort, StaleLink, ForeignLink, PlainFile };
    struct Case {
        const char *what;
        Kind kind;
        bool inUse;  // port_in_use after create_port failed
        bool reopen; // reopen_port succeeds
    } cases[] = {
        {"second console on the same folder", LivePort, true, false},
        {"link of a killed console", StaleLink, false, true},
        {"link to a real device", ForeignLink, true, false},
        {"a file of someone else", PlainFile, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString ports = folder.path() + "/ports";
        QDir().mkpath(ports);
        const QString path = ports + "/COM9";
        VirtualPort first(0, ports);
        switch (c.kind) {
        case LivePort: ASSERT_TRUE(first.create_port("COM9")); break;
        case StaleLink: ASSERT_TRUE(QFile::link("/dev/pts/4093", path)); break;
        case ForeignLink: ASSERT_TRUE(QFile::link("/dev/null", path)); break;
        case PlainFile: {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("keep me");
        } break;
        }
        const QString before = QFile::symLinkTarget(path);

        VirtualPort second(1, ports);
        EXPECT_FALSE(second.create_port("COM9"));
        EXPECT_EQ(second.port_in_use(), c.inUse);
        EXPECT_EQ(second.reopen_port("COM9"), c.reopen);
        if (c.reopen) {
            EXPECT_EQ(QFile::symLinkTarget(path), second.ptsPath());
            QSerialPort client;
            EXPECT_TRUE(openClient(client, path));
        } else {
            EXPECT_EQ(QFile::symLinkTarget(path), before);
            EXPECT_TRUE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
        }
    }
}

TEST_F(VirtualPortTest, RemovalUnlinksOnlyItsOwnLink)
{
    VirtualPort port(0, dir());
    ASSERT_TRUE(port.create_port("COM3"));
    port.remove_port();
    EXPECT_FALSE(QFileInfo(dir() + "/COM3").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(dir() + "/COM3.lock"));
    EXPECT_TRUE(QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    // The same object serves again; then someone else takes the name over while it lives.
    ASSERT_TRUE(port.create_port("COM3"));
    ASSERT_TRUE(QFile::remove(dir() + "/COM3"));
    ASSERT_TRUE(QFile::link("/dev/pts/4094", dir() + "/COM3"));
    port.remove_port();
    EXPECT_EQ(QFile::symLinkTarget(dir() + "/COM3"), "/dev/pts/4094");
}

// pyserial opens, talks and closes the port several times; the port echoes what it reads.
TEST_F(VirtualPortTest, PyserialClientOpensClosesReopens)
{
    VirtualPort port(0, dir());
    ASSERT_TRUE(port.create_port("COM4"));
    QObject::connect(&port, &VirtualPort::data_arrived, &port, [&](int, int) {
        uint8_t buf[1024];
        int n = port.read_bytes(buf, qMin(port.bytes_waiting(), int(sizeof buf)));
        port.write_bytes(n, buf);
    });
    const char *script = R"(
import serial, sys
frame = bytes([0x00, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF])
for rnd in range(3):
    s = serial.Serial(sys.argv[1], 115200, timeout=5)
    s.write(frame + bytes([rnd]))
    got = s.read(len(frame) + 1)
    if got != frame + bytes([rnd]):
        print("round", rnd, "got", got.hex()); sys.exit(1)
    s.close()
print("ok")
)";
    QProcess py;
    py.setProcessChannelMode(QProcess::MergedChannels);
    py.start("/usr/bin/python3", {"-c", script, port.linkPath()});
    ASSERT_TRUE(py.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return py.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAll().toStdString();
}

} // namespace

namespace {

// Runs a Python serial client (without the power to override TIOCEXCL) while the event loop runs;
// returns its exit code, and its output in `out`.
int runClient(const char *script, const QStringList &args, QString *out, int ms = 30000)
{
    const QStringList command = bridgetest::pythonClient(QString::fromUtf8(script), args);
    QProcess py;
    py.setProcessChannelMode(QProcess::MergedChannels);
    py.start(command.first(), command.mid(1));
    if (!py.waitForStarted(5000))
        return -1;
    (void)QTest::qWaitFor([&] { return py.state() == QProcess::NotRunning; }, ms);
    *out = QString::fromUtf8(py.readAll());
    return py.state() == QProcess::NotRunning ? py.exitCode() : -2;
}

} // namespace

// A program that sets TIOCEXCL and is gone before the port has seen it hold the slave must not
// leave the port refusing everyone after it.
TEST_F(VirtualPortTest, QuickExclusiveOpenAndCloseLeavesThePortUsable)
{
    VirtualPort port(0, dir());
    ASSERT_TRUE(port.create_port("COM5"));
    Collector from;
    from.attach(port);
    const char *script = R"(
import errno, fcntl, os, sys, termios, time
def open_port(deadline):
    while True:
        try:
            return os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
        except OSError as e:
            if e.errno != errno.EBUSY or time.monotonic() > deadline:
                raise
            time.sleep(0.005)
for rnd in range(20):
    fd = open_port(time.monotonic() + 5)
    fcntl.ioctl(fd, termios.TIOCEXCL)
    os.close(fd)
fd = open_port(time.monotonic() + 5)
os.write(fd, b"after")
os.close(fd)
print("ok")
)";
    QString out;
    EXPECT_EQ(runClient(script, {port.linkPath()}, &out), 0) << out.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return from.bytes == "after"; }, 5000)) << from.bytes.toStdString();
}

// While one program holds the port a second open is refused, as on a real port, so that no two
// programs read each other's answers; once the first has gone the second gets in.
TEST_F(VirtualPortTest, SecondOpenIsRefusedWhileAClientHoldsThePort)
{
    VirtualPort port(0, dir());
    ASSERT_TRUE(port.create_port("COM6"));
    Collector from;
    from.attach(port);
    const char *script = R"(
import errno, os, sys, time
path = sys.argv[1]
first = os.open(path, os.O_RDWR | os.O_NOCTTY)   # sets no exclusive flag of its own
deadline = time.monotonic() + 5
while True:
    try:
        second = os.open(path, os.O_RDWR | os.O_NOCTTY)
    except OSError as e:
        if e.errno != errno.EBUSY:
            raise
        break
    os.close(second)       # the port has not noticed the first holder yet
    if time.monotonic() > deadline:
        print("second open never refused"); sys.exit(1)
    time.sleep(0.005)
os.write(first, b"one")
time.sleep(0.2)
os.close(first)
deadline = time.monotonic() + 5
while True:
    try:
        second = os.open(path, os.O_RDWR | os.O_NOCTTY)
        break
    except OSError as e:
        if e.errno != errno.EBUSY or time.monotonic() > deadline:
            raise
        time.sleep(0.005)
os.write(second, b"two")
os.close(second)
print("ok")
)";
    QString out;
    EXPECT_EQ(runClient(script, {port.linkPath()}, &out), 0) << out.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return from.bytes == "onetwo"; }, 5000)) << from.bytes.toStdString();
}

// A program that reads slowly gets each packet whole or not at all: what write_bytes accepted
// arrives complete and in order, and what it refused does not arrive at all.
TEST_F(VirtualPortTest, SlowReaderGetsWholePacketsOrNone)
{
    VirtualPort port(0, dir());
    ASSERT_TRUE(port.create_port("COM7"));
    QSerialPort client;
    ASSERT_TRUE(openClient(client, port.linkPath()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return port.port_in_use(); }, 5000));

    QByteArray expected;
    int accepted = 0, refused = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int k = 0; k < 120; ++k) {
            const QByteArray packet(1000, char('A' + k % 26));
            const int n = port.write_bytes(int(packet.size()), reinterpret_cast<const uint8_t *>(packet.constData()));
            ASSERT_TRUE(n == 0 || n == packet.size()) << n;
            if (n) {
                expected += packet;
                ++accepted;
            } else {
                ++refused;
            }
        }
        QByteArray got;
        // The reader catches up; the event loop runs meanwhile so the port can pass the rest on.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                got += client.readAll();
                return got.size() >= expected.size();
            },
            10000));
        QTest::qWait(50);
        got += client.readAll();
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        expected.clear();
    }
    EXPECT_GT(refused, 0); // 120 kB is more than a pseudo-terminal holds
    EXPECT_GT(accepted, 2);
}

// The ports' group and mode come from SysConf.ini; values that cannot be used are said.
TEST_F(VirtualPortTest, GroupAndModeFromSettings)
{
    const QString ini = tmp.path() + "/SysConf.ini";
    auto settings = [&](const QString &body) {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("[Service_Param]\r\nService_Port=5002\r\n[Virtual_Ports]\r\n" + body).toUtf8());
    };
    // A group this process may give its files: its own, or any as root.
    const gid_t gid = geteuid() == 0 ? 20 : getegid();
    struct Case {
        QString body;
        int gid, mode;
        const char *error; // part of the message, or nullptr for none
    } cases[] = {
        {QString("Group=%1\r\nMode=0660\r\n").arg(gid), int(gid), 0660, nullptr},
        {"Mode=666\r\n", -1, 0666, nullptr},
        {"", -1, -1, nullptr},
        {"Group=no-such-group-here\r\nMode=0660\r\n", -1, 0660, "Group=no-such-group-here is no group"},
        {"Mode=0999\r\n", -1, -1, "Mode=0999 is no octal mode"},
        {"Mode=01777\r\n", -1, -1, "Mode=01777 is no octal mode"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        settings(c.body);
        QString error;
        const dcrelay::PortAccess access = dcrelay::readPortAccess(ini, &error);
        EXPECT_EQ(access.gid, c.gid);
        EXPECT_EQ(access.mode, c.mode);
        if (c.error)
            EXPECT_TRUE(error.contains(c.error) && error.contains(ini)) << error.toStdString();
        else
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }

    VirtualPort port(0, dir());
    port.setAccess(int(gid), 0660);
    ASSERT_TRUE(port.create_port("COM8"));
    EXPECT_TRUE(port.accessError().isEmpty()) << port.accessError().toStdString();
    struct stat st{};
    ASSERT_EQ(stat(QFile::encodeName(port.ptsPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, gid);

    // A client comes and goes: the pseudo-terminal behind the link may be a new one; it is set alike.
    {
        QSerialPort client;
        ASSERT_TRUE(openClient(client, port.linkPath()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return port.isListening(); }, 5000));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.isListening(); }, 5000));
    ASSERT_EQ(stat(QFile::encodeName(port.ptsPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, gid);
}
