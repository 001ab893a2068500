#include "capture/capturefiles.h"

#include "capture/pcapng.h"
#include "common/writeall.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace dcrelay {

namespace {

constexpr mode_t kFileMode = 0640, kFolderMode = 0750;

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Packets among the whole blocks in [0, n) of `p`.
qint64 packetsIn(const char *p, qint64 n)
{
    qint64 count = 0;
    for (qint64 at = 0; at + 8 <= n;) {
        const uint32_t length = pcapng::blockLength(p + at);
        if (length < 12 || at + length > n)
            break;
        count += pcapng::blockType(p + at) == pcapng::kBlockPacket;
        at += length;
    }
    return count;
}

} // namespace

qint64 CaptureFiles::wholeBlocks(const char *p, qint64 n)
{
    qint64 at = 0;
    while (at + 8 <= n) {
        const uint32_t length = pcapng::blockLength(p + at);
        if (length < 12 || at + length > n)
            break;
        at += length;
    }
    return at;
}

CaptureFiles::CaptureFiles(QString folder, qint64 fileSize, int files, QByteArray header)
    : folder_(std::move(folder)), fileSize_(fileSize), files_(files), header_(std::move(header))
{
}

CaptureFiles::~CaptureFiles() { close(); }

bool CaptureFiles::isCaptureName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^capture-\\d{8}-\\d{6}-\\d{1,6}\\.pcapng$"));
    return re.match(name).hasMatch();
}

QStringList CaptureFiles::list(const QString &folder)
{
    QStringList names;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::NoSymLinks))
        if (isCaptureName(name))
            names << name;
    // By the time in the name, then the number after it: file times are too coarse to tell apart
    // files that follow one another within milliseconds.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const qsizetype sa = a.lastIndexOf(u'-'), sb = b.lastIndexOf(u'-');
        const int c = QStringView(a).left(sa).compare(QStringView(b).left(sb));
        if (c != 0)
            return c < 0;
        return QStringView(a).mid(sa + 1).chopped(7).toInt() < QStringView(b).mid(sb + 1).chopped(7).toInt();
    });
    return names;
}

qint64 CaptureFiles::reserve(const QString &folder, qint64 *available)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0) {
        if (available)
            *available = -1;
        return 0;
    }
    if (available)
        *available = qint64(st.f_bavail) * qint64(st.f_frsize);
    const qint64 total = qint64(st.f_blocks) * qint64(st.f_frsize);
    return std::min<qint64>(total / 20, 1LL << 30);
}

void CaptureFiles::failed(const QString &what, int error)
{
    if (!failing_ && onProblem)
        onProblem(QStringLiteral("Capture Write Failed ") + what + QStringLiteral(": ") + errorText(error) +
                  QStringLiteral(", packets are dropped until it works again"));
    failing_ = true;
}

void CaptureFiles::recovered()
{
    if (failing_ && onProblem)
        onProblem(QStringLiteral("Capture Writing Again ") + path_);
    failing_ = false;
}

void CaptureFiles::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
    hasPackets_ = false;
}

// Removes the oldest capture files (never the current one) until `bytes` more leave the reserve
// free. False when they still do not.
bool CaptureFiles::makeRoom(qint64 bytes)
{
    for (;;) {
        qint64 available = 0;
        // Paused, it goes on only well above the reserve (by a file, at most the reserve again): not
        // on and off at its edge.
        const qint64 reserved = reserve(folder_, &available);
        const qint64 keep = reserved + (lowSpace_ ? std::min(fileSize_, reserved) : 0);
        if (available < 0 || available - bytes >= keep) {
            lowSpace_ = false;
            return true;
        }
        const QStringList names = list(folder_);
        const QString current = QFileInfo(path_).fileName();
        auto oldest = std::find_if(names.begin(), names.end(), [&](const QString &n) { return fd_ < 0 || n != current; });
        if (oldest == names.end() || !QFile::remove(QDir(folder_).filePath(*oldest))) {
            if (!failing_ && onProblem)
                onProblem(QStringLiteral("Capture Paused ") + folder_ + QStringLiteral(": ") +
                          QString::number(available >> 10) + QStringLiteral(" KiB free, ") +
                          QString::number(reserved >> 10) +
                          QStringLiteral(" KiB are kept free; packets are dropped until there is room"));
            failing_ = true;
            lowSpace_ = true;
            return false;
        }
    }
}

bool CaptureFiles::openNext()
{
    close();
    const QByteArray dir = QFile::encodeName(folder_);
    if (::mkdir(dir.constData(), kFolderMode) != 0 && errno != EEXIST) {
        failed(folder_, errno);
        return false;
    }
    // Room for the new file among the kept ones.
    QStringList names = list(folder_);
    while (names.size() >= files_) {
        QFile::remove(QDir(folder_).filePath(names.takeFirst()));
    }
    // Numbered after the files of this second, also those just removed: a name is never used twice.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString prefix = QStringLiteral("capture-") + stamp + u'-';
    int first = 1;
    if (lastStamp_ == stamp)
        first = lastNumber_ + 1;
    for (const QString &name : list(folder_))
        if (name.startsWith(prefix))
            first = std::max(first, QStringView(name).mid(prefix.size()).chopped(7).toInt() + 1);
    for (int n = first; n < 1000000; ++n) {
        const QString path = QDir(folder_).filePath(QStringLiteral("capture-%1-%2.pcapng").arg(stamp).arg(n));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, kFileMode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            failed(path, errno);
            return false;
        }
        ::fchmod(fd, kFileMode); // whatever the umask: user data, the group may read
        fd_ = fd;
        path_ = path;
        lastStamp_ = stamp;
        lastNumber_ = n;
        break;
    }
    if (fd_ < 0)
        return false;
    // The header goes in whole, or the file is given up.
    const ssize_t n = ::write(fd_, header_.constData(), size_t(header_.size()));
    if (n != ssize_t(header_.size())) {
        const int error = n < 0 ? errno : ENOSPC;
        ::close(fd_);
        fd_ = -1;
        ::unlink(QFile::encodeName(path_).constData());
        failed(path_, error);
        return false;
    }
    size_ = header_.size();
    return true;
}

qint64 CaptureFiles::write(const QByteArray &blocks)
{
    const char *p = blocks.constData();
    const qint64 total = blocks.size();
    qint64 at = 0;
    while (at < total) {
        if (fd_ < 0 && (!makeRoom(header_.size() + pcapng::blockLength(p + at)) || !openNext()))
            return packetsIn(p + at, total - at);
        // The blocks that fit this file; a file holds at least one packet whatever its size.
        qint64 end = at;
        while (end < total) {
            const qint64 length = pcapng::blockLength(p + end);
            if (size_ + (end - at) + length > fileSize_ && (hasPackets_ || end > at))
                break;
            end += length;
        }
        if (end == at) {
            close();
            continue;
        }
        if (!makeRoom(end - at))
            return packetsIn(p + at, total - at);
        qint64 done = 0;
        int error = writeAll(fd_, p + at, end - at, &done);
        if (error) {
            // Keep the whole blocks that went in; cut the torn one.
            const qint64 whole = wholeBlocks(p + at, done);
            if (whole < done && ::ftruncate(fd_, off_t(size_ + whole)) != 0)
                error = errno;
            size_ += whole;
            hasPackets_ = hasPackets_ || whole > 0;
            failed(path_, error);
            return packetsIn(p + at + whole, total - at - whole);
        }
        recovered();
        size_ += done;
        hasPackets_ = true;
        at = end;
    }
    return 0;
}

} // namespace dcrelay
