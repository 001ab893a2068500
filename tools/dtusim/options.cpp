#include "options.h"

#include "frame.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sim {

const char *usage_text()
{
    return R"(usage: dtusim [options]            N DTUs against a data center over TCP or UDP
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
connect_failures, send_errors, latency_p50_us, latency_p99_us, latency_max_us, data_s (first user
data sent to last acknowledgement), ack_rate (acknowledgements per second over data_s), elapsed_s,
cpu_s (this process, user + system).

Exit status: 0; 2 for bad options; 3 when --exit-after-register or --count-data was not reached
before --duration ended.
)";
}

namespace {

enum {
    kHost = 256, kPort, kUdp, kTcp, kCount, kFirstId, kTerminal, kRegisterTimeout, kStatusInterval,
    kStatusType, kReloginDelay, kReconnectDelay, kStagger, kRate, kSize, kWindow, kCountData, kAckTimeout, kSyncStart, kRamp,
    kDevice, kEcho, kGroupSize, kRegisters, kParams, kParam, kOmitTag, kNoQueryReply, kNoUpdateReply, kReplyDelay, kDuration, kExitAfterRegister, kLogoffAtExit,
    kSummary, kHelp
};

const option kLongOptions[] = {
    {"host", required_argument, nullptr, kHost},
    {"port", required_argument, nullptr, kPort},
    {"udp", no_argument, nullptr, kUdp},
    {"tcp", no_argument, nullptr, kTcp},
    {"count", required_argument, nullptr, kCount},
    {"first-id", required_argument, nullptr, kFirstId},
    {"terminal", required_argument, nullptr, kTerminal},
    {"register-timeout", required_argument, nullptr, kRegisterTimeout},
    {"status-interval", required_argument, nullptr, kStatusInterval},
    {"status-type", required_argument, nullptr, kStatusType},
    {"relogin-delay", required_argument, nullptr, kReloginDelay},
    {"reconnect-delay", required_argument, nullptr, kReconnectDelay},
    {"stagger", required_argument, nullptr, kStagger},
    {"rate", required_argument, nullptr, kRate},
    {"size", required_argument, nullptr, kSize},
    {"window", required_argument, nullptr, kWindow},
    {"count-data", required_argument, nullptr, kCountData},
    {"ack-timeout", required_argument, nullptr, kAckTimeout},
    {"sync-start", no_argument, nullptr, kSyncStart},
    {"ramp", required_argument, nullptr, kRamp},
    {"device", required_argument, nullptr, kDevice},
    {"echo", no_argument, nullptr, kEcho},
    {"group-size", required_argument, nullptr, kGroupSize},
    {"registers", required_argument, nullptr, kRegisters},
    {"params", required_argument, nullptr, kParams},
    {"param", required_argument, nullptr, kParam},
    {"omit-tag", required_argument, nullptr, kOmitTag},
    {"no-query-reply", no_argument, nullptr, kNoQueryReply},
    {"no-update-reply", no_argument, nullptr, kNoUpdateReply},
    {"reply-delay", required_argument, nullptr, kReplyDelay},
    {"duration", required_argument, nullptr, kDuration},
    {"exit-after-register", no_argument, nullptr, kExitAfterRegister},
    {"logoff-at-exit", no_argument, nullptr, kLogoffAtExit},
    {"summary", required_argument, nullptr, kSummary},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

std::string option_name(int c)
{
    for (const option *o = kLongOptions; o->name; ++o)
        if (o->val == c)
            return std::string("--") + o->name;
    return "option";
}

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

}  // namespace

ParseResult parse_options(int argc, char **argv, Options &opt, std::string &error)
{
    optind = 1;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "vqh", kLongOptions, nullptr)) != -1) {
        const char *a = optarg;
        const std::string name = option_name(c);
        uint64_t u = 0;
        double d = 0;
        bool ok = true;
        switch (c) {
        case kHost: {
            in_addr addr{};
            ok = inet_pton(AF_INET, a, &addr) == 1;
            if (ok)
                opt.host = a;
            break;
        }
        case kPort: ok = to_uint(a, 65535, u) && u > 0; opt.port = uint16_t(u); break;
        case kUdp: opt.tcp = false; break;
        case kTcp: opt.tcp = true; break;
        case kCount: ok = to_uint(a, 100000, u) && u > 0; opt.count = unsigned(u); break;
        case kFirstId: ok = to_uint(a, 99999999999ULL, u); opt.first_id = u; break;
        case kTerminal: {
            const std::string s = a;
            const size_t colon = s.find(':');
            in_addr addr{};
            ok = colon != std::string::npos && inet_pton(AF_INET, s.substr(0, colon).c_str(), &addr) == 1 &&
                 to_uint(s.c_str() + colon + 1, 65535, u);
            if (ok) {
                opt.terminal_set = true;
                opt.terminal_ip = ntohl(addr.s_addr);
                opt.terminal_port = uint16_t(u);
            }
            break;
        }
        case kRegisterTimeout: ok = to_seconds(a, d) && d > 0; opt.register_timeout = d; break;
        case kStatusInterval: ok = to_seconds(a, d); opt.status_interval = d; break;
        case kStatusType:
            ok = to_uint(a, 255, u) && (u == 3 || u == 6 || u == 7 || u == 8 || u == 10);
            opt.status_type = uint8_t(u);
            break;
        case kReloginDelay: ok = to_seconds(a, d); opt.relogin_delay = d; break;
        case kReconnectDelay: ok = to_seconds(a, d); opt.reconnect_delay = d; break;
        case kStagger: ok = to_seconds(a, d); opt.stagger = d; break;
        case kRate: ok = to_seconds(a, d) && d <= 1e6; opt.rate = d; break;
        case kSize: ok = to_uint(a, kMaxDtuPayload, u) && u > 0; opt.size = unsigned(u); break;
        case kWindow: ok = to_uint(a, 1000000, u); opt.window = unsigned(u); break;
        case kCountData: ok = to_uint(a, UINT64_MAX / 2, u); opt.count_data = u; break;
        case kAckTimeout: ok = to_seconds(a, d) && d > 0; opt.ack_timeout = d; break;
        case kSyncStart: opt.sync_start = true; break;
        case kRamp: ok = to_seconds(a, d); opt.ramp = d; break;
        case kDevice: {
            const std::string s = a;
            if (s == "echo") opt.device = Device::Echo;
            else if (s == "modbus") opt.device = Device::Modbus;
            else if (s == "none") opt.device = Device::None;
            else ok = false;
            break;
        }
        case kEcho: opt.device = Device::Echo; break;
        case kGroupSize: ok = to_uint(a, 255, u) && u > 0; opt.group_size = unsigned(u); break;
        case kRegisters: ok = to_uint(a, 65536, u) && u > 0; opt.registers = unsigned(u); break;
        case kParams:
            if (!load_param_file(a, opt.params, error))
                return ParseResult::Error;
            break;
        case kParam: {
            ParamItem item;
            if (!parse_param(a, item, error))
                return ParseResult::Error;
            opt.params.push_back(std::move(item));
            break;
        }
        case kOmitTag: {
            std::string list = a;
            size_t start = 0;
            do {
                const size_t comma = list.find(',', start);
                const std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                ok = ok && to_uint(one.c_str(), 255, u) && u > 0;
                if (ok)
                    opt.omit_tags.push_back(uint8_t(u));
                start = comma == std::string::npos ? std::string::npos : comma + 1;
            } while (ok && start != std::string::npos);
            break;
        }
        case kNoQueryReply: opt.no_query_reply = true; break;
        case kNoUpdateReply: opt.no_update_reply = true; break;
        case kReplyDelay: ok = to_seconds(a, d); opt.reply_delay = d; break;
        case kDuration: ok = to_seconds(a, d); opt.duration = d; break;
        case kExitAfterRegister: opt.exit_after_register = true; break;
        case kLogoffAtExit: opt.logoff_at_exit = true; break;
        case kSummary: {
            const std::string s = a;
            if (s == "text") opt.summary = SummaryFormat::Text;
            else if (s == "kv") opt.summary = SummaryFormat::KeyValue;
            else if (s == "json") opt.summary = SummaryFormat::Json;
            else ok = false;
            break;
        }
        case 'v': opt.verbosity = Verbosity::Verbose; break;
        case 'q': opt.verbosity = Verbosity::Quiet; break;
        case 'h':
        case kHelp: return ParseResult::Help;
        default:
            error = std::string("unknown option or missing value: ") + argv[optind - 1];
            return ParseResult::Error;
        }
        if (!ok) {
            error = "bad value for " + name + ": " + (a ? a : "");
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
