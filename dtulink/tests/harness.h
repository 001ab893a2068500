// What the library tests share: a running service on loopback driven by the poll host, raw DTU
// clients over real sockets, and a packet builder of the tests' own.
#ifndef DTULINK_TESTS_HARNESS_H
#define DTULINK_TESTS_HARNESS_H

#include "dtulink.h"
#include "dtulink_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dtutest {

using Bytes = std::vector<uint8_t>;

constexpr int kWaitMs = 5000; // every wait of the suite ends by this deadline

// "7B 01 00 16" -> bytes.
Bytes hex(const std::string &text);
std::string to_hex(const Bytes &bytes);

// A DTU packet: 0x7B, type, big-endian length, the 11-byte identifier, payload, 0x7B.
Bytes packet(uint8_t type, const std::string &id, const Bytes &payload = {});

// Registration with a terminal address a.b.c.d:port.
Bytes registration(const std::string &id, const std::string &terminal_ip = "10.0.0.5", uint16_t port = 5001);

// The 16-byte answer the library builds.
Bytes answer(uint8_t type, const std::string &id);

// start_net_service on a loopback port that was free a moment ago, trying again when another
// process took it meanwhile. Returns what the last start returned.
int start_on_free_port(dtulink_window *window, int32_t notify_msg, char *text);

// The library started on 127.0.0.1 and an ephemeral port, hosted by a poll host on this thread.
class Service {
public:
    Service(int protocol, int mode = DTULINK_MODE_POLLING, int32_t notify_msg = 0);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    uint16_t port() const { return port_; }
    dtulink_host &host() { return host_; }

    // Runs the host until `done` holds or the deadline passes; returns whether it held.
    bool pump_until(const std::function<bool()> &done, int timeout_ms = kWaitMs);
    // Runs the host for whatever is ready now, without waiting.
    void pump();

    // Takes every record the ring yields now (do_read_proc until -1), acknowledging user data.
    std::vector<data_record> drain(int ack = -1);
    // Runs the host and do_read_proc until `count` records have come, then the host once more;
    // returns them.
    std::vector<data_record> read_records(size_t count, int ack = -1, int timeout_ms = kWaitMs);

    int started = -1;
    char text[DTULINK_TEXT_LEN];

private:
    dtulink_host host_;
    uint16_t port_ = 0;
};

// A DTU over UDP: its own socket on 127.0.0.1, talking to the service.
class UdpDtu {
public:
    explicit UdpDtu(Service &service);
    ~UdpDtu();
    void send(const Bytes &bytes) const;
    // Next datagram, running the host meanwhile; empty on timeout.
    Bytes receive(int timeout_ms = kWaitMs);
    // Whether nothing has arrived (checked without waiting).
    bool nothing_waiting() const;
    uint16_t port() const { return port_; } // host order
    int fd() const { return fd_; }

private:
    Service &service_;
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A DTU over TCP: a connection accepted by the service (the constructor waits for the slot).
class TcpDtu {
public:
    explicit TcpDtu(Service &service, bool wait_for_slot = true);
    ~TcpDtu();
    void send(const Bytes &bytes) const;
    // Exactly `count` bytes, running the host meanwhile; fewer on timeout or close.
    Bytes receive(size_t count, int timeout_ms = kWaitMs);
    // Runs the host until the service closes the connection; false on timeout.
    bool wait_closed(int timeout_ms = kWaitMs);
    bool nothing_waiting() const;
    // Runs the host until the library has read every byte sent so far on this connection (slot `slot`).
    bool wait_read_by_service(int slot, int timeout_ms = kWaitMs);
    uint16_t port() const { return port_; } // host order
    int fd() const { return fd_; }

private:
    Service &service_;
    int fd_ = -1;
    uint16_t port_ = 0;
};

std::string record_id(const data_record &r);
Bytes record_data(const data_record &r);

// Slot `index` as the library keeps it.
dtu_slot slot_at(int index);

} // namespace dtutest

#endif
