// The start-with-the-system entry as a desktop session finds it.
#include "platform/autostart.h"

#include "filebytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dcrelay;

namespace {

class Autostart : public ::testing::Test {
protected:
    void SetUp() override { qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); }
    QString entry() const { return config.filePath("autostart/MySoftware.desktop"); }
    QTemporaryDir config;
};

TEST_F(Autostart, OnWritesTheEntryOffRemovesIt)
{
    EXPECT_TRUE(GetRegString().isEmpty());
    SetAutoStart(false); // absent: nothing to do, no error
    EXPECT_FALSE(QFile::exists(entry()));

    SetAutoStart(true);
    EXPECT_EQ(autostartPath(), entry());
    const QString program = QCoreApplication::applicationFilePath();
    EXPECT_EQ(fileBytes(entry()), ("[Desktop Entry]\nType=Application\nName=MySoftware\nExec=" + program +
                                   "\nTerminal=false\n")
                                      .toUtf8());
    EXPECT_EQ(GetRegString(), program);
    EXPECT_EQ(GetRegString("MySoftware"), program);
    EXPECT_TRUE(GetRegString("Other").isEmpty());

    SetAutoStart(true, "/opt/moved/dcrelay"); // an older entry is replaced
    EXPECT_EQ(GetRegString(), "/opt/moved/dcrelay");

    SetAutoStart(false);
    EXPECT_FALSE(QFile::exists(entry()));
    EXPECT_TRUE(GetRegString().isEmpty());
}

TEST_F(Autostart, PathsThatNeedQuotingReadBack)
{
    const std::pair<QString, QByteArray> table[] = {
        {"/opt/dtu center/dcrelay", "Exec=\"/opt/dtu center/dcrelay\""},
        {"/opt/100%/dcrelay", "Exec=/opt/100%%/dcrelay"},
        {"/opt/a\"b$c/dcrelay", "Exec=\"/opt/a\\\\\"b\\\\$c/dcrelay\""},
        {"/opt/back\\slash/dcrelay", "Exec=\"/opt/back\\\\\\\\slash/dcrelay\""},
        {QStringLiteral("/opt/数据中心/dcrelay"), QStringLiteral("Exec=/opt/数据中心/dcrelay").toUtf8()},
    };
    for (const auto &[program, line] : table) {
        SetAutoStart(true, program);
        EXPECT_TRUE(fileBytes(entry()).contains("\n" + line + "\n")) << fileBytes(entry()).toStdString();
        EXPECT_EQ(GetRegString(), program);
    }
}

TEST_F(Autostart, TheEntryStartsTheConsoleOnItsOwnFolders)
{
    const QString program = QCoreApplication::applicationFilePath();
    setAutoStartArguments({"--home", "/srv/dtu center", "--ports", "/run/dc$ports"});
    SetAutoStart(true);
    setAutoStartArguments({});
    EXPECT_TRUE(fileBytes(entry()).contains(
        ("\nExec=" + program + " --home \"/srv/dtu center\" --ports \"/run/dc\\\\$ports\"\n").toUtf8()))
        << fileBytes(entry()).toStdString();
    EXPECT_EQ(GetRegString(), program);
}

TEST_F(Autostart, EntriesWrittenByOthers)
{
    const std::pair<QByteArray, QString> table[] = {
        {"[Desktop Entry]\nExec=/usr/bin/dcrelay --home /srv/dc\n", "/usr/bin/dcrelay"},
        {"[Desktop Entry]\nHidden=true\nExec=/usr/bin/dcrelay\n", ""},
        {"[Desktop Entry]\nName=MySoftware\n", ""},
        {"[Other]\nExec=/usr/bin/other\n[Desktop Entry]\nExec=/usr/bin/dcrelay\n", "/usr/bin/dcrelay"},
        {"", ""},
    };
    QDir().mkpath(config.filePath("autostart"));
    for (const auto &[file, program] : table) {
        putFile(entry(), file);
        EXPECT_EQ(GetRegString(), program) << file.toStdString();
    }
}

TEST_F(Autostart, WithoutXdgConfigHomeUsesDotConfig)
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    for (const char *config : {"", "relative/path"}) {
        qputenv("XDG_CONFIG_HOME", config);
        EXPECT_EQ(autostartPath(), home.path() + "/.config/autostart/MySoftware.desktop") << config;
    }
    qunsetenv("XDG_CONFIG_HOME");
    SetAutoStart(true, "/usr/bin/dcrelay");
    EXPECT_TRUE(QFile::exists(home.filePath(".config/autostart/MySoftware.desktop")));
    qputenv("HOME", oldHome);
}

} // namespace
