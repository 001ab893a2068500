// Reading the console's own files (SysConf.ini, the two table files) without trusting what they
// are: a FIFO would block the open for ever, a link to /dev/zero would never end. Only a regular
// file is opened, never blocking, and no more than a caller's bound is read from it.
#pragma once

#include <QByteArray>
#include <QString>

namespace dcrelay {

struct OwnFile {
    bool exists = false; // false: nothing under that name (a dangling link counts as nothing)
    qint64 size = 0;     // the file's whole size, which may be more than was read
    QByteArray bytes;    // its first bytes, at most the bound given
    QString error;       // why it was not read ("not a regular file (a FIFO)", the system's
                         // error); empty when it was, or when it does not exist
};

// Reads at most `maxBytes` bytes of `path`.
OwnFile readOwnFile(const QString &path, qint64 maxBytes);

// "1 MiB", "66 bytes": a bound as an error text names it.
QString sizeText(qint64 bytes);

} // namespace dcrelay
