// Start with the system: the XDG autostart entry $XDG_CONFIG_HOME/autostart/<name>.desktop
// (~/.config/autostart when XDG_CONFIG_HOME is unset). The entry exists exactly while the choice is
// on, and its Exec= line holds the program's full path and the arguments it was given.
#pragma once

#include <QString>
#include <QStringList>

namespace dcrelay {

// The console's entry name.
constexpr const char *kAutostartName = "MySoftware";

// Path of the entry file of `name`.
QString autostartPath(const QString &name = QString::fromLatin1(kAutostartName));

// On: writes the "MySoftware" entry starting `program` (replacing an older one). Off: removes it
// (no error when absent). Failures are not reported.
void SetAutoStart(bool on, const QString &program);
// The same for the running program (QCoreApplication::applicationFilePath(), or the one of
// setAutoStartProgram), with the arguments of setAutoStartArguments after it.
void SetAutoStart(bool on);
// The arguments the entry passes to the program (the console's --home and --ports), each quoted
// in the Exec= line as the desktop-entry rules say.
void SetAutoStart(bool on, const QString &program, const QStringList &arguments);
void setAutoStartArguments(const QStringList &arguments);
// The program the entry starts, when it is not the running one (the window program names the
// console, dcrelay); empty text restores the running program.
void setAutoStartProgram(const QString &program);

// The program path that the entry `name` starts, or empty text when the entry is absent, hidden
// (Hidden=true) or has no Exec= line.
QString GetRegString(const QString &name = QString::fromLatin1(kAutostartName));

} // namespace dcrelay
