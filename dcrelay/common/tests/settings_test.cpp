// SysConf.ini as the service start reads it and as the settings dialog loads and saves it.
#include "common/settings.h"

#include "boxlog.h"
#include "filebytes.h"
#include "platform/autostart.h"
#include "platform/localip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dcrelay;

namespace {

// Each test gets its own home folder and autostart folder.
class Settings : public ::testing::Test {
protected:
    // Autostart entries land under this temporary folder, so tests that switch autostart on leave
    // the real user's session alone.
    void SetUp() override { qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); }
    QString ini() const { return settingsPath(home.path()); }
    QTemporaryDir home, config;
    // Collects the message boxes as "title: text", which lets a test check the exact wording and
    // also that no box appeared.
    BoxLog log;
};

// One file content and what the service start must read from it. A null `file` means that no
// SysConf.ini is created at all, which differs from an existing file with no keys.
struct ReadCase {
    const char *name;
    QByteArray file;
    bool configured;
    bool tcp;
    int port;
    int loginSeconds;
    int refreshSeconds;
};

class ServiceStart : public Settings, public ::testing::WithParamInterface<ReadCase> {};

// Goes through the same accessors the service start uses, so each row checks both the parsing of
// the file and the conversion of its text to numbers.
TEST_P(ServiceStart, ReadsTheFile)
{
    if (!GetParam().file.isNull())
        putFile(ini(), GetParam().file);
    const ServiceSettings s = readServiceSettings(home.path());
    EXPECT_EQ(s.configured(), GetParam().configured);
    EXPECT_EQ(s.useTcp(), GetParam().tcp);
    EXPECT_EQ(s.port(), GetParam().port);
    EXPECT_EQ(s.loginTimeoutSeconds(), GetParam().loginSeconds);
    EXPECT_EQ(s.refreshSeconds(), GetParam().refreshSeconds);
    // Reading stays silent even for odd values such as port 99999; telling the user is left to the
    // callers.
    EXPECT_TRUE(log.boxes.isEmpty());
}

