// The link session against dtusim on a pseudo-terminal: probe, replies, the reply window, the walk of
// a reply the simulator produces, set and reset changing the simulator's parameter set.
#include "frames.h"
#include "paramtable.h"
#include "platform/portlist.h"
#include "session.h"
#include "simfactory.h"
#include "simprocess.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

using namespace dtuconf;

namespace {

// Turns frame bytes written with blanks into binary, so "DD 91 05 00" gives four bytes.
QByteArray hex(const char *s) { return QByteArray::fromHex(QByteArray(s).replace(' ', "")); }

// Each test gets a simulator and a session of its own, so parameters changed by one test do not
// reach the next.
class SessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The simulator comes first because its pseudo-terminal path is known only once it has
        // started.
        ASSERT_TRUE(sim.start());
        ASSERT_EQ(session.openLink(sim.ptyPath(), "9600bps"), SerialPort::OpenResult::Opened);
    }

    // Sends a query and returns the walked fields.
    ParamFields query(bool *ok = nullptr)
    {
        // The spy must exist before the frame goes out, or a quick reply could be missed.
        QSignalSpy spy(&session, &DtuSession::queryReply);
        session.setParameterMode(true);
        session.send(query_frame());
        // ASSERT_TRUE would not compile in a function that returns a value, so a missing reply is
        // recorded here and the cleared fields are returned below, with `ok` left as the caller
        // set it.
        EXPECT_TRUE(spy.wait(5000));
        ParamFields f;
        clear_fields(f);
        if (spy.isEmpty())
            return f;
        // The signal carries the whole reply buffer, not just the bytes received. The walk takes
        // no length and relies on this size.
        const QByteArray b = spy.takeFirst().at(0).toByteArray();
        EXPECT_EQ(b.size(), kReplyBufferSize);
        const bool walked = apply_query_reply(reinterpret_cast<const uint8_t *>(b.constData()), f);
        if (ok)
            *ok = walked;
        return f;
    }

    // Members are destroyed in reverse order, so the session goes before the simulator it is
    // linked to.
    SimProcess sim;
    DtuSession session;
};

// Finds a field by its Qt object name, so that the table shared with the widget test can be used
// without widgets.
QString shown(const ParamFields &f, const char *objectName)
{
    if (QLatin1String(objectName) == QLatin1String("Label2"))
        return f.label2;
    // Index 18 is the highest in use (Combo18). Smaller groups are asked for names beyond their
    // end, but a value is read only after a name has matched.
    for (Group g : {Group::Text1, Group::Text2, Group::Text3, Group::Text4, Group::Text8, Group::Combo1, Group::Combo})
        for (int i = 0; i < 19; ++i)
            if (field_object_name({g, i}) == QLatin1String(objectName))
                return f.at({g, i});
    return QStringLiteral("<no such field>");
}

TEST_F(SessionTest, ProbeIsAnswered)
{
    QSignalSpy connected(&session, &DtuSession::connectReply);
    // A short period keeps the test quick.
    session.setProbePeriod(50);
    session.startProbing();
    ASSERT_TRUE(connected.wait(5000));
    // The test did not switch parameter mode on itself; it is on once the connect reply has come.
    EXPECT_FALSE(session.isProbing());
    EXPECT_TRUE(session.parameterMode());
    EXPECT_TRUE(sim.waitLine("probe"));
}

TEST_F(SessionTest, QueryReplyFromTheSimulatorFillsEveryField)
{
    bool ok = false;
    const ParamFields f = query(&ok);
    EXPECT_TRUE(ok);
    for (const auto &[name, text] : kSimFactoryFields)
        EXPECT_EQ(shown(f, name), QString::fromUtf8(text)) << name;
}

