// The listeners inside the console core, against the real libdtulink.so: DTUs played over UDP by
// the test (answers split in two, from the wrong slave, with a broken CRC, late, or never) and
// clients on real loopback sockets. Every check is on the bytes a client or a DTU receives.
#include "consolefixture.h"
#include "dtupeer.h"

#include "assembly.h"
#include "bridge/tables.h"
#include "console/console.h"
#include "netports/netports.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

using namespace dcrelay;
using namespace dcrelay::test;

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
Bytes toBytes(const QByteArray &a) { return Bytes(a.begin(), a.end()); }

// A client on a loopback socket, read while the console's event loop runs.
struct Client {
    QTcpSocket socket;
    QByteArray in;
    QString name; // "127.0.0.1:<local port>", as the console's lines name the client

    explicit Client(uint16_t port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { in += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::connected,
                         [this] { name = QStringLiteral("127.0.0.1:%1").arg(socket.localPort()); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(waitFor([&] { return !name.isEmpty(); }, 5000));
    }
    void send(const QByteArray &bytes) { socket.write(bytes); }
    // The next n bytes, or what came within `ms`.
    QByteArray take(int n, int ms = 5000)
    {
        waitFor([&] { return in.size() >= n; }, ms);
        const QByteArray out = in.left(n);
        in.remove(0, n);
        return out;
    }
    bool closedByPeer(int ms = 5000)
    {
        return waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
    }
};

// A DTU of the test: registered over UDP, its RTU frames taken from the 0x89 packets it receives.
struct Dtu {
    DtuPeer peer;
    size_t seen = 0;

    Dtu(uint16_t port, const std::string &id) : peer(false, port, id)
    {
        peer.registerSelf();
        EXPECT_TRUE(waitFor([&] {
            peer.poll();
            return peer.count(0x81) >= 1;
        }));
    }
    // The payloads of the 0x89 packets that came since the last call.
    std::vector<QByteArray> frames(int atLeast, int ms = 5000)
    {
        std::vector<QByteArray> out;
        waitFor(
            [&] {
                peer.poll();
                for (; seen < peer.received().size(); ++seen) {
                    const Bytes &p = peer.received()[seen];
                    if (p.size() >= 16 && p[1] == 0x89)
                        out.emplace_back(reinterpret_cast<const char *>(p.data()) + 15, int(p.size()) - 16);
                }
                return int(out.size()) >= atLeast;
            },
            ms);
        return out;
    }
    void answer(const QByteArray &bytes) { peer.send(0x09, toBytes(bytes)); }
};

// COM5 speaks Modbus with 4 slaves a DTU: DTU 1 serves units 1-4, DTU 2 units 5-8, DTU 3 (never
// on line) units 9-12; both listeners on free ports.
struct Fixture {
    TestHome home;
    BoxRecorder boxes;
    std::unique_ptr<Console> console;
    std::unique_ptr<Features> features; // goes first
    QStringList lines;
    uint16_t service = freePort(), modbus = freePort(), raw = freePort();

    // `timeoutMs`: the gateway's; `busyModbus`: a port someone else holds, for the gateway;
    // `moreIni`: further sections of SysConf.ini.
    explicit Fixture(int timeoutMs = 5000, uint16_t busyModbus = 0, const QByteArray &moreIni = {})
    {
        if (busyModbus)
            modbus = busyModbus;
        home.writeSettings(QByteArray::number(service), "UDP");
        QFile ini(home.dir.filePath("SysConf.ini"));
        ini.open(QIODevice::Append);
        ini.write("[COM5]\r\nModbus_TCP_Port=" + QByteArray::number(modbus) + "\r\nRaw_TCP_Port=" +
                  QByteArray::number(raw) + "\r\nModbus_Timeout=" + QByteArray::number(timeoutMs) + "\r\n" + moreIni);
        ini.close();
        BridgeTables t;
        t.port_table[0] = port_entry{5, siemens_modbus, 0, 0, 0, 4};
        const char *ids[] = {"00000000001", "00000000002", "00000000003"};
        for (int i = 0; i < 3; ++i) {
            t.module_table[i].port_number = 5;
            std::memcpy(t.module_table[i].dtu_id, ids[i], 11);
        }
        EXPECT_TRUE(savePorts(t, home.path()) && saveModules(t, home.path()));
        Console::Options o;
        o.home = home.path();
        console = std::make_unique<Console>(o);
        features = attachFeatures(*console);
        console->setShowDebug(true);
        QObject::connect(console.get(), &Console::textAdded, [this](const QString &l) { lines << l; });
        loadTables(console->tables(), home.path());
        console->startService();
    }
    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &l : lines)
            n += l.contains(text) ? 1 : 0;
        return n;
    }
    bool waitLine(const QString &text, int ms = 5000)
    {
        return waitFor([&] { return count(text) > 0; }, ms);
    }
};

