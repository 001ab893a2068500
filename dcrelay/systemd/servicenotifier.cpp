#include "systemd/servicenotifier.h"

#include "platform/sdnotify.h"

#include <algorithm>
#include <climits>

namespace dcrelay {

std::unique_ptr<ServiceNotifier> ServiceNotifier::create(NotifierContext context, QObject *parent)
{
    if (!sdnotify::available())
        return nullptr;
    return std::unique_ptr<ServiceNotifier>(new ServiceNotifier(std::move(context), parent));
}

ServiceNotifier::ServiceNotifier(NotifierContext context, QObject *parent) : QObject(parent), context_(std::move(context))
{
    statusTimer_.setInterval(kStatusMinMs);
    connect(&statusTimer_, &QTimer::timeout, this, [this] { sendStatus(false); });
    statusTimer_.start();

    // A timer of this thread's loop: a loop that stops turning stops the pings, whatever the other
    // threads do. A quarter of the timeout keeps a late tick within half of it.
    if (const uint64_t usec = sdnotify::watchdogUsec()) {
        watchdogTimer_.setInterval(int(std::clamp<uint64_t>(usec / 4000, 1, INT32_MAX)));
        connect(&watchdogTimer_, &QTimer::timeout, this, [] { sdnotify::send("WATCHDOG=1"); });
        watchdogTimer_.start();
        sdnotify::send("WATCHDOG=1");
    }
    sendStatus(true);
}

QString ServiceNotifier::statusText() const
{
    // A failed start is what the operator must read, also while the program ends.
    if (!failure_.isEmpty())
        return QStringLiteral("start failed: ") + failure_;
    if (stopping_)
        return QStringLiteral("closing");
    if (!running_)
        return ready_ ? QStringLiteral("service stopped") : QStringLiteral("starting");
    const int dtus = context_.dtusOnLine ? context_.dtusOnLine() : 0;
    QString text = service_ + QStringLiteral(", %1 DTU%2 on line").arg(dtus).arg(dtus == 1 ? "" : "s");
    if (ports_ >= 0)
        text += QStringLiteral(", %1 port%2").arg(ports_).arg(ports_ == 1 ? "" : "s");
    return text;
}

void ServiceNotifier::sendStatus(bool force)
{
    const QString text = statusText();
    if (text == sentStatus_ || (!force && sinceStatus_.isValid() && sinceStatus_.elapsed() < kStatusMinMs))
        return;
    sentStatus_ = text;
    sinceStatus_.start();
    sdnotify::send("STATUS=" + text.toUtf8());
}

void ServiceNotifier::runningChanged(bool running)
{
    running_ = running;
    if (running && context_.serviceName)
        service_ = context_.serviceName();
    sendStatus(false);
}

void ServiceNotifier::portsCreated(int count)
{
    ports_ = count;
    if (ready_ || !running_) {
        sendStatus(false);
        return;
    }
    ready_ = true;
    sentStatus_ = statusText();
    sinceStatus_.start();
    sdnotify::send("READY=1\nSTATUS=" + sentStatus_.toUtf8());
}

void ServiceNotifier::startFailed(const QString &detail)
{
    failure_ = detail;
    sendStatus(true);
}

void ServiceNotifier::quitStarted()
{
    if (stopping_)
        return;
    stopping_ = true;
    statusTimer_.stop();
    sentStatus_ = statusText();
    sdnotify::send("STOPPING=1\nSTATUS=" + sentStatus_.toUtf8());
}

} // namespace dcrelay