TEST_F(SessionTest, SetChangesTheSimulatorAndResetRestoresIt)
{
    ParamFields f;
    clear_fields(f);
    // Six boxes are ticked but the simulator reports seven items, because custom contents go out
    // as two: their count in item 14 and the bytes in item 15.
    for (int c : {0, 8, 10, 23, 41, 7})
        f.check1[c] = true;
    // On the wire this becomes 0001C200 for 115200, then 08 data bits, 01 stop bit, 02 for even
    // parity and a closing 00.
    f.combo1 = {"115200bps", "8BIT", "Even", "1BIT"};
    f.text8[0] = "99";
    f.text8[2] = "13500000001";
    f.text4[1] = "0A:0B:0C:";
    f.combo[16] = "CALL";
    // Ticked but empty: the item goes out without a value, which explains the blank at the end of
    // "set 50 " and clears the factory text.
    f.text3[1] = "";
    const SetFrame s = set_para_function(f);
    ASSERT_FALSE(s.frame.isEmpty());

    QSignalSpy accepted(&session, &DtuSession::setAccepted);
    session.setParameterMode(true);
    session.send(s.frame);
    ASSERT_TRUE(accepted.wait(5000));
    // waitLine() drops the lines before a match, so this list checks the order of the items as
    // well. A line moved in the list would fail.
    for (const char *line : {"set 0B 0001C20008010200", "set 50 ", "set 12 0063", "set 2F 3133353030303030303031",
                             "set 14 03", "set 15 0A0B0C", "set 33 02", "applied 7"})
        EXPECT_TRUE(sim.waitLine(line, 2000)) << line << " in " << sim.lines().join('|').toStdString();

    // Reading back through a new query shows that the simulator stored the values and did not
    // merely report them.
    ParamFields after = query();
    EXPECT_EQ(after.combo1[0], "115200bps");
    EXPECT_EQ(after.combo1[2], "Even");
    EXPECT_EQ(after.text8[0], "99");
    EXPECT_EQ(after.text8[2], "13500000001");
    EXPECT_EQ(after.text4[1], "0A:0B:0C:");
    EXPECT_EQ(after.combo[16], "CALL");
    EXPECT_EQ(after.text3[1], "");

    QSignalSpy reset(&session, &DtuSession::resetDone);
    session.send(factory_reset_frame());
    ASSERT_TRUE(reset.wait(5000));
    EXPECT_TRUE(sim.waitLine("reset"));
    after = query();
    // Both had been changed above, to 99 and 115200bps, so these texts can come only from the
    // reset.
    EXPECT_EQ(after.text8[0], "60");
    EXPECT_EQ(after.combo1[0], "9600bps");
}

// Made without the fixture because the simulator needs extra options at its start.
TEST(SimParams, GivenItemsAreAnsweredAndSurviveTheReset)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--param", "0x35=u8:100", "--param", "0x70=hex:0102", "--serial-reply-length", "8"}));
    DtuSession session;
    ASSERT_EQ(session.openLink(sim.ptyPath(), "9600bps"), SerialPort::OpenResult::Opened);
    session.setParameterMode(true);
    QSignalSpy queried(&session, &DtuSession::queryReply);
    QSignalSpy reset(&session, &DtuSession::resetDone);
    // The second round queries after a factory reset, so the items given on the command line must
    // belong to the factory set.
    for (int round = 0; round < 2; ++round) {
        session.send(query_frame());
        ASSERT_TRUE(queried.wait(5000));
        // Taking the entry out leaves the list empty, so index 0 is the reply of the current round
        // each time.
        const QByteArray b = queried.takeFirst().at(0).toByteArray();
        // The serial item with the set frames' length byte, the next item right after its 10 bytes.
        EXPECT_TRUE(b.contains(hex("0B 08 00 00 25 80 08 01 00 00 0C 03 00"))) << round;
        // u8:100 becomes one value byte, 64, in an item of length 3.
        EXPECT_TRUE(b.contains(hex("35 03 64"))) << round;
        EXPECT_TRUE(b.contains(hex("70 04 01 02"))) << round;
        session.send(factory_reset_frame());
        ASSERT_TRUE(reset.wait(5000));
    }
}

TEST_F(SessionTest, MalformedSetIsRejectedAndUnanswered)
{
    // The length field of a set frame has its low byte first and counts both DD bytes: the first
    // frame has 9 bytes but says 0A 00, which is 10.
    const char *frames[] = {
        "DD 11 0A 00 12 04 00 3C DD",       // length field one too many
        "DD 11 09 00 12 05 00 3C DD",       // heartbeat with a wrong item length
        "DD 11 0C 00 15 04 01 02 DD",       // contents without their count
        "DD 11 0C 00 14 03 02 12 04 00 3C DD", // count without its contents
        "DD 11 0D 00 0B 0A 00 00 25 80 08 01 00 00 DD", // serial item with the plain length byte
    };
    QSignalSpy accepted(&session, &DtuSession::setAccepted);
    QSignalSpy connected(&session, &DtuSession::connectReply);
    session.setParameterMode(true);
    for (const char *frame : frames) {
        session.send(hex(frame));
        // lines() leaves the list as it is, so polling it again and again loses nothing.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (const QString &l : sim.lines())
                if (l.startsWith("rejected"))
                    return true;
            return false;
        }, 5000)) << frame;
        // Replies come in order: had the set been answered, its reply would stand before this one.
        session.send(probe_frame());
        ASSERT_TRUE(connected.wait(5000)) << frame;
        // This also consumes the "rejected" line before it. Without that, the next frame would
        // find the old rejection and pass at once.
        sim.waitLine("probe");
        connected.clear();
    }
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_EQ(query().text8[0], "60");
}

