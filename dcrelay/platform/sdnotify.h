// The service manager's notification socket (systemd's sd_notify): readiness, a status line, the
// watchdog's keep-alive. Outside a Type=notify service (NOTIFY_SOCKET unset) nothing is sent.
#pragma once

#include <QByteArray>
#include <cstdint>

namespace dcrelay::sdnotify {

// True when the process was started with a notification socket to talk to.
bool available();

// Sends `state`: newline-separated assignments such as "READY=1\nSTATUS=...". Returns false when
// there is no socket or the send failed (the manager is gone); the caller goes on either way.
bool send(const QByteArray &state);

// The watchdog's timeout in microseconds when the manager expects WATCHDOG=1 from this process
// (WatchdogSec= with WATCHDOG_USEC and, if set, WATCHDOG_PID naming this process), else 0.
uint64_t watchdogUsec();

} // namespace dcrelay::sdnotify
