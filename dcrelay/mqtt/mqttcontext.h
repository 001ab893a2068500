// What the broker link uses of the console: its home (SysConf.ini's [MQTT]), the library's DTU table
// and its send, the service and drain state, the time and the event lines. Built by the wiring
// (assembly.cpp); the link never sees the console itself.
#pragma once

#include "platform/library.h"

#include <QString>
#include <functional>

namespace dcrelay {

struct MqttContext {
    QString home;                                   // the folder of SysConf.ini
    const DtuLibrary &library;                      // the on-line table (read)
    // Sends user data to a DTU (the console's one send path), 0 when sent.
    std::function<int32_t(const char *id, const uint8_t *bytes, int32_t count)> send;
    std::function<bool()> running;                  // the service is started
    std::function<bool()> draining;                 // a drain is under way (its end is announced)
    std::function<QString()> now;                   // the time as event lines show it
    std::function<void(const QString &line)> say;   // shown in the information box and logged at once
    std::function<void(const QString &line)> debug; // shown when the debug box is ticked, logged always
};

} // namespace dcrelay
