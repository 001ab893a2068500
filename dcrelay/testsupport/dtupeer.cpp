#include "dtupeer.h"

#include "freeport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dcrelay::test {

namespace {

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

Bytes dtuPacket(uint8_t type, const std::string &id, const Bytes &payload)
{
    // The 16 covers both 0x7B marks, the type, two length bytes and 11 identifier bytes; a 6-byte
    // payload gives 22, sent as 0x00 0x16.
    const size_t length = 16 + payload.size();
    Bytes p{0x7B, type, uint8_t(length >> 8), uint8_t(length)};
    // A shorter identifier is padded with zero bytes and a longer one cut, so the payload starts
    // at offset 15 either way.
    for (size_t i = 0; i < 11; ++i)
        p.push_back(i < id.size() ? uint8_t(id[i]) : 0);
    p.insert(p.end(), payload.begin(), payload.end());
    p.push_back(0x7B);
    return p;
}

DtuPeer::DtuPeer(bool tcp, uint16_t port, std::string id) : tcp_(tcp), id_(std::move(id))
{
    // Non-blocking from the start: the center accepts only while the test's event loop runs.
    fd_ = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_in to = loopback(port);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        close(fd_);
        fd_ = -1;
    }
}

bool DtuPeer::ready() const { return settle(0) == 0; }

int DtuPeer::settle(int ms) const
{
    if (fd_ < 0)
        return EBADF;
    pollfd p{fd_, POLLOUT, 0};
    // A socket turns writable when its connect fails as well as when it succeeds; SO_ERROR below
    // tells the two apart.
    if (::poll(&p, 1, ms) != 1)
        return EINPROGRESS;
    int error = 0;
    socklen_t len = sizeof error;
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
    return error;
}

DtuPeer::~DtuPeer()
{
    if (fd_ >= 0)
        close(fd_);
}

uint16_t DtuPeer::localPort() const
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// Drops the bytes silently if the connection is not up within two seconds. MSG_NOSIGNAL keeps a
// connection closed by the center from ending the test with SIGPIPE.
void DtuPeer::send(const Bytes &bytes)
{
    // The kernel completes a loopback handshake by itself while the backlog has room.
    if (settle(2000) == 0)
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void DtuPeer::poll()
{
    if (fd_ < 0)
        return;
    uint8_t buf[2048];
    for (;;) {
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        // A datagram keeps its boundaries, so it is stored as it came, with no length check.
        if (!tcp_) {
            received_.emplace_back(buf, buf + n);
            continue;
        }
        stream_.insert(stream_.end(), buf, buf + n);
        while (stream_.size() >= 4) {
            const size_t length = size_t(stream_[2]) << 8 | stream_[3];
            // An incomplete packet stays in stream_ for a later poll: of 30 bytes with length 22,
            // 8 remain.
            if (length < 16 || stream_.size() < length)
                break;
            received_.emplace_back(stream_.begin(), stream_.begin() + long(length));
            stream_.erase(stream_.begin(), stream_.begin() + long(length));
        }
    }
}

int DtuPeer::count(uint8_t type) const
{
    int n = 0;
    // The size test matters for UDP, where a stored datagram may be a single byte.
    for (const Bytes &p : received_)
        n += p.size() > 1 && p[1] == type;
    return n;
}

uint16_t freePort() { return freeLoopbackPort(); }

// The caller owns the returned descriptor and keeps the port taken until closing it.
int holdUdpPort(uint16_t *port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(*port);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

DtuFleet::DtuFleet(bool tcp, uint16_t port, int count, long long first)
{
    for (int i = 0; i < count; ++i) {
        char id[12];
        std::snprintf(id, sizeof id, "%011lld", first + i);
        dtus.push_back(std::make_unique<DtuPeer>(tcp, port, id));
    }
}

bool DtuFleet::ready() const
{
    for (const auto &d : dtus)
        if (!d->ready())
            return false;
    return true;
}

void DtuFleet::registerAll()
{
    for (auto &d : dtus)
        d->registerSelf();
}

void DtuFleet::sendAll(uint8_t type, const Bytes &payload)
{
    for (auto &d : dtus)
        d->send(type, payload);
}

// Stops at the first DTU that falls short, leaving later ones unread until another call, so it is
// meant to be repeated.
bool DtuFleet::all(uint8_t type, int n)
{
    for (auto &d : dtus) {
        d->poll();
        if (d->count(type) < n)
            return false;
    }
    return true;
}

} // namespace dcrelay::test
