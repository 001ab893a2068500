/*
 * Turns the argument list into a CommandLine and readies the process for a console on the chosen
 * folders. parseCommandLine runs first, and its result tells the caller whether to go on or exit.
 * prepareConsole then picks the home, with programDir supplying one of the candidates, and tries
 * to take the home's lock. The ports folder and the autostart arguments are settled only once the
 * lock is held, so a refused start leaves them as they were.
 */
#include "commandline.h"

#include "bridge/homelock.h"
#include "common/home.h"
#include "platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#ifndef DCRELAY_VERSION
// A build that defines no version still compiles; --version then prints "dcrelay 0".
#define DCRELAY_VERSION "0"
#endif

namespace dcrelay {

namespace {

const char kHelp[] =
    "Usage: dcrelay [--headless] [--home DIR] [--ports DIR]\n"
    "       dcrelay ports|modules list|add|delete ...   (dcrelay ports --help)\n"
    "DTU data-center console: runs the DTU service (TCP or UDP), shows the DTUs on line, keeps the daily\n"
    "log and bridges each DTU to a virtual serial port.\n"
    "\n"
    "  --headless    run without a window: event lines on stdout, message boxes on stderr\n"
    "  --home DIR    folder of SysConf.ini, the table files and data/\n"
    "                (default: $DCRELAY_HOME, else the program's folder when it holds SysConf.ini,\n"
    "                else $XDG_DATA_HOME/dcrelay, that is ~/.local/share/dcrelay)\n"
    "  --ports DIR   folder where the COMn links are published (default: <home>/ports)\n"
    "  -h, --help    show this text\n"
    "  --version     show the version\n"
    "\n"
    "SIGINT, SIGTERM and SIGHUP quit as the menu's quit does, without the question.\n"
    "\n"
    "Exit codes:\n"
    "  0  quit normally\n"
    "  1  wrong command line, or no display (none named, or it cannot be opened) without --headless\n"
    "  2  the home folder does not exist (headless)\n"
    "  3  no SysConf.ini or Service_Port, a Service_Port that is not 1..65535, a Service_Type\n"
    "     that is neither UDP nor TCP, or SysConf.ini, virtual_para.dat or virtual_module.dat\n"
    "     that is not a regular file of a sane size (headless)\n"
    "  4  libdtulink.so or one of its functions is missing (headless)\n"
    "  5  the service could not start, e.g. the port is taken (headless)\n"
    "  6  the virtual ports could not be created, e.g. another console holds them (headless)\n"
    "  7  another console runs on this home; its process id is printed\n";

// Returns the exit code itself, so that a caller can end with `return usage(...)`. `arg` is
// printed straight after `what`, which is why "unknown option " ends in a blank and the folder
// messages pass an empty `arg`.
int usage(const char *what, const char *arg)
{
    std::fprintf(stderr, "dcrelay: %s%s\nTry 'dcrelay --help'.\n", what, arg);
    return 1;
}

} // namespace

// Parsed before any application object exists: --help and a wrong option need no display.
int parseCommandLine(int argc, char **argv, CommandLine &cl)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // Fetches an option's value in either spelling: "--home=/srv/a" yields the text after the
        // '=', while "--home /srv/a" takes the next argument and advances `i`, so that the loop
        // does not read the folder as an option. False means the command line ended before a value
        // came.
        auto value = [&](QString &into) {
            const char *eq = std::strchr(a, '=');
            if (eq) {
                into = QFile::decodeName(eq + 1);
                return true;
            }
            if (i + 1 >= argc)
                return false;
            into = QFile::decodeName(argv[++i]);
            return true;
        };
        if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (!std::strcmp(a, "--version")) {
            std::printf("dcrelay %s\n", DCRELAY_VERSION);
            return 0;
        }
        if (!std::strcmp(a, "--headless")) {
            cl.headless = true;
        } else if (!std::strncmp(a, "--home", 6) && (a[6] == '\0' || a[6] == '=')) {
            // An empty value ("--home=") is refused as a missing one is. After a successful parse
            // the folder is therefore either null, for not given, or a real text, and
            // prepareConsole relies on that difference. The test of a[6] above keeps a longer word
            // such as "--homes" from matching.
            if (!value(cl.home) || cl.home.isEmpty())
                return usage("--home needs a folder", "");
        } else if (!std::strncmp(a, "--ports", 7) && (a[7] == '\0' || a[7] == '=')) {
            if (!value(cl.ports) || cl.ports.isEmpty())
                return usage("--ports needs a folder", "");
        } else {
            return usage("unknown option ", a);
        }
    }
    // -1 cannot be mistaken for an exit code, which is 0 or 1 here. Arguments are handled strictly
    // left to right, so a wrong option before --help still ends with 1.
    return -1;
}

QString programDir(const char *argv0)
{
    // Before any application object: the executable's own path, not the working directory.
    char buf[4096];
    // readlink writes no terminating zero, so the path is built from exactly `n` bytes. When it
    // fails, argv0 is used instead, and a relative argv0 is then resolved against the working
    // directory.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0)
        return QFileInfo(QFile::decodeName(QByteArray(buf, int(n)))).absolutePath();
    return QFileInfo(QFile::decodeName(argv0)).absolutePath();
}

pid_t prepareConsole(const CommandLine &cl, const char *argv0, Console::Options *options, QString *homeLine)
{
    const HomeChoice home = resolveHome(cl.home, programDir(argv0));
    *homeLine = QStringLiteral("dcrelay: home ") + home.path + QStringLiteral(" (") + home.source + QStringLiteral(")");
    options->home = home.path;
    // One console per home: two would append to one daily log and save over each other's files.
    // `dcrelay ports|modules` refuse this home while the console lives.
    if (const pid_t other = holdHomeLock(home.path); other != 0) {
        // Any id other than 0 is a refusal; a negative one only changes the text to "unknown".
        const QString pid = other > 0 ? QString::number(other) : QStringLiteral("unknown");
        std::fprintf(cl.headless ? stdout : stderr, "%s\n", homeLine->toUtf8().constData());
        std::fprintf(stderr, "dcrelay: another console runs on %s (process %s): quit it first, or give this one "
                             "another --home\n",
                     QFile::encodeName(home.path).constData(), pid.toUtf8().constData());
        return other;
    }
    // Made absolute because the autostart entry may run from another working directory. When
    // --ports was not given, `portsDir` stays as the caller set it.
    if (!cl.ports.isNull())
        options->portsDir = QDir(cl.ports).absolutePath();
    // Whatever starts the console again (the autostart entry) starts it on the same folders.
    QStringList again{QStringLiteral("--home"), home.path};
    // An empty folder is not recorded, so a restarted console applies the default again instead of
    // receiving an empty --ports, which parseCommandLine would refuse.
    if (!options->portsDir.isEmpty())
        again << QStringLiteral("--ports") << options->portsDir;
    // Comes after the lock: a console that was turned away must not change what the autostart
    // entry starts.
    setAutoStartArguments(again);
    return 0;
}

} // namespace dcrelay
