// dcrelay: the DTU data-center console, as a window or, with --headless, on a server.
#include "bridge/bridgecli.h"
#include "bridge/homelock.h"
#include "headless.h"
#include "common/home.h"
#include "window.h"
#include "platform/autostart.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#ifndef DCRELAY_VERSION
#define DCRELAY_VERSION "0"
#endif

using namespace dcrelay;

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
    "  1  wrong command line, or no display without --headless\n"
    "  2  the home folder does not exist (headless)\n"
    "  3  no SysConf.ini or Service_Port, a Service_Port that is not 1..65535, or a Service_Type\n"
    "     that is neither UDP nor TCP (headless)\n"
    "  4  libdtulink.so or one of its functions is missing (headless)\n"
    "  5  the service could not start, e.g. the port is taken (headless)\n"
    "  6  the virtual ports could not be created, e.g. another console holds them (headless)\n"
    "  7  another console runs on this home; its process id is printed\n";

struct CommandLine {
    bool headless = false;
    QString home; // null when not given
    QString ports;
};

int usage(const char *what, const char *arg)
{
    std::fprintf(stderr, "dcrelay: %s%s\nTry 'dcrelay --help'.\n", what, arg);
    return 1;
}

// Parsed before any application object exists: --help and a wrong option need no display.
// Returns -1 to go on, or the exit code.
int parse(int argc, char **argv, CommandLine &cl)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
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
            if (!value(cl.home) || cl.home.isEmpty())
                return usage("--home needs a folder", "");
        } else if (!std::strncmp(a, "--ports", 7) && (a[7] == '\0' || a[7] == '=')) {
            if (!value(cl.ports) || cl.ports.isEmpty())
                return usage("--ports needs a folder", "");
        } else {
            return usage("unknown option ", a);
        }
    }
    return -1;
}

bool haveDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true; // offscreen, vnc, eglfs: no display server needed
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString programDir(char *argv0)
{
    // Before any application object: the executable's own path, not the working directory.
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0)
        return QFileInfo(QFile::decodeName(QByteArray(buf, int(n)))).absolutePath();
    return QFileInfo(QFile::decodeName(argv0)).absolutePath();
}

// Another console, process `other` (-1: it does not say which), runs on `home`.
int refuseHome(bool headless, int argc, char **argv, const QString &homeLine, const QString &home, pid_t other)
{
    const QString pid = other > 0 ? QString::number(other) : QStringLiteral("unknown");
    std::fprintf(headless ? stdout : stderr, "%s\n", homeLine.toUtf8().constData());
    std::fprintf(stderr, "dcrelay: another console runs on %s (process %s): quit it first, or give this one "
                         "another --home\n",
                 QFile::encodeName(home).constData(), pid.toUtf8().constData());
    if (!headless) {
        QApplication app(argc, argv);
        showStartRefusal(QStringLiteral("另一个数据中心程序正在使用此目录（进程 %1）：\n%2").arg(pid, home));
    }
    return int(StartFailure::HomeInUse);
}

} // namespace

int main(int argc, char **argv)
{
    // `dcrelay ports ...` and `dcrelay modules ...` edit a stopped console's tables, no window.
    if (isBridgeCommand(argc, argv)) {
        QCoreApplication app(argc, argv);
        return runBridgeCommand();
    }
    CommandLine cl;
    if (const int rc = parse(argc, argv, cl); rc >= 0)
        return rc;
    if (!cl.headless && !haveDisplay()) {
        std::fputs("dcrelay: no display: use --headless\n", stderr);
        return 1;
    }

    const HomeChoice home = resolveHome(cl.home, programDir(argv[0]));
    const QString homeLine = QStringLiteral("dcrelay: home ") + home.path + QStringLiteral(" (") + home.source +
                             QStringLiteral(")");
    // One console per home: two would append to one daily log and save over each other's files.
    // `dcrelay ports|modules` refuse this home while the console lives.
    if (const pid_t other = holdHomeLock(home.path); other != 0)
        return refuseHome(cl.headless, argc, argv, homeLine, home.path, other);
    Console::Options options;
    options.home = home.path;
    if (!cl.ports.isNull())
        options.portsDir = QDir(cl.ports).absolutePath();
    // Whatever starts the console again (the autostart entry) starts it on the same folders.
    QStringList again{QStringLiteral("--home"), home.path};
    if (!options.portsDir.isEmpty())
        again << QStringLiteral("--ports") << options.portsDir;
    setAutoStartArguments(again);

    // The window's application is not even created headless: a server has no display.
    if (cl.headless) {
        QCoreApplication app(argc, argv);
        return runHeadless(options, homeLine);
    }
    QApplication app(argc, argv);
    return runWindow(options, homeLine);
}
