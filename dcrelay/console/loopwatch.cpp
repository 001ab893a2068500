#include "console/loopwatch.h"

#include <time.h>

namespace dcrelay {

namespace {

// CLOCK_BOOTTIME goes on while the machine sleeps; the monotonic clock stands still then.
int64_t bootMs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

bool LoopWatch::pass()
{
    const int64_t now = bootMs();
    const bool stalled = lastMs_ >= 0 && now - lastMs_ > kStallMs;
    lastMs_ = now;
    return stalled;
}

} // namespace dcrelay
