#include "console/logretention.h"

#include "common/settings.h"
#include "platform/profile.h"

#include <QDir>
#include <QFile>
#include <QTimer>

namespace dcrelay {

namespace {

constexpr int kCheckMs = 3600 * 1000; // a new day is noticed within an hour

// The day of a daily log's name, "yyyy-MM-ddMsg.txt"; invalid for any other name. Read by hand: a
// QRegularExpression would map half a MiB of its library for this one name.
QDate logDay(const QString &file)
{
    if (file.size() != 17 || !file.endsWith(QLatin1String("Msg.txt")))
        return {};
    for (int i = 0; i < 10; ++i)
        if (i == 4 || i == 7 ? file[i] != u'-' : file[i] < u'0' || file[i] > u'9')
            return {};
    return QDate::fromString(file.left(10), QStringLiteral("yyyy-MM-dd"));
}

} // namespace

int pruneDailyLogs(const QString &dataDir, const QDate &today, int keepDays, QString *error)
{
    const QDate first = today.addDays(1 - qint64(keepDays));
    int removed = 0;
    const QDir dir(dataDir);
    // Regular files only: a link, a FIFO or a device that carries a log's name is no daily log of ours.
    for (const QString &file : dir.entryList(QDir::Files | QDir::NoSymLinks)) {
        const QDate day = logDay(file);
        if (!day.isValid() || day >= first)
            continue;
        QFile f(dir.filePath(file));
        if (f.remove())
            ++removed;
        else if (error && error->isEmpty())
            *error = f.fileName() + QStringLiteral(": ") + f.errorString();
    }
    return removed;
}

void startLogRetention(QObject *owner, const QString &home, UtcClock clock, std::function<void(const QString &)> say)
{
    const QString value = readProfileString(settingsPath(home), QLatin1String(kSettingsSection), QLatin1String(kLogKeepKey));
    bool ok = false;
    const int days = value.toInt(&ok);
    if (value.isEmpty() || (ok && days == 0))
        return;
    if (!ok || days < 0) {
        say(QStringLiteral("SysConf.ini: %1=%2 is not a number of days; every daily log is kept").arg(QLatin1String(kLogKeepKey), value));
        return;
    }
    auto *timer = new QTimer(owner);
    auto prunedOn = std::make_shared<QDate>();
    auto prune = [=] {
        const QDate today = QDate::fromString(dateText(clock()), QStringLiteral("yyyy-MM-dd"));
        if (today == *prunedOn)
            return;
        *prunedOn = today;
        QString error;
        const int n = pruneDailyLogs(QDir(home).filePath(QStringLiteral("data")), today, days, &error);
        if (n > 0)
            say(QStringLiteral("Removed %1 daily log%2 older than %3 day%4")
                    .arg(n)
                    .arg(QLatin1String(n == 1 ? "" : "s"))
                    .arg(days)
                    .arg(QLatin1String(days == 1 ? "" : "s")));
        if (!error.isEmpty())
            say(QStringLiteral("Cannot remove an old daily log: ") + error);
    };
    QObject::connect(timer, &QTimer::timeout, owner, prune);
    timer->start(kCheckMs);
    prune();
}

} // namespace dcrelay
