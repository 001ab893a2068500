#include "bridge/homelock.h"

#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace dcrelay {

namespace {

// `dcrelay ports|modules` test the lock by taking it for an instant: a console starting just then
// tries again for this long (milliseconds) before it takes the lock for another console's.
constexpr int kContendedMs = 100;

QByteArray lockPath(const QString &home) { return QFile::encodeName(home + QStringLiteral("/dcrelay.lock")); }

// The process id the holder wrote, or -1 when the file names no live process.
pid_t holderOf(int fd)
{
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return -1;
    char *end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (pid <= 0 || (*end != '\n' && *end != '\0'))
        return -1;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM ? pid_t(pid) : -1;
}

} // namespace

pid_t holdHomeLock(const QString &home)
{
    const QByteArray path = lockPath(home);
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    const bool writable = fd >= 0;
    if (fd < 0)
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    QElapsedTimer waited;
    waited.start();
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            ::close(fd);
            return 0;
        }
        if (waited.elapsed() >= kContendedMs) {
            const pid_t other = holderOf(fd);
            ::close(fd);
            return other;
        }
        usleep(5000);
    }
    // On a full disk the lock holds all the same; only a second console's message lacks the id.
    const QByteArray pid = QByteArray::number(qint64(getpid())) + '\n';
    if (writable && ftruncate(fd, 0) == 0)
        (void)!pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    return 0; // the descriptor stays open, and the lock with it, until the process ends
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
