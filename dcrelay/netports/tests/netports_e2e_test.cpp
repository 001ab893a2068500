// The whole road over the network with real programs: mbpoll and pymodbus as Modbus TCP masters
// and a plain socket client, `dcrelay --headless`, dtusim DTUs with Modbus slaves behind them.
#include "bridge/tables.h"
#include "freeport.h"
#include "program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>

using namespace dcrelay;

namespace {

// Starts the console and the DTU simulator as separate processes, sends requests through real
// client programs or a socket, and checks both what the client got and what the console logged.
// Home prepares the folder, the ports and the tables; Center starts the console on it, then the
// simulator, and waits until the DTUs have registered. A request then goes from the client over
// TCP to the console, over UDP to a DTU, and back the same way. The last test does without Center,
// because it needs other settings and a console copied elsewhere.
QString bin(const char *name) { return QCoreApplication::applicationDirPath() + "/" + name; }

// A console home: UDP service, COM5 speaking Modbus with 4 slaves a DTU and DTUs 1-4 mapped to it
// (dtusim plays 1-3: slaves 1-12), both listeners on ports of their own.
struct Home {
    QTemporaryDir dir;
    // These initialisers run before the constructor body, which writes the three numbers into the
    // ini file; the tests later read them from here to reach the same listeners.
    uint16_t service = freeLoopbackPort(), modbus = freeLoopbackPort(), raw = freeLoopbackPort();

    // EXPECT is used here and in Center because the ASSERT macros return from the function, which
    // a constructor does not allow. A failed step is recorded and the test goes on.
    explicit Home(int timeoutMs = 3000)
    {
        QDir(dir.path()).mkdir("data");
        QFile ini(dir.filePath("SysConf.ini"));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        // Each arg call replaces the lowest place marker still left, so the calls must stay in the
        // order of %1 to %4.
        ini.write(QStringLiteral("[Service_Param]\r\nService_Port=%1\r\nService_Type=UDP\r\nLogin_Time_Interval=5\r\n"
                                 "Refresh_Time_Interval=0\r\n[COM5]\r\nModbus_TCP_Port=%2\r\nRaw_TCP_Port=%3\r\n"
                                 "Modbus_Timeout=%4\r\n")
                      .arg(service)
                      .arg(modbus)
                      .arg(raw)
                      .arg(timeoutMs)
                      .toLatin1());
        ini.close();
        BridgeTables t;
        // The 4 at the end is the number of slaves a DTU, which makes units 1-4 belong to DTU 1,
        // 5-8 to DTU 2, 9-12 to DTU 3 and 13-16 to DTU 4.
        t.port_table[0] = port_entry{5, siemens_modbus, 0, 0, 0, 4};
        // Ten zeros and one digit give the ids 00000000001 to 00000000004. The copy takes these
        // eleven characters without a closing zero, and the single digit limits this scheme to
        // nine entries.
        for (int i = 0; i < 4; ++i) {
            t.module_table[i].port_number = 5;
            std::memcpy(t.module_table[i].dtu_id, QByteArray("0000000000").append(char('1' + i)).constData(), 11);
        }
        EXPECT_TRUE(savePorts(t, dir.path()) && saveModules(t, dir.path()));
    }
    QString path() const { return dir.path(); }
};

// The console and three dtusim DTUs (slaves 1-12; with `simGroup` 2, slaves 1-6, so that DTU 1
// stays silent for units 3 and 4), all registered and the gateway listening.
struct Center {
    // Declared first and so destroyed last: the temporary folder is removed only after both
    // Program objects are gone.
    Home home;
    std::unique_ptr<Program> console, sim;

