// A running console holds <home>/dcrelay.lock (an exclusive flock) for as long as it lives, with
// its process id written in the file: a second console on the same home is refused, and
// `dcrelay ports|modules` find a console on its home whatever folder its ports are published in,
// and even when it serves no port. The file stays behind; only the lock on it tells.
#pragma once

#include <QString>
#include <sys/types.h>

namespace dcrelay {

// Takes the lock for the rest of the process's life (the descriptor is closed at exec). Returns 0
// when this process holds it now, or when the home has no lock to take (read-only, missing: the
// console runs all the same); otherwise the process id of the console that holds it, -1 when
// that console does not say which it is.
pid_t holdHomeLock(const QString &home);

// Whether a live process holds the lock of `home`.
bool homeLockHeld(const QString &home);

} // namespace dcrelay
