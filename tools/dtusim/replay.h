// dtusim --replay: plays the uplink of the DTUs in a capture file against a center, with the
// captured timing (or --speed times faster), and compares what the center sends with what it sent
// in the capture.
//
// Each captured DTU end (address and port: one UDP socket, or one TCP connection) becomes a socket of
// its own. Its frames go out in the captured order at the captured offsets from the first frame; a
// frame that followed one of the answers a center gives by itself (registration reply 0x81,
// unsupported-type reply 0x84, acknowledgement 0x85) goes out the captured gap after that answer
// arrives (waiting at most --answer-timeout past its captured time). Everything the center sends is
// matched against the captured frames of that end, byte for byte and in order: matched, differed
// (same type, other bytes), missing (never came), extra (not in the capture).
#pragma once

#include "capture_reader.h"

#include <cstdint>
#include <set>
#include <string>

namespace sim {

struct ReplayOptions {
    std::string file;
    std::set<std::string> dtus;   // --dtu: only the ends that carried these identifiers
    double speed = 1;
    std::string host = "127.0.0.1";
    int port = 0;                 // 0: the captured center port
    double answer_timeout = 2;    // seconds
    bool quiet = false, verbose = false;
};

struct ReplayResult {
    uint64_t ends = 0, dtus = 0;
    uint64_t sent[256] = {};
    uint64_t captured = 0, matched = 0, differed = 0, missing = 0, extra = 0;
    uint64_t differed_by_type[256] = {}, missing_by_type[256] = {}, extra_by_type[256] = {};
    uint64_t late = 0;            // frames sent without the answer they had followed
    uint64_t send_errors = 0, connect_failures = 0;
    double elapsed_s = 0;
};

// Plays `frames` (read_capture's) against the center; false with `error` when nothing can be played.
bool replay(const ReplayOptions &opt, const CaptureContents &capture, ReplayResult &result, std::string &error);

}  // namespace sim
