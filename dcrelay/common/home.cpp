#include "common/home.h"

#include "common/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace dcrelay {

HomeChoice resolveHome(const QString &option, const QString &programDir)
{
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

int removeStaleTemporaries(const QString &home, const QStringList &files)
{
    // QSaveFile writes an unnamed file and links it as the target's name, a dot and six characters,
    // before renaming it over the target: a kill in between leaves that name.
    QStringList names;
    for (const QString &file : files)
        names << QRegularExpression::escape(file);
    const QRegularExpression pattern(QStringLiteral("^(%1)\\.[A-Za-z0-9]{6}$").arg(names.join(QLatin1Char('|'))));
    int removed = 0;
    const QDir dir(home);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (pattern.match(name).hasMatch() && QFile::remove(dir.filePath(name)))
            ++removed;
    return removed;
}

} // namespace dcrelay
