// Target keys of arbitrary frames under arbitrary port entries (the data files are not validated).
#include "bridge/address.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < sizeof(dcrelay::port_entry))
        return 0;
    dcrelay::port_entry port;
    std::memcpy(&port, data, sizeof port);
    const uint8_t *frame = data + sizeof port;
    const int length = int(size - sizeof port);
    const int key = dcrelay::targetKey(port, frame, length);
    if (key < dcrelay::kNoTarget || key > 65535)
        std::abort();
    if (key >= 0 && dcrelay::keyText(key).size() != 11)
        std::abort();
    return 0;
}
