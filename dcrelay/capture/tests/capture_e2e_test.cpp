// The capture of a running console, read back by tshark: what dtusim sent and received, byte for
// byte; rotation and the size limit under 500 DTUs at 20 packets/s; a disk that fills up during a
// capture; and a replay of a capture against a fresh console.
#include "capturehome.h"
#include "filebytes.h"
#include "smalltmpfs.h"
#include "tshark.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The DTU frames of a capture per DTU, in order: '>' the DTU sent it (inbound), '<' it received it.
Exchanges capturedFrames(const QStringList &files, QString *err)
{
    // Files are read in the order given and each DTU's frames are appended, so the list has to run
    // from the oldest file to the newest for the sequence to hold across a rotation.
    Exchanges out;
    for (const QString &file : files) {
        // The display filter dtu leaves out packets that the dissector does not claim. Both
        // payload fields are requested because one function serves both transports, and the one
        // that doesn't apply comes back empty.
        const QStringList lines = tsharkFields(file, {"frame.packet_flags_direction", "dtu.id", "udp.payload", "tcp.payload"},
                                               QStringLiteral("dtu"), err);
        for (const QString &line : lines) {
            const QStringList f = line.split(u'|');
            // Splitting keeps empty parts, so the positions are fixed: direction, identifier, UDP
            // payload, TCP payload. A line "0x00000001|13900000001|7b01...|" adds '>' with f[2]
            // under 13900000001; over TCP f[2] is empty and f[3] is taken. Any direction other
            // than 0x00000001 counts as '<'.
            out[f[1]].emplace_back(f[0] == u"0x00000001" ? u'>' : u'<', f[2].isEmpty() ? f[3] : f[2]);
        }
    }
    return out;
}

// Log lines by the DTU they name (the service's own lines under ""), each DTU's in order.
std::map<QString, QStringList> byDtu(const QStringList &lines)
{
    std::map<QString, QStringList> out;
    // An identifier is exactly eleven non-blank characters. A line without one gives no match,
    // captured(1) is then empty, and the line lands under the key "".
    static const QRegularExpression id(QStringLiteral("DTU ID:(\\S{11})"));
    for (const QString &line : lines)
        out[id.match(line).captured(1)] << line;
    return out;
}

// The parameter is the transport: true runs the console and dtusim over TCP, false over UDP.
class CaptureE2e : public ::testing::TestWithParam<bool> {};

