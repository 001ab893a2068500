// One section of SysConf.ini as a feature reads it ([MQTT], [HTTP]): names without regard to case,
// values whole (not cut at 63 characters as the service keys are: paths, passwords and tokens may be
// longer), trimmed of blanks and of one pair of surrounding quotes.
#pragma once

#include <QString>
#include <map>

namespace dcrelay {

class SettingsSection {
public:
    // Reads `section` of `folder`/SysConf.ini; a missing file or section reads as empty.
    SettingsSection(const QString &folder, const char *section);

    // The key's value, or an empty text when it is missing.
    QString text(const char *key) const;
    // A whole number in [lo, hi] into *out; a missing or empty key leaves *out as it is. Otherwise false,
    // with `error` naming the section, the key and the value.
    bool number(const char *key, int lo, int hi, int *out, QString *error) const;

private:
    QString section_;
    std::map<QString, QString> values_; // by lower-case key
};

} // namespace dcrelay
