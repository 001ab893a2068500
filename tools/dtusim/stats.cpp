/*
 * Turns the raw counters of a run into a printed report, and writes the timestamped log lines.
 * Latency samples pile up in Stats as they are added; print_summary derives percentiles, the
 * maximum and the acknowledgement rate, collects named values in a Summary in print order, and
 * hands that list to print_pairs, which knows the three output formats. add_count and add_by_type
 * fill such a list. The percentile step reorders the samples in place, so their order of arrival
 * is lost once a summary has been printed.
 */
#include "stats.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <ctime>
#include <utility>

namespace sim {

void Stats::add_latency(int64_t ns)
{
    // Clamped before the cast, which would otherwise wrap: 5,000,000,000 ns is stored as
    // 4,294,967,295 instead of 705,032,704, and a negative time as 0.
    latencies_ns.push_back(uint32_t(std::clamp<int64_t>(ns, 0, UINT32_MAX)));
}

namespace {

// Nearest-rank percentile in microseconds; sorts `v`.
double percentile_us(std::vector<uint32_t> &v, double p)
{
    if (v.empty())
        return 0;
    // Five samples at p = 0.50 give ceil(2.5) = 3, the third smallest, at index 2. A rank of 0
    // maps to index 0 instead of wrapping.
    const size_t rank = size_t(std::ceil(p * double(v.size())));
    const size_t i = std::min(v.size() - 1, rank ? rank - 1 : 0);
    // Puts just this one element in its sorted place, so the maximum still needs a scan of its
    // own.
    std::nth_element(v.begin(), v.begin() + long(i), v.end());
    return v[i] / 1000.0;
}

}  // namespace

void print_summary(Stats &s, SummaryFormat format, FILE *out)
{
    const double p50 = percentile_us(s.latencies_ns, 0.50);
    const double p99 = percentile_us(s.latencies_ns, 0.99);
    const double max = s.latencies_ns.empty()
                           ? 0
                           : *std::max_element(s.latencies_ns.begin(), s.latencies_ns.end()) / 1000.0;

    Summary kv;
    auto add = [&](const std::string &k, uint64_t v) { add_count(kv, k, v); };
    auto addf = [&](const std::string &k, double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.1f", v);
        kv.emplace_back(k, b);
    };
    add("dtus", s.dtus);
    add("registered", s.registered);
    add("online", s.online);
    add_by_type(kv, "sent", s.sent);
    add_by_type(kv, "recv", s.received);
    add("data_sent", s.data_sent);
    add("data_bytes_sent", s.data_bytes_sent);
    add("data_bytes_received", s.data_bytes_received);
    add("acks", s.acks);
    add("lost", s.lost);
    add("pending", s.pending);
    add("unexpected_acks", s.unexpected_acks);
    add("malformed", s.malformed);
    add("unknown", s.unknown);
    add("echoed", s.echoed);
    add("param_queries", s.param_queries);
    add("param_updates", s.param_updates);
    add("modbus_requests", s.modbus_requests);
    add("modbus_exceptions", s.modbus_exceptions);
    add("modbus_bad_crc", s.modbus_bad_crc);
    add("modbus_foreign", s.modbus_foreign);
    add("connects", s.connects);
    add("disconnects", s.disconnects);
    add("connect_failures", s.connect_failures);
    add("send_errors", s.send_errors);
    add("refused", s.refused);
    addf("latency_p50_us", p50);
    addf("latency_p99_us", p99);
    addf("latency_max_us", max);
    // Stays 0 unless an acknowledgement came later than the first data, which also keeps the rate
    // below from dividing by zero. 150 acknowledgements in 0.5 s give 300.0.
    const double data_s = s.last_ack_ns > s.first_data_ns ? double(s.last_ack_ns - s.first_data_ns) / 1e9 : 0;
    char d[32];
    std::snprintf(d, sizeof d, "%.3f", data_s);
    kv.emplace_back("data_s", d);
    addf("ack_rate", data_s > 0 ? double(s.acks) / data_s : 0);
    addf("elapsed_s", s.elapsed_s);
    char cpu[32];
    std::snprintf(cpu, sizeof cpu, "%.3f", s.cpu_s);
    kv.emplace_back("cpu_s", cpu);

    print_pairs(kv, format, "dtusim summary", out);
    // Refusals and no registration: most often a console of the other transport on that port.
    if (format == SummaryFormat::Text && s.registered == 0 && (s.connect_failures || s.refused)) {
        // Text only, because a loose sentence would break the JSON object and the key=value lines.
        std::fprintf(out,
                     "no DTU registered: %s refused them; is a center listening there with this transport? A "
                     "console set to TCP refuses UDP DTUs and one set to UDP refuses TCP DTUs (--tcp, --udp)\n",
                     s.center.c_str());
        std::fflush(out);
    }
}

void add_count(Summary &summary, const std::string &key, uint64_t value) { summary.emplace_back(key, std::to_string(value)); }

void add_by_type(Summary &summary, const char *prefix, const uint64_t counts[256])
{
    // Zero counts are left out: 50 packets of type 9 under "sent" become sent_0x09 = 50, and a
    // type not seen has no key.
    for (int t = 0; t < 256; ++t)
        if (counts[t]) {
            char k[32];
            std::snprintf(k, sizeof k, "%s_0x%02X", prefix, t);
            add_count(summary, k, counts[t]);
        }
}

void print_pairs(const Summary &kv, SummaryFormat format, const char *title, FILE *out)
{
    switch (format) {
    case SummaryFormat::KeyValue:
        for (const auto &[k, v] : kv)
            std::fprintf(out, "%s=%s\n", k.c_str(), v.c_str());
        break;
    case SummaryFormat::Json:
        std::fputc('{', out);
        // Values go out unquoted and keys unescaped, so callers must pass numbers as values and
        // plain names as keys.
        for (size_t i = 0; i < kv.size(); ++i)
            std::fprintf(out, "%s\"%s\":%s", i ? "," : "", kv[i].first.c_str(), kv[i].second.c_str());
        std::fputs("}\n", out);
        break;
    case SummaryFormat::Text:
        std::fprintf(out, "%s\n", title);
        for (const auto &[k, v] : kv)
            std::fprintf(out, "  %-20s %s\n", k.c_str(), v.c_str());
        break;
    }
    std::fflush(out);
}

void log_line(const std::string &id, const std::string &text)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    std::fprintf(stderr, "%02d:%02d:%02d.%03ld %s%s%s\n", t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000000,
                 id.c_str(), id.empty() ? "" : " ", text.c_str());
}

}  // namespace sim
