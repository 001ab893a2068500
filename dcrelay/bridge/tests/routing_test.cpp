// The bridge inside the real console core and link library, with dtusim DTUs behind it and
// QSerialPort clients on the published ports: what each DTU receives as 0x89 payloads, what comes
// back on which port, and the event lines.
#include "bridgerig.h"
#include "dtulink.h"

#include <QDir>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>

using namespace dcrelay;
using namespace bridgetest;

namespace {

TEST(Routing, FramesGoToTheDtuTheirAddressSelects)
{
    Rig rig;
    rig.port(0, 5, siemens_modbus, 4);
    rig.port(1, 6, siemens_modbus, 4);
    rig.port(2, 7, qm4200, 8);
    rig.port(3, 8, siemens_ppi, 2);
    rig.port(4, 9, custom1, 0, 1, 1, 2);  // two HEX bytes from position 1, high first
    rig.port(5, 10, custom2, 0, 2, 3, 2); // two BCD bytes from position 3, low first
    rig.port(6, 13, siemens_modbus, 0);   // group size 0: nothing goes by address
    for (int id = 1; id <= 5; ++id)
        rig.module(id + 1, id == 2 ? 6 : 5, id);
    rig.module(0, 0, 9); // free entries name no DTU, whatever identifier they still hold
    rig.module(1, 0, 3);
    rig.module(7, 5, 2); // the same identifier further down: entry 3 (COM6) wins both ways
    ASSERT_TRUE(rig.start(7));
    ASSERT_TRUE(rig.startSim(5, 1));

    struct Case {
        const char *what;
        int port;
        QByteArray frame;
        int dtu;      // 0: no target, dropped
        int answerOn; // port the DTU's answer comes back on
    } cases[] = {
        {"slave 6 on COM5 is group 2, mapped to COM6", 5, bytes({0x06, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x7D}), 2, 6},
        {"slave 1 on COM6 is group 1, mapped to COM5", 6, bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}), 1, 5},
        {"slave 0 is the bus broadcast", 5, bytes({0x00, 0x06, 0x00, 0x01, 0x00, 0x07}), 0, 0},
        {"slave 33 is group 9, which no module has", 5, bytes({0x21, 0x03, 0x00, 0x00}), 0, 0},
        {"qm4200 address 17 is group 3", 7, QByteArray(">17RD\r"), 3, 5},
        {"qm4200 lower-case address", 7, QByteArray(">0aRD\r"), 0, 0},
        {"ppi destination 7 is group 4", 8, bytes({0x68, 0x09, 0x09, 0x68, 0x07, 0x00, 0x6C, 0x16}), 4, 5},
        {"ppi short acknowledgement", 8, bytes({0xE5}), 0, 0},
        {"custom1 HEX 00 04", 9, bytes({0x00, 0x04, 0x11, 0x13, 0x0D, 0x0A}), 4, 5},
        {"custom2 BCD 05 00 at 3", 10, bytes({0x7F, 0xFF, 0x05, 0x00}), 5, 5},
        {"group size 0", 13, bytes({0x01, 0x03, 0x00, 0x00}), 0, 0},
    };
    QMap<int, QList<QByteArray>> expectSent;
    QMap<int, QByteArray> expectBack;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int from = int(rig.lines.size());
        ASSERT_TRUE(rig.writeFrame(c.port, c.frame));
        QStringList want{QStringLiteral(", Receive Data COM%1  Receive Data Len:%2").arg(c.port).arg(c.frame.size())};
        if (c.dtu) {
            want << ", Send Data To DTU ID" + idOf(c.dtu);
            expectSent[c.dtu] << c.frame;
            expectBack[c.answerOn] += c.frame;
            EXPECT_EQ(rig.readPort(c.answerOn, int(expectBack[c.answerOn].size())), expectBack[c.answerOn]);
            want << QStringLiteral(", Receive Data DTU ID:%1  Receive Data Len:%2").arg(idOf(c.dtu)).arg(c.frame.size())
                 << QStringLiteral(", Send Data To COM%1").arg(c.answerOn);
        }
        EXPECT_EQ(rig.endings(from), want);
    }
    for (int id = 1; id <= 5; ++id)
        EXPECT_EQ(rig.received(id), expectSent[id]) << id;

    // The mapping dialog edits the table in place: with entry 3 freed, DTU 2's data goes by entry 7, to COM5.
    rig.console->tables().module_table[3].port_number = 0;
    const QByteArray slave6 = cases[0].frame;
    const int from = int(rig.lines.size());
    ASSERT_TRUE(rig.writeFrame(5, slave6));
    EXPECT_EQ(rig.readPort(5, int(expectBack[5].size() + slave6.size())), expectBack[5] + slave6);
    EXPECT_EQ(rig.endings(from).last(), QStringLiteral(", Send Data To COM5"));
    EXPECT_TRUE(rig.boxes.isEmpty());
}

