// dcrelay --headless: the same console without a window. Every line the information box would show
// goes to stdout (as if its debug box were ticked), message boxes go to stderr with their title.
// Both streams are written without blocking, through bounded buffers (console/outstream.h).
// SIGINT, SIGTERM and SIGHUP run the quit path without the question. A start that leaves nothing
// served prints why and ends with the StartFailure code.
#pragma once

#include "console/console.h"

namespace dcrelay {

// Runs the console in the current QCoreApplication until it quits; returns the exit code.
// `homeLine` is said on stdout first (which home folder, and why).
int runHeadless(Console::Options options, const QString &homeLine);

} // namespace dcrelay
