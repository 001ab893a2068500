// The library's clock, replaceable so that tests can age connections without waiting.
#include "testing.h"

#include <atomic>
#include <time.h>

namespace dtulink {

static std::atomic<ClockFn> clock_fn{nullptr};

void set_clock(ClockFn fn) { clock_fn.store(fn); }

uint32_t now()
{
    ClockFn fn = clock_fn.load();
    if (fn)
        return fn();
    // The clock the console reads too: time() runs on a coarser clock that can lag it by a second,
    // which put log lines out of order.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint32_t>(ts.tv_sec);
}

} // namespace dtulink
