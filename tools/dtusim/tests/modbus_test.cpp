// The Modbus RTU slaves behind dtusim DTUs, driven with 0x89 packets from a raw loopback center.
// Expected frames and CRCs come from the published Modbus examples and an independent CRC script.
#include "harness.h"

#include <gtest/gtest.h>

namespace {

constexpr int kWait = 5000;

struct Exchange {
    int dtu;              // 1 or 2: DTU 00000000001 serves slaves 1..20, 00000000002 slaves 21..40
    const char *request;  // one 0x89 payload
    const char *answer;   // the 0x09 payload(s) expected, blank-separated frames joined by '|'; "" = silence
};

// With --group-size 20 --registers 200: register i of slave s starts as s*100 + i.
const Exchange kExchanges[] = {
    {1, "01 03 00 00 00 02 C4 0B", "01 03 04 00 64 00 65 7B C7"},
    {1, "11 03 00 6B 00 03 76 87", "11 03 06 07 0F 07 10 07 11 7B 8E"},  // the classic example frame
    {1, "14 06 00 05 12 34 96 79", "14 06 00 05 12 34 96 79"},           // write echoes the request
    {1, "14 03 00 05 00 01 96 CE", "14 03 02 12 34 B8 F0"},              // and a read shows it
    {1, "01 03 00 C7 00 02 75 F6", "01 83 02 C0 F1"},                    // 199 + 2 registers > 200
    {1, "01 06 00 C8 00 01 C9 F4", "01 86 02 C3 A1"},                    // register 200 does not exist
    {1, "01 03 00 00 00 00 45 CA", "01 83 03 01 31"},                    // quantity 0
    {1, "01 04 00 00 00 01 31 CA", "01 84 01 82 C0"},                    // function 4 unknown
    {1, "01 03 00 00 00 01 84 0B", ""},                                  // wrong CRC: ignored
    {1, "01 03 00 00 00 01 84 0A", "01 03 02 00 64 B9 AF"},
    {1, "15 03 00 00 00 01 87 1E", ""},                                  // slave 21 is the next DTU's
    {2, "15 03 00 00 00 01 87 1E", "15 03 02 08 34 8E 50"},
    {2, "01 03 00 00 00 01 84 0A", ""},
    {2, "15 03 00 00 00 01 87 1E", "15 03 02 08 34 8E 50"},
    {1, "01 03 00 00 00 01 84 0A 11 03 00 6B 00 03 76 87",               // two requests in one payload
     "01 03 02 00 64 B9 AF|11 03 06 07 0F 07 10 07 11 7B 8E"},
    {1, "01 03 00", ""},                                                 // a request cut in two
    {1, "00 00 01 84 0A", "01 03 02 00 64 B9 AF"},
};

TEST(DtusimModbus, SlavesAnswerByTheirGroupWithCheckedAndProducedCrc)
{
    Center c(false);
    SimProcess sim({"--port", std::to_string(c.port()), "--udp", "--count", "2", "--first-id", "1", "--device",
                    "modbus", "--group-size", "20", "--registers", "200", "--summary", "kv"});
    for (int n : {1, 2}) {
        ASSERT_FALSE(c.receive_type(0x01, dtu_id(n), kWait).empty());
        c.send(dtu_id(n), make_packet(0x81, dtu_id(n)));
    }
    // A silent case is always followed by an answered one to the same DTU, whose answer must be the
    // next 0x09 from it: a reply to the silent request would come first.
    size_t answers = 0;
    for (const auto &x : kExchanges) {
        const std::string id = dtu_id(x.dtu);
        c.send(id, make_packet(0x89, id, from_hex(x.request)));
        std::string expected = x.answer;
        while (!expected.empty()) {
            const size_t bar = expected.find('|');
            const std::string frame = expected.substr(0, bar);
            expected = bar == std::string::npos ? "" : expected.substr(bar + 1);
            EXPECT_EQ(to_hex(c.receive_type(0x09, id, kWait)), to_hex(make_packet(0x09, id, from_hex(frame))))
                << "request " << x.request;
            ++answers;
        }
    }
    EXPECT_EQ(sim.stop(), 0) << sim.log();
    EXPECT_EQ(sim.number("sent_0x09"), answers) << "an answer to a request that wants none";
    EXPECT_EQ(sim.number("modbus_bad_crc"), 1u);
    EXPECT_EQ(sim.number("modbus_foreign"), 2u);
    EXPECT_EQ(sim.number("modbus_exceptions"), 4u);
}

}  // namespace
