#include "capture/capturesettings.h"

#include "common/section.h"

#include <QDir>
#include <algorithm>

namespace dcrelay {

namespace {

// Splits "a, b,c" into its trimmed, non-empty parts; "all"/"" and "none" come back as such.
QStringList items(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(u','))
        if (!part.trimmed().isEmpty())
            out << part.trimmed();
    return out;
}

bool isAll(const QStringList &list) { return list.isEmpty() || (list.size() == 1 && list[0].compare(u"all", Qt::CaseInsensitive) == 0); }
bool isNone(const QStringList &list) { return list.size() == 1 && list[0].compare(u"none", Qt::CaseInsensitive) == 0; }

template <typename T> QStringList sorted(const QSet<T> &set, QString (*name)(const T &))
{
    QStringList out;
    for (const T &v : set)
        out << name(v);
    out.sort();
    return out;
}

QString dtuName(const QByteArray &id) { return QString::fromLatin1(id); }
QString portName(const int &n) { return QStringLiteral("COM") + QString::number(n); }

QString listText(bool all, const QStringList &names)
{
    return all ? QStringLiteral("all") : names.isEmpty() ? QStringLiteral("none") : names.join(u',');
}

} // namespace

QString CaptureFilter::dtusText() const { return listText(allDtus, sorted(dtus, dtuName)); }
QString CaptureFilter::portsText() const { return listText(allPorts, sorted(ports, portName)); }

bool parseDtuList(const QString &text, CaptureFilter *filter, QString *error)
{
    const QStringList list = items(text);
    filter->dtus.clear();
    filter->allDtus = isAll(list);
    if (filter->allDtus || isNone(list))
        return true;
    for (const QString &id : list) {
        const bool printable = std::all_of(id.begin(), id.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
        if (id.size() > 11 || !printable) {
            *error = QStringLiteral("DTU identifier \"%1\": 1 to 11 printable characters are needed").arg(id);
            return false;
        }
        filter->dtus.insert(id.toLatin1());
    }
    return true;
}

bool parsePortList(const QString &text, CaptureFilter *filter, QString *error)
{
    const QStringList list = items(text);
    filter->ports.clear();
    filter->allPorts = isAll(list);
    if (filter->allPorts || isNone(list))
        return true;
    for (const QString &name : list) {
        bool ok = false;
        const int n = name.startsWith(u"COM", Qt::CaseInsensitive) ? name.mid(3).toInt(&ok) : 0;
        if (!ok || n < 1 || n > 255 || name.mid(3).startsWith(u'+') || name.mid(3).startsWith(u'0')) {
            *error = QStringLiteral("port \"%1\": COM1 to COM255 is needed").arg(name);
            return false;
        }
        filter->ports.insert(n);
    }
    return true;
}

qint64 parseByteSize(const QString &text)
{
    QString t = text.trimmed();
    qint64 unit = 1;
    if (!t.isEmpty()) {
        switch (t.back().toLower().unicode()) {
        case 'k': unit = 1LL << 10; break;
        case 'm': unit = 1LL << 20; break;
        case 'g': unit = 1LL << 30; break;
        }
        if (unit != 1)
            t.chop(1);
    }
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    if (!ok || v < 0 || t.startsWith(u'+') || v > (1LL << 40) / unit)
        return -1;
    return v * unit;
}

bool readCaptureSettings(const QString &home, CaptureSettings *settings, QString *error)
{
    *settings = CaptureSettings{};
    settings->folder = QDir(home).filePath(QStringLiteral("capture"));
    const SettingsSection ini(home, kCaptureSection);
    auto text = [&ini](const char *key) { return ini.text(key); };
    auto bad = [error](const char *key, const QString &value, const QString &need) {
        *error = QStringLiteral("[Capture] %1=%2: %3").arg(QLatin1String(key), value, need);
        return false;
    };

    CaptureSettings s = *settings;
    const QString enabled = text("Enabled");
    if (enabled == u"1")
        s.enabled = true;
    else if (!enabled.isEmpty() && enabled != u"0")
        return bad("Enabled", enabled, QStringLiteral("0 or 1 is needed"));
    const QString folder = text("Folder");
    if (!folder.isEmpty())
        s.folder = QDir::cleanPath(QDir(home).filePath(folder));
    auto size = [&](const char *key, qint64 lo, qint64 hi, qint64 *out) {
        const QString v = text(key);
        if (v.isEmpty())
            return true;
        const qint64 n = parseByteSize(v);
        if (n < lo || n > hi)
            return bad(key, v, QStringLiteral("a size %1..%2 bytes is needed (k, M and G may follow the number)")
                                   .arg(lo).arg(hi));
        *out = n;
        return true;
    };
    if (!size("File_Size", CaptureSettings::kMinFile, CaptureSettings::kMaxFile, &s.fileSize) ||
        !size("Buffer", CaptureSettings::kMinBuffer, CaptureSettings::kMaxBuffer, &s.buffer))
        return false;
    const QString files = text("Files");
    if (!files.isEmpty()) {
        bool ok = false;
        s.files = files.toInt(&ok);
        if (!ok || s.files < 1 || s.files > CaptureSettings::kMaxFiles || files.startsWith(u'+'))
            return bad("Files", files, QStringLiteral("a whole number 1..%1 is needed").arg(CaptureSettings::kMaxFiles));
    }
    QString why;
    if (!parseDtuList(text("DTUs"), &s.filter, &why))
        return bad("DTUs", text("DTUs"), why);
    if (!parsePortList(text("Ports"), &s.filter, &why))
        return bad("Ports", text("Ports"), why);
    *settings = s;
    return true;
}

} // namespace dcrelay
