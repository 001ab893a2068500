// A DTU played by the tests over a real loopback socket: it sends packets it builds itself and
// collects the packets the center sends back, so that tests assert the bytes a DTU receives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dcrelay::test {

using Bytes = std::vector<uint8_t>;

// 0x7B, type, length (big-endian, whole packet), 11 identifier bytes, payload, 0x7B.
Bytes dtuPacket(uint8_t type, const std::string &id, const Bytes &payload = {});

class DtuPeer {
public:
    // Starts connecting to 127.0.0.1:port over TCP, or aims a UDP socket at it.
    DtuPeer(bool tcp, uint16_t port, std::string id);
    ~DtuPeer();
    DtuPeer(const DtuPeer &) = delete;
    DtuPeer &operator=(const DtuPeer &) = delete;

    // The socket exists and, for TCP, its connection did not fail at once.
    bool connected() const { return fd_ >= 0; }
    // TCP: the connection is established and can be written to. UDP: always.
    bool ready() const;
    // Waits up to `ms` for the connection to succeed or fail: 0, an errno value, or EINPROGRESS.
    int settle(int ms) const;
    const std::string &id() const { return id_; }
    // The socket's own port on loopback, as the center sees it.
    uint16_t localPort() const;
    void send(const Bytes &bytes);
    void send(uint8_t type, const Bytes &payload = {}) { send(dtuPacket(type, id_, payload)); }
    // Registration carrying the terminal address 10.1.2.3:4660.
    void registerSelf() { send(0x01, {10, 1, 2, 3, 0x12, 0x34}); }

    // Reads whatever has arrived, without waiting; whole packets land in received().
    void poll();
    const std::vector<Bytes> &received() const { return received_; }
    int count(uint8_t type) const;

private:
    int fd_ = -1;
    bool tcp_;
    std::string id_;
    Bytes stream_;
    std::vector<Bytes> received_;
};

// Many DTUs of one transport with the identifiers first, first + 1, ... as 11 digits.
struct DtuFleet {
    DtuFleet(bool tcp, uint16_t port, int count, long long first);
    std::vector<std::unique_ptr<DtuPeer>> dtus;

    bool ready() const;
    void registerAll();
    void sendAll(uint8_t type, const Bytes &payload = {});
    // Reads what has arrived; true when every DTU has received at least `n` packets of `type`.
    bool all(uint8_t type, int n);
};

// Another program holding a UDP port: binds a socket to *port (0: one the kernel picks, written
// back) and returns it, or -1.
int holdUdpPort(uint16_t *port);

// A port on loopback that nothing listens on at the moment (TCP and UDP).
uint16_t freePort();

} // namespace dcrelay::test
