/*
 * Refuses serial mode: prints a notice on stderr and returns 2.
 */
#include "modes.h"
#include <cstdio>
int run_serial(int, char **) { std::fprintf(stderr, "dtusim: serial mode not built yet\n"); return 2; }