    explicit Center(int timeoutMs = 3000, int simGroup = 4) : home(timeoutMs)
    {
        // The order matters: the simulator is started once the console has logged its Modbus
        // listener, and the constructor returns after three registrations, so that a test's first
        // request does not meet a DTU that is still signing on.
        console = std::make_unique<Program>(bin("dcrelay"), QStringList{"--headless", "--home", home.path(), "--ports",
                                                                        home.path() + "/ports"});
        EXPECT_TRUE(console->waitCount(", Listen COM5 Modbus TCP 127.0.0.1:")) << console->err.toStdString();
        // Ids from 1 and a count of 3 match the first three table entries. DTU 4 stays mapped but
        // absent, which the test of the exceptions relies on.
        sim = std::make_unique<Program>(bin("dtusim"),
                                        QStringList{"--udp", "--port", QString::number(home.service), "--count", "3",
                                                    "--first-id", "1", "--device", "modbus", "--group-size", QString::number(simGroup),
                                                    "--status-interval", "0"});
        EXPECT_TRUE(console->waitCount(", Register Data DTU ID:", 3)) << console->out.toStdString();
    }
};

// Standard error is merged into the output, so a Python traceback or an mbpoll message shows up in
// the text of the failed expectation. A program that crashed gives -1, which cannot be mistaken
// for exit code 0.
int run(const QString &exe, const QStringList &args, QString *output, int ms = 30000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, args);
    // The console runs in another process: this one only waits.
    p.waitForFinished(ms);
    *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(NetPortsEndToEnd, MbpollReadsAndWritesDtusimSlavesOverModbusTcp)
{
    Center c;
    // Options common to the rows: type 4 is holding registers, and -o is the time mbpoll waits for
    // an answer, in seconds.
    const QStringList tcp{"-m", "tcp", "-p", QString::number(c.home.modbus), "-t", "4", "-o", "3"};
    // A simulated register holds slave * 100 plus its address counted from 0, while mbpoll counts
    // from 1: slave 6, register 11 is address 10 and reads 610. The rows depend on their order,
    // since the last one expects the 4660 written by the one before between the untouched 803 and
    // 805. The reading rows pass -1 to poll once; otherwise mbpoll would repeat until stopped.
    struct Case {
        const char *what;
        QStringList args;
        QList<int> values;
    } cases[] = {
        {"slave 2, three registers", {"-a", "2", "-r", "1", "-c", "3", "-1"}, {200, 201, 202}},
        {"slave 6 is DTU 2's", {"-a", "6", "-r", "11", "-c", "2", "-1"}, {610, 611}},
        {"slave 12 is DTU 3's", {"-a", "12", "-r", "1", "-c", "1", "-1"}, {1200}},
        {"write slave 8 register 5", {"-a", "8", "-r", "5", "127.0.0.1", "4660"}, {}},
        {"read it back", {"-a", "8", "-r", "4", "-c", "3", "-1"}, {803, 4660, 805}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        QStringList args = tcp + k.args;
        // mbpoll takes what follows the host as values to write, so the writing row has to place
        // the host itself; for the others it goes at the end.
        if (!args.contains("127.0.0.1"))
            args << "127.0.0.1";
        QString output;
        EXPECT_EQ(run("mbpoll", args, &output), 0) << output.toStdString();
        EXPECT_EQ(mbpollRegisters(output), k.values) << output.toStdString();
    }
    // Three rows concern DTU 2: the read of slave 6 and the write and read of slave 8. The wait
    // lets the log catch up, and the exact count after it shows that no request was sent twice.
    EXPECT_TRUE(c.console->waitCount(", Send Data To DTU ID00000000002", 3));
    EXPECT_EQ(c.console->count(", Send Data To DTU ID00000000002"), 3);
    EXPECT_EQ(c.console->count(", Modbus Exception"), 0);
}

// Four pymodbus clients at once, each polling every slave of the three DTUs in its own order,
// then the gateway's two exceptions as pymodbus reports them.
TEST(NetPortsEndToEnd, PymodbusClientsPollSeveralDtusAtOnce)
{
    Center c;
    // Client k starts 3 * k slaves further on, so the first round opens with units 1, 4, 7 and 10.
    // It also reads from address k, which gives each client numbers of its own: client 2 expects
    // 502 and 503 from unit 5. An answer handed to the wrong client or taken from the wrong slave
    // is therefore counted as a fault.
    const char *script = R"(
import sys, threading
from pymodbus.client import ModbusTcpClient
port = int(sys.argv[1])
faults = []
def poll(k):
    cl = ModbusTcpClient('127.0.0.1', port=port, timeout=10)
    cl.connect()
    for round in range(3):
        for i in range(12):
            unit = (i + 3 * k) % 12 + 1
            rr = cl.read_holding_registers(k, 2, slave=unit)
            if rr.isError() or rr.registers != [unit * 100 + k, unit * 100 + k + 1]:
                faults.append((k, unit, str(rr)))
    cl.close()
threads = [threading.Thread(target=poll, args=(k,)) for k in range(4)]
for t in threads: t.start()
for t in threads: t.join()
cl = ModbusTcpClient('127.0.0.1', port=port, timeout=10)
cl.connect()
offline = cl.read_holding_registers(0, 1, slave=13)
unknown = cl.read_holding_registers(0, 1, slave=17)
print('faults', len(faults), faults[:3])
print('unit 13', offline.exception_code if offline.isError() else 'answered')
print('unit 17', unknown.exception_code if unknown.isError() else 'answered')
)";
    QString output;
    EXPECT_EQ(run("/usr/bin/python3", {"-c", script, QString::number(c.home.modbus)}, &output, 60000), 0)
        << output.toStdString();
    EXPECT_TRUE(output.contains("faults 0 []")) << output.toStdString();
    EXPECT_TRUE(output.contains("unit 13 11")) << output.toStdString(); // DTU 4 is not on line
    EXPECT_TRUE(output.contains("unit 17 10")) << output.toStdString(); // no DTU 5 at all
    // The log writes the code in hex, so this 0A is the 10 that pymodbus printed for unit 17.
    EXPECT_TRUE(c.console->waitCount(", Modbus Exception 0A To 127.0.0.1:"));
    // Four clients, three rounds and twelve units make 144. The ten zeros match the ids of all the
    // DTUs here, so the count also proves that the requests for units 13 and 17 were not sent to a
    // DTU.
    EXPECT_EQ(c.console->count(", Send Data To DTU ID0000000000"), 4 * 3 * 12);
    // One connection for each of the four threads and one for the client that asks for the
    // exceptions.
    EXPECT_EQ(c.console->count(", Connect COM5 Modbus TCP Client 127.0.0.1:"), 5);
}

TEST(NetPortsEndToEnd, PymodbusGetsTheTimeoutOfASilentSlaveAndTheOthersGoOn)
{
    // The gateway still sends units 1-4 to DTU 1, but with groups of two only slaves 1 and 2 sit
    // behind it. Unit 3 thus reaches a DTU that is on line and gets no answer.
    Center c(500, 2);
    // The client's own limit of 10 seconds lies far above the gateway's 500 ms, so the error has
    // to be the gateway's exception. The bound of 0.45 leaves a little room for timer differences.
    // Unit 2 is asked next because it shares DTU 1 with the silent one: the time-out must not
    // block that DTU.
    const char *script = R"(
import sys, time
from pymodbus.client import ModbusTcpClient
cl = ModbusTcpClient('127.0.0.1', port=int(sys.argv[1]), timeout=10)
cl.connect()
t0 = time.monotonic()
silent = cl.read_holding_registers(0, 1, slave=3)
waited = time.monotonic() - t0
served = cl.read_holding_registers(0, 1, slave=2)
print('unit 3', silent.exception_code if silent.isError() else 'answered', 'after', 'long' if waited >= 0.45 else 'short')
print('unit 2', served.registers)
)";
    QString output;
    EXPECT_EQ(run("/usr/bin/python3", {"-c", script, QString::number(c.home.modbus)}, &output), 0)
        << output.toStdString();
    EXPECT_TRUE(output.contains("unit 3 11 after long")) << output.toStdString();
    EXPECT_TRUE(output.contains("unit 2 [200]")) << output.toStdString();
    EXPECT_TRUE(c.console->waitCount("  Unit:3  DTU ID00000000001 No Answer In 500 ms"));
}

