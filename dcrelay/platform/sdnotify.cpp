#include "platform/sdnotify.h"

#include <QtGlobal>
#include <systemd/sd-daemon.h>

namespace dcrelay::sdnotify {

bool available() { return !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"); }

bool send(const QByteArray &state)
{
    // unset_environment 0: the variables stay for a later call (the watchdog asks every few seconds).
    return available() && sd_notify(0, state.constData()) > 0;
}

uint64_t watchdogUsec()
{
    uint64_t usec = 0;
    return sd_watchdog_enabled(0, &usec) > 0 ? usec : 0;
}

} // namespace dcrelay::sdnotify
