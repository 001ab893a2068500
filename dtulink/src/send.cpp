// Sending packets to DTUs over the active socket.
#include "send.h"

#include "events.h"
#include "tap.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

namespace dtulink {

bool out_append(Connection &c, const uint8_t *bytes, int n)
{
    if (n < 0 || n > kOutMax - c.out_len)
        return false;
    memcpy(c.out + c.out_len, bytes, static_cast<size_t>(n));
    c.out_len = static_cast<uint16_t>(c.out_len + n);
    return true;
}

void out_consume(Connection &c, int n)
{
    memmove(c.out, c.out + n, static_cast<size_t>(c.out_len - n));
    c.out_len = static_cast<uint16_t>(c.out_len - n);
}

namespace {

// Bytes the kernel took, 0 when it took none for now, -1 when the connection is broken.
ssize_t send_some(int fd, const uint8_t *bytes, int n)
{
    for (;;) {
        const ssize_t r = send(fd, bytes, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0)
            return r;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

} // namespace

void flush_stream(int slot)
{
    Connection &c = g.conns[slot];
    if (c.fd < 0)
        return;
    if (c.out_len > 0) {
        const ssize_t r = send_some(c.fd, c.out, c.out_len);
        if (r < 0)
            c.out_len = 0; // broken: its close event follows
        else
            out_consume(c, static_cast<int>(r));
    }
    watch_writable(slot, c.out_len > 0);
}

int send_stream(int slot, const uint8_t *bytes, int n)
{
    Connection &c = g.conns[slot];
    if (c.fd < 0)
        return 0;
    if (c.out_len == 0) {
        const ssize_t r = send_some(c.fd, bytes, n);
        if (r < 0)
            return 0;
        tap_frame(DTULINK_TAP_OUT, c.peer_ip, c.peer_port, bytes, n);
        if (r == n)
            return 0;
        out_append(c, bytes + r, n - static_cast<int>(r)); // fits: the buffer was empty
        watch_writable(slot, true);
        return 0;
    }
    if (c.out_len + n > kOutMax)
        flush_stream(slot); // the kernel may have room by now
    if (!out_append(c, bytes, n))
        return -1;
    tap_frame(DTULINK_TAP_OUT, c.peer_ip, c.peer_port, bytes, n);
    flush_stream(slot);
    return 0;
}

namespace {

sockaddr_in address(uint32_t ip, uint16_t port)
{
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    to.sin_port = port;
    return to;
}

void flush_datagrams()
{
    const int n = g.datagrams_out_count;
    g.datagrams_out_count = 0;
    if (n == 0 || g.udp_fd < 0)
        return;
    sockaddr_in to[kDatagramOut];
    iovec iov[kDatagramOut];
    mmsghdr msgs[kDatagramOut];
    memset(msgs, 0, sizeof(mmsghdr) * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Datagram &d = g.datagrams_out[i];
        to[i] = address(d.ip, d.port);
        iov[i].iov_base = d.bytes;
        iov[i].iov_len = kAnswerLen;
        msgs[i].msg_hdr.msg_name = &to[i];
        msgs[i].msg_hdr.msg_namelen = sizeof to[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // Each answer stays a datagram of its own; a send that fails is dropped, as sendto's would be.
    for (int sent = 0; sent < n;) {
        const int r = sendmmsg(g.udp_fd, msgs + sent, static_cast<unsigned>(n - sent), MSG_DONTWAIT);
        for (int i = sent; i < sent + r; ++i)
            tap_frame(DTULINK_TAP_OUT, g.datagrams_out[i].ip, g.datagrams_out[i].port, g.datagrams_out[i].bytes, kAnswerLen);
        if (r > 0)
            sent += r;
        else if (r < 0 && errno == EINTR)
            continue;
        else
            ++sent; // skip the datagram the kernel refused
    }
}

} // namespace

void send_datagram(uint32_t ip, uint16_t port, const uint8_t *bytes, int n)
{
    if (g.udp_fd < 0)
        return;
    flush_datagrams(); // answers already given go first
    const sockaddr_in to = address(ip, port);
    if (sendto(g.udp_fd, bytes, static_cast<size_t>(n), MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&to),
               sizeof to) == n)
        tap_frame(DTULINK_TAP_OUT, ip, port, bytes, n);
}

void answer_stream(int slot, const uint8_t *bytes, int n)
{
    Connection &c = g.conns[slot];
    if (c.fd < 0 || !out_append(c, bytes, n))
        return;
    tap_frame(DTULINK_TAP_OUT, c.peer_ip, c.peer_port, bytes, n);
    if (!c.answers_waiting) {
        c.answers_waiting = true;
        g.waiting[g.waiting_count++] = static_cast<uint16_t>(slot);
    }
}

void answer_datagram(uint32_t ip, uint16_t port, const uint8_t *bytes, int n)
{
    if (n != kAnswerLen || g.udp_fd < 0)
        return;
    if (g.datagrams_out_count == kDatagramOut)
        flush_datagrams();
    Datagram &d = g.datagrams_out[g.datagrams_out_count++];
    d.ip = ip;
    d.port = port;
    memcpy(d.bytes, bytes, kAnswerLen);
}

void flush_answers()
{
    for (int i = 0; i < g.waiting_count; ++i) {
        Connection &c = g.conns[g.waiting[i]];
        c.answers_waiting = false;
        if (!c.out_armed) // else EPOLLOUT sends them once the kernel has room
            flush_stream(g.waiting[i]);
    }
    g.waiting_count = 0;
    flush_datagrams();
}

bool answers_waiting() { return g.waiting_count > 0 || g.datagrams_out_count > 0; }

void drop_answers()
{
    for (int i = 0; i < g.waiting_count; ++i)
        g.conns[g.waiting[i]].answers_waiting = false;
    g.waiting_count = 0;
    g.datagrams_out_count = 0;
}

} // namespace dtulink
