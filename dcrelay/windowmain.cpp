// dcrelay-window: the console's window. dcrelay hands it a window's command line (the same options);
// it is a program of its own so that dcrelay --headless never loads the widget libraries.
#include "commandline.h"
#include "window.h"
#include "platform/autostart.h"

#include <QApplication>
#include <cstdio>

using namespace dcrelay;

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
        QApplication app(argc, argv);
        const QString pid = other > 0 ? QString::number(other) : QStringLiteral("unknown");
        showStartRefusal(QStringLiteral("另一个数据中心程序正在使用此目录（进程 %1）：\n%2").arg(pid, options.home));
        return int(StartFailure::HomeInUse);
    }
    // The autostart entry starts the console, which brings the window back.
    setAutoStartProgram(programDir(argv[0]) + QStringLiteral("/dcrelay"));
    QApplication app(argc, argv);
    return runWindow(options, homeLine);
}
