// Counters of one dtusim run, and the summary printed at its end.
#pragma once

#include "options.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct Stats {
    uint64_t sent[256] = {};      // packets by type
    uint64_t received[256] = {};  // well-formed packets by type
    uint64_t data_sent = 0, data_bytes_sent = 0, data_bytes_received = 0;
    uint64_t acks = 0, lost = 0, pending = 0, unexpected_acks = 0;
    uint64_t in_flight = 0;  // user data packets waiting for 0x85 right now, all DTUs
    uint64_t malformed = 0, unknown = 0, echoed = 0;
    uint64_t param_queries = 0, param_updates = 0;
    uint64_t modbus_requests = 0, modbus_exceptions = 0, modbus_bad_crc = 0, modbus_foreign = 0;
    uint64_t connects = 0, disconnects = 0, connect_failures = 0, send_errors = 0;
    uint64_t refused = 0;  // UDP: datagrams the center's host refused (nothing listens on that UDP port)
    std::string center;    // "127.0.0.1:5002 over UDP", for the summary's word on a run nobody answered
    unsigned dtus = 0, registered = 0, online = 0;
    double elapsed_s = 0, cpu_s = 0;
    int64_t first_data_ns = 0, last_ack_ns = 0;  // monotonic clock
    std::vector<uint32_t> latencies_ns;  // one per acknowledgement, clipped at about 4.29 s

    void add_latency(int64_t ns);
};

// Prints the summary in the chosen format.
void print_summary(Stats &stats, SummaryFormat format, FILE *out);

// A summary's values in order, and how they are printed: key=value lines, one JSON object, or an
// indented table under `title`.
using Summary = std::vector<std::pair<std::string, std::string>>;
void add_count(Summary &summary, const std::string &key, uint64_t value);
// "<prefix>_0xNN" for each type with a count.
void add_by_type(Summary &summary, const char *prefix, const uint64_t counts[256]);
void print_pairs(const Summary &summary, SummaryFormat format, const char *title, FILE *out);

// One line of the run's log on stderr: time, identifier (or empty), text.
void log_line(const std::string &id, const std::string &text);

}  // namespace sim
