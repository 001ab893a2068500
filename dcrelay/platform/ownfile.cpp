#include "platform/ownfile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dcrelay {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

const char *kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a file";
}

QString notRegular(mode_t mode) { return QStringLiteral("not a regular file (%1)").arg(QLatin1String(kindOf(mode))); }

} // namespace

QString sizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    return QStringLiteral("%1 bytes").arg(bytes);
}

OwnFile readOwnFile(const QString &path, qint64 maxBytes)
{
    OwnFile f;
    const QByteArray name = QFile::encodeName(path);
    struct stat st{};
    // Looked at before the open: opening a device may already do something.
    if (::stat(name.constData(), &st) != 0) {
        if (errno != ENOENT)
            f.error = systemError(errno);
        f.exists = errno != ENOENT;
        return f;
    }
    f.exists = true;
    if (!S_ISREG(st.st_mode)) {
        f.error = notRegular(st.st_mode);
        return f;
    }
    // Non-blocking and checked again: the name may have been swapped for a FIFO meanwhile.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        f.error = systemError(errno);
        return f;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        f.error = S_ISREG(st.st_mode) ? systemError(errno) : notRegular(st.st_mode);
        ::close(fd);
        return f;
    }
    f.size = st.st_size;
    f.bytes.resize(qsizetype(std::min<qint64>(std::max<qint64>(maxBytes, 0), st.st_size)));
    qsizetype done = 0;
    while (done < f.bytes.size()) {
        const ssize_t n = ::read(fd, f.bytes.data() + done, size_t(f.bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            f.error = QStringLiteral("unreadable at byte %1: %2").arg(done + 1).arg(systemError(errno));
            break;
        }
        if (n == 0)
            break; // the file shrank meanwhile
        done += n;
    }
    f.bytes.truncate(done);
    ::close(fd);
    return f;
}

} // namespace dcrelay
