// A real full disk for a test: a small tmpfs mounted on a folder (root only; the test skips
// otherwise) and unmounted at the end, and a filler file that takes what the file system has left.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

struct SmallTmpfs {
    QByteArray path;
    bool mounted = false;
    QString error; // why it could not be mounted

    // `size` as mount(8) takes it: "64k", "16m".
    SmallTmpfs(const QString &folder, const char *size) : path(QFile::encodeName(folder))
    {
        mounted = ::mount("tmpfs", path.constData(), "tmpfs", 0, QByteArray("size=").append(size).constData()) == 0;
        if (!mounted)
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallTmpfs()
    {
        if (mounted)
            ::umount2(path.constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;
};

// Writes `file` until its file system has at most `leave` bytes left (0: until a write fails).
// False when the file cannot be made.
inline bool fillDisk(const QByteArray &file, qint64 leave = 0)
{
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray page(4096, 'x');
    for (;;) {
        struct statvfs st {};
        if (leave > 0 && (::fstatvfs(fd, &st) != 0 || qint64(st.f_bavail) * qint64(st.f_frsize) <= leave + page.size()))
            break;
        if (::write(fd, page.constData(), size_t(page.size())) <= 0)
            break;
    }
    ::close(fd);
    return true;
}
