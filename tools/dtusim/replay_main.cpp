// dtusim --replay FILE: the command line and the summary of a replay.
#include "modes.h"
#include "replay.h"
#include "stats.h"

#include <getopt.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace sim;

namespace {

const char *kUsage = R"(usage: dtusim --replay FILE [--dtu ID]... [--speed X] [--host ADDR] [--port N]
                     [--answer-timeout S] [--summary text|kv|json] [-q|-v]

Plays the DTUs of a capture file (pcapng: dcrelay's capture, or tcpdump/Wireshark on the center's
interface) against a center: every captured DTU end (address and port) gets a socket of its own,
UDP or TCP as captured, and sends its frames byte for byte at the captured offsets from the first
frame, X times faster with --speed X. A frame that followed one of the center's own answers
(registration reply, unsupported-type reply, acknowledgement) goes the captured gap after that answer
arrives, or --answer-timeout seconds past its captured time when none does.
Everything the center sends is compared with what it sent to that end in the capture, in order:
matched (the same bytes), differed (the same type, other bytes), missing, extra. The summary says
how far they matched; -v logs every frame both ways.

  --dtu ID               only the ends that carried this identifier (repeatable, or comma-separated)
  --speed X              X times the captured pace (default 1)
  --host ADDR, --port N  the center (default 127.0.0.1 and the captured center port)
  --answer-timeout S     seconds a frame waits for the answer it followed, and an end for what the
                         center still owes after its last frame (default 2)
  --summary FORMAT       text (default), kv (key=value lines) or json
Exit status: 0 played (whatever matched), 1 the file could not be read or nothing to play, 2 usage.
)";

void print(const ReplayResult &r, SummaryFormat format)
{
    uint64_t sent = 0;
    for (int t = 0; t < 256; ++t)
        sent += r.sent[t];
    char pct[32], elapsed[32];
    std::snprintf(pct, sizeof pct, "%.1f", r.captured ? 100.0 * double(r.matched) / double(r.captured) : 100.0);
    std::snprintf(elapsed, sizeof elapsed, "%.3f", r.elapsed_s);
    Summary kv;
    for (const auto &[k, v] : {std::pair{"ends", r.ends}, {"dtus", r.dtus}, {"sent", sent}})
        add_count(kv, k, v);
    add_by_type(kv, "sent", r.sent);
    for (const auto &[k, v] : {std::pair{"answers_captured", r.captured}, {"answers_matched", r.matched},
                               {"answers_differed", r.differed}, {"answers_missing", r.missing}, {"answers_extra", r.extra}})
        add_count(kv, k, v);
    add_by_type(kv, "differed", r.differed_by_type);
    add_by_type(kv, "missing", r.missing_by_type);
    add_by_type(kv, "extra", r.extra_by_type);
    for (const auto &[k, v] : {std::pair{"late", r.late}, {"send_errors", r.send_errors}, {"connect_failures", r.connect_failures}})
        add_count(kv, k, v);
    kv.emplace_back("matched_percent", pct);
    kv.emplace_back("elapsed_s", elapsed);
    if (format != SummaryFormat::Text) {
        print_pairs(kv, format, "", stdout);
        return;
    }
    std::printf("replay: %llu DTU end%s (%llu DTU%s), %llu frames sent in %s s\n", (unsigned long long)r.ends,
                r.ends == 1 ? "" : "s", (unsigned long long)r.dtus, r.dtus == 1 ? "" : "s", (unsigned long long)sent,
                elapsed);
    std::printf("center's frames: %llu captured, %llu matched (%s%%), %llu differed, %llu missing, %llu extra\n",
                (unsigned long long)r.captured, (unsigned long long)r.matched, pct, (unsigned long long)r.differed,
                (unsigned long long)r.missing, (unsigned long long)r.extra);
    for (const auto &[k, v] : kv)
        if (k.rfind("differed_", 0) == 0 || k.rfind("missing_", 0) == 0 || k.rfind("extra_", 0) == 0)
            std::printf("  %s: %s\n", k.c_str(), v.c_str());
    if (r.late)
        std::printf("sent without the answer they had followed: %llu\n", (unsigned long long)r.late);
    if (r.send_errors || r.connect_failures)
        std::printf("send errors: %llu, connect failures: %llu\n", (unsigned long long)r.send_errors,
                    (unsigned long long)r.connect_failures);
    std::fflush(stdout);
}

}  // namespace

