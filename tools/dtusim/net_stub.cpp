#include "modes.h"
#include <cstdio>
int run_network(int, char **) { std::fprintf(stderr, "dtusim: network mode not built yet\n"); return 2; }
