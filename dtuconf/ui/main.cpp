// dtuconf: the local DTU setup tool. Usage: dtuconf [--port PATH]...
#include "form3.h"
#include "platform/portlist.h"
#include "session.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dtuconf"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("DTU设置与测试软件"));
    cli.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Offer PATH in the port list (a pseudo-terminal, a device)."),
                                  QStringLiteral("PATH"));
    cli.addOption(port);
    cli.process(app);

    dtuconf::DtuSession session;
    dtuconf::Form3 window(session, dtuconf::list_serial_ports(cli.values(port)));
    QObject::connect(&window, &dtuconf::Form3::quitRequested, &app, [] { QApplication::exit(0); });
    window.show();
    return app.exec();
}