TEST(NetPortsEndToEnd, RawClientBothWaysAndCountersOnSigusr1)
{
    Center c;
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, c.home.raw);
    ASSERT_TRUE(s.waitForConnected(5000));
    // Read two registers of slave 6 as an RTU master would; DTU 2's slave answers.
    s.write(QByteArray::fromHex("060300010002947c"));
    QByteArray in;
    // TCP may deliver the answer in pieces, so they are gathered until the nine expected bytes are
    // there. The short waitForReadyRead lets the socket take in data on each turn.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            s.waitForReadyRead(10);
            in += s.readAll();
            return in.size() >= 9;
        },
        10000));
    // Two registers from address 1 of slave 6 hold 601 and 602, which are 0259 and 025a. The raw
    // port hands on the RTU frame whole, with address and CRC.
    EXPECT_EQ(in.toHex(), QByteArray("0603040259025adc03"));
    EXPECT_TRUE(c.console->waitCount(", Send Data To 127.0.0.1:" + QString::number(s.localPort())));
    // Nobody holds COM5 itself, yet the answer reached the client of the port: it was not dropped.
    EXPECT_EQ(c.console->count(", Drop Data To COM5"), 0) << c.console->out.toStdString();

    ::kill(pid_t(c.console->proc.processId()), SIGUSR1);
    // The byte counts are those of the frames above, CRC included: 8 asked and 9 answered.
    EXPECT_TRUE(c.console->waitCount(
        QStringLiteral(", Counters COM5 Raw TCP %1: requests 1 (8 bytes), answers 1 (9 bytes), timeouts 0, exceptions 0")
            .arg(c.home.raw)))
        << c.console->out.toStdString();
    // Counters are kept for each listener, so the raw request must not appear under the Modbus
    // port.
    EXPECT_TRUE(c.console->waitCount(QStringLiteral(", Counters COM5 Modbus TCP %1: requests 0").arg(c.home.modbus)));
}

} // namespace

