/*
 * Picks the home folder from a fixed order of candidates, where the first that applies wins, and
 * clears leftovers of interrupted saves from a home. The two functions share no state, and
 * resolveHome neither creates the folder nor checks that it exists.
 */
#include "common/home.h"

#include "common/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace dcrelay {

HomeChoice resolveHome(const QString &option, const QString &programDir)
{
    // Tests for null, not for empty: null alone means that the option was not given.
    if (!option.isNull())
        return {QDir(option).absolutePath(), QStringLiteral("--home")};
    const QString env = qEnvironmentVariable("DCRELAY_HOME");
    if (!env.isEmpty())
        return {QDir(env).absolutePath(), QStringLiteral("DCRELAY_HOME")};
    if (QFileInfo::exists(QDir(programDir).filePath(QLatin1String(kSettingsFile))))
        return {QDir(programDir).absolutePath(), QStringLiteral("program folder")};
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || QDir::isRelativePath(data))
        data = QDir::homePath() + QLatin1String("/.local/share");
    return {QDir(data).absoluteFilePath(QStringLiteral("dcrelay")), QStringLiteral("XDG_DATA_HOME")};
}

namespace {

bool asciiLetterOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

} // namespace

int removeStaleTemporaries(const QString &home, const QStringList &files)
{
    // QSaveFile writes an unnamed file and links it as the target's name, a dot and six characters,
    // before renaming it over the target: a kill in between leaves that name.
    const auto stale = [&files](const QString &name) {
        // The 7 is the dot plus six characters: "SysConf.ini" has 11, so "SysConf.ini.aB3xY9" with
        // 18 matches, while "SysConf.ini.bak" with 15 is kept.
        for (const QString &file : files)
            if (name.size() == file.size() + 7 && name.startsWith(file) && name[file.size()] == u'.' &&
                std::all_of(name.end() - 6, name.end(), asciiLetterOrDigit))
                return true;
        return false;
    };
    int removed = 0;
    const QDir dir(home);
    // Only removals that succeed are counted; a file that cannot be deleted is passed over.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (stale(name) && QFile::remove(dir.filePath(name)))
            ++removed;
    return removed;
}

} // namespace dcrelay
