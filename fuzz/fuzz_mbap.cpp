// The gateway's parsers on arbitrary client and DTU bytes: a scanned request never claims more than
// the buffer, a checked answer never more than what came, and a whole answer's CRC holds.
#include "netports/mbap.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace dcrelay;
    if (size < 2)
        return 0;
    const int n = int(size - 2);
    const uint8_t *p = data + 2;
    MbapHeader h;
    int request = 0;
    if (scanMbap(p, n, &h, &request) == MbapScan::Request && (request > n || request < kMbapHeader + 1))
        std::abort();
    int answer = 0;
    if (checkRtuAnswer(p, n, data[0], data[1], &answer) == RtuAnswer::Whole) {
        if (answer > n || answer < 4 || modbusCrc(p, answer - 2) != uint16_t(p[answer - 2] | p[answer - 1] << 8))
            std::abort();
    }
    const int length = rtuAnswerLength(p, n);
    if (length < -1 || length > 2 + 2 + 65535 + 2)
        std::abort();
    return 0;
}