TEST(Routing, TerminalBindingAndBroadcastFollowTableOrder)
{
    Rig rig;
    rig.port(0, 3, terminal_binding);
    rig.port(1, 4, address_broadcast);
    // Table order, not identifier order: 8 before 6 before 7.
    rig.module(10, 3, 8);
    rig.module(11, 3, 6);
    rig.module(12, 3, 7);
    rig.module(20, 4, 3);
    rig.module(21, 4, 1);
    rig.module(22, 4, 2);
    ASSERT_TRUE(rig.start(2));
    ASSERT_TRUE(rig.startSim(8, 1));

    // A program that opens the port and closes it again without writing shows no line at all.
    int from = int(rig.lines.size());
    {
        QSerialPort quiet;
        quiet.setPortName(rig.portsDir() + "/COM4");
        ASSERT_TRUE(quiet.open(QIODevice::ReadWrite));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.console->bridge().port(1)->isListening(); }, 5000));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.console->bridge().port(1)->isListening(); }, 5000));
    EXPECT_EQ(rig.endings(from), QStringList{});

    const QByteArray request = bytes({0x00, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF, 0x7B});
    ASSERT_TRUE(rig.writeFrame(3, request));
    EXPECT_EQ(rig.readPort(3, int(request.size())), request);
    EXPECT_EQ(rig.endings(from).mid(0, 2),
              (QStringList{", Receive Data COM3  Receive Data Len:8", ", Send Data To DTU ID" + idOf(8)}));
    EXPECT_EQ(rig.received(8), QList<QByteArray>{request});

    from = int(rig.lines.size());
    ASSERT_TRUE(rig.writeFrame(4, request));
    // Three answers, one from each module of the port, all back on COM4.
    EXPECT_EQ(rig.readPort(4, int(request.size()) * 3), request + request + request);
    EXPECT_EQ(rig.endings(from).mid(0, 4),
              (QStringList{", Receive Data COM4  Receive Data Len:8", ", Send Data To DTU ID" + idOf(3),
                           ", Send Data To DTU ID" + idOf(1), ", Send Data To DTU ID" + idOf(2)}));
    for (int id : {1, 2, 3})
        EXPECT_EQ(rig.received(id), QList<QByteArray>{request}) << id;
    for (int id : {4, 5, 6, 7})
        EXPECT_TRUE(rig.received(id).isEmpty()) << id;

    // A module moved in the mapping dialog routes the next frame at once.
    rig.console->tables().module_table[10].port_number = 0;
    ASSERT_TRUE(rig.writeFrame(3, request));
    EXPECT_EQ(rig.readPort(3, int(request.size()) * 2), request + request);
    EXPECT_EQ(rig.received(6), QList<QByteArray>{request});
}

TEST(Routing, DebugBindingShortCutsBothWays)
{
    Rig rig;
    rig.port(0, 3, siemens_modbus, 1);
    rig.port(1, 7, siemens_modbus, 1);
    rig.module(0, 7, 8); // DTU 8 belongs to COM7 as long as no binding is on
    rig.module(1, 9, 1); // DTU 1 names port 9, which no port entry has
    ASSERT_TRUE(rig.start(2));
    ASSERT_TRUE(rig.startSim(1, 7));
    rig.console->bridge().setDebugBinding(DebugBinding{true, 3, idOf(7)});

    // Slave 8 on COM7 would go to DTU 8; bound, it goes to DTU 7, and the answer to COM3.
    const QByteArray request = bytes({0x08, 0x03, 0x00, 0x00, 0x00, 0x01});
    int from = int(rig.lines.size());
    ASSERT_TRUE(rig.writeFrame(7, request));
    EXPECT_EQ(rig.readPort(3, int(request.size())), request);
    EXPECT_EQ(rig.endings(from),
              (QStringList{", Receive Data COM7  Receive Data Len:6", ", Send Data To DTU ID" + idOf(7),
                           ", Receive Data DTU ID:" + idOf(7) + "  Receive Data Len:6", ", Send Data To COM3"}));
    EXPECT_EQ(rig.received(7), QList<QByteArray>{request});

    // While bound, user data of every other DTU is dropped; unbound, DTU 1's port 9 does not exist.
    for (bool bound : {true, false}) {
        SCOPED_TRACE(bound);
        rig.console->bridge().setDebugBinding(DebugBinding{bound, 3, idOf(7)});
        from = int(rig.lines.size());
        for (int id : {8, 1})
            ASSERT_TRUE(rig.startSim(1, id, {"--count-data", "1", "--size", "4"}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.countEnding("  Receive Data Len:4") >= 2 * (bound ? 1 : 2); }, 10000));
        const QStringList got = rig.endings(from);
        const int toCom7 = int(got.count(", Send Data To COM7"));
        EXPECT_EQ(toCom7, bound ? 0 : 1) << got.join('\n').toStdString();
        EXPECT_FALSE(got.contains(", Send Data To COM3"));
        EXPECT_FALSE(got.contains(", Send Data To COM9"));
    }
    EXPECT_EQ(rig.readPort(7, 4).size(), 4); // the unbound data of DTU 8 reached COM7
}

