#include "vport.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace dcrelay {

namespace {

constexpr int kFallbackMs = 100; // how often an idle port looks for an opener without inotify
constexpr int kLineMax = 4096;   // what one read of a pseudo-terminal returns at most (N_TTY_BUF_SIZE)
constexpr int kLockAttempts = 10;   // a port's lock taken for an instant by another console...
constexpr int kLockRetryUs = 2000; // ...is asked for again this often (microseconds)

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// All 256 byte values pass both ways, no echo, reads return what is there.
void makeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

int openPeer(int master)
{
    int fd = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) { // kernels before 4.13
        char name[PATH_MAX];
        if (ptsname_r(master, name, sizeof name) == 0)
            fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    return fd;
}

QString linkTarget(const QByteArray &link)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(link.constData(), buf, sizeof buf - 1);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buf, int(n)));
}

// A link some console made: it points at a pseudo-terminal slave.
bool isPtsLink(const QByteArray &link)
{
    struct stat st{};
    return lstat(link.constData(), &st) == 0 && S_ISLNK(st.st_mode) &&
           linkTarget(link).startsWith(QLatin1String("/dev/pts/"));
}

// Held by a live console: someone keeps the lock file locked.
bool lockHeld(const QByteArray &lockPath)
{
    int fd = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // drops our lock if we got it
    return held;
}

} // namespace

VirtualPort::VirtualPort(int index, const QString &portsDir, QObject *parent)
    : QObject(parent), index_(index), dir_(portsDir)
{
}

VirtualPort::~VirtualPort() { remove_port(); }

QString VirtualPort::linkPath() const { return dir_ + QLatin1Char('/') + name_; }

bool VirtualPort::isListening() const { return readNotifier_ && readNotifier_->isEnabled(); }

bool VirtualPort::create_port(const QString &name) { return open(name, false); }

bool VirtualPort::reopen_port(const QString &name) { return open(name, true); }

bool VirtualPort::port_in_use() const
{
    if (isServing())
        return held();
    return !name_.isEmpty() && nameInUse(dir_, name_);
}

bool VirtualPort::nameInUse(const QString &portsDir, const QString &name)
{
    const QString path = portsDir + QLatin1Char('/') + name;
    if (lockHeld(native(path + QLatin1String(".lock"))))
        return true;
    QByteArray link = native(path);
    struct stat st{};
    return lstat(link.constData(), &st) == 0 && !isPtsLink(link);
}

bool VirtualPort::removeStale(const QString &portsDir, const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return false;
    const QString path = portsDir + QLatin1Char('/') + name;
    const QByteArray lockPath = native(path + QLatin1String(".lock")), link = native(path);
    const int fd = ::open(lockPath.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Held while the name is cleared, so that no console takes it meanwhile; one that opened the
    // lock file just before it goes finds, once it has the lock, that the file is no longer there.
    struct stat held{}, now{};
    bool removed = false;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(lockPath.constData(), &now) == 0 && held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
        if (isPtsLink(link))
            unlink(link.constData());
        removed = unlink(lockPath.constData()) == 0;
    }
    ::close(fd);
    return removed;
}

