// dtusim: plays DTUs against a data center (network) or against the setup tool (serial).
#include "modes.h"

#include <cstring>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--serial") == 0)
            return run_serial(argc, argv);
    return run_network(argc, argv);
}
