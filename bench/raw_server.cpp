// The baseline: a plain epoll server doing the same receive-and-acknowledge as the library
// (registration -> 0x81, user data -> 0x85), with nothing else. The answers of one read go out in
// one write: one send per TCP read, one sendmmsg for the datagrams of one recvmmsg.
#include "freeport.h"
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

constexpr int kDatagrams = 64; // datagrams taken by one recvmmsg

// Answers collected from one read.
struct Reply {
    uint8_t bytes[(1022 + 1500) / 16 * 16];
    int len = 0;
};

void on_frame(void *ctx, const uint8_t *frame, int)
{
    Reply &r = *static_cast<Reply *>(ctx);
    uint8_t type;
    if (frame[1] == 0x01)
        type = 0x81;
    else if (frame[1] == 0x09)
        type = 0x85;
    else
        return;
    if (r.len + 16 > static_cast<int>(sizeof r.bytes))
        return;
    uint8_t *ans = r.bytes + r.len;
    ans[0] = 0x7B;
    ans[1] = type;
    ans[2] = 0x00;
    ans[3] = 0x10;
    memcpy(ans + 4, frame + 4, 11);
    ans[15] = 0x7B;
    r.len += 16;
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
    a.sin_port = htons(freeLoopbackPort()); // 0, the kernel's choice, when none is free
    if (!tcp) {
        const int size = 16 << 20; // as the library asks
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    if (tcp)
        listen(fd, 500); // as the library does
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
    static uint8_t in[kDatagrams][1500];
    static sockaddr_in from[kDatagrams];
    static Reply replies[kDatagrams];
    mmsghdr rmsgs[kDatagrams], smsgs[kDatagrams];
    iovec riov[kDatagrams], siov[kDatagrams];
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
                for (int k = 0; k < 256 / kDatagrams; ++k) {
                    for (int d = 0; d < kDatagrams; ++d) {
                        riov[d] = {in[d], sizeof in[d]};
                        rmsgs[d] = {};
                        rmsgs[d].msg_hdr.msg_name = &from[d];
                        rmsgs[d].msg_hdr.msg_namelen = sizeof from[d];
                        rmsgs[d].msg_hdr.msg_iov = &riov[d];
                        rmsgs[d].msg_hdr.msg_iovlen = 1;
                    }
                    const int got = recvmmsg(fd, rmsgs, kDatagrams, MSG_DONTWAIT | MSG_TRUNC, nullptr);
                    if (got <= 0)
                        break;
                    int out = 0;
                    for (int d = 0; d < got; ++d) {
                        const unsigned r = rmsgs[d].msg_len;
                        if (r < 16 || r > 1500 || (rmsgs[d].msg_hdr.msg_flags & MSG_TRUNC))
                            continue;
                        Reply &rep = replies[out];
                        rep.len = 0;
                        bench_scan(in[d], static_cast<int>(r), on_frame, &rep);
                        if (rep.len == 0)
                            continue;
                        siov[out] = {rep.bytes, static_cast<size_t>(rep.len)};
                        smsgs[out] = {};
                        smsgs[out].msg_hdr.msg_name = &from[d];
                        smsgs[out].msg_hdr.msg_namelen = sizeof from[d];
                        smsgs[out].msg_hdr.msg_iov = &siov[out];
                        smsgs[out].msg_hdr.msg_iovlen = 1;
                        ++out;
                    }
                    if (out > 0)
                        sendmmsg(fd, smsgs, static_cast<unsigned>(out), MSG_DONTWAIT);
                    if (got < kDatagrams)
                        break;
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
                Reply &rep = replies[0];
                rep.len = 0;
                const int kept = bench_scan(c.buf, total, on_frame, &rep);
                if (rep.len > 0)
                    send(c.fd, rep.bytes, static_cast<size_t>(rep.len), MSG_DONTWAIT | MSG_NOSIGNAL);
                c.len = total - kept;
                memmove(c.buf, c.buf + kept, static_cast<size_t>(c.len));
            }
        }
    }
    report_server_stats(report_fd, answered);
}
