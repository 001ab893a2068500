#include "console/headless.h"

#include "platform/msgbox.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace dcrelay {

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the quit itself runs on the event loop.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &c, 1);
}

} // namespace

int runHeadless(Console::Options options)
{
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("dcrelay: pipe");
        return 1;
    }
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    setMessageHandler({}); // the default: "title: text" on stderr

    Console console(std::move(options));
    console.setShowDebug(true);
    // Lines are flushed once the loop has nothing else to do: a burst costs one write, and no
    // write stands between a DTU's answer and the serial program waiting for it.
    QTimer flushTimer;
    flushTimer.setSingleShot(true);
    flushTimer.setInterval(0);
    QObject::connect(&flushTimer, &QTimer::timeout, [] { std::fflush(stdout); });
    QObject::connect(&console, &Console::textAdded, [&flushTimer](const QString &text) {
        const QByteArray line = text.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        if (!flushTimer.isActive())
            flushTimer.start();
    });
    bool quitting = false;
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char buf[16];
        while (read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        if (!quitting) {
            quitting = true;
            console.quit(false);
        }
    });
    QObject::connect(&console, &Console::finished, qApp, &QCoreApplication::quit);

    console.load();
    const int rc = QCoreApplication::exec();
    std::fflush(stdout);
    return rc;
}

} // namespace dcrelay
