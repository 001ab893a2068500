/* A libdtulink.so that lacks exports, to check that the console names what is missing. */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t SelectProtocol(int32_t p) { return p; }
__attribute__((visibility("default"))) int32_t SetWorkMode(int32_t m) { return m; }
