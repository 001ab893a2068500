// Internal seams for the library's own tests and fuzz targets (static build only in practice;
// nothing here is exported from libdtulink.so).
#ifndef DTULINK_TESTING_H
#define DTULINK_TESTING_H

#include <stdint.h>

namespace dtulink {

using ClockFn = uint32_t (*)();

// Replaces the clock behind receive stamps, table times, the sweep and the age of a cut frame
// (nullptr: CLOCK_REALTIME).
// May be called from any thread.
void set_clock(ClockFn fn);

// The library's clock: UTC seconds.
uint32_t now();

// Sweeps done since load; lets a test wait for the next sweep instead of for a time.
uint32_t sweep_count();

// The socket of slot `index`'s TCP connection, -1 if none; lets a test see what the library has not
// read yet.
int connection_fd(int index);

// The port (host order) the running service is bound to, 0 when it is not running; lets a test start
// on port 0.
uint16_t bound_port();

} // namespace dtulink

#endif
