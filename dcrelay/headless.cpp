#include "headless.h"

#include "assembly.h"
#include "console/outstream.h"
#include "platform/msgbox.h"
#include "platform/quitsignals.h"

#include <QCoreApplication>
#include <csignal>
#include <unistd.h>

namespace dcrelay {

int runHeadless(Console::Options options, const QString &homeLine)
{
    QuitSignals quitSignals;
    OutStream err(STDERR_FILENO);
    auto box = [&err](const QString &text, const QString &title) { err.writeLine((title + QStringLiteral(": ") + text).toUtf8()); };
    MessageHandler previous =
        setMessageHandler([&box](const QString &text, const QString &title, MsgIcon, MsgButtons buttons) {
            box(text, title);
            return buttons == MsgButtons::YesNo ? MsgAnswer::Yes : MsgAnswer::Ok;
        });
    PostHandler previousPost =
        setPostHandler([&box](const QString &text, const QString &title, MsgIcon) { box(text, title); });

    Console console(std::move(options));
    console.setShowDebug(true);
    console.setShowServiceLines(true);
    // stdout is the log writer's: the lines come out in their order, off the thread that answers.
    console.setPrintFd(STDOUT_FILENO);
    QObject::connect(&console, &Console::problemReported, [&err](const QString &text) { err.writeLine(text.toUtf8()); });

    int rc = 0;
    bool quitting = false;
    auto quit = [&] {
        if (!quitting) {
            quitting = true;
            console.quit(false);
        }
    };
    QObject::connect(&console, &Console::startFailed, [&](StartFailure why, const QString &detail) {
        err.writeLine(QByteArray("dcrelay: ") + detail.toUtf8());
        rc = int(why);
        quit();
    });
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, quit);
    QObject::connect(&console, &Console::finished, qApp, &QCoreApplication::quit);

    const std::unique_ptr<Features> features = attachFeatures(console, {.netCountersSignal = SIGUSR1});
    console.printLine(homeLine.toUtf8());
    console.load();
    QCoreApplication::exec();
    // What is still buffered gets a moment to go out (stdout as the console ends); a stalled
    // reader does not hold the exit.
    err.drainFor(500);
    setPostHandler(previousPost);
    setMessageHandler(previous);
    return rc;
}

} // namespace dcrelay
