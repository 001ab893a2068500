#include "platform/quitsignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace dcrelay {

namespace {

int signalPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe work here: the quit itself runs on the event loop.
void onSignal(int number)
{
    const unsigned char c = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &c, 1);
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals)
        sigaction(s, &sa, nullptr);
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char buf[16];
        ssize_t n;
        int first = 0;
        while ((n = read(signalPipe[0], buf, sizeof buf)) > 0)
            if (!first)
                first = buf[0];
        if (first && !received_) {
            received_ = first;
            emit quitRequested(first);
        }
    });
}

QuitSignals::~QuitSignals()
{
    for (int s : kSignals)
        std::signal(s, SIG_DFL);
    delete notifier_;
    for (int &fd : signalPipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

} // namespace dcrelay
