// Daily logs kept for Log_Keep_Days days: which files go, which stay, and the key's values.
#include "console/logretention.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace dcrelay;

namespace {

struct LogFolder {
    QTemporaryDir home;
    QString data() const { return home.filePath(QStringLiteral("data")); }
    LogFolder() { QDir(home.path()).mkpath(QStringLiteral("data")); }
    void touch(const QString &name) const
    {
        QFile f(data() + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write("Event Time:2024-03-01 08:00:05, Data Center Closed\r\n");
    }
    void settings(const QByteArray &keep) const
    {
        QFile f(home.filePath(QStringLiteral("SysConf.ini")));
        f.open(QIODevice::WriteOnly);
        f.write("[Service_Param]\r\nService_Port=5002\r\n" + keep);
    }
    QStringList files() const { return QDir(data()).entryList(QDir::Files, QDir::Name); }
};

// 2024-03-10 12:00 in UTC and in the zone the tests run in.
constexpr int64_t kMarch10Noon = 1710072000;

} // namespace

TEST(LogRetention, RemovesOnlyDailyLogsBeforeTheKeptDays)
{
    LogFolder logs;
    for (int day = 1; day <= 10; ++day)
        logs.touch(QStringLiteral("2024-03-%1Msg.txt").arg(day, 2, 10, QLatin1Char('0')));
    // Not daily logs, or not old: never touched.
    for (const char *other : {"2024-03-20Msg.txt", "2024-02-30Msg.txt", "2024-03-01Msg.txt.bak", "notes.txt", "2024-3-01Msg.txt"})
        logs.touch(QLatin1String(other));

    // Old names that are no regular file: a link to a file outside, a FIFO.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("keep.txt"));
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(target, logs.data() + QStringLiteral("/2024-02-01Msg.txt")));
    ASSERT_EQ(mkfifo(QFile::encodeName(logs.data() + QStringLiteral("/2024-02-02Msg.txt")).constData(), 0600), 0);

    EXPECT_EQ(pruneDailyLogs(logs.data(), QDate(2024, 3, 10), 3), 7);
    EXPECT_EQ(QDir(logs.data()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({"2024-02-01Msg.txt", "2024-02-02Msg.txt", "2024-02-30Msg.txt", "2024-03-01Msg.txt.bak",
                           "2024-03-08Msg.txt", "2024-03-09Msg.txt", "2024-03-10Msg.txt", "2024-03-20Msg.txt",
                           "2024-3-01Msg.txt", "notes.txt"}));
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(pruneDailyLogs(logs.data(), QDate(2024, 3, 10), 1), 2);
    EXPECT_TRUE(logs.files().contains(QStringLiteral("2024-03-10Msg.txt")));
    EXPECT_FALSE(logs.files().contains(QStringLiteral("2024-03-09Msg.txt")));
}

TEST(LogRetention, KeyValues)
{
    struct Case {
        QByteArray line;
        int left;          // of the ten logs 2024-03-01 .. 2024-03-10
        QStringList said;
    };
    const Case cases[] = {
        {"", 10, {}},
        {"Log_Keep_Days=\r\n", 10, {}},
        {"Log_Keep_Days=0\r\n", 10, {}},
        {"log_keep_days=4\r\n", 4, {"Removed 6 daily logs older than 4 days"}},
        {"Log_Keep_Days=9\r\n", 9, {"Removed 1 daily log older than 9 days"}},
        {"Log_Keep_Days=1\r\n", 1, {"Removed 9 daily logs older than 1 day"}},
        {"Log_Keep_Days=-1\r\n", 10, {"SysConf.ini: Log_Keep_Days=-1 is not a number of days; every daily log is kept"}},
        {"Log_Keep_Days=abc\r\n", 10, {"SysConf.ini: Log_Keep_Days=abc is not a number of days; every daily log is kept"}},
        {"Log_Keep_Days=2.5\r\n", 10, {"SysConf.ini: Log_Keep_Days=2.5 is not a number of days; every daily log is kept"}},
        {"Log_Keep_Days=99999999999\r\n", 10,
         {"SysConf.ini: Log_Keep_Days=99999999999 is not a number of days; every daily log is kept"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.constData());
        LogFolder logs;
        for (int day = 1; day <= 10; ++day)
            logs.touch(QStringLiteral("2024-03-%1Msg.txt").arg(day, 2, 10, QLatin1Char('0')));
        logs.settings(c.line);
        QObject owner;
        QStringList said;
        startLogRetention(&owner, logs.home.path(), [] { return kMarch10Noon; }, [&](const QString &t) { said << t; });
        EXPECT_EQ(logs.files().size(), c.left);
        EXPECT_EQ(said, c.said);
    }
}

TEST(LogRetention, PrunesAgainOnANewDayOnly)
{
    LogFolder logs;
    logs.settings("Log_Keep_Days=2\r\n");
    for (int day = 8; day <= 10; ++day)
        logs.touch(QStringLiteral("2024-03-%1Msg.txt").arg(day, 2, 10, QLatin1Char('0')));
    int64_t now = kMarch10Noon;
    QObject owner;
    QStringList said;
    startLogRetention(&owner, logs.home.path(), [&] { return now; }, [&](const QString &t) { said << t; });
    EXPECT_EQ(logs.files(), QStringList({"2024-03-09Msg.txt", "2024-03-10Msg.txt"}));

    // The hourly check, run at once: the same day removes nothing more, the next day does.
    auto *check = owner.findChild<QTimer *>();
    ASSERT_NE(check, nullptr);
    const auto ticks = [&](int n) {
        int seen = 0;
        QObject::connect(check, &QTimer::timeout, &owner, [&] { ++seen; }, Qt::SingleShotConnection);
        check->start(1);
        QDeadlineTimer deadline(5000);
        while (seen < n && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    };
    logs.touch(QStringLiteral("2024-03-08Msg.txt"));
    ticks(1);
    EXPECT_EQ(logs.files().size(), 3); // pruned once a day, not at every check
    now += 86400;
    ticks(1);
    EXPECT_EQ(logs.files(), QStringList({"2024-03-10Msg.txt"}));
    EXPECT_EQ(said.size(), 2);
}
