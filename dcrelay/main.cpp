// dcrelay: the DTU data-center console. --headless and the table commands run in this program,
// which needs Qt Core only; a window's command line goes to the window program beside it
// (dcrelay-window), so that a server never loads the widget libraries or fonts.
#include "bridge/bridgecli.h"
#include "commandline.h"
#include "headless.h"

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace dcrelay;

namespace {

bool haveDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true; // offscreen, vnc, eglfs: no display server needed
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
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
    if (const int rc = parseCommandLine(argc, argv, cl); rc >= 0)
        return rc;
    if (!cl.headless) {
        if (!haveDisplay()) {
            std::fputs("dcrelay: no display: use --headless\n", stderr);
            return 1;
        }
        // The same command line in the same process: the window program takes over from here.
        const QByteArray window = QFile::encodeName(programDir(argv[0]) + QStringLiteral("/dcrelay-window"));
        execv(window.constData(), argv);
        std::fprintf(stderr, "dcrelay: cannot start the window program %s: %s\n", window.constData(),
                     std::strerror(errno));
        return 1;
    }
    Console::Options options;
    QString homeLine;
    if (prepareConsole(cl, argv[0], &options, &homeLine) != 0)
        return int(StartFailure::HomeInUse);
    // The window's application is not even created headless: a server has no display.
    QCoreApplication app(argc, argv);
    return runHeadless(options, homeLine);
}
