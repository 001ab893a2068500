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
    return fn ? fn() : static_cast<uint32_t>(time(nullptr));
}

} // namespace dtulink
