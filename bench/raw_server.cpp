// The baseline: a plain epoll server doing the same receive-and-acknowledge as the library
// (registration -> 0x81, user data -> 0x85), with nothing else.
#include "load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kMaxConns = 1024;

struct Conn {
    int fd = -1;
    int len = 0;
    uint8_t buf[1022 + 1500];
};

Conn conns[kMaxConns];
uint64_t answered = 0;

struct Reply {
    int fd;
    const sockaddr_in *to; // UDP
};

void on_frame(void *ctx, const uint8_t *frame, int)
{
    const Reply &r = *static_cast<Reply *>(ctx);
    uint8_t type;
    if (frame[1] == 0x01)
        type = 0x81;
    else if (frame[1] == 0x09)
        type = 0x85;
    else
        return;
    uint8_t ans[16] = {0x7B, type, 0x00, 0x10};
    memcpy(ans + 4, frame + 4, 11);
    ans[15] = 0x7B;
    if (r.to)
        sendto(r.fd, ans, 16, MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(r.to), sizeof *r.to);
    else
        send(r.fd, ans, 16, MSG_DONTWAIT | MSG_NOSIGNAL);
    answered += type == 0x85;
}

} // namespace

int bench_scan(const uint8_t *buf, int n, void (*on)(void *, const uint8_t *, int), void *ctx)
{
    int p = 0;
    while (p < n) {
        if (buf[p] != 0x7B) {
            ++p;
            continue;
        }
        if (n - p < 4)
            return p;
        const int len = buf[p + 2] << 8 | buf[p + 3];
        if (buf[p + 1] < 1 || buf[p + 1] > 0x25 || len < 16 || len > 1023) {
            ++p;
            continue;
        }
        if (len > n - p)
            return p;
        if (buf[p + len - 1] != 0x7B) {
            ++p;
            continue;
        }
        on(ctx, buf + p, len);
        p += len;
    }
    return n;
}

void run_raw_server(Proto proto, int stop_fd, int report_fd)
{
    const bool tcp = proto == Proto::tcp;
    const int fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!tcp) {
        const int size = 16 << 20; // as the library asks
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    if (tcp)
        listen(fd, 5);
    socklen_t alen = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &alen);
    const uint16_t port = ntohs(a.sin_port);
    (void)!write(report_fd, &port, sizeof port);

    const int ep = epoll_create1(0);
    epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u64 = ~0ull;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    ev.data.u64 = ~1ull;
    epoll_ctl(ep, EPOLL_CTL_ADD, stop_fd, &ev);

    bool stop = false;
    uint8_t buf[1500];
    while (!stop) {
        epoll_event evs[64];
        const int n = epoll_wait(ep, evs, 64, 100);
        for (int i = 0; i < n; ++i) {
            const uint64_t key = evs[i].data.u64;
            if (key == ~1ull) {
                stop = true;
            } else if (key == ~0ull && tcp) {
                for (int k = 0; k < 64; ++k) {
                    const int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
                    if (c < 0)
                        break;
                    if (c >= kMaxConns) {
                        close(c);
                        continue;
                    }
                    const int on = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    conns[c].fd = c;
                    conns[c].len = 0;
                    epoll_event cev = {};
                    cev.events = EPOLLIN;
                    cev.data.u64 = static_cast<uint64_t>(c);
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                }
            } else if (key == ~0ull) {
                for (int k = 0; k < 256; ++k) {
                    sockaddr_in from;
                    socklen_t flen = sizeof from;
                    const ssize_t r = recvfrom(fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &flen);
                    if (r < 0)
                        break;
                    if (r < 16 || r > 1500)
                        continue;
                    Reply rep = {fd, &from};
                    bench_scan(buf, static_cast<int>(r), on_frame, &rep);
                }
            } else {
                Conn &c = conns[key];
                const ssize_t r = recv(c.fd, c.buf + c.len, 1500, 0);
                if (r <= 0) {
                    close(c.fd);
                    c.fd = -1;
                    continue;
                }
                const int total = c.len + static_cast<int>(r);
                Reply rep = {c.fd, nullptr};
                const int kept = bench_scan(c.buf, total, on_frame, &rep);
                c.len = total - kept;
                memmove(c.buf, c.buf + kept, static_cast<size_t>(c.len));
            }
        }
    }
    report_server_stats(report_fd, answered);
}