// The "leadingNumber" row shows the conversions: "50a2" gives port 50 from its leading digits, and
// 2.6 minutes round to 3, then 3 x 60 = 180 seconds. port() does not check the range, so 99999
// comes back as typed. The "emptyPortIsUnconfigured" row still reads TCP, since only Service_Port
// decides configured().
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceStart,
    ::testing::Values(
        ReadCase{"absent", QByteArray(), false, false, 0, 0, 0},
        ReadCase{"defaults",
                 "[Service_Param]\nService_IP=\nService_Port=5002\nService_Type=UDP\nLogin_Time_Interval=3\n"
                 "Refresh_Time_Interval=30\n",
                 true, false, 5002, 180, 30},
        ReadCase{"tcp", "[Service_Param]\nService_Port=6000\nService_Type=TCP\n", true, true, 6000, 0, 0},
        ReadCase{"tcpAnyCase", "[Service_Param]\nService_Port=6000\nService_Type= tcp \n", true, true, 6000, 0, 0},
        ReadCase{"emptyPortIsUnconfigured", "[Service_Param]\nService_Port=\nService_Type=TCP\n", false, true, 0, 0,
                 0},
        ReadCase{"portAboveRangeAsTyped", "[Service_Param]\nService_Port=99999\n", true, false, 99999, 0, 0},
        ReadCase{"longest", "[Service_Param]\nService_Port=1\nLogin_Time_Interval=30\nRefresh_Time_Interval=600\n",
                 true, false, 1, 1800, 600},
        ReadCase{"leadingNumber", "[Service_Param]\nService_Port=50a2\nLogin_Time_Interval=2.6\n", true, false, 50,
                 180, 0},
        ReadCase{"keysAnyCase", "[service_param]\nSERVICE_PORT=7\nservice_type=TCP\n", true, true, 7, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Blanks around a value are dropped while its letter case stays, so "Udp" comes back as typed. A
// missing key reads as empty text, not as a default.
TEST_F(Settings, ServiceIpAndValuesAreTextAsStored)
{
    putFile(ini(), "[Service_Param]\nService_IP= 10.0.0.5 \nService_Port=5002\nService_Type=Udp\n");
    const ServiceSettings s = readServiceSettings(home.path());
    EXPECT_EQ(s.Service_IP, "10.0.0.5");
    EXPECT_EQ(s.Service_Type, "Udp");
    EXPECT_TRUE(s.Login_Time_Interval.isEmpty());
}

// One file content and the form the dialog must show for it. The local address differs between
// machines, so `localIp` asks for a comparison with GetLocalIP() in place of a fixed `ip`.
struct FormCase {
    const char *name;
    QByteArray file;
    bool localIp; // the address box holds GetLocalIP()
    const char *ip;
    const char *port;
    bool tcp;
    const char *login;
    const char *refresh;
};

class DialogLoad : public Settings, public ::testing::WithParamInterface<FormCase> {};

TEST_P(DialogLoad, ShowsFileOrDefaults)
{
    if (!GetParam().file.isNull())
        putFile(ini(), GetParam().file);
    const SettingsForm f = loadSettingsForm(home.path());
    EXPECT_EQ(f.ip, GetParam().localIp ? GetLocalIP() : QString::fromUtf8(GetParam().ip));
    EXPECT_EQ(f.port, GetParam().port);
    EXPECT_EQ(f.tcp, GetParam().tcp);
    EXPECT_EQ(f.loginTI, GetParam().login);
    EXPECT_EQ(f.refreshTI, GetParam().refresh);
    EXPECT_FALSE(f.autoStart);
    // Applies to the rows without a file: the defaults are only shown, and SysConf.ini must still
    // be absent after the load.
    EXPECT_FALSE(QFile::exists(ini()) && GetParam().file.isNull()); // loading writes nothing
}

// Service_Port alone decides between file and defaults: "noPortOtherKeys" holds an address, TCP, 5
// and 600, yet all of them give way to the defaults. Once a port is there, a missing address stays
// empty, while missing intervals still show "3" and "30". Values outside the drop-down choices,
// such as 7 and 45, are kept as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogLoad,
    ::testing::Values(
        FormCase{"absent", QByteArray(), true, "", "5002", false, "3", "30"},
        FormCase{"noPortOtherKeys",
                 "[Service_Param]\nService_IP=1.2.3.4\nService_Type=TCP\nLogin_Time_Interval=5\n"
                 "Refresh_Time_Interval=600\n",
                 true, "", "5002", false, "3", "30"},
        FormCase{"portWithoutIpLeavesIpEmpty", "[Service_Param]\nService_Port=5003\n", false, "", "5003", false, "3",
                 "30"},
        FormCase{"all",
                 "[Service_Param]\nService_IP=10.1.2.3\nService_Port=99999\nService_Type=TCP\n"
                 "Login_Time_Interval=10\nRefresh_Time_Interval=600\n",
                 false, "10.1.2.3", "99999", true, "10", "600"},
        FormCase{"lowerCaseTcpShowsTcp", "[Service_Param]\nService_Port=5002\nService_Type=tcp\n", false, "", "5002",
                 true, "3", "30"},
        FormCase{"unknownTypeShowsUdp", "[Service_Param]\nService_Port=5002\nService_Type=FOO\n", false, "", "5002",
                 false, "3", "30"},
        FormCase{"valuesOutsideTheChoices",
                 "[Service_Param]\nService_Port=5002\nLogin_Time_Interval=7\nRefresh_Time_Interval=45\n", false, "",
                 "5002", false, "7", "45"}),
    [](const auto &info) { return std::string(info.param.name); });

// The autostart state comes from the entry itself and not from SysConf.ini, so it shows even with
// no settings file.
TEST_F(Settings, LoadSeesTheAutostartEntry)
{
    SetAutoStart(true);
    EXPECT_TRUE(loadSettingsForm(home.path()).autoStart);
    SetAutoStart(false);
    EXPECT_FALSE(loadSettingsForm(home.path()).autoStart);
}

// Compares the whole file byte for byte, which pins the key order, the trimmed address and the
// absence of extra keys. The interval "7" is none of the usual choices and is still stored.
TEST_F(Settings, SaveWritesFiveKeysInOrderAndTheAutostartEntry)
{
    SettingsForm f;
    f.ip = "  192.168.1.9 ";
    f.port = "65535";
    f.tcp = true;
    f.loginTI = "7";
    f.refreshTI = "600";
    f.autoStart = true;
    ASSERT_TRUE(saveSettingsForm(home.path(), f));
    EXPECT_EQ(fileBytes(ini()), "[Service_Param]\nService_IP=192.168.1.9\nService_Port=65535\nService_Type=TCP\n"
                                "Login_Time_Interval=7\nRefresh_Time_Interval=600\n");
    EXPECT_EQ(GetRegString(), QCoreApplication::applicationFilePath());
    EXPECT_TRUE(log.boxes.isEmpty());

    // Saving again with the box cleared must remove the entry's file, not just leave it disabled.
    f.autoStart = false;
    ASSERT_TRUE(saveSettingsForm(home.path(), f));
    EXPECT_FALSE(QFile::exists(autostartPath()));
}

// A port the service start would refuse is refused here, before anything is written.
TEST_F(Settings, SaveRefusesAPortOutsideTheRange)
{
    const QByteArray before = "[Service_Param]\nService_Port=5002\n";
    putFile(ini(), before);
    // Covers both edges of the range, the empty text, and "00000", which is all digits but has the
    // value 0.
    for (const char *port : {"0", "65536", "70000", "99999", "", "00000"}) {
        SettingsForm f;
        f.port = QString::fromLatin1(port);
        f.autoStart = true;
        EXPECT_FALSE(saveSettingsForm(home.path(), f)) << port;
        EXPECT_EQ(log.boxes, QStringList{"提示: 端口号必须是1到65535之间的整数"}) << port;
        // Emptied for each port, so that the comparison above proves exactly one box per refusal.
        log.boxes.clear();
    }
    // The old file is intact and no autostart entry exists, although every refused form asked for
    // one.
    EXPECT_EQ(fileBytes(ini()), before);
    EXPECT_FALSE(QFile::exists(autostartPath()));
    // Both ends of the range pass, and leading zeros do not matter: "00080" counts as 80.
    for (const char *port : {"1", "00080", "65535"}) {
        SettingsForm f;
        f.port = QString::fromLatin1(port);
        EXPECT_TRUE(saveSettingsForm(home.path(), f)) << port;
    }
    EXPECT_TRUE(log.boxes.isEmpty());
}

// Keys are written one after another with no rollback. Login_Time_Interval is the fourth, so its
// failure leaves the address, port and type in the file, and neither the refresh interval nor the
// autostart entry follows.
TEST_F(Settings, FailedWriteStopsThereAndLeavesAutostartAlone)
{
    SettingsForm f;
    f.ip = "1.2.3.4";
    f.port = "5002";
    f.loginTI = "3\n"; // cannot be stored on one line
    f.refreshTI = "30";
    f.autoStart = true;
    EXPECT_FALSE(saveSettingsForm(home.path(), f));
    EXPECT_EQ(log.boxes, QStringList{"提示: 写INI文件错误"});
    EXPECT_EQ(fileBytes(ini()), "[Service_Param]\nService_IP=1.2.3.4\nService_Port=5002\nService_Type=UDP\n");
    EXPECT_FALSE(QFile::exists(autostartPath()));
}

// The port is valid, so the form gets past the port check and fails at the first write.
TEST_F(Settings, UnwritableFileShowsTheBox)
{
    QDir(home.path()).mkdir("SysConf.ini"); // a folder where the file should be
    SettingsForm f;
    f.port = "5002";
    f.autoStart = true;
    EXPECT_FALSE(saveSettingsForm(home.path(), f));
    EXPECT_EQ(log.boxes, QStringList{"提示: 写INI文件错误"});
    EXPECT_FALSE(QFile::exists(autostartPath()));
}

// With no folder the load still fills in the default intervals, but the save fails. Together they
// leave exactly two boxes, both naming the folder problem and neither the general write error.
TEST_F(Settings, NoFolderShowsTheBox)
{
    const SettingsForm f = loadSettingsForm(QString());
    EXPECT_EQ(f.loginTI, "3");
    EXPECT_EQ(f.refreshTI, "30");
    EXPECT_FALSE(saveSettingsForm(QString(), f));
    EXPECT_EQ(log.boxes, QStringList({"提示: 无法获取当前执行目录", "提示: 无法获取当前执行目录"}));
}

} // namespace
