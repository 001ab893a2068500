// dtusim: plays DTUs against a data center (network), a capture against a center (replay), or a DTU
// against the setup tool (serial).
#include "modes.h"

#include <cstdio>
#include <cstring>

#ifndef DTUSIM_VERSION
#define DTUSIM_VERSION "1.0.0"
#endif

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("dtusim %s\n", DTUSIM_VERSION);
            return 0;
        }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--serial") == 0)
            return run_serial(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--replay") == 0 || std::strncmp(argv[i], "--replay=", 9) == 0)
            return run_replay(argc, argv);
    return run_network(argc, argv);
}
