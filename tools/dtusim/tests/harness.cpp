/*
 * Runs the program under test as a child process and plays the center it talks to over loopback.
 * SimProcess forks and executes it with stdout and stderr sent to files in a temporary folder,
 * which value(), log() and output() read back. Center moves packets from its sockets into one
 * queue in poll_once(); receive() takes from that queue and polls until its deadline, and
 * receive_type() filters what receive() returns. Incoming packets also teach Center the way back
 * to each identifier, so send() works only after something was received from that identifier.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll() takes a negative timeout as "wait forever". A remainder under one
// millisecond already counts as expired.
int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

Bytes from_hex(const std::string &text)
{
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ')
            continue;
        // Lower case is tested first because its ASCII codes lie above the capitals; 'B' gives 11,
        // so "7B" becomes 7 << 4 | 11 = 123. Input must hold hex digits and blanks only.
        const int d = c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0';
        if (high < 0) {
            high = d;
        } else {
            out.push_back(uint8_t(high << 4 | d));
            high = -1;
        }
    }
    return out;
}

std::string to_hex(const Bytes &b)
{
    std::string s;
    char x[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(x, sizeof x, i ? " %02X" : "%02X", b[i]);
        s += x;
    }
    return s;
}

Bytes make_packet(uint8_t type, const std::string &id, const Bytes &payload)
{
    // 16 is the frame without payload: start byte, type, two length bytes, 11 identifier bytes and
    // end byte. A one-byte payload makes 17, sent high byte first as 00 11.
    const size_t len = 16 + payload.size();
    Bytes p(len, 0);
    p[0] = p[len - 1] = 0x7B;
    p[1] = type;
    p[2] = uint8_t(len >> 8);
    p[3] = uint8_t(len);
    // A shorter identifier stays padded with zero bytes, a longer one is cut at 11.
    std::copy_n(id.begin(), std::min<size_t>(id.size(), 11), p.begin() + 4);
    std::copy(payload.begin(), payload.end(), p.begin() + 15);
    return p;
}

std::string dtu_id(uint64_t n)
{
    char b[16];
    std::snprintf(b, sizeof b, "%011llu", static_cast<unsigned long long>(n));
    return b;
}

std::string dtusim_path() { return DTUSIM_PATH; }

SimProcess::SimProcess(const std::vector<std::string> &args)
{
    char tmpl[] = "/tmp/dtusim-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    const std::string out = dir_ + "/stdout", err = dir_ + "/stderr", path = dtusim_path();
    // Built before fork() so that the child has nothing to allocate. The pointers refer to `path`
    // and the caller's strings, and execv needs the closing null.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        execv(path.c_str(), argv.data());
        // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent; wait() then reports 127.
        _exit(127);
    }
}

SimProcess::~SimProcess()
{
    // A negative status means the child has not been reaped yet, so it is killed and collected
    // here rather than left running or as a zombie.
    if (status_ < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::remove((dir_ + "/stdout").c_str());
    std::remove((dir_ + "/stderr").c_str());
    rmdir(dir_.c_str());
}

int SimProcess::wait(int timeout_ms)
{
    // A child can be reaped only once, so later calls answer from the stored status.
    if (status_ >= 0)
        return status_;
    // A pidfd becomes readable when the process ends, which gives waiting a timeout. If the call
    // fails, the code below just checks once without waiting.
    const int pfd = int(syscall(SYS_pidfd_open, pid_, 0));
    pollfd p{pfd, POLLIN, 0};
    if (pfd >= 0)
        poll(&p, 1, timeout_ms);
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (pfd >= 0)
        close(pfd);
    if (r != pid_)
        return -1;
    // Death by signal is reported the way shells do: SIGKILL (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

int SimProcess::stop(int timeout_ms)
{
    // A failed fork leaves -1, which kill() would take for every process of the user.
    if (status_ < 0 && pid_ > 0)
        kill(pid_, SIGTERM);
    return wait(timeout_ms);
}

std::string SimProcess::value(const std::string &key) const
{
    std::istringstream in(read_file(dir_ + "/stdout"));
    std::string line;
    // The "=" is part of the prefix compared, so asking for data_s does not match the line
    // data_sent=150.
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "0";
}

std::string SimProcess::log() const { return read_file(dir_ + "/stderr"); }

std::string SimProcess::output() const { return read_file(dir_ + "/stdout"); }

Center::Center(bool tcp) : tcp_(tcp)
{
    fd_ = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || (tcp && listen(fd_, 64) < 0))
        throw std::runtime_error("center bind");
    // Bound with port 0, so the kernel chose a free port; this reads it back for port().
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
}

Center::~Center()
{
    for (auto &c : connections_)
        if (c.fd >= 0)
            close(c.fd);
    close(fd_);
}

bool Center::take(Bytes &out, std::string *id)
{
    if (queue_.empty())
        return false;
    if (id)
        *id = queue_.front().first;
    out = std::move(queue_.front().second);
    queue_.erase(queue_.begin());
    return true;
}

void Center::poll_once(int timeout_ms)
{
    // The main socket stays at index 0; the loop over TCP connections relies on that and starts at
    // 1.
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    for (auto &c : connections_)
        if (c.fd >= 0)
            fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), timeout_ms) <= 0)
        return;
    if (fds[0].revents & POLLIN) {
        if (tcp_) {
            // A new connection is not in `fds` yet, so its first bytes are read on the next call.
            // It has no identifier until a packet arrives.
            Peer p;
            p.fd = accept(fd_, nullptr, nullptr);
            const int one = 1;
            setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            connections_.push_back(std::move(p));
        } else {
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            // Empty datagrams are not queued, so an empty result from receive() means a timeout.
            if (n > 0) {
                // Byte 15 ends the identifier (4 header bytes + 11); a shorter datagram is filed
                // under the empty identifier.
                const std::string id = n >= 15 ? std::string(reinterpret_cast<char *>(buf + 4), 11) : "";
                Peer &p = udp_[id];
                // Address and port stay in network byte order, as send() copies them back
                // unchanged. Each datagram overwrites them, so replies follow the latest sender.
                p.addr = from.sin_addr.s_addr;
                p.port = from.sin_port;
                queue_.emplace_back(id, Bytes(buf, buf + n));
            }
        }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // Looked up by descriptor because accepting a connection above may have moved the vector's
        // elements.
        Peer *c = nullptr;
        for (auto &p : connections_)
            if (p.fd == fds[i].fd)
                c = &p;
        uint8_t buf[4096];
        const ssize_t n = recv(c->fd, buf, sizeof buf, 0);
        if (n <= 0) {
            close(c->fd);
            c->fd = -1;
            continue;
        }
        c->buffer.insert(c->buffer.end(), buf, buf + n);
        while (c->buffer.size() >= 4) {
            const size_t l = size_t(c->buffer[2] << 8 | c->buffer[3]);
            if (l < 16) {  // not a packet: hand over what is there as it is
                queue_.emplace_back(c->id, c->buffer);
                c->buffer.clear();
                break;
            }
            // Keeps a partial packet for the next read: 10 of 17 bytes wait here until the other 7
            // arrive. One read may also yield several packets.
            if (c->buffer.size() < l)
                break;
            Bytes pkt(c->buffer.begin(), c->buffer.begin() + long(l));
            c->buffer.erase(c->buffer.begin(), c->buffer.begin() + long(l));
            c->id = std::string(reinterpret_cast<char *>(pkt.data() + 4), 11);
            queue_.emplace_back(c->id, std::move(pkt));
        }
    }
}

Bytes Center::receive(int timeout_ms, std::string *id)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    Bytes out;
    // The queue is checked before the clock, so a packet already waiting is returned even with a
    // timeout of 0.
    while (!take(out, id)) {
        const int left = remaining_ms(deadline);
        if (left == 0)
            return {};
        poll_once(left);
    }
    return out;
}

Bytes Center::receive_type(uint8_t type, const std::string &id, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::string from;
        Bytes p = receive(remaining_ms(deadline), &from);
        // Packets that do not match are discarded for good, and all of them share one deadline.
        if (p.empty() || (p.size() > 1 && p[1] == type && from == id))
            return p;
    }
}

void Center::send(const std::string &id, const Bytes &bytes, size_t chunk)
{
    if (!tcp_) {
        // Throws if nothing was received from this identifier.
        const Peer &p = udp_.at(id);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = p.addr;
        to.sin_port = p.port;
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        return;
    }
    int fd = -1;
    // No early exit, so after a reconnect the newest open connection wins.
    for (auto &c : connections_)
        if (c.id == id && c.fd >= 0)
            fd = c.fd;
    if (fd < 0)
        throw std::runtime_error("no connection for " + id);
    const size_t step = chunk ? chunk : bytes.size();
    for (size_t off = 0; off < bytes.size(); off += step) {
        if (off)
            usleep(2000);  // pacing only: lets the pieces arrive as separate reads
        ::send(fd, bytes.data() + off, std::min(step, bytes.size() - off), MSG_NOSIGNAL);
    }
}

void Center::drop(const std::string &id)
{
    for (auto &c : connections_)
        if (c.id == id && c.fd >= 0) {
            close(c.fd);
            c.fd = -1;
        }
}
