// The JSON API's documents, built from a snapshot (QJsonDocument, compact). Identifiers are the
// escaped texts of the log; times are given as UTC seconds and as the console shows them.
#pragma once

#include "http/eventring.h"
#include "http/statusmodel.h"

#include <QByteArray>

namespace dcrelay {

// /api/status: the service, the MQTT link, the totals; `actions` tells the page whether to offer
// the take-off-line button (a token is set and the request carried it).
QByteArray statusJson(const StatusSnapshot &s, bool actions);
// /api/dtus: the on-line DTUs with their counters.
QByteArray dtusJson(const StatusSnapshot &s);
// The same as rows for the page (/api/all): {"columns":[names],"rows":[[values],...],"time_utc":T},
// each name said once in place of once per DTU.
QByteArray dtuRowsJson(const StatusSnapshot &s);
// /api/ports: the virtual ports, their DTUs and listeners.
QByteArray portsJson(const StatusSnapshot &s);
// /api/history: the plot's points.
QByteArray historyJson(const StatusSnapshot &s);
// /api/events?since=N: the lines after N, and the newest sequence number.
QByteArray eventsJson(const QList<EventRing::Line> &lines, uint64_t last);

} // namespace dcrelay