TEST_F(SessionTest, RepliesCloserThan400msAreOneReply)
{
    QSignalSpy connected(&session, &DtuSession::connectReply);
    QSignalSpy queried(&session, &DtuSession::queryReply);
    session.setParameterMode(true);
    // Both frames go out in one write, so the two answers fall into one reply window. The dispatch
    // looks at the header in front, the connect reply, and the query reply behind it raises no
    // signal.
    session.send(probe_frame() + query_frame());
    ASSERT_TRUE(connected.wait(5000));
    // The simulator did take the query, so the missing queryReply comes from the merging and not
    // from a lost frame.
    EXPECT_TRUE(sim.waitLine("query"));
    EXPECT_EQ(queried.count(), 0);
    EXPECT_EQ(session.replyLength(), 0);
}

TEST_F(SessionTest, TerminalBurstBeyondTheReplyBufferArrivesWhole)
{
    QSignalSpy data(&session, &DtuSession::terminalData);
    // Tab 2 is the terminal; going there leaves parameter mode, and incoming bytes are then handed
    // out as terminalData.
    session.tabChanged(2);
    ASSERT_FALSE(session.parameterMode());
    // The pattern below repeats after 251 bytes, so a lost or doubled block of a size like 256 or
    // 4096 would shift it and show in the comparison.
    QByteArray burst(20000, '\0');
    for (int i = 0; i < burst.size(); ++i)
        burst[i] = char(i % 251);
    session.send(burst); // the simulator echoes it
    QByteArray got;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            while (!data.isEmpty()) {
                const QList<QVariant> piece = data.takeFirst();
                // Only the first piece of the burst starts a new reply.
                EXPECT_EQ(piece.at(1).toBool(), !got.isEmpty());
                got += piece.at(0).toByteArray();
            }
            // Waiting for length 0 as well lets the reply window close. Otherwise "xyz" below
            // could count as a continuation of the burst.
            return got.size() >= burst.size() && session.replyLength() == 0;
        },
        10000));
    EXPECT_EQ(got, burst);

    // The next reply starts fresh.
    session.send("xyz");
    ASSERT_TRUE(data.wait(5000));
    EXPECT_EQ(data.first().at(0).toByteArray(), "xyz");
    EXPECT_FALSE(data.first().at(1).toBool());
}

