// `dcrelay ports ...` and `dcrelay modules ...`: the bridge dialogs' work on a server, on a home
// folder's two table files while no console runs there, with the same checks and messages.
//
//   dcrelay ports list
//   dcrelay ports add COMn [--protocol P] [--type ASC|HEX|BCD] [--start N] [--length N] [--group N]
//   dcrelay ports delete COMn [--with-modules]
//   dcrelay modules list [COMn]
//   dcrelay modules add COMn DTU-ID [PHONE]
//   dcrelay modules delete DTU-ID
//   each with [--home DIR] [--ports DIR]
//
// Exit codes: 0 done, 1 refused (the dialog's message on stderr), 2 wrong usage, 3 a console runs
// on that home (it holds the home's lock, homelock.h, or a port of its table in the ports folder).
#pragma once

namespace dcrelay {

constexpr int kCliDone = 0;
constexpr int kCliRefused = 1;
constexpr int kCliUsage = 2;
constexpr int kCliConsoleRuns = 3;

// True when argv[1] names one of the commands above.
bool isBridgeCommand(int argc, char **argv);

// Runs the command; a QCoreApplication must exist. Returns the exit code.
int runBridgeCommand();

} // namespace dcrelay
