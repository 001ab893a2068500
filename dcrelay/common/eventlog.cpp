#include "common/eventlog.h"

#include "common/printable.h"
#include "common/timetext.h"
#include "common/writeall.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dcrelay {

QString eventLine(const QString &time, const QString &ending) { return QStringLiteral("Event Time:") + time + ending; }

QByteArray eventLineStart(QByteArrayView time)
{
    QByteArray line;
    line.reserve(96);
    line += "Event Time:";
    line += time;
    return line;
}

void appendPacketLine(QByteArray &out, QByteArrayView time, const char *what, const char *rawId, int length)
{
    out += "Event Time:";
    out += time;
    out += what;
    appendPrintable(out, rawId, 11);
    out += "  Receive Data Len:";
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, length).ptr - digits);
}

EventLog::~EventLog() { closeFile(); }

void EventLog::closeFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    fdPath_.clear();
}

int EventLog::fileFor(int64_t now)
{
    if (fd_ >= 0 && fdPath_ == batchPath_) {
        if (now == checkedSecond_)
            return fd_;
        // Once a second: is the file still there under its name? (moved away, deleted, replaced)
        checkedSecond_ = now;
        struct stat st;
        if (::stat(batchPath_.constData(), &st) == 0 && st.st_dev == fdDev_ && st.st_ino == fdIno_)
            return fd_;
    }
    closeFile();
    // Read as well, to see how the file ends; a file we may only write is written all the same.
    // Never blocking: a FIFO in its place would hold the open, and then every write, for ever.
    int fd = ::open(batchPath_.constData(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES)
        fd = ::open(batchPath_.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    lineEnd_.clear();
    if (::fstat(fd, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return kNotAFile;
        }
        fdDev_ = st.st_dev;
        fdIno_ = st.st_ino;
        // A crash or a power cut mid-line left the file without its last CR LF: the next batch
        // starts on a line of its own.
        char last = '\n';
        if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            lineEnd_ = last == '\r' ? "\n" : "\r\n";
    }
    fd_ = fd;
    fdPath_ = batchPath_;
    checkedSecond_ = now;
    return fd_;
}

const QByteArray &EventLog::pathFor(int64_t now)
{
    if (now != pathSecond_) {
        pathSecond_ = now;
        path_ = QFile::encodeName(QDir(home_).filePath(QStringLiteral("data/") + dateText(now) + QStringLiteral("Msg.txt")));
    }
    return path_;
}

void EventLog::append(QByteArrayView line, int64_t now)
{
    const QByteArray &path = pathFor(now);
    if (path != batchPath_) {
        if (!batch_.isEmpty())
            flush(now);
        batchPath_ = path;
    }
    batch_.append(line.data(), line.size());
    batch_ += "\r\n";
}

bool EventLog::flush(int64_t now)
{
    if (batch_.isEmpty())
        return true;
    QByteArray bytes = std::exchange(batch_, {});
    const int fd = fileFor(now);
    const QByteArray lineEnd = fd >= 0 ? std::exchange(lineEnd_, {}) : QByteArray();
    bytes.prepend(lineEnd);
    int error = 0;
    bool noFolder = false;
    if (fd == kNotAFile) {
        error = EINVAL;
    } else if (fd < 0) {
        error = errno;
        // No data folder: the console runs without a log, but the operator is told where it is missing.
        struct stat st;
        noFolder = error == ENOENT &&
                   ::stat(QFile::encodeName(QDir(home_).filePath(QStringLiteral("data"))).constData(), &st) != 0;
    } else {
        qint64 done = 0;
        error = writeAll(fd, bytes.constData(), bytes.size(), &done);
        qsizetype whole = done;
        if (error && done > 0) {
            // Keep the whole lines that went in; cut the torn one. An appending write leaves the
            // offset at the end of what it wrote.
            whole = bytes.lastIndexOf('\n', done - 1) + 1;
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            if (end >= off_t(done) && whole < done && ::ftruncate(fd, end - off_t(done - whole)) != 0)
                error = errno;
        }
        if (whole < lineEnd.size())
            lineEnd_ = lineEnd; // the file still ends mid-line
    }
    if (error) {
        if (!failing_ && onProblem && noFolder)
            onProblem(QStringLiteral("日志目录不存在, 不写日志: ") + QDir(home_).filePath(QStringLiteral("data")) +
                      QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
        else if (!failing_ && onProblem)
            onProblem(QStringLiteral("日志写入失败: ") + QFile::decodeName(batchPath_) + QStringLiteral(": ") +
                      (fd == kNotAFile ? QStringLiteral("not a regular file")
                                        : QString::fromLocal8Bit(std::strerror(error))));
        failing_ = true;
        ++failures_;
        return false;
    }
    if (failing_ && onProblem)
        onProblem(QStringLiteral("日志恢复写入: ") + QFile::decodeName(batchPath_));
    failing_ = false;
    return true;
}

} // namespace dcrelay