// A frame longer than one packet can carry goes, all of it, to the DTU its first byte selects,
// even where a later part begins with another DTU's address.
TEST(Routing, LongWriteGoesWholeToOneDtu)
{
    Rig rig;
    rig.port(0, 5, siemens_modbus, 1);
    rig.module(0, 5, 1);
    rig.module(1, 5, 2);
    ASSERT_TRUE(rig.start(1));
    ASSERT_TRUE(rig.startSim(2, 1, {"--device", "none"}));

    QByteArray frame(1100, char(0x55));
    frame[0] = 0x01;
    frame[DTULINK_SEND_MAX] = 0x02; // what a split would take for slave 2's address
    const int from = int(rig.lines.size());
    ASSERT_TRUE(rig.writeFrame(5, frame));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.received(1).size() == 2; }, 5000));
    EXPECT_EQ(rig.received(1), (QList<QByteArray>{frame.left(DTULINK_SEND_MAX), frame.mid(DTULINK_SEND_MAX)}));
    EXPECT_TRUE(rig.received(2).isEmpty());
    EXPECT_EQ(rig.endings(from),
              (QStringList{", Receive Data COM5  Receive Data Len:1100", ", Send Data To DTU ID" + idOf(1),
                           ", Send Data To DTU ID" + idOf(1)}));
}

// The log says "sent" only for what went; a frame or packet that could not go gets a line saying so.
TEST(Routing, DropsAreLoggedAsDrops)
{
    Rig rig;
    rig.port(0, 5, siemens_modbus, 1);
    rig.port(1, 6, siemens_modbus, 1);
    rig.module(0, 5, 1); // on line
    rig.module(1, 5, 3); // never on line
    rig.module(2, 6, 4); // on line, its port COM6 held by nobody
    rig.port(2, 7, terminal_binding);
    rig.module(3, 7, 0);
    std::memcpy(rig.tables.module_table[3].dtu_id, "0000\r\nEvent", 11); // a hand-written file
    ASSERT_TRUE(rig.start(3));
    ASSERT_TRUE(rig.startSim(1, 1));

    int from = int(rig.lines.size());
    ASSERT_TRUE(rig.writeFrame(5, bytes({0x03, 0x03, 0x00, 0x00})));
    EXPECT_EQ(rig.endings(from), (QStringList{", Receive Data COM5  Receive Data Len:4",
                                              ", Drop Data To DTU ID" + idOf(3) + "  Send Failed  Drop Data Len:4"}));
    // Bytes of an identifier that are no printable characters cannot split the line.
    from = int(rig.lines.size());
    ASSERT_TRUE(rig.writeFrame(7, bytes({0x01})));
    EXPECT_EQ(rig.endings(from), (QStringList{", Receive Data COM7  Receive Data Len:1",
                                              ", Drop Data To DTU ID0000\\x0D\\x0AEvent  Send Failed  Drop Data Len:1"}));

    from = int(rig.lines.size());
    ASSERT_TRUE(rig.startSim(1, 4, {"--count-data", "1", "--size", "6"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.countEnding("Drop Data To COM6") == 1; }, 10000));
    const QStringList got = rig.endings(from);
    EXPECT_TRUE(got.contains(", Drop Data To COM6  Port Not Open  Drop Data Len:6")) << got.join('\n').toStdString();
    EXPECT_FALSE(got.contains(", Send Data To COM6"));
}

// 120 packets of 1000 bytes for a program that does not read: each reaches it whole or is
// logged as dropped, and the sent lines count exactly what it reads later.
TEST(Routing, SlowReaderGetsWholePacketsAndTruthfulLines)
{
    Rig rig;
    rig.port(0, 5, terminal_binding);
    rig.module(0, 5, 1);
    ASSERT_TRUE(rig.start(1));
    QSerialPort &client = rig.client(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.console->bridge().portInUse(0); }, 5000));
    ASSERT_TRUE(rig.startSim(1, 1, {"--count-data", "120", "--size", "1000", "--rate", "0", "--window", "8"}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rig.countEnding(", Send Data To COM5") + rig.countEnding(", Drop Data To COM5") == 120; }, 20000));
    const int sent = rig.countEnding(", Send Data To COM5");
    EXPECT_EQ(rig.countEnding(", Drop Data To COM5  Port Full  Drop Data Len:1000"), 120 - sent);
    EXPECT_GT(120 - sent, 0);

    QByteArray got;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            got += client.readAll();
            return got.size() >= sent * 1000;
        },
        10000));
    QTest::qWait(50);
    got += client.readAll();
    ASSERT_EQ(got.size(), sent * 1000);
    // dtusim's payload runs through the alphabet: a cut packet would break the run at its end.
    for (int i = 0; i < got.size(); i += 1000)
        for (int j = i + 1; j < i + 1000; ++j)
            ASSERT_EQ(got[j], char('A' + (got[j - 1] - 'A' + 1) % 26)) << "packet at " << i;
}

