// dcrelay-window: the console's window. dcrelay hands it a window's command line (the same options);
// it is a program of its own so that dcrelay --headless never loads the widget libraries.
#include "commandline.h"
#include "window.h"
#include "platform/autostart.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace dcrelay;

namespace {

QtMessageHandler qtHandler = nullptr;

// Qt aborts when the display named in the environment cannot be opened (a stale DISPLAY after su,
// ssh without -X), saying "Reinstalling the application may fix this problem": a core dump for what
// is a wrong start. Its own warnings still say which display and why.
void refuseDisplay(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtFatalMsg) {
        if (qtHandler)
            qtHandler(type, context, text);
        return;
    }
    const QByteArray display = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? qgetenv("DISPLAY") : qgetenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "dcrelay: cannot open the display %s: use --headless\n", display.constData());
    std::_Exit(1);
}

// The window's application, or exit code 1 when there is no display to show it on.
std::unique_ptr<QApplication> openDisplay(int &argc, char **argv)
{
    qtHandler = qInstallMessageHandler(refuseDisplay);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(qtHandler);
    return app;
}

} // namespace

int main(int argc, char **argv)
{
    CommandLine cl;
    if (const int rc = parseCommandLine(argc, argv, cl); rc >= 0)
        return rc;
    if (cl.headless) {
        std::fputs("dcrelay-window: --headless is dcrelay's\n", stderr);
        return 1;
    }
    Console::Options options;
    QString homeLine;
    if (const pid_t other = prepareConsole(cl, argv[0], &options, &homeLine); other != 0) {
        const auto app = openDisplay(argc, argv);
        const QString pid = other > 0 ? QString::number(other) : QStringLiteral("unknown");
        showStartRefusal(QStringLiteral("另一个数据中心程序正在使用此目录（进程 %1）：\n%2").arg(pid, options.home));
        return int(StartFailure::HomeInUse);
    }
    // The autostart entry starts the console, which brings the window back.
    setAutoStartProgram(programDir(argv[0]) + QStringLiteral("/dcrelay"));
    const auto app = openDisplay(argc, argv);
    return runWindow(options, homeLine);
}
