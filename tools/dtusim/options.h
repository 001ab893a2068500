// Command-line options of dtusim's network mode.
#pragma once

#include "params.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class Device { Echo, Modbus, None };
enum class SummaryFormat { Text, KeyValue, Json };
enum class Verbosity { Quiet, Normal, Verbose };

struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 5002;
    bool tcp = false;
    unsigned count = 1;
    uint64_t first_id = 13912345678ULL;
    bool terminal_set = false;  // otherwise each DTU reports its own socket address
    uint32_t terminal_ip = 0;   // host order
    uint16_t terminal_port = 0;

    double register_timeout = 5;  // seconds without 0x81 before registering again
    double status_interval = 30;  // seconds between status packets; 0 = none
    uint8_t status_type = 0x03;
    double relogin_delay = 5;     // seconds after a log-off command
    double reconnect_delay = 1;   // seconds after a TCP connection failed or closed
    double stagger = 0;           // seconds between the start of one DTU and the next

    double rate = 0;              // user data packets per second per DTU
    unsigned size = 16;           // payload bytes of each
    unsigned window = 0;          // most packets waiting for 0x85 per DTU; 0 = no limit
    uint64_t count_data = 0;      // packets per DTU, then stop; 0 = no limit
    double ack_timeout = 5;       // seconds before an unacknowledged packet counts as lost
    bool sync_start = false;      // no user data until every DTU is registered
    double ramp = 0;              // seconds over which --sync-start lets the DTUs begin

    Device device = Device::Echo;
    unsigned group_size = 1;
    unsigned registers = 100;

    std::vector<ParamItem> params;  // from --params and --param, applied over the default set
    std::vector<uint8_t> omit_tags; // --omit-tag: left out of every 0x0B
    bool no_query_reply = false;    // --no-query-reply: 0x8B unanswered
    bool no_update_reply = false;   // --no-update-reply: 0x8D applied but unanswered
    double reply_delay = 0;         // --reply-delay: seconds before a 0x0B or 0x0D goes out

    double duration = 0;          // seconds; 0 = until a signal or a goal below
    bool exit_after_register = false;
    bool logoff_at_exit = false;
    SummaryFormat summary = SummaryFormat::Text;
    Verbosity verbosity = Verbosity::Normal;

    bool sends_data() const { return rate > 0 || window > 0 || count_data > 0; }
};

enum class ParseResult { Ok, Help, Error };

// Parses argv (which may hold "--serial"-less network options only). On Error `error` says why.
ParseResult parse_options(int argc, char **argv, Options &opt, std::string &error);

// The --help text.
const char *usage_text();

}  // namespace sim
