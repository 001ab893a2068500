// How long daily logs are kept: Log_Keep_Days in section Service_Param of SysConf.ini, so that a
// server's disk does not fill over the years. No key keeps every log, as the console always did.
#pragma once

#include "common/timetext.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <functional>

namespace dcrelay {

constexpr const char *kLogKeepKey = "Log_Keep_Days";

// Removes from `dataDir` the daily logs ("yyyy-MM-ddMsg.txt", a real date) dated before the last
// `keepDays` days ending with `today` (keepDays 1 keeps today's file only). Other files, logs
// dated after today, and anything with a log's name that is not a regular file (a symbolic link, a
// FIFO) are never touched and not counted. Returns how many were removed; a file that could not be
// removed is named in `*error` (the first one) with the system's reason.
int pruneDailyLogs(const QString &dataDir, const QDate &today, int keepDays, QString *error = nullptr);

// Reads Log_Keep_Days from <home>/SysConf.ini once. For a whole number of days above 0 it prunes
// <home>/data now and again on the first hourly check of each new local day, for as long as `owner`
// lives, and says through `say` how many logs it removed. No key, an empty value or 0 keeps every
// log; any other value keeps every log too and is said once.
void startLogRetention(QObject *owner, const QString &home, UtcClock clock, std::function<void(const QString &)> say);

} // namespace dcrelay
