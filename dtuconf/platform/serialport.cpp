#include "serialport.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace dtuconf {

namespace {

// The same rule QSerialPort applies to a port name.
QString device_path(const QString &name)
{
    return name.startsWith(QLatin1Char('/')) ? name : QLatin1String("/dev/") + name;
}

// A lock file of a live process: minicom, picocom and Qt programs write /run/lock/LCK..ttyUSB0 (a
// path below /dev with '/' as '_') holding their pid; a lock of a process that is gone is stale.
bool locked_by_lock_file(const QString &path)
{
    QString name = path;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char *dir : {"/run/lock/", "/var/lock/"}) {
        QFile f(QLatin1String(dir) + QLatin1String("LCK..") + name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = f.read(64);
        long pid = 0;
        if (content.size() == 4) // the old binary form
            std::memcpy(&pid, content.constData(), 4);
        else // the pid on the first line, alone (UUCP) or followed by more lines (Qt's QLockFile)
            pid = content.left(content.indexOf('\n')).trimmed().toLong();
        if (pid > 0 && pid != ::getpid() && (::kill(pid_t(pid), 0) == 0 || errno == EPERM))
            return true;
    }
    return false;
}

bool hung_up(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

} // namespace

SerialPort::SerialPort(QObject *parent) : QObject(parent)
{
    connect(&port_, &QSerialPort::readyRead, this, &SerialPort::received);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialPort::onError);
}

SerialPort::~SerialPort() { close(); }

void SerialPort::setPort(const QString &name) { name_ = name; }

void SerialPort::setSettings(const QString &settings) { settings_ = settings; }

SerialPort::OpenResult SerialPort::open()
{
    openError_.clear();
    openDenied_ = false;
    if (port_.isOpen())
        return OpenResult::Opened;
    if (name_.isEmpty()) {
        openError_ = QStringLiteral("no port chosen");
        return OpenResult::Failed;
    }
    const QStringList parts = settings_.split(QLatin1Char(','));
    bool ok = parts.size() == 4;
    const int baud = ok ? parts[0].toInt(&ok) : 0;
    if (!ok || baud <= 0) {
        openError_ = QStringLiteral("bad line settings ") + settings_;
        return OpenResult::Failed;
    }

    // Programs that hold a port with flock() (pyserial's exclusive mode, picocom, another dtuconf)
    // are told apart from a missing port by trying the same lock on a descriptor of our own.
    const QByteArray path = QFile::encodeName(device_path(name_));
    if (locked_by_lock_file(device_path(name_)))
        return OpenResult::InUse;
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == EBUSY) // another program holds it in exclusive mode (TIOCEXCL)
            return OpenResult::InUse;
        openDenied_ = e == EACCES || e == EPERM;
        openError_ = QFile::decodeName(path) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(e));
        return OpenResult::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return OpenResult::InUse;
    }

    port_.setPortName(name_);
    if (!port_.open(QIODevice::ReadWrite)) {
        ::close(fd);
        // QSerialPort reports its lock file, TIOCEXCL and EBUSY as a permission error; as root or
        // with rights to the device that can only mean another program holds it.
        const bool held = port_.error() == QSerialPort::PermissionError && ::access(path.constData(), R_OK | W_OK) == 0;
        openError_ = QFile::decodeName(path) + QStringLiteral(": ") + port_.errorString();
        port_.clearError();
        return held ? OpenResult::InUse : OpenResult::Failed;
    }
    port_.setBaudRate(baud);
    port_.setDataBits(QSerialPort::DataBits(parts[2].toInt()));
    const QString parity = parts[1].toLower();
    port_.setParity(parity == QLatin1String("o")   ? QSerialPort::OddParity
                    : parity == QLatin1String("e") ? QSerialPort::EvenParity
                                                   : QSerialPort::NoParity);
    port_.setStopBits(parts[3] == QLatin1String("2") ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    port_.clearError(); // pseudo-terminals refuse the modem-line calls; the data path still works
    lockFd_ = fd;
    return OpenResult::Opened;
}

void SerialPort::close()
{
    if (port_.isOpen())
        port_.close();
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

bool SerialPort::isOpen() const { return port_.isOpen(); }

bool SerialPort::write(const QByteArray &bytes)
{
    if (!port_.isOpen())
        return false;
    if (port_.write(bytes) != bytes.size())
        return false;
    port_.flush(); // hand the bytes to the kernel now rather than on the next event loop turn
    return true;
}

int SerialPort::readByte()
{
    char c;
    if (!port_.isOpen() || port_.read(&c, 1) != 1)
        return -1;
    return uint8_t(c);
}

qint64 SerialPort::bytesWaiting() const { return port_.isOpen() ? port_.bytesAvailable() : 0; }

void SerialPort::onError(QSerialPort::SerialPortError e)
{
    if (!port_.isOpen())
        return;
    // The device went away under us (USB adapter pulled, the far end of a pseudo-terminal closed):
    // nothing more will come through it. A hung-up line reads as end of file, which Qt reports as a
    // plain read error, and its read notifier would then fire without end.
    const bool hangUp = hung_up(int(port_.handle()));
    if (e == QSerialPort::ResourceError || (e == QSerialPort::ReadError && hangUp)) {
        // Qt words a hang-up as "try again"; say what it is.
        const QString why =
            device_path(name_) + QStringLiteral(": ") + (hangUp ? QStringLiteral("the line hung up") : port_.errorString());
        close();
        emit lost(why);
    }
}

} // namespace dtuconf
