#include "netports/netsections.h"

#include "platform/profile.h"

namespace dcrelay {

namespace {

// "COM5" of a section header "[COM5]", "[ com5 ]" (COM1 to COM999); empty for any other line. Read by
// hand: a QRegularExpression would map half a MiB of its library for this alone.
QString sectionPortName(const QString &line)
{
    qsizetype i = 1;
    const auto spaces = [&] {
        while (i < line.size() && line[i].isSpace())
            ++i;
    };
    if (!line.startsWith(u'['))
        return {};
    spaces();
    if (line.mid(i, 3).compare(QLatin1String("COM"), Qt::CaseInsensitive) != 0)
        return {};
    const qsizetype digits = i += 3;
    while (i < line.size() && i - digits < 3 && line[i] >= u'0' && line[i] <= u'9')
        ++i;
    if (i == digits || line[digits] == u'0')
        return {};
    const QString name = QStringLiteral("COM") + line.mid(digits, i - digits);
    spaces();
    return i < line.size() && line[i] == u']' ? name : QString();
}

} // namespace

QStringList netPortSections(const QString &iniPath)
{
    QStringList names;
    QByteArray bytes;
    // As the other settings are read: a FIFO in its place would block an open for ever.
    if (!readProfileFile(iniPath, &bytes))
        return names;
    for (const QByteArray &line : bytes.split('\n')) {
        const QString name = sectionPortName(QString::fromUtf8(line).trimmed());
        if (!name.isEmpty() && name.mid(3).toInt() <= 255 && !names.contains(name))
            names << name;
    }
    return names;
}

} // namespace dcrelay
