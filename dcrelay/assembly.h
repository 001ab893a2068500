// The features that hang below the console's core, wired to it in one place for both the window
// and --headless: the ports' network listeners, the remote configuration of on-line DTUs, the broker
// link, the service manager's notifications, the status page and the capture. Each gets the core's
// signals and a narrow context, never the console itself. assembly.cpp is the only file that knows them all.
#pragma once

#include "console/console.h"

#include <QObject>
#include <memory>

namespace dcrelay {

class Capture;
class MqttLink;
class NetPorts;
class ServiceNotifier;
class StatusPage;
namespace remote {
class RemoteExchange;
}

// What lives beside the console for as long as the program runs; goes before the console does.
struct Features {
    explicit Features(Console &console);
    ~Features();
    Features(const Features &) = delete;
    Features &operator=(const Features &) = delete;

    Console &console;
    QObject scope; // the context of the wiring's own connections: they end with the features
    std::unique_ptr<NetPorts> netPorts;                // each bridge port over TCP, while the service runs
    std::unique_ptr<remote::RemoteExchange> remote;    // the parameter replies go there
    std::unique_ptr<ServiceNotifier> serviceManager;   // null outside a Type=notify service
    std::unique_ptr<MqttLink> mqtt;                    // from the window load on; null without a broker
    std::unique_ptr<StatusPage> statusPage;            // from the window load on; null without [HTTP] Listen
    std::unique_ptr<Capture> capture;                  // DTU frames and port bytes into pcapng files
};

// The ports' TCP listeners and the status page are in a module of their own beside the program.
constexpr const char *kNetworkModuleFile = "libdcrelay-net.so";

struct FeatureOptions {
    // Load the network module even when SysConf.ini sets none of its features (the window, whose
    // operator may set them while it runs).
    bool networkAlways = false;
    int netCountersSignal = 0; // a signal that prints the listeners' counters; 0: none
};

// Wires the features to `console`; call before console.load(). The network module is loaded when
// SysConf.ini sets [HTTP] Listen or a port's Raw_TCP_Port or Modbus_TCP_Port (or always, as asked);
// netPorts and statusPage stay null without it.
std::unique_ptr<Features> attachFeatures(Console &console, FeatureOptions options = {});

} // namespace dcrelay