TEST(Routing, PortCreationStopsAtTheFirstFailure)
{
    QTemporaryDir home;
    const QString dir = home.path() + "/ports";
    VirtualPort other(0, dir); // another console already serves COM6
    ASSERT_TRUE(other.create_port("COM6"));
    QDir().mkpath(dir);
    ASSERT_TRUE(QFile::link("/dev/pts/4095", dir + "/COM5")); // left by a killed console

    QStringList boxes;
    setMessageHandler([&](const QString &text, const QString &title, MsgIcon, MsgButtons buttons) {
        boxes << title + "|" + text + (buttons == MsgButtons::Ok ? "|ok" : "|?");
        return MsgAnswer::Ok;
    });
    BridgeTables tables;
    tables.port_table[1] = port_entry{5, siemens_modbus, 0, 0, 0, 1};
    tables.port_table[4] = port_entry{6, siemens_modbus, 0, 0, 0, 1};
    tables.port_table[7] = port_entry{8, siemens_modbus, 0, 0, 0, 1};
    {
        Bridge bridge(tables, dir, [](const char *, const uint8_t *, int32_t) { return -1; },
                      [](const QString &) {}, [] { return QString(); });
        EXPECT_FALSE(bridge.createPorts());
        EXPECT_EQ(boxes, QStringList{"提示|虚拟串口 COM6 创建失败，请关闭所有串口，然后重新启动|ok"});
        EXPECT_TRUE(bridge.port(1)->isServing());
        EXPECT_EQ(QFile::symLinkTarget(dir + "/COM5"), bridge.port(1)->ptsPath());
        EXPECT_FALSE(bridge.port(7)->isServing());
        EXPECT_FALSE(QFileInfo(dir + "/COM8").isSymLink());
        EXPECT_TRUE(bridge.portInUse(4)); // COM6 is the other console's
        tables.port_table[1].port_number = 0;      // a dialog cleared the entry before the exit
        bridge.removePorts();
        EXPECT_FALSE(QFileInfo(dir + "/COM5").isSymLink());
    }
    EXPECT_EQ(QFile::symLinkTarget(dir + "/COM6"), other.ptsPath());
    setMessageHandler({});
}

// The ports' group and mode from SysConf.ini reach each pseudo-terminal; an unusable value is said
// without holding up the ports.
TEST(Routing, PortsTakeTheirGroupAndModeFromTheSettings)
{
    QTemporaryDir home;
    QFile ini(home.path() + "/SysConf.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QString("[Virtual_Ports]\r\nGroup=%1\r\nMode=0606\r\n").arg(getegid()).toLatin1());
    ini.close();
    QStringList boxes;
    setMessageHandler([&](const QString &text, const QString &, MsgIcon, MsgButtons) {
        boxes << text;
        return MsgAnswer::Ok;
    });
    BridgeTables tables;
    tables.port_table[0] = port_entry{5, siemens_modbus, 0, 0, 0, 1};
    for (bool good : {true, false}) {
        SCOPED_TRACE(good);
        if (!good) {
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write("[virtual_ports]\r\nmode=rw\r\n");
            ini.close();
        }
        Bridge bridge(tables, home.path() + "/ports", [](const char *, const uint8_t *, int32_t) { return -1; },
                      [](const QString &) {}, [] { return QString(); });
        bridge.loadAccess(ini.fileName());
        ASSERT_TRUE(bridge.createPorts());
        deliverPostedMessages();
        struct stat st{};
        ASSERT_EQ(stat(QFile::encodeName(bridge.port(0)->ptsPath()).constData(), &st), 0);
        if (good) {
            EXPECT_EQ(st.st_mode & 0777, 0606u);
            EXPECT_EQ(st.st_gid, getegid());
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
        } else {
            EXPECT_NE(st.st_mode & 0777, 0606u); // the system's
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_TRUE(boxes[0].contains("Mode=rw is no octal mode")) << boxes[0].toStdString();
        }
    }
    setMessageHandler({});
}

} // namespace