TEST(ModbusGateway, QueuesPerDtuInOrderAndServesDtusInParallel)
{
    Fixture f;
    Dtu one(f.service, "00000000001"), two(f.service, "00000000002");
    Client c(f.modbus);
    // Three requests at once: units 1 and 2 are DTU 1's, unit 5 is DTU 2's.
    c.send(hex("0011 0000 0006 01 03 0000 0002") + hex("0012 0000 0006 02 03 0004 0001") +
           hex("0013 0000 0006 05 06 0001 0003"));
    std::vector<QByteArray> first = one.frames(1), second = two.frames(1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].toHex(), QByteArray("010300000002c40b"));
    EXPECT_EQ(second[0].toHex(), QByteArray("050600010003998f"));
    EXPECT_TRUE(one.frames(1, 200).empty()); // unit 2 waits for unit 1's answer

    // DTU 2 answers first and its client gets it first; DTU 1's answer comes in two packets.
    two.answer(second[0]);
    EXPECT_EQ(c.take(12).toHex(), QByteArray("001300000006050600010003"));
    one.answer(hex("010304"));
    one.answer(hex("0065 0066 6a 06"));
    EXPECT_EQ(c.take(13).toHex(), QByteArray("00110000000701030400650066"));
    const std::vector<QByteArray> next = one.frames(1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].toHex(), QByteArray("020300040001c5f8"));
    one.answer(hex("020302 00c8 fdd2"));
    EXPECT_EQ(c.take(11).toHex(), QByteArray("0012000000050203 0200c8").replace(' ', ""));

    EXPECT_EQ(f.count(", Send Data To DTU ID00000000001"), 2);
    EXPECT_EQ(f.count(", Send Data To DTU ID00000000002"), 1);
    EXPECT_EQ(f.count(", Send Data To " + c.name), 3);
    // The answers were the gateway's: none of them was written to COM5.
    EXPECT_EQ(f.count(", Send Data To COM5"), 0);
}

TEST(ModbusGateway, ExceptionsForUnknownUnitsSilentDtusAndDtusOffLine)
{
    Fixture f(1000);
    Dtu one(f.service, "00000000001");
    Client c(f.modbus);

    struct Case {
        const char *what;
        const char *request;
        const char *response;
    } cases[] = {
        {"unit 13: no DTU 4", "0021 0000 0006 0d 03 0000 0001", "0021 0000 0003 0d 83 0a"},
        {"unit 0: the bus's broadcast", "0022 0000 0006 00 06 0000 0001", "0022 0000 0003 00 86 0a"},
        {"unit 9: DTU 3 is not on line", "0023 0000 0006 09 10 0000 0001", "0023 0000 0003 09 90 0b"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        c.send(hex(k.request));
        EXPECT_EQ(c.take(9).toHex(), hex(k.response).toHex());
    }
    EXPECT_TRUE(one.frames(1, 200).empty());
    EXPECT_EQ(f.count(", Modbus Exception 0A To 127.0.0.1:"), 2);
    EXPECT_EQ(f.count("  Unit:9  DTU ID00000000003 Not On Line"), 1);
    EXPECT_EQ(f.count(", Drop Data To DTU ID00000000003  Send Failed  Drop Data Len:8"), 1);

    // DTU 1 answers for the wrong slave, then with a broken CRC: neither is the answer, and after
    // the timeout the client gets 0x0B. The right answer coming late goes to nobody.
    c.send(hex("0024 0000 0006 03 03 0000 0001"));
    ASSERT_EQ(one.frames(1).size(), 1u);
    one.answer(hex("040302 012d b5c9"));
    EXPECT_TRUE(f.waitLine(", Drop Data From DTU ID00000000001  Wrong Slave Address  Drop Data Len:7"));
    one.answer(hex("030302 012d 0000"));
    EXPECT_TRUE(f.waitLine(", Drop Data From DTU ID00000000001  Bad CRC  Drop Data Len:7"));
    // Had either been taken for the answer, these would be its bytes.
    EXPECT_EQ(c.take(9, 5000).toHex(), hex("0024 0000 0003 03 83 0b").toHex());
    EXPECT_EQ(f.count("  Unit:3  DTU ID00000000001 No Answer In 1000 ms"), 1);
    one.answer(hex("030302 012d 0009"));
    EXPECT_TRUE(waitFor([&] { return f.count(", Receive Data DTU ID:00000000001") >= 3; }));
    EXPECT_TRUE(c.take(1, 200).isEmpty());

    const QStringList counters = f.features->netPorts->countersLines();
    EXPECT_TRUE(counters.contains(QStringLiteral("COM5 Modbus TCP %1: requests 4 (48 bytes), answers 4 (36 bytes), "
                                                 "timeouts 1, exceptions 4")
                                      .arg(f.modbus)))
        << counters.join('\n').toStdString();
    EXPECT_TRUE(counters.contains(
        "DTU ID00000000001: requests 1 (8 bytes), answers 0 (0 bytes), timeouts 1, exceptions 1"))
        << counters.join('\n').toStdString();

    // The port view: the port's settings, its listeners, the DTUs of the port the gateway tried.
    Views &view = f.console->views();
    view.NodeClick("串口信息", "COM5");
    const QList<QStringList> rows = view.list.rows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[1], (QStringList{"Raw", QString::number(f.raw), "req 0 (0 B)", "ans 0 (0 B)", "timeouts 0",
                                    "exceptions 0"}));
    EXPECT_EQ(rows[2], (QStringList{"Modbus", QString::number(f.modbus), "req 4 (48 B)", "ans 4 (36 B)", "timeouts 1",
                                    "exceptions 4"}));
    EXPECT_EQ(rows[3],
              (QStringList{"DTU", "00000000001", "req 1 (8 B)", "ans 0 (0 B)", "timeouts 1", "exceptions 1"}));
    EXPECT_EQ(rows[4],
              (QStringList{"DTU", "00000000003", "req 0 (0 B)", "ans 0 (0 B)", "timeouts 0", "exceptions 1"}));
}

