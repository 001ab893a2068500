#include "harness.h"

#include "testing.h"
#include "freeport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace dtutest {

Bytes hex(const std::string &text)
{
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

std::string to_hex(const Bytes &bytes)
{
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

Bytes packet(uint8_t type, const std::string &id, const Bytes &payload)
{
    const size_t len = 16 + payload.size();
    Bytes p = {0x7B, type, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    std::string padded = id;
    padded.resize(11, '\0');
    p.insert(p.end(), padded.begin(), padded.end());
    p.insert(p.end(), payload.begin(), payload.end());
    p.push_back(0x7B);
    return p;
}

Bytes registration(const std::string &id, const std::string &terminal_ip, uint16_t port)
{
    in_addr a;
    inet_pton(AF_INET, terminal_ip.c_str(), &a);
    Bytes payload(6);
    memcpy(payload.data(), &a.s_addr, 4);
    payload[4] = static_cast<uint8_t>(port >> 8);
    payload[5] = static_cast<uint8_t>(port);
    return packet(0x01, id, payload);
}

Bytes answer(uint8_t type, const std::string &id) { return packet(type, id); }

int start_on_free_port(dtulink_window *window, int32_t notify_msg, char *text)
{
    int rc = -1;
    for (int attempt = 0; attempt < 10 && rc != 0; ++attempt)
        rc = start_net_service(window, notify_msg, freeLoopbackPort(), text);
    return rc;
}

Service::Service(int protocol, int mode, int32_t notify_msg)
{
    dtulink_host_init(&host_);
    host_.quiet = 1;
    SelectProtocol(protocol);
    SetWorkMode(mode);
    SetCustomIP(inet_addr("127.0.0.1"));
    memset(text, 0x55, sizeof text);
    started = start_on_free_port(&host_.window, notify_msg, text);
    port_ = dtulink::bound_port();
}

Service::~Service() { stop_net_service(0); }

bool Service::pump_until(const std::function<bool()> &done, int timeout_ms)
{
    auto call = [](void *ctx) -> int { return (*static_cast<const std::function<bool()> *>(ctx))() ? 1 : 0; };
    return dtulink_host_run_until(&host_, call, const_cast<std::function<bool()> *>(&done), timeout_ms) == 0;
}

void Service::pump() { dtulink_host_run_once(&host_, 0); }

std::vector<data_record> Service::drain(int ack)
{
    std::vector<data_record> out;
    data_record r;
    while (do_read_proc(&r, 0, ack) == 0)
        out.push_back(r);
    return out;
}

std::vector<data_record> Service::read_records(size_t count, int ack, int timeout_ms)
{
    std::vector<data_record> out;
    pump_until(
        [&] {
            data_record r;
            while (out.size() < count && do_read_proc(&r, 0, ack) == 0)
                out.push_back(r);
            return out.size() >= count;
        },
        timeout_ms);
    // Back in its loop, as every host goes: the answers to the last record leave there.
    pump();
    return out;
}

static uint16_t local_port(int fd)
{
    sockaddr_in a;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

static sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

static bool readable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

UdpDtu::UdpDtu(Service &service) : service_(service)
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in any = loopback(0);
    bind(fd_, reinterpret_cast<sockaddr *>(&any), sizeof any);
    sockaddr_in to = loopback(service.port());
    connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to);
    port_ = local_port(fd_);
}

UdpDtu::~UdpDtu() { close(fd_); }

void UdpDtu::send(const Bytes &bytes) const { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }

Bytes UdpDtu::receive(int timeout_ms)
{
    Bytes out;
    service_.pump_until(
        [&] {
            uint8_t buf[2048];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n >= 0)
                out.assign(buf, buf + n);
            return n >= 0;
        },
        timeout_ms);
    return out;
}

bool UdpDtu::nothing_waiting() const { return !readable(fd_); }

TcpDtu::TcpDtu(Service &service, bool wait_for_slot) : service_(service)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to = loopback(service.port());
    const int before = get_online_user_amount(0);
    connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to);
    service.pump_until([&] {
        pollfd p = {fd_, POLLOUT, 0};
        return poll(&p, 1, 0) > 0;
    });
    port_ = local_port(fd_);
    if (wait_for_slot) {
        EXPECT_TRUE(service.pump_until([&] { return get_online_user_amount(0) > before; })) << "not accepted";
    }
}

TcpDtu::~TcpDtu() { close(fd_); }

void TcpDtu::send(const Bytes &bytes) const { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }

Bytes TcpDtu::receive(size_t count, int timeout_ms)
{
    Bytes out;
    service_.pump_until(
        [&] {
            uint8_t buf[4096];
            const size_t want = count - out.size() < sizeof buf ? count - out.size() : sizeof buf;
            const ssize_t n = recv(fd_, buf, want, 0);
            if (n > 0)
                out.insert(out.end(), buf, buf + n);
            return out.size() >= count || n == 0;
        },
        timeout_ms);
    return out;
}

bool TcpDtu::wait_closed(int timeout_ms)
{
    return service_.pump_until(
        [&] {
            uint8_t buf[4096];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        timeout_ms);
}

bool TcpDtu::nothing_waiting() const { return !readable(fd_); }

bool TcpDtu::wait_read_by_service(int slot, int timeout_ms)
{
    return service_.pump_until(
        [&] {
            int unacked = 0, unread = 0;
            ioctl(fd_, TIOCOUTQ, &unacked);
            const int server = dtulink::connection_fd(slot);
            if (server < 0 || ioctl(server, FIONREAD, &unread) < 0)
                return false;
            return unacked == 0 && unread == 0;
        },
        timeout_ms);
}

std::string record_id(const data_record &r) { return std::string(r.dtu_id, strnlen(r.dtu_id, sizeof r.dtu_id)); }

Bytes record_data(const data_record &r) { return Bytes(r.data, r.data + r.data_length); }

dtu_slot slot_at(int index)
{
    dtu_slot s;
    memset(&s, 0, sizeof s);
    get_socket(index, &s);
    return s;
}

} // namespace dtutest
