#include "profile.h"

#include "platform/ownfile.h"

#include <QByteArrayList>
#include <QFile>
#include <QSaveFile>

#define SI_NO_CONVERSION // values stay UTF-8 bytes
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace dcrelay {

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

bool isComment(const QByteArray &trimmed)
{
    return trimmed.startsWith(';') || trimmed.startsWith('#');
}

// The name of a "[name]" line, or a null array for any other line.
QByteArray sectionName(const QByteArray &trimmed)
{
    if (!trimmed.startsWith('['))
        return QByteArray();
    const qsizetype end = trimmed.indexOf(']');
    if (end < 0)
        return QByteArray();
    return trimmed.mid(1, end - 1).trimmed();
}

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

bool readProfileFile(const QString &path, QByteArray *bytes, QString *why)
{
    bytes->clear();
    const OwnFile f = readOwnFile(path, kProfileFileMax);
    QString problem = f.error;
    if (problem.isEmpty() && f.size > kProfileFileMax)
        problem = QStringLiteral("larger than %1 (%2 bytes)").arg(sizeText(kProfileFileMax)).arg(f.size);
    if (const qsizetype nul = f.bytes.indexOf('\0'); problem.isEmpty() && nul >= 0)
        problem = QStringLiteral("unreadable at byte %1 (a NUL byte)").arg(nul + 1);
    if (!problem.isEmpty()) {
        if (why)
            *why = problem;
        return false;
    }
    *bytes = f.bytes;
    return true;
}

QString readProfileString(const QString &path, const QString &section, const QString &key,
                          const QString &fallback)
{
    QByteArray bytes;
    if (!readProfileFile(path, &bytes) || bytes.isEmpty())
        return fallback;

    // Multi-key so that a key given twice reads as its first occurrence.
    CSimpleIniA ini(true, true, false);
    if (ini.LoadData(bytes.constData(), size_t(bytes.size())) < 0)
        return fallback;
    const QByteArray s = section.toUtf8(), k = key.toUtf8();
    const char *raw = ini.GetValue(s.constData(), k.constData(), nullptr);
    if (!raw)
        return fallback;

    QString value = QString::fromUtf8(raw).trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    if (value.size() > kProfileValueMax) {
        value.truncate(kProfileValueMax);
        if (value.back().isHighSurrogate())
            value.chop(1);
    }
    return value;
}

bool writeProfileString(const QString &path, const QString &section, const QString &key,
                        const QString &value)
{
    for (const QString *text : {&section, &key, &value})
        if (text->contains(u'\n') || text->contains(u'\r'))
            return false;
    const QByteArray s = section.toUtf8().trimmed(), k = key.toUtf8().trimmed(), v = value.toUtf8();
    if (s.isEmpty() || k.isEmpty())
        return false;

    QByteArray bytes;
    if (!readProfileFile(path, &bytes))
        return false;
    const QByteArray newline = bytes.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");

    QByteArrayList lines;
    if (!bytes.isEmpty()) {
        lines = bytes.split('\n');
        if (lines.last().isEmpty())
            lines.removeLast(); // the file's final line break
        for (QByteArray &line : lines)
            if (line.endsWith('\r'))
                line.chop(1);
    }

    qsizetype header = -1;  // the section's "[name]" line
    qsizetype lastKey = -1; // its last key line, where a new key goes
    qsizetype found = -1;
    for (qsizetype i = 0; i < lines.size() && found < 0; ++i) {
        QByteArray trimmed = lines[i].trimmed();
        if (i == 0 && trimmed.startsWith(kBom))
            trimmed = trimmed.mid(kBom.size()).trimmed();
        const QByteArray name = sectionName(trimmed);
        if (!name.isNull()) {
            if (header >= 0)
                break; // past the end of the first matching section
            if (sameName(name, s))
                header = lastKey = i;
            continue;
        }
        if (header < 0 || trimmed.isEmpty() || isComment(trimmed))
            continue;
        const qsizetype eq = trimmed.indexOf('=');
        if (eq < 0)
            continue;
        lastKey = i;
        if (sameName(trimmed.left(eq).trimmed(), k))
            found = i;
    }

    if (found >= 0) {
        const QByteArray &line = lines[found];
        const qsizetype eq = line.indexOf('=');
        lines[found] = line.left(eq).trimmed() + '=' + v;
    } else if (header >= 0) {
        lines.insert(lastKey + 1, k + '=' + v);
    } else {
        lines.append('[' + s + ']');
        lines.append(k + '=' + v);
    }

    QByteArray out;
    for (const QByteArray &line : lines)
        out += line + newline;
    // Unbuffered: a buffered QSaveFile commits a short write (a full disk) as a success.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(out) != out.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace dcrelay