TEST_P(CaptureE2e, TsharkReadsEveryFrameDtusimSentAndReceivedByteForByte)
{
    const bool tcp = GetParam();
    CaptureHome home(tcp, "Enabled=1\r\n");
    Program console(bin("dcrelay"), home.programArgs());
    // The simulator starts after both notices. A DTU that registered before the capture was
    // running would leave dtusim with more frames than the file has, and the comparison below
    // would fail.
    ASSERT_TRUE(console.waitOut("Capture Started ")) << console.out.toStdString() << console.err.toStdString();
    ASSERT_TRUE(console.waitOut("Data Center Restart Ok")) << console.out.toStdString();
    // Each of the three DTUs sends 20 data packets of 40 bytes, with status frames in between and
    // a log-off at the end. The frames to compare with are taken from the simulator's error
    // output, so that stream has to be complete before it is parsed.
    Program sim(bin("dtusim"), {tcp ? "--tcp" : "--udp", "--port", QString::number(home.port), "--count", "3",
                                "--first-id", "13900000001", "--count-data", "20", "--size", "40", "--status-interval",
                                "0.2", "--logoff-at-exit", "-v"});
    ASSERT_TRUE(sim.waitExit(60000)) << sim.err.toStdString();
    // The simulator's exit does not prove that the console has handled the last datagrams. Three
    // log-off lines do, so the console is told to quit after them.
    ASSERT_TRUE(console.waitCount(", Log Off DTU ID:", 3)) << console.out.toStdString();
    quitConsole(console);
    EXPECT_FALSE(QString::fromUtf8(console.out).contains(QStringLiteral("Dropping"))) << console.out.toStdString();

    // dtusim's own record is the reference: what it says it sent and received is held against what
    // tshark finds in the file.
    const Exchanges sent = dtusimFrames(sim.err);
    ASSERT_EQ(sent.size(), 3u) << sim.err.toStdString();
    ASSERT_EQ(home.files().size(), 1);
    QString err;
    const Exchanges captured = capturedFrames(home.files(), &err);
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    for (const auto &[id, frames] : sent) {
        ASSERT_TRUE(captured.count(id)) << id.toStdString();
        const auto &got = captured.at(id);
        // The minimum is 2 + 40 + 1 = 43 frames per DTU. It is a lower bound because the number of
        // status frames depends on how long the run takes.
        EXPECT_GE(frames.size(), 2u + 20 * 2 + 1); // registration and its reply, the data and their acks, the log-off
        // Equal sizes are asserted, not just expected, because the loop below indexes both lists
        // with the same i.
        ASSERT_EQ(got.size(), frames.size()) << id.toStdString();
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(got[i].first, frames[i].first) << id.toStdString() << " frame " << i;
            EXPECT_EQ(got[i].second, frames[i].second) << id.toStdString() << " frame " << i;
        }
    }
    // Types, identifiers and lengths as the dissector names them.
    const QStringList regs = tsharkFields(home.files()[0], {"dtu.type", "dtu.id", "dtu.length", "_ws.col.Protocol"},
                                          QStringLiteral("dtu.type == 0x01"));
    ASSERT_EQ(regs.size(), 3);
    // The length 22 is the 16 bytes of a frame without payload plus 6 bytes of registration
    // payload.
    EXPECT_EQ(regs[0], QStringLiteral("0x01|13900000001|22|DTU"));
    // capinfos reports a cut or damaged file on its error output, so the test wants that output
    // empty as well as an exit code of 0.
    const ToolRun info = runTool(QStringLiteral("capinfos"), {home.files()[0]});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_TRUE(info.err.isEmpty()) << info.err.toStdString();
    const QFileInfo fi(home.files()[0]);
    // Masking four permission bits and comparing with ReadGroup checks them together: the group
    // may read but not write, and others may do neither.
    EXPECT_EQ(fi.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::ReadGroup);
}

