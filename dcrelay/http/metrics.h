// /metrics: the snapshot in the Prometheus text exposition format 0.0.4, every family with HELP and
// TYPE, counters ending in _total, units in the names (_bytes, _seconds). Per-DTU families carry a
// `dtu` label (at most 500 values, the table's size) and per-port ones a `port` label (at most 11).
#pragma once

#include "http/statusmodel.h"

#include <QByteArray>

namespace dcrelay {

constexpr const char *kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

QByteArray metricsText(const StatusSnapshot &s);

// A label value as the format writes it: backslash, double quote and line feed escaped.
QByteArray labelValue(QByteArrayView value);

} // namespace dcrelay
