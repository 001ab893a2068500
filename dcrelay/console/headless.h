// dcrelay --headless: the same console without a window. Every line the information box would show
// goes to stdout (as if its debug box were ticked), message boxes go to stderr with their title, and
// SIGINT or SIGTERM runs the quit path without the question.
#pragma once

#include "console/console.h"

namespace dcrelay {

// Runs the console in the current QCoreApplication until it quits; returns the exit code.
int runHeadless(Console::Options options);

} // namespace dcrelay