// mbpoll plays the Modbus master on the virtual port and dtusim plays the devices behind two DTUs.
// One file then holds each exchange twice, as serial bytes on COM5 and as DTU frames on the
// network, and the test compares the two views.
TEST(CaptureSerial, AModbusMastersRequestsAndTheAnswersOnThePortsInterfaceDecodedByWiresharksModbus)
{
    CaptureHome home(false, "Enabled=1\r\nPorts=COM5\r\n");
    home.addModbusPort();
    Program console(bin("dcrelay"), home.programArgs());
    const QString com5 = home.path() + "/ports/COM5";
    // The console creates the port's path some time after it starts, and mbpoll could not open it
    // before then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(com5); }, 10000)) << console.err.toStdString();
    Program sim(bin("dtusim"), {"--udp", "--port", QString::number(home.port), "--count", "2", "--first-id", "1",
                                "--device", "modbus", "--group-size", "4", "--status-interval", "0", "-v"});
    // Both DTUs must be registered before the first poll, otherwise a request would have no device
    // to answer it.
    ASSERT_TRUE(console.waitCount(", Register Data DTU ID:", 2)) << console.out.toStdString();
    for (const QStringList &args : {QStringList{"-a", "2", "-r", "1", "-c", "3"}, QStringList{"-a", "6", "-r", "11", "-c", "2"}}) {
        QProcess mbpoll;
        mbpoll.setProcessChannelMode(QProcess::MergedChannels);
        // The option -1 makes mbpoll poll once and exit, so each round adds one request and one
        // answer to the capture.
        mbpoll.start("mbpoll", QStringList{"-m", "rtu", "-b", "9600", "-P", "none", "-t", "4", "-1"} + args + QStringList{com5});
        ASSERT_TRUE(mbpoll.waitForFinished(20000));
        EXPECT_EQ(mbpoll.exitCode(), 0) << mbpoll.readAll().toStdString();
    }
    ASSERT_TRUE(console.waitCount(", Send Data To COM5", 2));
    quitConsole(console);
    sim.proc.terminate();
    ASSERT_TRUE(sim.waitExit());

    ASSERT_EQ(home.files().size(), 1);
    QString err;
    // The last field holds the raw serial bytes in hex. They are compared with the DTU frames
    // further down, while the first five fields are compared with fixed text.
    const QStringList lines = tsharkFields(home.files()[0], {"frame.interface_name", "frame.packet_flags_direction",
                                                             "mbrtu.unit_id", "modbus.func_code", "modbus.regval_uint16",
                                                             "exported_pdu.exported_pdu"},
                                           QStringLiteral("mbrtu"), &err);
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    ASSERT_EQ(lines.size(), 4) << lines.join(u'\n').toStdString();
    // The register values follow from unit and address: unit 2 from reference 1, which is address
    // 0, gives 2 * 100 + 0 = 200 and onwards; unit 6 from reference 11, address 10, gives 610 and
    // 611. Requests carry no values, so that field is empty.
    const QStringList expected{"COM5|0x00000001|2|3||", "COM5|0x00000002|2|3|200,201,202|",
                               "COM5|0x00000001|6|3||", "COM5|0x00000002|6|3|610,611|"};
    // The serial bytes are what the DTUs got in 0x89 and sent back in 0x09, byte for byte.
    const Exchanges dtu = dtusimFrames(sim.err);
    // Positions count hex digits, two per byte. Digits 2 and 3 are the frame type. The payload
    // starts after 15 bytes (start byte, type, two of length, eleven of identifier), at digit 30,
    // and the closing byte takes 2 more. An 8-byte request makes a frame of 24 bytes or 48 digits,
    // and mid(30, 16) returns its 16 digits.
    QStringList wire;
    for (const auto &[id, frames] : dtu)
        for (const auto &[dir, hex] : frames)
            if (hex.mid(2, 2) == u"89" || hex.mid(2, 2) == u"09")
                wire << hex.mid(30, hex.size() - 32);
    for (int i = 0; i < 4; ++i) {
        const QStringList f = lines[i].split(u'|');
        EXPECT_EQ(f.mid(0, 5).join(u'|') + u'|', expected[i]);
        EXPECT_TRUE(wire.contains(f[5])) << f[5].toStdString() << " not among " << wire.join(u' ').toStdString();
    }
    EXPECT_FALSE(tsharkFields(home.files()[0], {"dtu.type"}, QStringLiteral("dtu")).isEmpty())
        << "DTUs=all: the network side is there too";
}

// gtest applies this to the whole suite, so the replay test further down also runs once as Udp and
// once as Tcp, although it is defined after this line.
INSTANTIATE_TEST_SUITE_P(Transports, CaptureE2e, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "Tcp" : "Udp"); });