TEST_F(SessionTest, PortHeldElsewhereIsInUse)
{
    DtuSession second;
    // The port is refused even though the other holder is a session of the same process.
    EXPECT_EQ(second.openLink(sim.ptyPath(), "9600bps"), SerialPort::OpenResult::InUse);
    session.closeLink();

    // From here the test plays the foreign program. O_NOCTTY keeps the pseudo-terminal from
    // becoming the controlling terminal of the test.
    const int fd = ::open(sim.ptyPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(second.openLink(sim.ptyPath(), "9600bps"), SerialPort::OpenResult::InUse);
    ::close(fd);
    // Closing the descriptor released the flock, so the port can be had again.
    EXPECT_EQ(second.openLink(sim.ptyPath(), "9600bps"), SerialPort::OpenResult::Opened);

    // A lock file of a live process, as minicom writes it; a stale one is no lock.
    const QString lock = "/run/lock/LCK.." + sim.ptyPath().mid(5).replace('/', '_');
    second.closeLink();
    // The name is the device path without "/dev/" and with its slashes replaced: /dev/pts/7 gives
    // LCK..pts_7.
    QFile f(lock);
    // Not every user may write to the lock directory; where the file cannot be made, these checks
    // are skipped.
    if (f.open(QIODevice::WriteOnly)) {
        // The parent's process number stands for a live process other than the test itself, padded
        // to ten characters as such lock files have it.
        f.write(QByteArray::number(qint64(::getppid())).rightJustified(10, ' ') + "\n");
        f.close();
        EXPECT_EQ(second.openLink(sim.ptyPath(), "9600bps"), SerialPort::OpenResult::InUse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Linux does not hand out process numbers this high, so no live process can own this lock.
        f.write("999999999\n");
        f.close();
        EXPECT_EQ(second.openLink(sim.ptyPath(), "9600bps"), SerialPort::OpenResult::Opened);
        second.closeLink();
        f.remove();
    }

    EXPECT_EQ(second.openLink("", "9600bps"), SerialPort::OpenResult::Failed);
    EXPECT_EQ(second.openLink("/dev/no-such-tty", "9600bps"), SerialPort::OpenResult::Failed);
}

// The test plays a DTU that misbehaves on purpose, on a pseudo-terminal of its own.
class RawPeerTest : public testing::Test {
protected:
    void SetUp() override
    {
        master = openRawPtyMaster();
        ASSERT_GE(master, 0);
        // The test keeps the master side and the session opens the slave side, where a real DTU's
        // port would be.
        ASSERT_EQ(session.openLink(QString::fromLocal8Bit(ptsname(master)), "9600bps"),
                  SerialPort::OpenResult::Opened);
        session.setParameterMode(true);
    }
    void TearDown() override
    {
        // The session closes first; closing the master under an open link would look like a pulled
        // device.
        session.closeLink();
        if (master >= 0)
            ::close(master);
    }
    void put(const QByteArray &b) { ASSERT_EQ(::write(master, b.constData(), size_t(b.size())), b.size()); }

    // -1 tells TearDown that no descriptor was opened, also when SetUp stopped early.
    int master = -1;
    DtuSession session;
};

TEST_F(RawPeerTest, ReplyInSlowPiecesIsOneReply)
{
    QSignalSpy queried(&session, &DtuSession::queryReply);
    const QByteArray reply = hex("DD 92 00 00 12 04 00 3C 16 03 07 DD");
    // Twelve bytes in four pieces of three. The first piece, DD 92 00, is not even a whole header.
    for (int i = 0; i < reply.size(); i += 3) {
        put(reply.mid(i, 3));
        QTest::qWait(100); // the peer's own pace, well inside the reply window
    }
    ASSERT_TRUE(queried.wait(5000));
    ParamFields f;
    clear_fields(f);
    EXPECT_TRUE(apply_query_reply(reinterpret_cast<const uint8_t *>(queried[0][0].toByteArray().constData()), f));
    EXPECT_EQ(f.text8[0], "60");
    EXPECT_EQ(f.text8[1], "7");
}

TEST_F(RawPeerTest, ReplySplitByAPauseIsTwoAndTheTailIsDropped)
{
    QSignalSpy queried(&session, &DtuSession::queryReply);
    QSignalSpy connected(&session, &DtuSession::connectReply);
    put(hex("DD 92 00 00 12 04 00 3C"));
    ASSERT_TRUE(queried.wait(5000));
    const QByteArray first = queried.takeFirst().at(0).toByteArray();
    EXPECT_EQ(first.left(8), hex("DD 92 00 00 12 04 00 3C"));
    EXPECT_EQ(first.mid(8), QByteArray(kReplyBufferSize - 8, '\0')); // nothing of an older reply

    // The tail has no DD at its front, so it matches no reply kind and is dropped when its window
    // closes.
    put(hex("16 03 07 DD"));
    // Two waits are needed: first for the four bytes to arrive, then for the window to close.
    // Waiting for 0 alone would succeed before anything had come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.replyLength() == 4; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.replyLength() == 0; }, 5000));
    EXPECT_EQ(queried.count(), 0);

    // A set or reset confirmation with other length bytes is no confirmation.
    QSignalSpy accepted(&session, &DtuSession::setAccepted);
    QSignalSpy reset(&session, &DtuSession::resetDone);
    put(hex("DD 91 05 00"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.replyLength() == 4; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.replyLength() == 0; }, 5000));
    // A valid connect reply comes last as a fence: once it is signalled, the earlier bytes have
    // been dealt with and the counts below are final.
    put(hex("DD 90 04 00"));
    ASSERT_TRUE(connected.wait(5000));
    EXPECT_EQ(accepted.count() + reset.count(), 0);
}

TEST(PortList, GivenPathsFirstAndNeverEmpty)
{
    const QStringList withPath = list_serial_ports({"/dev/pts/77"});
    ASSERT_FALSE(withPath.isEmpty());
    EXPECT_EQ(withPath.first(), "/dev/pts/77");
    EXPECT_FALSE(list_serial_ports().isEmpty()); // one empty name on a machine without ports
}

TEST(SessionSettings, BaudEntries)
{
    EXPECT_EQ(DtuSession::settings_for_baud("1200bps"), "1200,n,8,1");
    EXPECT_EQ(DtuSession::settings_for_baud("115200bps"), "115200,n,8,1");
}

} // namespace

// A main of our own is needed because the serial link and QSignalSpy::wait() depend on an
// application object. No widgets are used, so QCoreApplication is enough.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
