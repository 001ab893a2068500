/*
 * Gathers event lines in memory and writes them in one go to the file of the local day. Appending
 * only fills the batch; the disk is touched when the batch is flushed, either by the caller or
 * because the day's path has changed. A batch therefore belongs to one file, whose path is kept
 * beside it.
 */
#include "console/eventlog.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dcrelay {

QString EventLog::pathNow() const
{
    return QDir(home_).filePath(QStringLiteral("data/") + dateText(clock_()) + QStringLiteral("Msg.txt"));
}

const QByteArray &EventLog::pathFor(int64_t now)
{
    // The path is rebuilt only when the second changes, in either direction, so a clock set back
    // is followed too.
    if (now != pathSecond_) {
        pathSecond_ = now;
        path_ = QFile::encodeName(QDir(home_).filePath(QStringLiteral("data/") + dateText(now) + QStringLiteral("Msg.txt")));
    }
    return path_;
}

void EventLog::append(QByteArrayView line)
{
    const QByteArray &path = pathFor(clock_());
    if (path != batchPath_) {
        // Must come before batchPath_ changes, or yesterday's lines would land in today's file.
        if (!batch_.isEmpty())
            flush();
        batchPath_ = path;
    }
    batch_.append(line.data(), line.size());
    batch_ += "\r\n";
}

bool EventLog::flush()
{
    if (batch_.isEmpty())
        return true;
    // Emptied before the write: lines that fail are dropped, not retried.
    const QByteArray bytes = std::exchange(batch_, {});
    const int fd = ::open(batchPath_.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    int error = 0;
    bool noFolder = false;
    if (fd < 0) {
        error = errno;
        // No data folder: the console runs without a log, but the operator is told where it is missing.
        struct stat st;
        noFolder = error == ENOENT &&
                   ::stat(QFile::encodeName(QDir(home_).filePath(QStringLiteral("data"))).constData(), &st) != 0;
    } else {
        const off_t start = ::lseek(fd, 0, SEEK_END);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes sets no errno, so it counts as a full disk.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        if (error) {
            // Keep the whole lines that went in; cut the torn one.
            const qsizetype whole = done > 0 ? bytes.lastIndexOf('\n', done - 1) + 1 : 0;
            // With "ab\r\ncd\r\n" and done = 6, whole is 4: "cd" is cut.
            if (start >= 0 && whole < done && ::ftruncate(fd, start + off_t(whole)) != 0)
                error = errno;
        }
        ::close(fd);
    }
    if (error) {
        if (!failing_ && onProblem && noFolder)
            onProblem(QStringLiteral("日志目录不存在, 不写日志: ") + QDir(home_).filePath(QStringLiteral("data")) +
                      QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
        else if (!failing_ && onProblem)
            onProblem(QStringLiteral("日志写入失败: ") + QFile::decodeName(batchPath_) + QStringLiteral(": ") +
                      QString::fromLocal8Bit(std::strerror(error)));
        failing_ = true;
        return false;
    }
    // An empty flush returns earlier, so only a real write ends the failing state.
    if (failing_ && onProblem)
        onProblem(QStringLiteral("日志恢复写入: ") + QFile::decodeName(batchPath_));
    failing_ = false;
    return true;
}

} // namespace dcrelay
