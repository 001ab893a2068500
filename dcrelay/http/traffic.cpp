#include "http/traffic.h"

#include <cstring>

namespace dcrelay {

// Counted for every packet: the key's 12 bytes as two words, mixed by multiplication.
size_t TrafficCounters::KeyHash::operator()(const Key &k) const noexcept
{
    uint64_t a = 0;
    uint32_t b = 0;
    std::memcpy(&a, k.data(), sizeof a);
    std::memcpy(&b, k.data() + sizeof a, sizeof b);
    const uint64_t h = (a ^ (uint64_t(b) << 29)) * 0x9E3779B97F4A7C15ull;
    return size_t(h ^ (h >> 32));
}

void TrafficCounters::onRecord(const data_record &rec)
{
    switch (rec.item_type) {
    case 0x01:
        ++totals_.registrations;
        break;
    case 0x02:
        ++totals_.logoffs;
        break;
    case 0x06:
        ++totals_.unregistered;
        break;
    case 0x09: {
        DtuTraffic &d = dtus_[key(rec.dtu_id)];
        ++d.packetsUp;
        d.bytesUp += rec.data_length;
        d.lastDataUtc = rec.receive_time;
        ++totals_.packetsUp;
        totals_.bytesUp += rec.data_length;
        ++totals_.acknowledgements;
        break;
    }
    default:
        break;
    }
}

void TrafficCounters::onSent(const char *id, int32_t count)
{
    DtuTraffic &d = dtus_[key(id)];
    ++d.packetsDown;
    d.bytesDown += uint64_t(count);
    ++totals_.packetsDown;
    totals_.bytesDown += uint64_t(count);
}

const DtuTraffic *TrafficCounters::find(const char *id) const
{
    const auto it = dtus_.find(key(id));
    return it == dtus_.end() ? nullptr : &it->second;
}

void TrafficCounters::prune(const std::function<bool(const Key &)> &keep)
{
    for (auto it = dtus_.begin(); it != dtus_.end();)
        it = keep(it->first) ? std::next(it) : dtus_.erase(it);
}

} // namespace dcrelay
