// Placeholder until the routing lands: keeps the console's calls in place, forwards nothing.
#include "bridge/routing.h"

namespace dcrelay {

Bridge::Bridge(BridgeTables &tables, const QString &portsDir, SendFn send, LineFn show, NowFn now,
               QObject *parent)
    : QObject(parent), tables_(tables), portsDir_(portsDir), send_(std::move(send)), show_(std::move(show)),
      now_(std::move(now))
{
}

Bridge::~Bridge() = default;

bool Bridge::createPorts() { return true; }

void Bridge::removePorts() {}

void Bridge::fromDtu(const QString &, const uint8_t *, int, const QString &) {}

} // namespace dcrelay
