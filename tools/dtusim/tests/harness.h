// Test helpers: run dtusim as a child process, and a tiny center on loopback that speaks raw packets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "7B 01 00 16" (blanks optional) to bytes.
Bytes from_hex(const std::string &text);
std::string to_hex(const Bytes &b);

// A packet as the center builds it: 0x7B, type, length, identifier, payload, 0x7B.
Bytes make_packet(uint8_t type, const std::string &id, const Bytes &payload = {});

// dtusim running in the background; stdout and stderr go to files of their own.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string> &args);
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Waits up to `timeout_ms` for the process to end; returns its exit status, or -1 on timeout.
    int wait(int timeout_ms);
    // Sends SIGTERM and waits for the end (exit status, or -1).
    int stop(int timeout_ms = 10000);

    // The key=value summary on stdout (run with --summary kv); a missing key reads as "0".
    std::string value(const std::string &key) const;
    uint64_t number(const std::string &key) const { return std::stoull(value(key)); }
    std::string log() const;     // stderr so far
    std::string output() const;  // stdout so far

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string dir_;
};

// One end of the center: UDP socket or TCP listener bound to 127.0.0.1, port 0. Packets are kept
// apart per DTU identifier; a TCP stream is cut into packets by their length field.
class Center {
public:
    explicit Center(bool tcp);
    ~Center();
    uint16_t port() const { return port_; }

    // Waits up to `timeout_ms` for the next packet from any DTU; empty on timeout. For TCP the
    // connection it came on, for UDP its address, becomes the way back to that identifier.
    Bytes receive(int timeout_ms, std::string *id = nullptr);
    // Waits for the next packet of `type` from `id`, skipping others (status packets, say).
    Bytes receive_type(uint8_t type, const std::string &id, int timeout_ms);

    // Sends raw bytes to the DTU with `id` (seen before); `chunk` > 0 writes TCP bytes in pieces.
    void send(const std::string &id, const Bytes &bytes, size_t chunk = 0);

    // Closes the TCP connection of `id`.
    void drop(const std::string &id);

private:
    struct Peer {
        int fd = -1;
        Bytes buffer;
        std::string id;
        uint32_t addr = 0;
        uint16_t port = 0;
    };
    bool tcp_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<Peer> connections_;     // TCP
    std::map<std::string, Peer> udp_;   // UDP: where each identifier was last heard from
    std::vector<std::pair<std::string, Bytes>> queue_;  // received and not yet taken

    bool take(Bytes &out, std::string *id);
    void poll_once(int timeout_ms);
};

// Identifier, 11 digits.
std::string dtu_id(uint64_t n);
// Path of the dtusim program under test.
std::string dtusim_path();
