// A whole buffer to a file descriptor, as the daily log and the capture write their batches.
#pragma once

#include <QtGlobal>

namespace dcrelay {

// Writes the `n` bytes at `p` to `fd`, going on after short writes and interruptions. Returns 0, or
// the system's error (ENOSPC for a write that took nothing), with the bytes written in `*done`.
int writeAll(int fd, const char *p, qint64 n, qint64 *done);

} // namespace dcrelay
