// dtuconf: the local DTU setup tool. Usage: dtuconf [--port PATH]...
#include "form3.h"
#include "platform/portlist.h"
#include "session.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("DTU设置与测试软件"));
    cli.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Offer PATH in the port list (a pseudo-terminal, a device)."),
                                  QStringLiteral("PATH"));
    cli.addOption(port);
    // Help without a display: answered before the window system is reached.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: dtuconf [--port PATH]...\n%s", qPrintable(cli.helpText().section('\n', 1)));
            return 0;
        }
    }

    QApplication app(argc, argv); // takes Qt's own options such as -platform
    QApplication::setApplicationName(QStringLiteral("dtuconf"));
    cli.process(app);

    dtuconf::DtuSession session;
    dtuconf::Form3 window(session, dtuconf::list_serial_ports(cli.values(port)));
    QObject::connect(&window, &dtuconf::Form3::quitRequested, &app, [] { QApplication::exit(0); });
    window.move(window.screen()->availableGeometry().center() - window.rect().center());
    window.show();
    return app.exec();
}