// A silent DTU's 0x0B never comes before Modbus_Timeout has passed since the client sent its request,
// so a DTU answering just inside the time is never reported silent.
TEST(ModbusGateway, ATimeoutNeverEndsBeforeTheSettingCountedFromTheClientsSend)
{
    constexpr int kTimeoutMs = 300;
    Fixture f(kTimeoutMs);
    Dtu one(f.service, "00000000001");
    Client c(f.modbus);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const QByteArray t = QByteArray::number(0x0100 + k, 16).rightJustified(4, '0');
        c.send(QByteArray::fromHex(t + "0000 0006 01 03 0000 0001"));
        c.socket.flush();
        QElapsedTimer sent;
        sent.start();
        const QByteArray answer = c.take(9, 5000);
        const qint64 ms = sent.nsecsElapsed() / 1000000;
        EXPECT_EQ(answer.toHex(), QByteArray::fromHex(t + "0000 0003 01 83 0b").toHex());
        EXPECT_GE(ms, kTimeoutMs);
    }
    EXPECT_EQ(one.frames(8).size(), 8u);
}

TEST(ModbusGateway, ManyRequestsInOneWriteAreAllAnsweredInOrder)
{
    Fixture f;
    Client c(f.modbus);
    QByteArray burst, expected;
    for (int t = 0; t < 300; ++t) {
        const QByteArray id = QByteArray::number(0x1000 + t, 16);
        burst += QByteArray::fromHex(id + "0000 0006 0d 03 0000 0001");
        expected += QByteArray::fromHex(id + "0000 0003 0d 83 0a");
    }
    c.send(burst);
    EXPECT_EQ(c.take(int(expected.size())).toHex(), expected.toHex());
}

TEST(ModbusGateway, AClientPastTheLimitIsRefusedUntilOneLeaves)
{
    Fixture f;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < ModbusGateway::kClientsMax; ++i)
        clients.push_back(std::make_unique<Client>(f.modbus));
    ASSERT_TRUE(waitFor([&] { return f.count(", Connect COM5 Modbus TCP Client") == ModbusGateway::kClientsMax; }));
    Client extra(f.modbus);
    EXPECT_TRUE(extra.closedByPeer());
    EXPECT_TRUE(f.waitLine(", Refuse COM5 Modbus TCP Client " + extra.name + "  Too Many Clients"));
    const QString gone = clients[0]->name;
    clients[0].reset();
    ASSERT_TRUE(f.waitLine(", Disconnect COM5 Modbus TCP Client " + gone));
    Client next(f.modbus);
    next.send(hex("0041 0000 0006 0d 03 0000 0001"));
    EXPECT_EQ(next.take(9).toHex(), hex("0041 0000 0003 0d 83 0a").toHex());
}