TEST(CaptureLoad, RotationAndTheSizeLimitHoldUnder500DtusAt20PacketsASecond)
{
    CaptureHome home(false, "Enabled=1\r\nFile_Size=1M\r\nFiles=3\r\n");
    Program console(bin("dcrelay"), home.programArgs());
    ASSERT_TRUE(console.waitOut("Data Center Restart Ok")) << console.err.toStdString();
    // 500 DTUs at 20 packets a second for 8 seconds make about 80,000 data packets, and the
    // answers come on top. Three files of 1 MiB cannot hold that, so the oldest must have been
    // removed by the end.
    Program sim(bin("dtusim"), {"--udp", "--port", QString::number(home.port), "--count", "500", "--rate", "20",
                                "--duration", "8", "--sync-start", "--ramp", "1", "--status-interval", "0",
                                "--summary", "kv", "-q"});
    ASSERT_TRUE(sim.waitExit(120000));
    const QString summary = QString::fromUtf8(sim.out);
    // The line breaks on both sides make this match a whole line, so a longer key that ends in
    // "lost" or a value that starts with 0 does not pass.
    EXPECT_TRUE(summary.contains(QStringLiteral("\nlost=0\n"))) << summary.toStdString();
    const QList<QString> files = home.files();
    quitConsole(console);
    const QString out = QString::fromUtf8(console.out);
    EXPECT_FALSE(out.contains(QStringLiteral("Dropping"))) << "the capture kept up";
    ASSERT_EQ(home.files().size(), 3) << "the oldest files went";
    // The loop overwrites this with each file's packet count, so afterwards it holds that of the
    // last file listed, the newest.
    int last = -1;
    for (const QString &file : home.files()) {
        EXPECT_LE(QFileInfo(file).size(), 1 << 20) << file.toStdString();
        const ToolRun info = runTool(QStringLiteral("capinfos"), {QStringLiteral("-c"), file});
        EXPECT_EQ(info.exitCode, 0) << file.toStdString();
        EXPECT_TRUE(info.err.isEmpty()) << info.err.toStdString();
        last = QRegularExpression(QStringLiteral("Number of packets:\\s+(\\d+)")).match(info.out).captured(1).toInt();
        EXPECT_GT(last, 0);
    }
    // The newest file ends with the console's last answers: the data of the run's end.
    const QStringList tail = tsharkFields(home.files().last(), {"dtu.type"});
    EXPECT_EQ(tail.size(), last);
    EXPECT_TRUE(tail.contains(QStringLiteral("0x85")));
}

TEST(CaptureDisk, AFullDiskDuringACaptureLosesNoDtuPacketAndNoLogLine)
{
    // Declared first and so destroyed last: the console's home goes first, then the tmpfs object,
    // then the directory it is mounted on.
    QTemporaryDir mount;
    const SmallTmpfs disk(mount.path(), "16m");
    if (!disk.mounted)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << disk.error.toStdString();
    // More files than the disk holds: the capture must give way, not the log.
    CaptureHome home(mount.path(), false, "Enabled=1\r\nFile_Size=256k\r\nFiles=1000\r\n");
    Program console(bin("dcrelay"), home.programArgs());
    ASSERT_TRUE(console.waitOut("Data Center Restart Ok")) << console.err.toStdString();
    Program sim(bin("dtusim"), {"--udp", "--port", QString::number(home.port), "--count", "100", "--rate", "20",
                                "--duration", "10", "--sync-start", "--status-interval", "0", "--summary", "kv", "-q"});
    // Enough in the capture's files that giving them up leaves the log room for the rest of the run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.files().size() >= 8; }, 20000));
    // Another program takes the disk down to 64 KiB, far below what the capture keeps free.
    const QByteArray filler = disk.path + "/filler";
    ASSERT_TRUE(fillDisk(filler, 64 << 10));
    // The filler stays until the simulator has finished, so the rest of the run meets a full disk.
    ASSERT_TRUE(sim.waitExit(60000));
    const QString summary = QString::fromUtf8(sim.out);
    EXPECT_TRUE(summary.contains(QStringLiteral("\nlost=0\n"))) << summary.toStdString();
    // The simulator's count of 0x09 packets sent is the reference for the log, which must hold one
    // receive line for each.
    const QString sent = QRegularExpression(QStringLiteral("\nsent_0x09=(\\d+)\n")).match(summary).captured(1);
    ASSERT_FALSE(sent.isEmpty()) << summary.toStdString();
    ASSERT_EQ(::unlink(filler.constData()), 0);
    quitConsole(console);

    const QStringList lines = home.logLines();
    EXPECT_EQ(lines.filter(QStringLiteral(", Receive Data DTU ID:")).size(), sent.toInt()) << "no log line lost";
    EXPECT_EQ(lines.filter(QStringLiteral(", Register Data DTU ID:")).size(), 100);
    const QString said = QString::fromUtf8(console.out) + QString::fromUtf8(console.err);
    // The text is the log's message for a failed write. Both output streams are searched, so it
    // does not matter which one carries it.
    EXPECT_FALSE(said.contains(QStringLiteral("日志写入失败"))) << said.toStdString();
    EXPECT_EQ(said.count(QStringLiteral("Capture Paused ")), 1) << said.toStdString();
    EXPECT_EQ(said.count(QStringLiteral("Capture Writing Again ")), 1) << "once the filler is gone";
    for (const QString &file : home.files()) {
        const ToolRun info = runTool(QStringLiteral("capinfos"), {QStringLiteral("-c"), file});
        EXPECT_EQ(info.exitCode, 0) << file.toStdString();
        EXPECT_TRUE(info.err.isEmpty()) << "whole blocks only: " << info.err.toStdString();
    }
}

