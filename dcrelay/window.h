// dcrelay without --headless: the console's main window over the same core. The window's own
// information box shows what the console says; which home it runs on goes to stderr.
#pragma once

#include "console/console.h"

namespace dcrelay {

// Runs the window in the current QApplication until the console quits; returns the exit code.
// `homeLine` is said on stderr first (which home folder, and why), as headless says it on stdout.
int runWindow(Console::Options options, const QString &homeLine);

// A box titled "提示" saying why the window does not start (its Qt buttons in Chinese too), shown
// before any console exists; returns when the operator has read it.
void showStartRefusal(const QString &text);

} // namespace dcrelay
