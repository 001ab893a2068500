// Traffic counters for the status page and the metrics: per DTU (user data packets and bytes each
// way, the last data time) and in total (registrations, log-offs, acknowledgements, data from
// unregistered identifiers). Kept on the console's thread from the records the drain reads and the
// user data it sends (its recordRead and userDataSent).
#pragma once

#include "dtulink.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace dcrelay {

struct DtuTraffic {
    uint64_t packetsUp = 0, bytesUp = 0, packetsDown = 0, bytesDown = 0;
    int64_t lastDataUtc = 0; // receive time of the last user data; 0 for none
};

struct TrafficTotals {
    uint64_t registrations = 0, logoffs = 0;
    uint64_t packetsUp = 0, bytesUp = 0, packetsDown = 0, bytesDown = 0;
    uint64_t acknowledgements = 0; // user data the drain acknowledged
    uint64_t unregistered = 0;     // user data from an identifier that is not registered (dropped)
};

class TrafficCounters {
public:
    // The 11 identifier bytes (and a zero), as the library's records carry them.
    using Key = std::array<char, DTULINK_ID_LEN + 1>;
    static Key key(const char *id)
    {
        Key k{};
        std::memcpy(k.data(), id, strnlen(id, DTULINK_ID_LEN));
        return k;
    }

    // A record the drain read (its user data is acknowledged by the same read).
    void onRecord(const data_record &rec);
    // User data sent to a DTU (do_send_user_data returned 0).
    void onSent(const char *id, int32_t count);

    const TrafficTotals &totals() const { return totals_; }
    // The DTU's counters since it was first counted (null when never).
    const DtuTraffic *find(const char *id) const;
    // Forgets every DTU for which `keep` is false: a DTU gone off line starts again at 0, and no
    // stream of made-up identifiers grows the table.
    void prune(const std::function<bool(const Key &)> &keep);
    size_t size() const { return used_; }

private:
    // One array, probed in line: counting a packet reads one entry, where a table of nodes cost
    // a cache miss or two per packet.
    struct Entry {
        Key key{};
        bool used = false;
        DtuTraffic traffic;
    };
    static size_t hash(const Key &k);
    const Entry *lookup(const Key &k) const;
    DtuTraffic &counters(const Key &k); // adds the DTU when it is new
    void rebuild(size_t capacity, const std::function<bool(const Key &)> &keep);

    std::vector<Entry> table_; // empty, or a power of two entries, at most half used
    size_t used_ = 0;
    TrafficTotals totals_;
};

} // namespace dcrelay
