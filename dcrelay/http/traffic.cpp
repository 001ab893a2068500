/*
 * Keeps per-DTU counters in an open-addressed table with linear probing, beside running totals.
 * Records and sent data find or add their entry through counters(), which grows the table before
 * it gets more than half full; rebuild() does the moving for both growth and prune.
 */
#include "http/traffic.h"

#include <cstring>

namespace dcrelay {

// Counted for every packet: the key's 12 bytes as two words, mixed by multiplication.
size_t TrafficCounters::hash(const Key &k)
{
    uint64_t a = 0;
    uint32_t b = 0;
    std::memcpy(&a, k.data(), sizeof a);
    std::memcpy(&b, k.data() + sizeof a, sizeof b);
    const uint64_t h = (a ^ (uint64_t(b) << 29)) * 0x9E3779B97F4A7C15ull;
    // Callers use only the low bits, so the better mixed high half is folded into them.
    return size_t(h ^ (h >> 32));
}

const TrafficCounters::Entry *TrafficCounters::lookup(const Key &k) const
{
    // Without this the mask would wrap and the probe would index an empty table.
    if (table_.empty())
        return nullptr;
    const size_t mask = table_.size() - 1;
    // Ends because at least half of the entries are unused.
    for (size_t i = hash(k) & mask;; i = (i + 1) & mask) {
        const Entry &e = table_[i];
        if (!e.used)
            return nullptr;
        if (e.key == k)
            return &e;
    }
}

DtuTraffic &TrafficCounters::counters(const Key &k)
{
    if (const Entry *e = lookup(k))
        return const_cast<Entry *>(e)->traffic;
    // With 64 entries the 33rd DTU gives 66 > 64 and the table doubles to 128. Growth moves
    // entries, so references returned earlier are no longer valid.
    if (2 * (used_ + 1) > table_.size())
        rebuild(table_.empty() ? 64 : 2 * table_.size(), [](const Key &) { return true; });
    const size_t mask = table_.size() - 1;
    size_t i = hash(k) & mask;
    while (table_[i].used)
        i = (i + 1) & mask;
    table_[i].key = k;
    table_[i].used = true;
    ++used_;
    return table_[i].traffic;
}

// capacity must be a power of two, for the mask, and exceed the number kept, or the probe for a
// free entry would not end.
void TrafficCounters::rebuild(size_t capacity, const std::function<bool(const Key &)> &keep)
{
    std::vector<Entry> old(capacity);
    old.swap(table_);
    used_ = 0;
    const size_t mask = capacity - 1;
    for (const Entry &e : old) {
        if (!e.used || !keep(e.key))
            continue;
        size_t i = hash(e.key) & mask;
        while (table_[i].used)
            i = (i + 1) & mask;
        table_[i] = e;
        ++used_;
    }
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
        DtuTraffic &d = counters(key(rec.dtu_id));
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
    DtuTraffic &d = counters(key(id));
    ++d.packetsDown;
    d.bytesDown += uint64_t(count);
    ++totals_.packetsDown;
    totals_.bytesDown += uint64_t(count);
}

const DtuTraffic *TrafficCounters::find(const char *id) const
{
    const Entry *e = lookup(key(id));
    return e ? &e->traffic : nullptr;
}

void TrafficCounters::prune(const std::function<bool(const Key &)> &keep)
{
    // Removal from a probed table moves entries: the kept ones are put in a new one, which also
    // shrinks after a crowd has gone.
    size_t kept = 0;
    // keep is asked here and again in rebuild(), so it must answer the same both times.
    for (const Entry &e : table_)
        kept += e.used && keep(e.key);
    // 32 kept entries stay at 64; 40 need 128.
    size_t capacity = 64;
    while (2 * kept > capacity)
        capacity *= 2;
    if (kept == 0 && table_.empty())
        return;
    rebuild(capacity, keep);
}

} // namespace dcrelay
