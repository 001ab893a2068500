// The status page's routes: the page, its script and style (compiled in as resources), the JSON API,
// the metrics and the health probe. Handlers run on the HTTP thread over StatusSource's snapshots;
// documents made from one snapshot are made once, however many clients ask.
#pragma once

#include "http/routes.h"
#include "http/statussource.h"

#include <functional>

namespace dcrelay {

// Tells the DTU with that escaped identifier to log off; runs on the console's thread. Returns false
// when no such DTU is on line.
using TakeOffline = std::function<bool(const QByteArray &escapedId, const QHostAddress &peer)>;

void addStatusRoutes(HttpRoutes &routes, StatusSource &source, TakeOffline takeOffline);

} // namespace dcrelay
