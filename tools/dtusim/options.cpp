#include "options.h"

#include "frame.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <type_traits>

namespace sim {

const char *usage_text()
{
    return R"(usage: dtusim [options]            N DTUs against a data center over TCP or UDP
       dtusim --replay FILE [--dtu ID] [--speed X]
                                        a capture's DTUs played against a center
                                        (dtusim --replay FILE --help tells more)
       dtusim --serial PATH|pty [--baud N] [--param TAG=VALUE]...
                                        one DTU on a serial line, for the setup tool
                                        (dtusim --serial pty --help tells more)

Each DTU has its own socket. It registers (0x01 with its terminal address), registers again when no
0x81 comes within --register-timeout, then sends a status packet every --status-interval seconds and,
if asked, user data (0x09). It answers what the center sends:
  0x81 registered            0x85 acknowledgement: counted, latency measured
  0x82 log off: stops, registers again after --relogin-delay
  0x86 disconnect PPP: TCP closes and reconnects, UDP re-registers, after --relogin-delay
  0x87 / 0x88 stop / start sending user data     0x8A flush: logged
  0x89 user data: handed to the device behind the DTU (--device)
  0x8B parameter query: answered with 0x0B carrying the DTU's parameter items
  0x8D parameter update: items applied (a later query shows them), answered with 0x0D
Every packet from the center is checked (0x7B at both ends, length field = its bytes, our own
identifier); a bad one is reported and counted as malformed. A TCP stream is reassembled across reads.

Center and DTUs:
  --host ADDR            center address (default 127.0.0.1)
  --port N               center port (default 5002)
  --udp | --tcp          transport (default UDP)
  --count N              number of DTUs (default 1)
  --first-id N           identifier of the first DTU; the others count up; 11 digits, zero-padded
                         (default 13912345678)
  --terminal IP:PORT     terminal address in the registration (default: the DTU socket's own address)
  --register-timeout S   seconds to wait for 0x81 before registering again (default 5); over TCP the
                         third unanswered registration closes the connection and connects again
  --status-interval S    seconds between status packets, 0 for none (default 30)
  --status-type T        packet type of the status packets: 3, 6, 7, 8 or 10 (default 3)
  --relogin-delay S      seconds between a log-off command and the next registration (default 5)
  --reconnect-delay S    seconds before a failed or closed TCP connection is tried again (default 1)
  --stagger S            seconds between the start of one DTU and the next (default 0)

User data (0x09), sent only while registered:
  --rate R               packets per second per DTU (fractions allowed)
  --size N               payload bytes, 1..1007 (default 16): 'A'..'Z' cycling from the sequence number
  --window W             at most W packets waiting for 0x85 per DTU; with --rate 0 the DTU sends as
                         fast as the acknowledgements come back
  --count-data N         each DTU sends N packets, then the run ends once all are acknowledged or
                         lost (alone it implies --window 1)
  --ack-timeout S        seconds after which an unacknowledged packet counts as lost (default 5)
  --sync-start           no DTU sends user data before every DTU is registered (for load runs)
  --ramp S               with --sync-start: the DTUs begin one after another over S seconds
  Acknowledgements are matched to packets in the order sent, per DTU; every 0x09 the DTU sends
  (device answers included) waits for one.

The device behind each DTU (what happens to a 0x89 payload):
  --device echo          send the payload back as 0x09 (default; more than 1007 bytes are cut to 1007,
                         the longest frame a center reads)
  --echo                 the same
  --device modbus        a Modbus RTU bus: functions 3 (read holding registers) and 6 (write single
                         register); requests with a wrong CRC are ignored, unknown functions get
                         exception 01, register addresses out of range exception 02, a quantity
                         outside 1..125 exception 03; answers carry a CRC-16/MODBUS.
                         The slaves of a DTU follow the bridge's grouping: the DTU whose identifier
                         is the number G serves slaves (G-1)*N+1 .. G*N (N = --group-size) and stays
                         silent for other slaves. Register i of slave s starts as s*100 + i.
  --group-size N         slaves per DTU (default 1: DTU 00000000005 is slave 5)
  --registers N          holding registers per slave (default 100)
  --device none          ignore user data from the center

Parameters (answered to 0x8B; every DTU starts with a full default set, its own identifier in tag 6):
  --params FILE          lines of TAG=VALUE ('#' starts a comment line)
  --param TAG=VALUE      one item (repeatable, after --params); VALUE is u8:N, u16:N, ip:A.B.C.D,
                         hex:0A0B..., text:STRING or a bare STRING
  --omit-tag TAG[,TAG..]  leave these tags out of every parameter reply (repeatable)
  --no-query-reply       leave parameter queries unanswered
  --no-update-reply      apply parameter updates but send no 0x0D
  --reply-delay S        send the 0x0B and 0x0D answers S seconds late (fractions allowed)
  Each applied update item is logged as "param TAG = HEX" (TAG in decimal, the value's bytes).

Running and output:
  --duration S           stop after S seconds (then wait up to --ack-timeout for acknowledgements)
  --exit-after-register  stop as soon as every DTU has been registered once
  --logoff-at-exit       each registered DTU sends 0x02 before the program ends
  SIGINT and SIGTERM stop the run at once; the summary is printed either way.
  --summary FMT          summary on stdout at the end: text (default), kv (key=value lines) or json
  -v, --verbose          log every packet sent and received in hex (to stderr)
  -q, --quiet            log nothing but the summary
  -h, --help             this text
  --version              the program's version
  By default stderr gets one line per packet received (acknowledgements only counted) and per
  state change.

Summary keys: dtus, registered (DTUs registered at least once), online (registered at the end),
sent_0xNN / recv_0xNN per packet type, data_sent, data_bytes_sent, data_bytes_received, acks,
lost, pending, unexpected_acks, malformed, unknown, echoed, param_queries, param_updates,
modbus_requests, modbus_exceptions, modbus_bad_crc, modbus_foreign, connects, disconnects,
connect_failures, send_errors, refused (UDP datagrams the center's host refused), latency_p50_us,
latency_p99_us, latency_max_us, data_s (first user data sent to last acknowledgement), ack_rate (acknowledgements per second over data_s), elapsed_s,
cpu_s (this process, user + system).

Exit status: 0; 2 for bad options; 3 when --exit-after-register or --count-data was not reached
before --duration ended.
)";
}

namespace {

bool to_uint(const char *s, uint64_t max, uint64_t &v)
{
    if (!*s || *s == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    v = std::strtoull(s, &end, 10);
    return errno == 0 && *end == 0 && v <= max;
}

bool to_seconds(const char *s, double &v)
{
    char *end = nullptr;
    errno = 0;
    v = std::strtod(s, &end);
    return *s && errno == 0 && *end == 0 && std::isfinite(v) && v >= 0 && v < 1e7;
}

// What applying one option did. `failed`: the option's own message is in `error` already.
enum class Applied { ok, bad_value, failed, help };

using Apply = Applied (*)(const char *arg, Options &opt, std::string &error);

Applied ok_if(bool ok) { return ok ? Applied::ok : Applied::bad_value; }

// A flag: sets a member to a fixed value.
template <auto Member, auto Value>
Applied set(const char *, Options &opt, std::string &)
{
    opt.*Member = Value;
    return Applied::ok;
}

// A whole number 0..Max (1..Max when Positive).
template <auto Member, uint64_t Max, bool Positive = false>
Applied whole(const char *arg, Options &opt, std::string &)
{
    uint64_t u = 0;
    const bool ok = to_uint(arg, Max, u) && (!Positive || u > 0);
    opt.*Member = static_cast<std::remove_reference_t<decltype(opt.*Member)>>(u);
    return ok_if(ok);
}

// Seconds, 0 up to 1e7 (above 0 when Positive).
template <double Options::*Member, bool Positive = false>
Applied seconds(const char *arg, Options &opt, std::string &)
{
    double d = 0;
    const bool ok = to_seconds(arg, d) && (!Positive || d > 0);
    opt.*Member = d;
    return ok_if(ok);
}

Applied host(const char *arg, Options &opt, std::string &)
{
    in_addr addr{};
    if (inet_pton(AF_INET, arg, &addr) != 1)
        return Applied::bad_value;
    opt.host = arg;
    return Applied::ok;
}

Applied terminal(const char *arg, Options &opt, std::string &)
{
    const std::string s = arg;
    const size_t colon = s.find(':');
    in_addr addr{};
    uint64_t u = 0;
    if (colon == std::string::npos || inet_pton(AF_INET, s.substr(0, colon).c_str(), &addr) != 1 ||
        !to_uint(s.c_str() + colon + 1, 65535, u))
        return Applied::bad_value;
    opt.terminal_set = true;
    opt.terminal_ip = ntohl(addr.s_addr);
    opt.terminal_port = uint16_t(u);
    return Applied::ok;
}

Applied status_type(const char *arg, Options &opt, std::string &)
{
    uint64_t u = 0;
    const bool ok = to_uint(arg, 255, u) && (u == 3 || u == 6 || u == 7 || u == 8 || u == 10);
    opt.status_type = uint8_t(u);
    return ok_if(ok);
}

Applied rate(const char *arg, Options &opt, std::string &)
{
    double d = 0;
    const bool ok = to_seconds(arg, d) && d <= 1e6;
    opt.rate = d;
    return ok_if(ok);
}

// One of a few words, each naming a value.
template <typename T>
Applied choose(const char *arg, T &out, std::initializer_list<std::pair<const char *, T>> words)
{
    for (const auto &[word, value] : words)
        if (std::strcmp(arg, word) == 0) {
            out = value;
            return Applied::ok;
        }
    return Applied::bad_value;
}

Applied device(const char *arg, Options &opt, std::string &)
{
    return choose(arg, opt.device, {{"echo", Device::Echo}, {"modbus", Device::Modbus}, {"none", Device::None}});
}

Applied params_file(const char *arg, Options &opt, std::string &error)
{
    return load_param_file(arg, opt.params, error) ? Applied::ok : Applied::failed;
}

Applied param(const char *arg, Options &opt, std::string &error)
{
    ParamItem item;
    if (!parse_param(arg, item, error))
        return Applied::failed;
    opt.params.push_back(std::move(item));
    return Applied::ok;
}

// TAG[,TAG..]: the tags before a bad one are kept.
Applied omit_tags(const char *arg, Options &opt, std::string &)
{
    const std::string list = arg;
    size_t start = 0;
    do {
        const size_t comma = list.find(',', start);
        const std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint64_t u = 0;
        if (!to_uint(one.c_str(), 255, u) || u == 0)
            return Applied::bad_value;
        opt.omit_tags.push_back(uint8_t(u));
        start = comma == std::string::npos ? std::string::npos : comma + 1;
    } while (start != std::string::npos);
    return Applied::ok;
}

Applied summary(const char *arg, Options &opt, std::string &)
{
    return choose(arg, opt.summary,
                  {{"text", SummaryFormat::Text}, {"kv", SummaryFormat::KeyValue}, {"json", SummaryFormat::Json}});
}

Applied help(const char *, Options &, std::string &) { return Applied::help; }

struct Row {
    const char *name; // long name, without "--"
    int has_arg;      // no_argument or required_argument
    Apply apply;
    char short_name;  // 0: none
};

// One row per option, in the order of --help.
const Row kRows[] = {
    {"host", required_argument, host, 0},
    {"port", required_argument, whole<&Options::port, 65535, true>, 0},
    {"udp", no_argument, set<&Options::tcp, false>, 0},
    {"tcp", no_argument, set<&Options::tcp, true>, 0},
    {"count", required_argument, whole<&Options::count, 100000, true>, 0},
    {"first-id", required_argument, whole<&Options::first_id, 99999999999ULL>, 0},
    {"terminal", required_argument, terminal, 0},
    {"register-timeout", required_argument, seconds<&Options::register_timeout, true>, 0},
    {"status-interval", required_argument, seconds<&Options::status_interval>, 0},
    {"status-type", required_argument, status_type, 0},
    {"relogin-delay", required_argument, seconds<&Options::relogin_delay>, 0},
    {"reconnect-delay", required_argument, seconds<&Options::reconnect_delay>, 0},
    {"stagger", required_argument, seconds<&Options::stagger>, 0},

    {"rate", required_argument, rate, 0},
    {"size", required_argument, whole<&Options::size, kMaxDtuPayload, true>, 0},
    {"window", required_argument, whole<&Options::window, 1000000>, 0},
    {"count-data", required_argument, whole<&Options::count_data, UINT64_MAX / 2>, 0},
    {"ack-timeout", required_argument, seconds<&Options::ack_timeout, true>, 0},
    {"sync-start", no_argument, set<&Options::sync_start, true>, 0},
    {"ramp", required_argument, seconds<&Options::ramp>, 0},

    {"device", required_argument, device, 0},
    {"echo", no_argument, set<&Options::device, Device::Echo>, 0},
    {"group-size", required_argument, whole<&Options::group_size, 255, true>, 0},
    {"registers", required_argument, whole<&Options::registers, 65536, true>, 0},

    {"params", required_argument, params_file, 0},
    {"param", required_argument, param, 0},
    {"omit-tag", required_argument, omit_tags, 0},
    {"no-query-reply", no_argument, set<&Options::no_query_reply, true>, 0},
    {"no-update-reply", no_argument, set<&Options::no_update_reply, true>, 0},
    {"reply-delay", required_argument, seconds<&Options::reply_delay>, 0},

    {"duration", required_argument, seconds<&Options::duration>, 0},
    {"exit-after-register", no_argument, set<&Options::exit_after_register, true>, 0},
    {"logoff-at-exit", no_argument, set<&Options::logoff_at_exit, true>, 0},
    {"summary", required_argument, summary, 0},
    {"verbose", no_argument, set<&Options::verbosity, Verbosity::Verbose>, 'v'},
    {"quiet", no_argument, set<&Options::verbosity, Verbosity::Quiet>, 'q'},
    {"help", no_argument, help, 'h'},
};
constexpr int kRowCount = sizeof kRows / sizeof kRows[0];
constexpr int kFirstLong = 256; // getopt's value of row i is kFirstLong + i; short options use their letter

// The row getopt_long's result names; nullptr for none.
const Row *row_of(int c)
{
    for (const Row &r : kRows)
        if (r.short_name && c == r.short_name)
            return &r;
    return c >= kFirstLong && c < kFirstLong + kRowCount ? &kRows[c - kFirstLong] : nullptr;
}

}  // namespace

ParseResult parse_options(int argc, char **argv, Options &opt, std::string &error)
{
    option longs[kRowCount + 1] = {};
    std::string shorts;
    for (int i = 0; i < kRowCount; ++i) {
        longs[i] = {kRows[i].name, kRows[i].has_arg, nullptr, kFirstLong + i};
        if (kRows[i].short_name)
            shorts += kRows[i].short_name;
    }
    optind = 1;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, shorts.c_str(), longs, nullptr)) != -1) {
        const Row *row = row_of(c);
        if (!row) {
            error = std::string("unknown option or missing value: ") + argv[optind - 1];
            return ParseResult::Error;
        }
        switch (row->apply(optarg, opt, error)) {
        case Applied::ok:
            break;
        case Applied::help:
            return ParseResult::Help;
        case Applied::failed:
            return ParseResult::Error;
        case Applied::bad_value:
            error = std::string("bad value for --") + row->name + ": " + (optarg ? optarg : "");
            return ParseResult::Error;
        }
    }
    if (optind < argc) {
        error = std::string("unexpected argument: ") + argv[optind];
        return ParseResult::Error;
    }
    if (opt.first_id + opt.count - 1 > 99999999999ULL) {
        error = "identifiers beyond 99999999999";
        return ParseResult::Error;
    }
    if (opt.count_data > 0 && opt.rate == 0 && opt.window == 0)
        opt.window = 1;
    return ParseResult::Ok;
}

}  // namespace sim
