// dcrelay --headless against dtusim, both as real processes; and the poll against a dtusim DTU.
#include "consolefixture.h"
#include "dtupeer.h"

#include "console/console.h"

#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>
#include <map>

using namespace dcrelay;
using namespace dcrelay::test;

namespace {

QString bin(const char *name) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name); }

// dtusim's "key=value" summary.
std::map<QString, QString> summary(const QByteArray &out)
{
    std::map<QString, QString> kv;
    for (const QByteArray &line : out.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            kv[QString::fromLatin1(line.left(eq))] = QString::fromLatin1(line.mid(eq + 1));
    }
    return kv;
}

} // namespace

TEST(Headless, ServesDtusimAndQuitsOnSigterm)
{
    TestHome home;
    const uint16_t port = freePort();
    home.writeSettings(QByteArray::number(port), "TCP");
    QProcess center;
    center.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(center.waitForStarted());
    QByteArray out;
    ASSERT_TRUE(waitFor([&] {
        out += center.readAllStandardOutput();
        return out.contains("server sucess\n");
    }));

    QProcess sim;
    sim.start(bin("dtusim"), {QStringLiteral("--tcp"), QStringLiteral("--port"), QString::number(port),
                              QStringLiteral("--count"), QStringLiteral("20"), QStringLiteral("--count-data"),
                              QStringLiteral("5"), QStringLiteral("--duration"), QStringLiteral("30"),
                              QStringLiteral("--summary"), QStringLiteral("kv"), QStringLiteral("-q")});
    ASSERT_TRUE(sim.waitForFinished(40000));
    EXPECT_EQ(sim.exitCode(), 0);
    auto kv = summary(sim.readAllStandardOutput());
    EXPECT_EQ(kv[QStringLiteral("registered")], QStringLiteral("20"));
    EXPECT_EQ(kv[QStringLiteral("acks")], QStringLiteral("100"));
    EXPECT_EQ(kv[QStringLiteral("lost")], QStringLiteral("0"));
    EXPECT_EQ(kv[QStringLiteral("malformed")], QStringLiteral("0"));

    ASSERT_TRUE(waitFor([&] {
        out += center.readAllStandardOutput();
        return out.count(", Receive Data DTU ID:") == 100;
    }));
    const QRegularExpression receive(QStringLiteral(
        "^Event Time:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, Receive Data DTU ID:139\\d{8}  Receive Data Len:16$"));
    int registered = 0;
    for (const QByteArray &line : out.split('\n')) {
        if (line.contains("Receive Data DTU ID")) {
            EXPECT_TRUE(receive.match(QString::fromLatin1(line)).hasMatch()) << line.constData();
        }
        registered += line.contains(", Register Data DTU ID:");
    }
    EXPECT_EQ(registered, 20);

    ::kill(pid_t(center.processId()), SIGTERM);
    ASSERT_TRUE(center.waitForFinished(15000));
    EXPECT_EQ(center.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(center.exitCode(), 0);
    EXPECT_TRUE(center.readAllStandardError().isEmpty());
    const QByteArray log = home.logBytes(dateText(systemUtcSeconds()));
    EXPECT_TRUE(log.startsWith("Event Time:")) << log.left(80).constData();
    EXPECT_TRUE(log.contains(", Data Center Restart Ok\r\n"));
    EXPECT_TRUE(log.endsWith(", Data Center Closed\r\n"));
    EXPECT_EQ(log.count(", Receive Data DTU ID:"), 100);
}

TEST(Headless, BoxesGoToStderrWithTheirTitle)
{
    TestHome home; // no SysConf.ini
    QProcess center;
    center.start(bin("dcrelay"), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(center.waitForStarted());
    QByteArray err;
    ASSERT_TRUE(waitFor([&] {
        err += center.readAllStandardError();
        return err.contains('\n');
    }));
    EXPECT_EQ(QString::fromUtf8(err), QStringLiteral("提示: 服务参数未设置,请先设置好服务参数!\n"));
    ::kill(pid_t(center.processId()), SIGINT);
    ASSERT_TRUE(center.waitForFinished(15000));
    EXPECT_EQ(center.exitCode(), 0);
}

TEST(Headless, PollDropsAStaleDtusimDtu)
{
    TestHome home;
    BoxRecorder boxes;
    const uint16_t port = freePort();
    home.writeSettings(QByteArray::number(port), "UDP", "3", "0");
    int64_t offset = 0;
    Console::Options o;
    o.home = home.path();
    o.clock = [&] { return systemUtcSeconds() + offset; };
    Console console(o);
    console.startService();

    // One DTU that never reports after registering and does not come back soon after a log-off.
    QProcess sim;
    sim.start(bin("dtusim"), {QStringLiteral("--udp"), QStringLiteral("--port"), QString::number(port),
                              QStringLiteral("--status-interval"), QStringLiteral("0"), QStringLiteral("--relogin-delay"),
                              QStringLiteral("100"), QStringLiteral("--duration"), QStringLiteral("60"),
                              QStringLiteral("--summary"), QStringLiteral("kv"), QStringLiteral("-q")});
    ASSERT_TRUE(sim.waitForStarted());
    user_info info{};
    ASSERT_TRUE(waitFor([&] { return console.library().get_user_at(0, &info) == 0; }));

    struct Step {
        int64_t age;   // seconds since the DTU's last packet, by the console's clock
        bool online;   // still on line after the poll
    };
    for (const Step &s : {Step{0, true}, Step{180, true}, Step{181, false}}) {
        offset = int64_t(info.last_register_time) + s.age - systemUtcSeconds();
        console.views().pollusertable();
        user_info now{};
        EXPECT_EQ(console.library().get_user_at(0, &now) == 0, s.online) << s.age;
    }
    ::kill(pid_t(sim.processId()), SIGTERM);
    ASSERT_TRUE(sim.waitForFinished(15000));
    auto kv = summary(sim.readAllStandardOutput());
    EXPECT_EQ(kv[QStringLiteral("recv_0x82")], QStringLiteral("1"));
    EXPECT_EQ(kv[QStringLiteral("malformed")], QStringLiteral("0"));
    console.stopService();
}