int VirtualPort::removeStaleExcept(const QString &portsDir, const QStringList &keep)
{
    int removed = 0;
    for (const QString &entry : QDir(portsDir).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        // "COM<digits>.lock"
        const QString name = entry.chopped(std::min<qsizetype>(entry.size(), 5));
        const bool lock = entry.endsWith(QLatin1String(".lock")) && name.size() > 3 &&
                          name.startsWith(QLatin1String("COM")) &&
                          std::all_of(name.begin() + 3, name.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (lock && !keep.contains(name) && removeStale(portsDir, name))
            ++removed;
    }
    return removed;
}

bool VirtualPort::takeLock(const QString &name)
{
    QByteArray path = native(dir_ + QLatin1Char('/') + name + QLatin1String(".lock"));
    // The holder unlinks the file before it lets go, so a lock taken on an unlinked file is no lock.
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            // Another console may only be looking: nameInUse and removeStale hold it for an instant.
            if (error != EWOULDBLOCK || attempt + 1 == kLockAttempts)
                return false;
            usleep(kLockRetryUs);
            continue;
        }
        struct stat held{}, now{};
        if (fstat(fd, &held) == 0 && stat(path.constData(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino) {
            lock_ = fd;
            return true;
        }
        ::close(fd);
    }
    return false;
}

void VirtualPort::releaseLock()
{
    if (lock_ < 0)
        return;
    unlink(native(linkPath() + QLatin1String(".lock")).constData());
    ::close(lock_);
    lock_ = -1;
}

bool VirtualPort::open(const QString &name, bool replaceStale)
{
    if (isServing() || name.isEmpty() || name.contains(QLatin1Char('/')))
        return false;
    name_ = name;
    if (!QDir().mkpath(dir_) || !takeLock(name))
        return false;

    QByteArray link = native(linkPath());
    struct stat st{};
    if (lstat(link.constData(), &st) == 0 && !(replaceStale && isPtsLink(link))) {
        releaseLock();
        return false;
    }

    if (!publishNewPty()) {
        releaseLock();
        return false;
    }
    wakeups_ = 0;
    goIdle();
    return true;
}

// Makes a pseudo-terminal, points the link at it and serves it in place of the old one, if any.
bool VirtualPort::publishNewPty()
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char pts[PATH_MAX];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, pts, sizeof pts) != 0) {
        if (master >= 0)
            ::close(master);
        return false;
    }
    makeRaw(master);
    accessError_.clear();
    if (gid_ >= 0 && chown(pts, uid_t(-1), gid_t(gid_)) != 0)
        accessError_ = QStringLiteral("chown %1: %2").arg(QString::fromLocal8Bit(pts), QString::fromLocal8Bit(strerror(errno)));
    if (mode_ >= 0 && chmod(pts, mode_t(mode_)) != 0)
        accessError_ = QStringLiteral("chmod %1: %2").arg(QString::fromLocal8Bit(pts), QString::fromLocal8Bit(strerror(errno)));
    // Until a slave has been opened once, poll() on the master never reports a hang-up, and
    // "nobody holds it" could not be told from "someone holds it".
    int peer = openPeer(master);
    if (peer >= 0)
        ::close(peer);

    // Readers see either the old link or the new one, never no link.
    QByteArray link = native(linkPath());
    QByteArray tmp = native(dir_ + QLatin1String("/.") + name_ + QLatin1String(".tmp") + QString::number(getpid()));
    unlink(tmp.constData());
    if (symlink(pts, tmp.constData()) != 0 || rename(tmp.constData(), link.constData()) != 0) {
        unlink(tmp.constData());
        ::close(master);
        return false;
    }

    closePty();
    master_ = master;
    pts_ = QString::fromLocal8Bit(pts);
    readNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &VirtualPort::onReadable);
    writeNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Write, this);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &VirtualPort::onWritable);

    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0 && inotify_add_watch(inotify_, pts, IN_OPEN) >= 0) {
        openNotifier_ = new QSocketNotifier(inotify_, QSocketNotifier::Read, this);
        connect(openNotifier_, &QSocketNotifier::activated, this, &VirtualPort::onOpened);
    } else {
        if (inotify_ >= 0)
            ::close(inotify_);
        inotify_ = -1;
        fallback_ = new QTimer(this);
        fallback_->setInterval(kFallbackMs);
        connect(fallback_, &QTimer::timeout, this, &VirtualPort::onOpened);
    }
    return true;
}

// Stops serving the current pseudo-terminal; the link and the lock stay. The notifiers go later:
// this may run inside one of their own signals.
void VirtualPort::closePty()
{
    for (QObject *o : {static_cast<QObject *>(readNotifier_), static_cast<QObject *>(openNotifier_),
                       static_cast<QObject *>(writeNotifier_), static_cast<QObject *>(fallback_)}) {
        if (!o)
            continue;
        o->disconnect(this);
        if (auto *n = qobject_cast<QSocketNotifier *>(o))
            n->setEnabled(false);
        if (auto *t = qobject_cast<QTimer *>(o))
            t->stop();
        o->deleteLater();
    }
    readNotifier_ = nullptr;
    openNotifier_ = nullptr;
    writeNotifier_ = nullptr;
    fallback_ = nullptr;
    tail_.clear();
    in_.clear();
    if (inotify_ >= 0)
        ::close(inotify_);
    inotify_ = -1;
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
    pts_.clear();
}

void VirtualPort::remove_port()
{
    if (!isServing())
        return;
    // A newer console may have replaced a link it took for stale; that one is not ours to remove.
    QByteArray link = native(linkPath());
    if (linkTarget(link) == pts_)
        unlink(link.constData());
    closePty();
    releaseLock();
}

