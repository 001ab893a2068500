// Private-profile (INI) file access: one key of one section at a time, as the console's settings
// need it. Section and key names compare without regard to case; a write changes only the line of
// that key, so other sections, keys, comments and blank lines stay as they were.
#pragma once

#include <QString>

namespace dcrelay {

// Longest value a read returns, in characters (a value is read into a 64-byte buffer).
constexpr int kProfileValueMax = 63;
// The largest INI file read: a few keys need a few hundred bytes; anything bigger is no settings file.
constexpr qint64 kProfileFileMax = 1024 * 1024;

// Reads the INI file `path` whole, if it is one: a regular file of at most kProfileFileMax bytes
// without a NUL byte (where the INI reader would stop). An absent file is true with no bytes.
// Otherwise returns false and says why in `*why` ("not a regular file (a FIFO)", "unreadable at
// byte 18 (a NUL byte)", counted from 1).
bool readProfileFile(const QString &path, QByteArray *bytes, QString *why = nullptr);

// The value of `key` in `section` of the INI file `path`, trimmed of blanks and of one pair of
// surrounding quotes, cut to kProfileValueMax characters. Returns `fallback` when the file, the
// section or the key is missing, or when the file cannot be read (readProfileFile). The file is
// read as UTF-8.
QString readProfileString(const QString &path, const QString &section, const QString &key,
                          const QString &fallback = QString());

// Sets `key` in `section` to `value`, creating the file, the section or the key when missing (an
// existing key keeps its spelling and place). The file is replaced whole through a temporary file
// in the same folder, so a failed write leaves the old file as it was. Returns false when the file
// cannot be read (readProfileFile) or written, or when a name or the value holds a line break.
bool writeProfileString(const QString &path, const QString &section, const QString &key,
                        const QString &value);

} // namespace dcrelay
