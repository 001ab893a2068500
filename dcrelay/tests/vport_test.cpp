// The virtual port against real serial clients: QSerialPort in this process, pyserial in another.
#include "platform/vport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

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
