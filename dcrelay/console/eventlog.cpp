#include "console/eventlog.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <unistd.h>

namespace dcrelay {

QString EventLog::pathNow() const
{
    return QDir(home_).filePath(QStringLiteral("data/") + dateText(clock_()) + QStringLiteral("Msg.txt"));
}

void EventLog::Write_MsgLog(const QString &text) const
{
    const int64_t now = clock_();
    if (now != pathSecond_) {
        pathSecond_ = now;
        path_ = QFile::encodeName(QDir(home_).filePath(QStringLiteral("data/") + dateText(now) + QStringLiteral("Msg.txt")));
    }
    // Plain open/write/close: this runs for every event, thousands of times a second under load.
    const int fd = ::open(path_.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One write per line, so a line never lands torn between two writers.
    const QByteArray line = text.toLocal8Bit() + "\r\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

} // namespace dcrelay
