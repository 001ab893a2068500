// A running console holds <home>/dcrelay.lock (a shared flock) for as long as it lives, so that
// `dcrelay ports|modules` find it on its home whatever folder its ports are published in, and
// even when it serves no port. The file stays behind; only the lock on it tells.
#pragma once

#include <QString>

namespace dcrelay {

// Takes the lock for the rest of the process's life (the descriptor is closed at exec). A home
// the lock cannot be taken in (read-only, missing) is not an error: the console runs all the same.
void holdHomeLock(const QString &home);

// Whether a live process holds the lock of `home`.
bool homeLockHeld(const QString &home);

} // namespace dcrelay