// Qt Network and the status page's libraries are mapped only by a console whose settings ask for a
// listener or the page; a console without the module beside it says so and serves the DTUs.
TEST(NetPortsEndToEnd, TheNetworkModuleIsLoadedOnlyWhenTheSettingsAskForIt)
{
    // Linux lists the files mapped into a process here by path, so a library that was loaded can
    // be found by its name after a slash.
    const auto mapsOf = [](const Program &p) {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(p.proc.processId()));
        return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    };
    const struct {
        const char *name, *settings;
        bool loaded;
    } cases[] = {
        {"nothing", "", false},
        {"a port section without listeners", "[COM5]\r\nModbus_Timeout=500\r\n", false},
        {"an [HTTP] without Listen", "[HTTP]\r\nMax_Clients=4\r\n", false},
        {"a raw listener", "[COM5]\r\nRaw_TCP_Port=%2\r\n", true},
        {"a Modbus gateway", "[com5]\r\nModbus_TCP_Port=%2\r\n", true},
        {"the status page", "[HTTP]\r\nListen=127.0.0.1:%2\r\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        QDir(home.path()).mkdir("data");
        QFile ini(home.filePath("SysConf.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The row is joined on before arg is called, so that its %2 gets the second port. In a row
        // without %2 the second call finds nothing to replace and leaves the text as it is.
        ini.write((QStringLiteral("[Service_Param]\r\nService_Port=%1\r\nService_Type=UDP\r\n") + QLatin1String(c.settings))
                      .arg(freeLoopbackPort())
                      .arg(freeLoopbackPort())
                      .toLatin1());
        // The file object is still alive when the console starts, so the buffered text has to be
        // written out here.
        ini.close();
        Program console(bin("dcrelay"), {"--headless", "--home", home.path()});
        ASSERT_TRUE(console.waitOut("Data Center Restart Ok")) << console.out.toStdString() << console.err.toStdString();
        // Read only after the start message: earlier, a module about to be loaded would look like
        // one that is not wanted.
        const QByteArray maps = mapsOf(console);
        // The three go together: a raw listener alone also brings in the HTTP server library.
        EXPECT_EQ(maps.contains("/libdcrelay-net.so"), c.loaded);
        EXPECT_EQ(maps.contains("/libQt6Network.so"), c.loaded);
        EXPECT_EQ(maps.contains("/libQt6HttpServer.so"), c.loaded);
    }

    // The program and its library copied to a folder without the module.
    QTemporaryDir folder, home;
    for (const char *file : {"dcrelay", "libdtulink.so"})
        ASSERT_TRUE(QFile::copy(bin(file), folder.filePath(file)));
    // The owner needs the right to execute the copy, or it could not be started.
    QFile::setPermissions(folder.filePath("dcrelay"), QFile::ReadOwner | QFile::ExeOwner);
    QDir(home.path()).mkdir("data");
    QFile ini(home.filePath("SysConf.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Kept in a variable, unlike in the loop above, because the simulator has to be pointed at the
    // same port.
    const uint16_t service = freeLoopbackPort();
    ini.write(QStringLiteral("[Service_Param]\r\nService_Port=%1\r\nService_Type=UDP\r\n[HTTP]\r\nListen=127.0.0.1:%2\r\n")
                  .arg(service)
                  .arg(freeLoopbackPort())
                  .toLatin1());
    ini.close();
    Program console(folder.filePath("dcrelay"), {"--headless", "--home", home.path()});
    ASSERT_TRUE(console.waitOut("Data Center Restart Ok")) << console.out.toStdString() << console.err.toStdString();
    // The module is looked for beside the running program, so the message names the new folder;
    // the rest is the loader's own error text.
    EXPECT_TRUE(console.out.contains(", Network Listeners And Status Page Off: " + folder.filePath("libdcrelay-net.so").toUtf8() +
                                     ": cannot open shared object file: No such file or directory\n"))
        << console.out.toStdString();
    // A registration shows that the UDP service works although the module is missing.
    Program sim(bin("dtusim"), {"--udp", "--port", QString::number(service), "--count", "1", "--status-interval", "0"});
    EXPECT_TRUE(console.waitOut(", Register Data DTU ID:")) << console.out.toStdString();
}
