// The per-DTU counters kept for the page and the metrics: exact through growth, and a prune keeps
// exactly what it is told to.
#include "http/traffic.h"

#include <gtest/gtest.h>
#include <cstdio>

using dcrelay::TrafficCounters;

namespace {

data_record record(uint8_t type, int n, uint16_t length = 0)
{
    data_record r{};
    std::snprintf(r.dtu_id, sizeof r.dtu_id, "%011d", n);
    r.item_type = type;
    r.data_length = length;
    r.receive_time = 1700000000u + uint32_t(n);
    return r;
}

std::string id(int n)
{
    char b[12];
    std::snprintf(b, sizeof b, "%011d", n);
    return b;
}

} // namespace

TEST(TrafficCounters, EveryDtuKeepsItsOwnCountsThroughGrowthAndPrune)
{
    TrafficCounters t;
    const int n = 3000; // many times the first table's size
    for (int round = 0; round < 3; ++round)
        for (int i = 1; i <= n; ++i)
            if (round < 1 + i % 3)
                t.onRecord(record(0x09, i, uint16_t(i % 100 + 1)));
    for (int i = 1; i <= n; i += 7)
        t.onSent(id(i).c_str(), 5);
    t.onRecord(record(0x01, 1));
    t.onRecord(record(0x02, 2));
    t.onRecord(record(0x06, 999999));
    ASSERT_EQ(t.size(), size_t(n)); // registrations, log-offs and unknown identifiers add no DTU

    uint64_t packets = 0;
    for (int i = 1; i <= n; ++i) {
        const dcrelay::DtuTraffic *d = t.find(id(i).c_str());
        ASSERT_NE(d, nullptr) << i;
        EXPECT_EQ(d->packetsUp, uint64_t(1 + i % 3)) << i;
        EXPECT_EQ(d->bytesUp, uint64_t((1 + i % 3) * (i % 100 + 1))) << i;
        EXPECT_EQ(d->packetsDown, i % 7 == 1 ? 1u : 0u) << i;
        EXPECT_EQ(d->lastDataUtc, 1700000000 + i) << i;
        packets += d->packetsUp;
    }
    EXPECT_EQ(t.totals().packetsUp, packets);
    EXPECT_EQ(t.totals().acknowledgements, packets);
    EXPECT_EQ(t.totals().registrations, 1u);
    EXPECT_EQ(t.totals().logoffs, 1u);
    EXPECT_EQ(t.totals().unregistered, 1u);
    EXPECT_EQ(t.find(id(n + 1).c_str()), nullptr);

    // Keep the even ones: the odd ones are gone, and one that comes back starts at 0.
    t.prune([](const TrafficCounters::Key &k) { return (k[10] - '0') % 2 == 0; });
    EXPECT_EQ(t.size(), size_t(n / 2));
    for (int i = 1; i <= n; ++i) {
        const dcrelay::DtuTraffic *d = t.find(id(i).c_str());
        if (i % 2) {
            EXPECT_EQ(d, nullptr) << i;
        } else {
            ASSERT_NE(d, nullptr) << i;
            EXPECT_EQ(d->packetsUp, uint64_t(1 + i % 3)) << i;
        }
    }
    t.onRecord(record(0x09, 1, 4));
    ASSERT_NE(t.find(id(1).c_str()), nullptr);
    EXPECT_EQ(t.find(id(1).c_str())->packetsUp, 1u);
    EXPECT_EQ(t.totals().packetsUp, packets + 1); // totals are not pruned

    t.prune([](const TrafficCounters::Key &) { return false; });
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.find(id(2).c_str()), nullptr);
}
