// The whole road with real programs: mbpoll (a Modbus RTU master) on a virtual port of
// `dcrelay --headless`, dtusim DTUs with Modbus slaves behind them over UDP.
#include "bridge/tables.h"
#include "bridge_testutil.h"
#include "program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace dcrelay;

namespace {

QString bin(const char *name) { return QCoreApplication::applicationDirPath() + "/" + name; }

// A console home: SysConf.ini for UDP on a port of its own, one Modbus port COM5 with four slaves
// a DTU, and DTUs 00000000001 and 00000000002 mapped to it.
struct Home {
    QTemporaryDir dir;
    int udpPort = bridgetest::freeUdpPort();

    Home()
    {
        QDir(dir.path()).mkdir("data");
        EXPECT_TRUE(bridgetest::writeServiceSettings(dir.path(), udpPort));
        BridgeTables t;
        t.port_table[0] = port_entry{5, siemens_modbus, 0, 0, 0, 4};
        for (int i = 0; i < 2; ++i) {
            t.module_table[i].port_number = 5;
            std::memcpy(t.module_table[i].dtu_id, i == 0 ? "00000000001" : "00000000002", 11);
        }
        EXPECT_TRUE(savePorts(t, dir.path()) && saveModules(t, dir.path()));
    }
    QString path() const { return dir.path(); }
};

std::unique_ptr<Program> startConsole(const Home &home, const QString &ports)
{
    return std::make_unique<Program>(bin("dcrelay"),
                                     QStringList{"--headless", "--home", home.path(), "--ports", ports});
}

ino_t linkInode(const QString &link)
{
    struct stat st{};
    return lstat(QFile::encodeName(link).constData(), &st) == 0 ? st.st_ino : 0;
}

bool linkReady(const QString &link)
{
    return QTest::qWaitFor([&] { return QFileInfo(link).isSymLink() && QFileInfo::exists(link); }, 10000);
}

// mbpoll once, as an operator would run it; returns its exit code and everything it printed.
int mbpoll(const QString &port, const QStringList &args, QString *output, const QStringList &write = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("mbpoll", QStringList{"-m", "rtu", "-b", "9600", "-P", "none", "-t", "4", "-o", "1"} + args +
                          QStringList{port} + write);
    p.waitForFinished(20000);
    *output = QString::fromUtf8(p.readAll());
    return p.exitCode();
}

TEST(BridgeEndToEnd, MbpollPollsDtusimSlavesThroughTheConsole)
{
    Home home;
    const QString ports = home.path() + "/ports", com5 = ports + "/COM5";
    auto console = startConsole(home, ports);
    ASSERT_TRUE(linkReady(com5)) << console->err.toStdString();
    Program sim(bin("dtusim"), {"--udp", "--port", QString::number(home.udpPort), "--count", "2", "--first-id", "1",
                                "--device", "modbus", "--group-size", "4", "--status-interval", "0"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return console->count(", Register Data DTU ID:") >= 2; }, 10000))
        << console->out.toStdString() << sim.err.toStdString();

