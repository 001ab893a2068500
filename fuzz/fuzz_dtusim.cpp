// dtusim's readers of center bytes: the TCP stream cutter with the packet check, the parameter
// update walk and the Modbus request reader, fed the same input.
#include "frame.h"
#include "modbus.h"
#include "params.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string id = "13912345678";
    sim::StreamReader reader;
    // Split the input in two reads at a point the input chooses.
    const size_t cut = size ? data[0] % (size + 1) : 0;
    reader.feed(data, cut);
    for (int round = 0; round < 2; ++round) {
        const uint8_t *p = nullptr;
        size_t len = 0;
        sim::Fault fault = sim::Fault::None;
        for (int guard = 0; guard < 100000; ++guard) {
            const auto r = reader.next(p, len, fault);
            if (r == sim::StreamReader::NeedMore)
                break;
            if (r == sim::StreamReader::Packet && sim::check_packet(p, len, id) == sim::Fault::None) {
                sim::ParamSet params;
                params.apply(p + sim::kHeaderLen, len - sim::kMinPacket);
                std::vector<uint8_t> out;
                params.encode(out, sim::kMaxDtuPayload);
            }
        }
        reader.feed(data + cut, size - cut);
    }
    sim::ModbusBus bus(1, 8, 16);
    std::vector<std::vector<uint8_t>> answers;
    bus.feed(data, size / 2, 0, answers);
    bus.feed(data + size / 2, size - size / 2, 1, answers);
    return 0;
}
