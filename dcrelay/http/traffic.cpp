#include "http/traffic.h"

#include <string_view>

namespace dcrelay {

size_t TrafficCounters::KeyHash::operator()(const Key &k) const noexcept
{
    return std::hash<std::string_view>()(std::string_view(k.data(), DTULINK_ID_LEN));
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
