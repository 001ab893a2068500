// Private-profile (INI) file access: one key of one section at a time, as the console's settings
// need it. Section and key names compare without regard to case; a write changes only the line of
// that key, so other sections, keys, comments and blank lines stay as they were.
#pragma once

#include <QString>

namespace dcrelay {

// Longest value a read returns, in characters (a value is read into a 64-byte buffer).
constexpr int PROFILE_VALUE_MAX = 63;

// The value of `key` in `section` of the INI file `path`, trimmed of blanks and of one pair of
// surrounding quotes, cut to PROFILE_VALUE_MAX characters. Returns `fallback` when the file, the
// section or the key is missing. The file is read as UTF-8.
QString readProfileString(const QString &path, const QString &section, const QString &key,
                          const QString &fallback = QString());

// Sets `key` in `section` to `value`, creating the file, the section or the key when missing (an
// existing key keeps its spelling and place). The file is replaced whole through a temporary file
// in the same folder, so a failed write leaves the old file as it was. Returns false when the file
// cannot be read or written, or when a name or the value holds a line break.
bool writeProfileString(const QString &path, const QString &section, const QString &key,
                        const QString &value);

} // namespace dcrelay