TEST_P(CaptureE2e, AReplayAgainstAFreshConsoleGivesTheSameLogLinesAndAnswers)
{
    const bool tcp = GetParam();
    CaptureHome field(tcp, "Enabled=1\r\n");
    {
        // The inner block ends the first console and its simulator before the second console
        // starts, and quitting the console completes the file that the replay reads.
        Program console(bin("dcrelay"), field.programArgs());
        ASSERT_TRUE(console.waitOut("Data Center Restart Ok")) << console.err.toStdString();
        Program sim(bin("dtusim"), {tcp ? "--tcp" : "--udp", "--port", QString::number(field.port), "--count", "4",
                                    "--first-id", "13900000001", "--count-data", "10", "--rate", "20",
                                    "--status-interval", "0.1", "--status-type", "8", "--logoff-at-exit", "-q"});
        ASSERT_TRUE(sim.waitExit(60000));
        ASSERT_TRUE(console.waitCount(", Log Off DTU ID:", 4)) << console.out.toStdString();
        quitConsole(console);
    }
    // The replay is given a single file, so the whole run has to be in it.
    ASSERT_EQ(field.files().size(), 1);

    CaptureHome lab(tcp, "");
    Program console(bin("dcrelay"), lab.programArgs());
    ASSERT_TRUE(console.waitOut("Data Center Restart Ok")) << console.err.toStdString();
    Program replay(bin("dtusim"), {"--replay", field.files()[0], "--port", QString::number(lab.port), "--speed", "2",
                                   "--summary", "kv", "-q"});
    ASSERT_TRUE(replay.waitExit(60000)) << replay.err.toStdString();
    EXPECT_EQ(replay.proc.exitCode(), 0) << replay.err.toStdString();
    const QString summary = QString::fromUtf8(replay.out);
    const QString captured = QRegularExpression(QStringLiteral("answers_captured=(\\d+)")).match(summary).captured(1);
    // Each of the four DTUs gets one registration reply and ten data acknowledgements, 4 * 11 =
    // 44. Replies to status frames may add to that.
    EXPECT_GE(captured.toInt(), 4 * 11) << summary.toStdString();
    // The line break after the number keeps a captured count of 44 from matching a longer one such
    // as 440.
    EXPECT_TRUE(summary.contains(QStringLiteral("answers_matched=") + captured + u'\n')) << summary.toStdString();
    for (const char *zero : {"answers_differed=0\n", "answers_missing=0\n", "answers_extra=0\n", "dtus=4\n"})
        EXPECT_TRUE(summary.contains(QLatin1String(zero))) << zero << summary.toStdString();
    ASSERT_TRUE(console.waitCount(", Log Off DTU ID:", 4)) << console.out.toStdString();
    quitConsole(console);
    // The same lines, each DTU's in the same order; lines of different DTUs may interleave otherwise.
    const QStringList labLines = lab.logLines(), fieldLines = field.logLines();
    // Whole lines are compared, so this needs logLines to return text without anything that
    // changes from run to run, such as the time.
    EXPECT_EQ(byDtu(labLines), byDtu(fieldLines));
    // Sorting takes order out of the comparison. If the check above fails and this one passes, the
    // lines are the same and just their order within a DTU differs; if both fail, a line is
    // missing, extra or different.
    QStringList a = labLines, b = fieldLines;
    a.sort();
    b.sort();
    EXPECT_EQ(a, b);
}

} // namespace