bool VirtualPort::held() const
{
    pollfd p{master_, POLLIN, 0};
    return poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

int VirtualPort::bytes_waiting() const
{
    int n = 0;
    if (!isServing() || ioctl(master_, FIONREAD, &n) != 0)
        return int(in_.size());
    return int(in_.size()) + n;
}

int VirtualPort::read_bytes(uint8_t *buffer, int count)
{
    if (!isServing() || count <= 0)
        return 0;
    if (!in_.isEmpty()) {
        const int n = std::min(count, int(in_.size()));
        std::memcpy(buffer, in_.constData(), size_t(n));
        in_.remove(0, n);
        return n;
    }
    ssize_t n = ::read(master_, buffer, size_t(count));
    return n > 0 ? int(n) : 0;
}

int VirtualPort::write_bytes(int count, const uint8_t *bytes)
{
    // Asked every time: a holder that left earlier in this pass of the loop must get a drop, not a
    // "Send Data" line for bytes the port's going idle throws away.
    if (!isServing() || count <= 0 || !held() || !tail_.isEmpty())
        return 0;
    ssize_t n = ::write(master_, bytes, size_t(count));
    if (n <= 0)
        return 0;
    if (n < count) {
        // The kernel took the head; the rest goes as the program reads, before any later packet.
        tail_ = QByteArray(reinterpret_cast<const char *>(bytes) + n, int(count - n));
        writeNotifier_->setEnabled(true);
    }
    return count;
}

void VirtualPort::setAccess(int gid, int mode)
{
    gid_ = gid;
    mode_ = mode;
}

void VirtualPort::onWritable()
{
    ssize_t n = tail_.isEmpty() ? 0 : ::write(master_, tail_.constData(), size_t(tail_.size()));
    if (n > 0)
        tail_.remove(0, int(n));
    if (tail_.isEmpty() || (n < 0 && errno != EAGAIN)) {
        tail_.clear();
        writeNotifier_->setEnabled(false);
    }
}

void VirtualPort::onReadable()
{
    ++wakeups_;
    // One read takes what the program wrote, rather than a question how much it is first.
    if (in_.size() < kLineMax) {
        const qsizetype at = in_.size();
        in_.resize(kLineMax);
        const ssize_t n = ::read(master_, in_.data() + at, size_t(kLineMax - at));
        in_.resize(at + std::max<qsizetype>(n, 0));
    }
    if (!in_.isEmpty()) {
        // Bytes a program wrote just before it closed are still delivered.
        emit data_arrived(index_, int(in_.size()));
        // The handler may have removed the port. What it left unread the kernel no longer holds
        // to raise the notifier again: it is offered on the next pass.
        if (isServing() && !in_.isEmpty())
            QTimer::singleShot(0, this, &VirtualPort::onReadable);
        return;
    }
    if (!held())
        goIdle();
}

void VirtualPort::drainOpens()
{
    char buf[1024];
    if (inotify_ >= 0)
        while (::read(inotify_, buf, sizeof buf) > 0) {
        }
}

// Someone opened the slave (or, without inotify, the fallback timer asks). One who is gone again
// before we looked may have left TIOCEXCL behind: treat it as a client that left.
void VirtualPort::onOpened()
{
    ++wakeups_;
    drainOpens();
    if (held() || bytes_waiting() > 0)
        checkHolder();
    else
        goIdle();
}

// A second opener is refused while the holder has the port, as on a real serial port. Most
// software sets the flag itself; our own short open sets it for the rest.
void VirtualPort::holdExclusive()
{
    int peer = openPeer(master_);
    if (peer >= 0) {
        ioctl(peer, TIOCEXCL);
        ::close(peer);
    }
    drainOpens();
}

// Nobody holds the slave: stop reading, and throw away what the last program left unread so the
// next one does not take it for an answer to its own request.
void VirtualPort::goIdle()
{
    int peer = openPeer(master_);
    if (peer < 0 && errno == EBUSY) {
        // The last program set TIOCEXCL and the flag outlives it on a pseudo-terminal: nobody but
        // root could open the port again. A new pseudo-terminal starts clean.
        publishNewPty();
    }
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    tail_.clear();
    makeRaw(master_); // each opener starts from the raw line, whatever the last one set
    if (peer >= 0) {
        ioctl(peer, TIOCNXCL);   // the same for an exclusive flag that we, as root, got past
        tcflush(peer, TCIFLUSH); // the slave's unread input; flushing the master does not reach it
        ::close(peer);
    }
    drainOpens(); // our own opens just now, and those made while it was held
    if (openNotifier_)
        openNotifier_->setEnabled(true);
    if (fallback_ && !fallback_->isActive())
        fallback_->start();
    checkHolder(); // a program may have opened the port meanwhile
}

void VirtualPort::checkHolder()
{
    if (!isServing() || readNotifier_->isEnabled())
        return;
    if (held() || bytes_waiting() > 0) {
        if (fallback_)
            fallback_->stop();
        // Held, the port listens for its holder leaving, not for openers: one fewer descriptor in
        // every pass of the loop while a program works with it.
        if (openNotifier_)
            openNotifier_->setEnabled(false);
        readNotifier_->setEnabled(true);
        if (held())
            holdExclusive();
    }
}

} // namespace dcrelay