TEST(ModbusGateway, ABrokenHeaderClosesThatClientOnly)
{
    Fixture f;
    Dtu one(f.service, "00000000001");
    Client good(f.modbus), bad(f.modbus);
    good.send(hex("0031 0000 0006 01 03 0000 0001"));
    ASSERT_EQ(one.frames(1).size(), 1u);
    bad.send(hex("0001 0001 0006 01 03 0000 0001")); // protocol 1 is not Modbus
    EXPECT_TRUE(bad.closedByPeer());
    EXPECT_TRUE(f.waitLine(", Close COM5 Modbus TCP Client " + bad.name + "  Bad MBAP Header: Protocol 1 Length 6"));
    one.answer(hex("010302 0065 786f"));
    EXPECT_EQ(good.take(11).toHex(), hex("0031 0000 0005 01 03 02 0065").toHex());
    EXPECT_EQ(good.socket.state(), QAbstractSocket::ConnectedState);
}

TEST(RawListener, ClientBytesGoToTheirDtuAndAnswersBackASecondClientRefused)
{
    Fixture f;
    Dtu two(f.service, "00000000002");
    Client c(f.raw);
    c.send(hex("0603 0001 0002 947c"));
    const std::vector<QByteArray> frames = two.frames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].toHex(), QByteArray("060300010002947c"));
    two.answer(hex("0603 04 0259 025a dc03"));
    EXPECT_EQ(c.take(9).toHex(), QByteArray("0603040259025adc03"));
    EXPECT_EQ(f.count(", Receive Data " + c.name + "  Receive Data Len:8"), 1);
    EXPECT_EQ(f.count(", Send Data To DTU ID00000000002"), 1);
    EXPECT_EQ(f.count(", Send Data To " + c.name), 1);

    Client second(f.raw);
    EXPECT_TRUE(second.closedByPeer());
    EXPECT_TRUE(f.waitLine(", Refuse COM5 Raw TCP Client " + second.name + "  Port In Use By " + c.name));
    // The first client is still served.
    c.send(hex("0603 0001 0002 947c"));
    EXPECT_EQ(two.frames(1).size(), 1u);
}

TEST(NetPorts, ABusyPortIsReportedTheRestWorksAndAllCloseWithTheService)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    Fixture f(5000, squatter.serverPort());
    ASSERT_EQ(f.boxes.boxes.size(), 1u);
    EXPECT_EQ(f.boxes.boxes[0].title, "提示");
    EXPECT_TRUE(f.boxes.boxes[0].text.startsWith(
        QStringLiteral("COM5 的 Modbus TCP 端口 127.0.0.1:%1 监听失败：").arg(squatter.serverPort())))
        << f.boxes.boxes[0].text.toStdString();
    EXPECT_EQ(f.features->netPorts->modbusPort(0), 0);
    ASSERT_EQ(f.features->netPorts->rawPort(0), f.raw);
    {
        Client c(f.raw);
        EXPECT_EQ(c.socket.state(), QAbstractSocket::ConnectedState);
        f.console->stopService();
        EXPECT_TRUE(c.closedByPeer());
    }
    EXPECT_EQ(f.features->netPorts->rawPort(0), 0);
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, f.raw);
    EXPECT_FALSE(late.waitForConnected(2000));
    f.console->startService();
    EXPECT_EQ(f.features->netPorts->rawPort(0), f.raw);
}

// Listeners for a port the console does not serve are said, once each; a section of such a port
// without a listener, and the served port, are not.
TEST(NetPorts, ListenersOfAPortNotInTheTableAreReported)
{
    const uint16_t unused = freePort();
    Fixture f(5000, 0,
              "[com9]\r\nRaw_TCP_Port=" + QByteArray::number(unused) + "\r\n[COM12]\r\nModbus_TCP_Port=x\r\n" +
                  "[COM7]\r\nListen_IP=0.0.0.0\r\n");
    QStringList texts;
    for (const auto &box : f.boxes.boxes)
        texts << box.text;
    EXPECT_EQ(texts, QStringList({QStringLiteral("COM9 的 TCP 端口 监听失败：COM9 is not a virtual port of this console"),
                                  QStringLiteral("COM12 的 TCP 端口 监听失败：COM12 is not a virtual port of this console")}));
    EXPECT_EQ(f.count(", Listen COM9 TCP Fail: COM9 is not a virtual port of this console"), 1);
    EXPECT_EQ(f.count("COM7"), 0);
    EXPECT_EQ(f.features->netPorts->rawPort(0), f.raw); // COM5 is served as before
}

} // namespace
