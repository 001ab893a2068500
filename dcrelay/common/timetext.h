// How the console shows times: library times and the clock are UTC seconds, shown in the machine's
// time zone as "yyyy-MM-dd HH:mm:ss"; ages are differences of UTC seconds.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace dcrelay {

// The console's clock: seconds since 1970-01-01 00:00 UTC. Tests supply their own.
using UtcClock = std::function<int64_t()>;
int64_t systemUtcSeconds();

// A UTC time in seconds as local date and time text.
QString timeText(int64_t utcSeconds);
// The local date of a UTC time as "yyyy-MM-dd" (names the day's log file).
QString dateText(int64_t utcSeconds);

} // namespace dcrelay