int run_replay(int argc, char **argv)
{
    ReplayOptions opt;
    SummaryFormat format = SummaryFormat::Text;
    static const option longs[] = {{"replay", required_argument, nullptr, 'r'}, {"dtu", required_argument, nullptr, 'd'},
                                   {"speed", required_argument, nullptr, 's'}, {"host", required_argument, nullptr, 'H'},
                                   {"port", required_argument, nullptr, 'p'}, {"answer-timeout", required_argument, nullptr, 't'},
                                   {"summary", required_argument, nullptr, 'S'}, {"help", no_argument, nullptr, 'h'},
                                   {"quiet", no_argument, nullptr, 'q'}, {"verbose", no_argument, nullptr, 'v'},
                                   {nullptr, 0, nullptr, 0}};
    auto bad = [](const std::string &why) {
        std::fprintf(stderr, "dtusim: %s (see dtusim --replay FILE --help)\n", why.c_str());
        return 2;
    };
    auto number = [](const char *text, double *out) {
        char *end = nullptr;
        *out = std::strtod(text, &end);
        return end != text && *end == '\0' && std::isfinite(*out);
    };
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, "qv", longs, nullptr)) != -1;) {
        double v = 0;
        switch (c) {
        case 'r':
            opt.file = optarg;
            break;
        case 'd': {
            std::string list = optarg;
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                const std::string id = list.substr(at, comma - at);
                if (id.empty() || id.size() > 11)
                    return bad("--dtu " + id + ": 1 to 11 characters are needed");
                opt.dtus.insert(id + std::string(11 - id.size(), '\0'));
                at = comma + 1;
            }
            break;
        }
        case 's':
            if (!number(optarg, &v) || v <= 0 || v > 1e6)
                return bad(std::string("--speed ") + optarg + ": a number above 0 is needed");
            opt.speed = v;
            break;
        case 'H':
            opt.host = optarg;
            break;
        case 'p':
            if (!number(optarg, &v) || v < 1 || v > 65535 || v != std::floor(v))
                return bad(std::string("--port ") + optarg + ": 1..65535 is needed");
            opt.port = int(v);
            break;
        case 't':
            if (!number(optarg, &v) || v < 0 || v > 3600)
                return bad(std::string("--answer-timeout ") + optarg + ": 0..3600 seconds");
            opt.answer_timeout = v;
            break;
        case 'S':
            if (std::string(optarg) == "text")
                format = SummaryFormat::Text;
            else if (std::string(optarg) == "kv")
                format = SummaryFormat::KeyValue;
            else if (std::string(optarg) == "json")
                format = SummaryFormat::Json;
            else
                return bad(std::string("--summary ") + optarg + ": text, kv or json");
            break;
        case 'q':
            opt.quiet = true;
            break;
        case 'v':
            opt.verbose = true;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        default:
            return bad("unknown option");
        }
    }
    if (optind < argc)
        return bad(std::string("unexpected ") + argv[optind]);
    if (opt.file.empty())
        return bad("--replay needs a file");
    std::signal(SIGPIPE, SIG_IGN);
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }

    CaptureContents capture;
    std::string error;
    if (!read_capture(opt.file, capture, error)) {
        std::fprintf(stderr, "dtusim: %s\n", error.c_str());
        return 1;
    }
    ReplayResult result;
    if (!replay(opt, capture, result, error)) {
        std::fprintf(stderr, "dtusim: %s: %s\n", opt.file.c_str(), error.c_str());
        return 1;
    }
    print(result, format);
    return 0;
}
