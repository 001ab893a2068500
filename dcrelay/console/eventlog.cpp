#include "console/eventlog.h"

#include <QDir>
#include <QFile>

namespace dcrelay {

QString EventLog::pathNow() const
{
    return QDir(home_).filePath(QStringLiteral("data/") + dateText(clock_()) + QStringLiteral("Msg.txt"));
}

void EventLog::Write_MsgLog(const QString &text) const
{
    QFile file(pathNow());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // One write per line, so a line never lands torn between two writers.
    file.write(text.toLocal8Bit() + "\r\n");
}

} // namespace dcrelay
