// dcrelay: the DTU data-center console, as a window or, with --headless, on a server.
#include "console/headless.h"
#include "console/mainform.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <cstring>

using namespace dcrelay;

namespace {

// Looks through the raw arguments because the kind of application must be chosen before one
// exists, and the parser needs one.
bool hasFlag(int argc, char **argv, const char *flag)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    return false;
}

// Needs the application object to exist already. process() ends the program itself on --help or an
// unknown option.
Console::Options parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("DTU data-center console"));
    parser.addHelpOption();
    // Declared so that the parser accepts it and the help lists it; main has already acted on it.
    parser.addOption({QStringLiteral("headless"), QStringLiteral("Run without a window; event lines on stdout.")});
    parser.addOption({QStringLiteral("home"), QStringLiteral("Folder of SysConf.ini, the data files and data/."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("ports"), QStringLiteral("Folder where the COMn links are published."),
                      QStringLiteral("DIR")});
    parser.process(app);

    Console::Options options;
    options.home = parser.isSet(QStringLiteral("home")) ? parser.value(QStringLiteral("home"))
                                                        : QCoreApplication::applicationDirPath();
    // A relative folder is resolved against the current directory here, once.
    options.home = QDir(options.home).absolutePath();
    if (parser.isSet(QStringLiteral("ports")))
        options.portsDir = QDir(parser.value(QStringLiteral("ports"))).absolutePath();
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    // The window's application is not even created headless: a server has no display.
    if (hasFlag(argc, argv, "--headless")) {
        QCoreApplication app(argc, argv);
        return runHeadless(parseOptions(app));
    }
    QApplication app(argc, argv);
    Console console(parseOptions(app));
    // Declared after console, so it is destroyed first and its reference to console stays valid
    // throughout.
    MainForm form(console);
    // Both handlers are set before load() and exec(), so a message raised in either can be shown
    // over the form.
    setMessageHandler([&form](const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons) {
        return windowMessage(&form, text, title, icon, buttons);
    });
    setPostHandler([&form](const QString &text, const QString &title, MsgIcon icon) {
        windowPostedMessage(&form, text, title, icon);
    });
    QObject::connect(&console, &Console::finished, &app, &QCoreApplication::quit);
    form.show();
    console.load();
    const int rc = QApplication::exec();
    // The handlers refer to form, which is destroyed on return, before console and app; they are
    // emptied while it still exists so that no later message reaches a dead window.
    setPostHandler({});
    setMessageHandler({});
    return rc;
}
