/*
 * Manages the desktop entry that starts a program at login: SetAutoStart writes or removes it, and
 * GetRegString reads back which program it starts. Both find the file through autostartPath. The
 * one-argument SetAutoStart takes program and arguments from process-wide values, so their setters
 * have to be called before it. execValue encodes an argument for the Exec line, and execProgram
 * undoes that in reverse order.
 */
#include "autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace dcrelay {

namespace {

// Desktop-entry quoting of one Exec argument, then the string escapes of the file format.
QString execValue(const QString &program)
{
    // An argument with one of these characters has to be quoted, or the Exec line would be split
    // or misread there.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (QChar c : program)
        quote = quote || reserved.contains(c);
    QString arg;
    if (quote) {
        arg += u'"';
        for (QChar c : program) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                arg += u'\\';
            arg += c;
        }
        arg += u'"';
    } else {
        arg = program;
    }
    // This second pass must follow the quoting, since it also doubles the backslashes added there:
    // a$b becomes "a\$b" and is stored as "a\\$b". A percent sign is doubled because a single one
    // starts a field code.
    QString out;
    for (QChar c : arg) {
        if (c == u'\\')
            out += QLatin1String("\\\\");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'%')
            out += QLatin1String("%%");
        else
            out += c;
    }
    return out;
}

// Works from left to right, so in a doubled backslash the second is used up and cannot start
// another escape. An unknown escape gives the character itself, and a lone backslash at the end is
// kept.
QString unescapeString(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        QChar c = value[i];
        if (c == u'\\' && i + 1 < value.size()) {
            const QChar n = value[++i];
            c = n == u's' ? u' ' : n == u'n' ? u'\n' : n == u't' ? u'\t' : n == u'r' ? u'\r' : n;
        }
        out += c;
    }
    return out;
}

// The program of an Exec value: its first argument, unquoted.
QString execProgram(const QString &value)
{
    const QString exec = unescapeString(value).trimmed();
    QString arg;
    if (exec.startsWith(u'"')) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // argument.
        for (qsizetype i = 1; i < exec.size() && exec[i] != u'"'; ++i) {
            if (exec[i] == u'\\' && i + 1 < exec.size())
                ++i;
            arg += exec[i];
        }
    } else {
        arg = exec.section(u' ', 0, 0);
    }
    return arg.replace(QLatin1String("%%"), QLatin1String("%"));
}

} // namespace

QString autostartPath(const QString &name)
{
    // An empty or relative XDG_CONFIG_HOME is ignored, as the base directory specification
    // demands.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QLatin1String("/.config");
    return config + QLatin1String("/autostart/") + name + QLatin1String(".desktop");
}

static QStringList &autoStartArguments()
{
    // Created on the first call, so it can be used even while other static objects are being set
    // up.
    static QStringList arguments;
    return arguments;
}

void setAutoStartArguments(const QStringList &arguments) { autoStartArguments() = arguments; }

static QString &autoStartProgram()
{
    static QString program;
    return program;
}

void setAutoStartProgram(const QString &program) { autoStartProgram() = program; }

void SetAutoStart(bool on, const QString &program) { SetAutoStart(on, program, {}); }

void SetAutoStart(bool on, const QString &program, const QStringList &arguments)
{
    const QString path = autostartPath();
    if (!on) {
        QFile::remove(path);
        return;
    }
    QDir().mkpath(QFileInfo(path).path());
    QString exec = execValue(program);
    for (const QString &a : arguments)
        exec += QLatin1Char(' ') + execValue(a);
    // QSaveFile writes to a temporary file and puts it in place on commit; any earlier return
    // leaves an existing entry as it was.
    QSaveFile file(path);
    // Unbuffered, so that a full disk already shows in the result of write, which decides on the
    // commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    const QString text = QLatin1String("[Desktop Entry]\nType=Application\nName=") +
                         QLatin1String(kAutostartName) + QLatin1String("\nExec=") + exec +
                         QLatin1String("\nTerminal=false\n");
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) == bytes.size())
        file.commit();
}

void SetAutoStart(bool on)
{
    // Without a program set beforehand, the running executable is entered.
    const QString program = autoStartProgram().isEmpty() ? QCoreApplication::applicationFilePath() : autoStartProgram();
    SetAutoStart(on, on ? program : QString(), autoStartArguments());
}

// Returns a null string when the file cannot be opened, has no Exec line or is marked hidden.
QString GetRegString(const QString &name)
{
    QFile file(autostartPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    bool inEntry = false;
    QString exec;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
        // Hidden=true counts as no entry at all, even when an Exec line came before it.
        if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            return QString();
        // The first Exec line wins; later ones are passed over.
        if (key == QLatin1String("Exec") && exec.isNull())
            exec = execProgram(value);
    }
    return exec;
}

} // namespace dcrelay
