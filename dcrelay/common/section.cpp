/*
 * Loads one section of the settings file into a map when constructed, then answers lookups from
 * that map without touching the file again. Keys are lower-cased both when stored and when looked
 * up, which makes the names case-blind. If the file cannot be read or parsed the map stays empty,
 * and every lookup behaves as for a missing key.
 */
#include "common/section.h"

#include "common/settings.h"
#include "platform/profile.h"

#define SI_NO_CONVERSION // values stay UTF-8 bytes, as the profile reader has them
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace dcrelay {

namespace {

QString unquoted(const char *raw)
{
    QString value = QString::fromUtf8(raw).trimmed();
    // The size test keeps a lone quote character from counting as both ends of a pair.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

} // namespace

SettingsSection::SettingsSection(const QString &folder, const char *section) : section_(QLatin1String(section))
{
    QByteArray bytes;
    if (!readProfileFile(settingsPath(folder), &bytes)) // the service start names the file
        return;
    CSimpleIniA ini(true, true, false);
    if (ini.LoadData(bytes.constData(), size_t(bytes.size())) < 0)
        return;
    CSimpleIniA::TNamesDepend keys;
    ini.GetAllKeys(section, keys);
    for (const auto &key : keys)
        values_[QString::fromUtf8(key.pItem).toLower()] = unquoted(ini.GetValue(section, key.pItem, ""));
}

QString SettingsSection::text(const char *key) const
{
    const auto it = values_.find(QString::fromLatin1(key).toLower());
    return it == values_.end() ? QString() : it->second;
}

bool SettingsSection::number(const char *key, int lo, int hi, int *out, QString *error) const
{
    const QString value = text(key);
    // Reports success without writing *out, so a caller sets its default there beforehand.
    if (value.isEmpty())
        return true;
    bool ok = false;
    // toInt fails on trailing text and on overflow, so "12x" is refused just as 70000 is for a
    // range of 1..65535.
    const int v = value.toInt(&ok);
    if (ok && v >= lo && v <= hi) {
        *out = v;
        return true;
    }
    *error = QStringLiteral("[%1] %2=%3: a whole number %4..%5 is needed")
                 .arg(section_, QLatin1String(key), value, QString::number(lo), QString::number(hi));
    return false;
}

} // namespace dcrelay