    // Register i of slave s starts as s*100 + i; slaves 1-4 sit behind DTU 1, slaves 5-8 behind DTU 2.
    struct Case {
        const char *what;
        QStringList args;
        QStringList write; // values written with function 6
        QList<int> values;
    } cases[] = {
        {"slave 2, three registers", {"-a", "2", "-r", "1", "-c", "3", "-1"}, {}, {200, 201, 202}},
        {"slave 6 is DTU 2's", {"-a", "6", "-r", "11", "-c", "2", "-1"}, {}, {610, 611}},
        {"write slave 8 register 5", {"-a", "8", "-r", "5"}, {"4660"}, {}},
        {"read it back", {"-a", "8", "-r", "4", "-c", "3", "-1"}, {}, {803, 4660, 805}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString output;
        EXPECT_EQ(mbpoll(com5, c.args, &output, c.write), 0) << output.toStdString();
        EXPECT_EQ(mbpollRegisters(output), c.values) << output.toStdString();
        if (!c.write.isEmpty()) {
            EXPECT_TRUE(output.contains("Written 1 references")) << output.toStdString();
        }
    }
    // Slave 9 would be DTU 3's, and no module has that identifier: the request goes nowhere.
    QString output;
    mbpoll(com5, {"-a", "9", "-r", "1", "-c", "1", "-1"}, &output);
    EXPECT_TRUE(output.contains("timed out")) << output.toStdString();
    EXPECT_TRUE(console->waitCount(", Send Data To COM5", 4));
    EXPECT_EQ(console->count(", Send Data To DTU ID00000000001"), 1);
    EXPECT_EQ(console->count(", Send Data To DTU ID00000000002"), 3);
    EXPECT_EQ(console->count(", Send Data To COM5"), 4);

    // SIGTERM runs the quit path: the link goes, the day's log has the forwarding lines.
    console->proc.terminate();
    ASSERT_TRUE(console->waitExit());
    EXPECT_FALSE(QFileInfo(com5).isSymLink());
    EXPECT_EQ(console->proc.exitCode(), 0);
    const QStringList logs = QDir(home.path() + "/data").entryList({"*Msg.txt"});
    ASSERT_EQ(logs.size(), 1);
    QFile log(home.path() + "/data/" + logs[0]);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_EQ(text.count(", Send Data To COM5\r\n"), 4);
    EXPECT_TRUE(text.contains(", Data Center Closed\r\n"));
}

// Two consoles on one ports folder, a console killed, the next one taking over.
TEST(BridgeEndToEnd, ConsolesShareAPortsFolderSafely)
{
    Home first, second, third;
    QTemporaryDir shared;
    const QString ports = shared.path() + "/ports", com5 = ports + "/COM5";

    auto a = startConsole(first, ports);
    ASSERT_TRUE(linkReady(com5));
    const QString aPts = QFile::symLinkTarget(com5);
    const ino_t aLink = linkInode(com5);

    auto b = startConsole(second, ports);
    ASSERT_TRUE(b->waitErr("提示: 虚拟串口 COM5 创建失败，请关闭所有串口，然后重新启动")) << b->err.toStdString();
    EXPECT_EQ(QFile::symLinkTarget(com5), aPts);
    b.reset(); // its exit must leave a's link alone
    EXPECT_EQ(QFile::symLinkTarget(com5), aPts);

    ::kill(pid_t(a->proc.processId()), SIGKILL);
    ASSERT_TRUE(a->waitExit());
    EXPECT_EQ(QFile::symLinkTarget(com5), aPts); // stale now

    auto c = startConsole(third, ports);
    // The new pseudo-terminal may well get the dead one's number: the link itself is new.
    ASSERT_TRUE(QTest::qWaitFor([&] { return linkInode(com5) != aLink && QFileInfo::exists(com5); }, 10000))
        << c->err.toStdString();
    EXPECT_FALSE(c->err.contains("创建失败"));
    QSerialPort client;
    client.setPortName(com5);
    EXPECT_TRUE(client.open(QIODevice::ReadWrite));
    client.close();
    c->proc.terminate();
    ASSERT_TRUE(c->waitExit());
    EXPECT_TRUE(QDir(ports).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// A console killed with SIGKILL leaves its links; none of them may outlive the port it names, or
// one day it resolves to another program's terminal.
TEST(BridgeEndToEnd, APortDeletedAfterAKillLeavesNoLink)
{
    QTemporaryDir dir;
    const QString home = dir.path(), ports = home + "/ports";
    ASSERT_TRUE(bridgetest::writeServiceSettings(home, bridgetest::freeUdpPort()));
    const QStringList at{"--home", home};
    for (const char *name : {"COM5", "COM6"}) {
        QProcess add;
        add.start(bin("dcrelay"), QStringList{"ports", "add", name} + at);
        ASSERT_TRUE(add.waitForFinished(10000));
        ASSERT_EQ(add.exitCode(), 0) << add.readAllStandardError().toStdString();
    }
    auto console = std::make_unique<Program>(bin("dcrelay"), QStringList{"--headless"} + at);
    ASSERT_TRUE(linkReady(ports + "/COM5") && linkReady(ports + "/COM6")) << console->err.toStdString();
    ::kill(pid_t(console->proc.processId()), SIGKILL);
    ASSERT_TRUE(console->waitExit());

    QProcess del;
    del.start(bin("dcrelay"), QStringList{"ports", "delete", "COM6"} + at);
    ASSERT_TRUE(del.waitForFinished(10000));
    EXPECT_EQ(del.readAllStandardOutput(), "虚拟串口删除成功\n");
    const auto entries = [&] {
        return QDir(ports).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString();
    };
    EXPECT_EQ(entries(), "COM5 COM5.lock"); // COM5 waits for the console, which renews it

    // A console told to quit before it has made its ports leaves none of the dead one's either.
    console = std::make_unique<Program>(bin("dcrelay"), QStringList{"--headless"} + at);
    ASSERT_TRUE(console->waitOut("server sucess")); // a second before the ports are made
    console->proc.terminate();
    ASSERT_TRUE(console->waitExit());
    EXPECT_EQ(console->proc.exitCode(), 0);
    EXPECT_EQ(entries(), "");

    console = std::make_unique<Program>(bin("dcrelay"), QStringList{"--headless"} + at);
    ASSERT_TRUE(linkReady(ports + "/COM5"));
    EXPECT_EQ(entries(), "COM5 COM5.lock");
    console->proc.terminate();
    ASSERT_TRUE(console->waitExit());
    EXPECT_EQ(console->proc.exitCode(), 0);
    EXPECT_EQ(entries(), "");
}

// At start-up a console clears, in its ports folder, what dead consoles left under names that are
// not in its own table; live consoles' ports and what other programs put there stay.
TEST(BridgeEndToEnd, AStartingConsoleClearsWhatDeadConsolesLeft)
{
    QTemporaryDir shared;
    const QString ports = shared.path() + "/ports";
    const auto withPort = [](Home &home, uint8_t number) {
        BridgeTables t;
        t.port_table[0] = port_entry{number, siemens_modbus, 0, 0, 0, 4};
        return savePorts(t, home.path());
    };
    Home dead, live, starting;
    ASSERT_TRUE(withPort(dead, 6) && withPort(live, 7));
    auto a = startConsole(dead, ports);
    auto c = startConsole(live, ports);
    ASSERT_TRUE(linkReady(ports + "/COM6") && linkReady(ports + "/COM7"));
    ::kill(pid_t(a->proc.processId()), SIGKILL);
    ASSERT_TRUE(a->waitExit());
    const QString liveTarget = QFile::symLinkTarget(ports + "/COM7");

    // Another program's terminal published there without a lock, an alias, a plain file.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_TRUE(grantpt(master) == 0 && unlockpt(master) == 0);
    ASSERT_TRUE(QFile::link(QString::fromLatin1(ptsname(master)), ports + "/COM8"));
    ASSERT_TRUE(QFile::link("/dev/null", ports + "/COM9"));
    QFile plain(ports + "/COM10");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    auto b = startConsole(starting, ports); // its table has COM5
    ASSERT_TRUE(linkReady(ports + "/COM5")) << b->err.toStdString();
    EXPECT_EQ(QDir(ports).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)
                  .join(' ')
                  .toStdString(),
              "COM10 COM5 COM5.lock COM7 COM7.lock COM8 COM9");
    EXPECT_EQ(QFile::symLinkTarget(ports + "/COM7"), liveTarget);
    ::close(master);
}

// QSerialPort and others set TIOCEXCL, and on a pseudo-terminal the flag outlives the program:
// without care nobody but root could open the port again. Console and client run as "nobody".
TEST(BridgeEndToEnd, ExclusiveClientsComeAndGoWithoutRoot)
{
    if (geteuid() != 0 || !QFileInfo::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run the console as another user";
    const QStringList asNobody{"--reuid=65534", "--regid=65534", "--clear-groups"};
    Home home;
    const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                     QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QFile::setPermissions(home.path(), all);
    // The build folder may be one that "nobody" cannot enter (a checkout under /root): run a copy.
    QTemporaryDir programs;
    QFile::setPermissions(programs.path(), all & ~QFileDevice::WriteOther);
    for (const char *file : {"dcrelay", "libdtulink.so"})
        ASSERT_TRUE(QFile::copy(bin(file), programs.path() + "/" + file)) << file;
    QProcess reach;
    reach.start("/usr/bin/setpriv", asNobody + QStringList{"/bin/sh", "-c", "test -x \"$0\" && test -w \"$1\"",
                                                           programs.path() + "/dcrelay", home.path()});
    ASSERT_TRUE(reach.waitForFinished(10000));
    if (reach.exitCode() != 0)
        GTEST_SKIP() << "user nobody cannot reach " << programs.path().toStdString() << " and "
                     << home.path().toStdString() << " (set TMPDIR to a folder it can reach)";
    const QString com5 = home.path() + "/ports/COM5";
    Program console("/usr/bin/setpriv",
                    asNobody + QStringList{programs.path() + "/dcrelay", "--headless", "--home", home.path(),
                                           "--ports", home.path() + "/ports"});
    ASSERT_TRUE(linkReady(com5)) << console.err.toStdString();
    Program sim(bin("dtusim"), {"--udp", "--port", QString::number(home.udpPort), "--count", "1", "--first-id", "1",
                                "--device", "echo", "--status-interval", "0"});
    ASSERT_TRUE(console.waitOut(", Register Data DTU ID:00000000001")) << console.err.toStdString();

    const char *script = R"(
import fcntl, serial, sys, termios, time
frame = bytes([0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A])
busy = 0
for rnd in range(3):
    deadline = time.monotonic() + 5
    while True:
        try:
            s = serial.Serial(sys.argv[1], 9600, timeout=5)
            break
        except serial.SerialException:
            busy += 1
            if time.monotonic() > deadline:
                raise
            time.sleep(0.001)
    fcntl.ioctl(s.fileno(), termios.TIOCEXCL)
    s.write(frame)
    got = s.read(len(frame))
    s.close()
    if got != frame:
        print("round", rnd, "got", got.hex()); sys.exit(1)
print("ok", busy)
)";
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start("/usr/bin/setpriv", asNobody + QStringList{"/usr/bin/python3", "-c", script, com5});
    ASSERT_TRUE(client.waitForFinished(30000));
    EXPECT_EQ(client.exitCode(), 0) << client.readAll().toStdString();

    console.proc.terminate();
    ASSERT_TRUE(console.waitExit());
    EXPECT_FALSE(QFileInfo(com5).isSymLink());
}

} // namespace

namespace {

struct CommandRun {
    int code;
    QString out, err;
};

CommandRun dcrelayCommand(const QStringList &args)
{
    QProcess p;
    p.start(bin("dcrelay"), args);
    p.waitForFinished(10000);
    return CommandRun{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

QByteArray tableFiles(const QString &home)
{
    QByteArray bytes;
    for (const char *name : {kPortsFile, kModulesFile}) {
        QFile f(home + "/" + name);
        bytes += f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
    }
    return bytes;
}

} // namespace

// The dialogs' rules from the command line: a refusal prints the dialog's message, exits 1 and
// leaves both files as they were; a change prints the dialog's success text.
TEST(BridgeCommands, SameRulesAsTheDialogs)
{
    Home home; // COM5 (Modbus) with DTUs 1 and 2
    const QStringList at{"--home", home.path()};
    struct Case {
        QStringList args;
        int code;
        QString err; // the line on stderr, for a refusal
    } refusals[] = {
        {{"ports", "add", "COM5"}, 1, "提示: 系统的虚拟串口已经存在，请选择其他串口"},
        {{"ports", "add", "COMX"}, 1, "提示: 请选择虚拟串口编号"},
        {{"ports", "add", "COM6", "--protocol", "nonsense"}, 1, "提示: 请选择虚拟串口的通信协议"},
        {{"ports", "add", "COM6", "--group", ""}, 1, "提示: 请选择组内模块最大数量"},
        {{"ports", "add", "COM6", "--protocol", "modbus", "--group", "0"}, 1, "提示: 组内最大数不能为 0"},
        {{"ports", "add", "COM6", "--protocol", "custom1", "--start", "0"}, 1, "提示: 地址开始位置不能为 0"},
        {{"ports", "delete", "abc"}, 1, "提示: 请选择虚拟串口编号"},
        {{"ports", "delete", "COM0"}, 1, "提示: 请选择虚拟串口编号"},
        {{"modules", "add", "COM5", "0000000001"}, 1, "提示: DTU 编号的位数不够，请重新输入"},
        {{"modules", "add", "COM5", "000000000011234"}, 1, "提示: DTU 编号只能是 11 位数字"},
        {{"modules", "add", "COM5", "0000000000A"}, 1, "提示: DTU 编号只能是 11 位数字"},
        {{"modules", "add", "COM5", "00000000003", "abc"}, 1, "提示: DTU 电话号码只能是数字"},
        {{"modules", "add", "COM5", "00000000003", "139123456789"}, 1, "提示: DTU 电话号码最多 11 位"},
        {{"modules", "delete", "000000000011234"}, 1, "提示: DTU 编号只能是 11 位数字"},
        {{"modules", "add", "COM7", "00000000003"}, 1, "提示: 请选择虚拟串口编号"},
        {{"modules", "add", "COM5", "00000000002"}, 1,
         "提示: 该地址已经存在，请重新输入DTU编号 (COM5 maps 00000000002 already; 'dcrelay modules delete 00000000002' removes it)"},
        {{"modules", "delete", "00000000009"}, 1, "提示: 没有从数据库中找到该终端"},
        {{"ports", "frobnicate"}, 2, {}},
    };
    const QByteArray before = tableFiles(home.path());
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandRun r = dcrelayCommand(c.args + at);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        if (!c.err.isEmpty()) {
            EXPECT_EQ(r.err, c.err + "\n");
        }
        EXPECT_EQ(tableFiles(home.path()), before);
    }

    CommandRun r = dcrelayCommand(QStringList{"ports", "add", "com7", "--protocol", "custom2", "--type", "HEX", "--start", "3",
                                       "--length", "2"} + at);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "虚拟串口新建成功\n"); // no program closes here
    EXPECT_EQ(dcrelayCommand(QStringList{"modules", "add", "COM7", "00000000003", "13912345678"} + at).code, 0);
    EXPECT_EQ(dcrelayCommand(QStringList{"modules", "delete", "00000000001"} + at).code, 0);
    r = dcrelayCommand(QStringList{"ports", "list"} + at);
    EXPECT_EQ(r.out, "COM5\t西门子 MODBUS\tASC\t0\t0\t4\nCOM7\t自定义 2型\tHEX\t3\t2\t1\n");
    r = dcrelayCommand(QStringList{"modules", "list"} + at);
    EXPECT_EQ(r.out, "COM5\t00000000002\t\nCOM7\t00000000003\t13912345678\n");
    r = dcrelayCommand(QStringList{"ports", "delete", "COM5", "--with-modules"} + at);
    EXPECT_EQ(r.out, "虚拟串口删除成功\n");
    EXPECT_EQ(dcrelayCommand(QStringList{"modules", "list"} + at).out, "COM7\t00000000003\t13912345678\n");

