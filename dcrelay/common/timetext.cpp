/*
 * Reads the system clock as whole UTC seconds and turns such seconds into local date and time text
 * through QDateTime with fixed patterns.
 */
#include "common/timetext.h"

#include <QDateTime>

namespace dcrelay {

int64_t systemUtcSeconds() { return QDateTime::currentSecsSinceEpoch(); }

QString timeText(int64_t utcSeconds)
{
    return QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString dateText(int64_t utcSeconds)
{
    return QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace dcrelay
