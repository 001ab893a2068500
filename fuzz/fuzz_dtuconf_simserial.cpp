// dtusim's serial DTU on arbitrary bytes from the line, fed in pieces as reads would bring them.
#include "serial_dtu.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sersim::SerialDtu dtu;
    std::vector<std::string> log;
    // The first byte picks the piece size, so frames also arrive split.
    const size_t piece = size > 0 ? data[0] % 16 + 1 : 1;
    for (size_t i = size > 0 ? 1 : 0; i < size; i += piece)
        dtu.feed(data + i, i + piece <= size ? piece : size - i, log);
    dtu.idle(log);
    dtu.queryReply();
    return 0;
}