    // Without --with-modules the mappings stay, and the output says which and how they go.
    r = dcrelayCommand(QStringList{"ports", "delete", "COM7"} + at);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "虚拟串口删除成功\nCOM7's DTU mappings stay: 00000000003 (a new COM7 serves them again; remove them with "
                     "'dcrelay modules delete DTU-ID', or delete the port with --with-modules)\n");
    ASSERT_EQ(dcrelayCommand(QStringList{"ports", "add", "COM7"} + at).code, 0);
    r = dcrelayCommand(QStringList{"modules", "add", "COM7", "00000000003"} + at);
    EXPECT_EQ(r.err, "提示: 该地址已经存在，请重新输入DTU编号 (COM7 maps 00000000003 already; 'dcrelay modules delete "
                     "00000000003' removes it)\n");
    EXPECT_EQ(dcrelayCommand(QStringList{"modules", "delete", "00000000003"} + at).code, 0);
    EXPECT_EQ(dcrelayCommand(QStringList{"modules", "add", "COM7", "00000000003"} + at).code, 0);
}

// While a console runs on the home, the commands that change it refuse rather than race it,
// whether or not they are told the folder its ports are published in.
TEST(BridgeCommands, RefusedWhileAConsoleRunsThere)
{
    Home home;
    QTemporaryDir elsewhere; // as a service publishes them in /run/dcrelay
    const QString ports = elsewhere.path() + "/ports";
    const QStringList at{"--home", home.path(), "--ports", ports};
    auto console = startConsole(home, ports);
    ASSERT_TRUE(linkReady(ports + "/COM5")) << console->err.toStdString();
    const QByteArray before = tableFiles(home.path());
    for (const QStringList &args : {QStringList{"ports", "add", "COM6"}, QStringList{"modules", "delete", "00000000001"},
                                    QStringList{"modules", "add", "COM5", "00000000009"}}) {
        for (const QStringList &where : {at, QStringList{"--home", home.path()}}) {
            SCOPED_TRACE((args + where).join(' ').toStdString());
            const CommandRun r = dcrelayCommand(args + where);
            EXPECT_EQ(r.code, 3);
            EXPECT_TRUE(r.err.contains("a console runs on " + home.path())) << r.err.toStdString();
        }
    }
    EXPECT_EQ(tableFiles(home.path()), before);
    EXPECT_EQ(dcrelayCommand(QStringList{"ports", "list"} + at).code, 0); // reading is fine

    console->proc.terminate();
    ASSERT_TRUE(console->waitExit());
    EXPECT_EQ(dcrelayCommand(QStringList{"ports", "add", "COM6"} + at).code, 0);
}
