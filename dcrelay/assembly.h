// The features that hang below the console's core, wired to it in one place for both the window
// and --headless. Each gets the core's signals and a narrow context, never the console itself.
#pragma once

#include "console/console.h"

#include <memory>

namespace dcrelay {

class ServiceNotifier;

// What lives beside the console for as long as the program runs.
struct Features {
    std::unique_ptr<ServiceNotifier> serviceManager; // null outside a Type=notify service
    ~Features();
};

// Wires the features to `console`; call before console.load().
std::unique_ptr<Features> attachFeatures(Console &console);

} // namespace dcrelay
