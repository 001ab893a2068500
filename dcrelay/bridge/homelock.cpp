#include "bridge/homelock.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace dcrelay {

namespace {

QByteArray lockPath(const QString &home) { return QFile::encodeName(home + QStringLiteral("/dcrelay.lock")); }

} // namespace

void holdHomeLock(const QString &home)
{
    const QByteArray path = lockPath(home);
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // Shared: two consoles on one home are none of this lock's business.
    if (fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0)
        ::close(fd);
}

bool homeLockHeld(const QString &home)
{
    const int fd = ::open(lockPath(home).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace dcrelay
