// Reads the DTU frames out of a pcapng capture file: dcrelay's own captures (raw IPv4 with
// synthesized UDP/TCP headers) and those of tcpdump or Wireshark on a real interface (Ethernet,
// Linux cooked). Written apart from the console's capture writer, like the rest of dtusim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct CapturedFrame {
    int64_t time_us = 0;      // microseconds since 1970 UTC
    bool tcp = false;
    bool from_dtu = false;    // a type below 0x80: the DTU sent it
    uint32_t dtu_ip = 0;      // host order
    uint16_t dtu_port = 0;
    uint32_t center_ip = 0;
    uint16_t center_port = 0;
    std::vector<uint8_t> bytes;  // the whole frame, 0x7B to 0x7B
};

struct CaptureContents {
    std::vector<CapturedFrame> frames;  // in the file's order
    uint64_t packets = 0;               // packet blocks read
    uint64_t skipped = 0;               // packets that carried no DTU frame (other traffic, serial ports)
};

// False with `error` set when the file cannot be read or is no pcapng file; a file cut short in its
// last block keeps what came before.
bool read_capture(const std::string &path, CaptureContents &out, std::string &error);

}  // namespace sim
