// What the capture uses of the console: its home, the port table (names and protocols of the
// virtual ports), the service's protocol and port, the link library's frame tap, and the place where
// the operator is told things that are no event lines.
#pragma once

#include "bridge/tables.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace dcrelay {

class Capture;

struct CaptureContext {
    QString home;
    const BridgeTables &tables;
    std::function<void(const QString &text)> notice; // the window's information box; stdout headless
    std::function<bool()> tcp;                       // the service speaks TCP (else UDP)
    std::function<uint16_t()> servicePort;
    // Makes the library hand every frame to capture->networkFrame (nullptr: no longer). False when
    // the library cannot (an older one without the tap); true also when the library is not loaded
    // yet: serviceStarted() asks again once it is.
    std::function<bool(Capture *capture)> setTap;
};

} // namespace dcrelay
