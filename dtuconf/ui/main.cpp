// dtuconf: the local DTU setup tool. Usage: dtuconf [--port PATH]... (see --help)
#include "form3.h"
#include "platform/portlist.h"
#include "session.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

#ifndef DTUCONF_VERSION
#define DTUCONF_VERSION "1.0.0"
#endif

namespace {

const char kExitCodes[] = R"(
Exit status: 0 when the window is closed or "取消" is pressed; 1 without a display; 2 for a bad option.
)";

// A window needs a display: a platform named on the command line or in QT_QPA_PLATFORM, or an X11 or
// Wayland display in the environment. Checked before Qt is asked, which would abort.
bool display_available(const QString &platform)
{
    if (!platform.isEmpty() || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QtMessageHandler qt_handler = nullptr;

// A display that is named but cannot be opened (a stale DISPLAY, ssh without -X) makes Qt abort with
// "Reinstalling the application may fix this problem"; it is a wrong start, said as one.
void refuse_display(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtFatalMsg) {
        if (qt_handler)
            qt_handler(type, context, text);
        return;
    }
    const QByteArray display = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? qgetenv("DISPLAY") : qgetenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "dtuconf: cannot open the display %s; run it in a desktop session or with ssh -X\n",
                 display.constData());
    std::_Exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    // Options are read before the window system is reached, so that --help, --version and a wrong
    // option are answered without a display.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("dtuconf: DTU设置与测试软件, the bench setup tool for one DTU on a serial port."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the program's version."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Offer PATH first in the port list (a pseudo-terminal, a device)."),
                                  QStringLiteral("PATH"));
    // Qt's own options, taken by QApplication below.
    QCommandLineOption platform(QStringLiteral("platform"), QStringLiteral("Qt platform plugin."), QStringLiteral("NAME"));
    QCommandLineOption display(QStringLiteral("display"), QStringLiteral("X11 display."), QStringLiteral("DISPLAY"));
    QCommandLineOption style(QStringLiteral("style"), QStringLiteral("Qt widget style."), QStringLiteral("STYLE"));
    for (QCommandLineOption *o : {&platform, &display, &style})
        o->setFlags(QCommandLineOption::HiddenFromHelp);
    cli.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions); // Qt writes -platform
    cli.addOptions({help, version, port, platform, display, style});
    if (!cli.parse(args)) {
        std::fprintf(stderr, "dtuconf: %s (see dtuconf --help)\n", qPrintable(cli.errorText()));
        return 2;
    }
    if (!cli.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "dtuconf: unexpected argument %s (see dtuconf --help)\n",
                     qPrintable(cli.positionalArguments().first()));
        return 2;
    }
    if (cli.isSet(help)) {
        // No application object yet to name the program.
        std::printf("%s%s", qPrintable(cli.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("dtuconf"))),
                    kExitCodes);
        return 0;
    }
    if (cli.isSet(version)) {
        std::printf("dtuconf %s\n", DTUCONF_VERSION);
        return 0;
    }
    if (!display_available(cli.value(platform))) {
        std::fprintf(stderr, "dtuconf: no display: DISPLAY (or WAYLAND_DISPLAY) is not set, and dtuconf is a "
                             "window program with no headless mode; run it in a desktop session or with ssh -X\n");
        return 1;
    }

    qt_handler = qInstallMessageHandler(refuse_display);
    QApplication app(argc, argv); // takes Qt's own options such as -platform
    qInstallMessageHandler(qt_handler);
    QApplication::setApplicationName(QStringLiteral("dtuconf"));
    QApplication::setApplicationVersion(QStringLiteral(DTUCONF_VERSION));
    // Qt's own texts (edit menus, dialogs) in Chinese like the rest of the window, when installed.
    QTranslator qtChinese;
    if (qtChinese.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtChinese);

    const QStringList given = cli.values(port);
    dtuconf::DtuSession session;
    dtuconf::Form3 window(session, [given] { return dtuconf::list_serial_ports(given); });
    QObject::connect(&window, &dtuconf::Form3::quitRequested, &app, [] { QApplication::exit(0); });
    window.move(window.screen()->availableGeometry().center() - window.rect().center());
    window.show();
    return app.exec();
}
