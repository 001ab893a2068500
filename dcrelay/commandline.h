// The console's command line, shared by the program (dcrelay: headless, the table commands) and the
// window program it hands a window's command line to (dcrelay-window): the options, and the
// set-up both do before a console runs (home folder, its lock, the autostart arguments).
#pragma once

#include "console/console.h"

#include <QString>
#include <sys/types.h>

namespace dcrelay {

struct CommandLine {
    bool headless = false;
    QString home; // null when not given
    QString ports;
};

// Parses the options. Returns -1 to go on, or the exit code: 0 after --help or --version (printed
// on stdout), 1 after a wrong option (said on stderr). Needs no application object.
int parseCommandLine(int argc, char **argv, CommandLine &cl);

// The executable's own folder (not the working directory), before any application object.
QString programDir(const char *argv0);

// A console about to run on the folders of `cl`: resolves the home and takes its lock for the life
// of the process (one console per home), records the arguments the autostart entry restarts it
// with, and fills `options` (its home also when refused) and `homeLine` (the first line the console says: which home, and why).
// Returns 0, or the process id of the console that holds the home (-1: it does not say), which has
// then been said on stderr, after `homeLine` (on stdout headless).
pid_t prepareConsole(const CommandLine &cl, const char *argv0, Console::Options *options, QString *homeLine);

} // namespace dcrelay
