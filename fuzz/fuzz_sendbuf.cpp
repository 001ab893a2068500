// The TCP send path on a real socket pair with small buffers: packets of any size sent at any
// moment, the peer reading any amount, EPOLLOUT flushes between. What the peer reads is exactly
// the packets whose send returned 0, whole and in order; a refused packet left no byte behind.
#include "dtulink.h"
#include "instance.h"
#include "send.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint8_t expected[1 << 22];
size_t expected_len;
uint8_t received[1 << 22];
size_t received_len;

void read_peer(int fd, size_t most)
{
    uint8_t buf[8192];
    while (most > 0) {
        const ssize_t r = recv(fd, buf, most < sizeof buf ? most : sizeof buf, MSG_DONTWAIT);
        if (r <= 0)
            return;
        if (received_len + static_cast<size_t>(r) > sizeof received)
            abort();
        memcpy(received + received_len, buf, static_cast<size_t>(r));
        received_len += static_cast<size_t>(r);
        most -= static_cast<size_t>(r);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    using dtulink::g;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0)
        abort();
    const int small = 2048;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    g.protocol = DTULINK_TCP;
    g.epfd = epoll_create1(0);
    epoll_event ev = {};
    ev.events = EPOLLIN;
    epoll_ctl(g.epfd, EPOLL_CTL_ADD, sv[0], &ev);
    dtulink::Connection &c = g.conns[0];
    c.fd = sv[0];
    c.out_len = 0;
    c.out_armed = false;
    expected_len = received_len = 0;

    uint8_t packet[1100];
    uint32_t seq = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t op = data[i], arg = data[i + 1];
        if (op < 160) { // a packet of 16..1100 bytes
            const int len = 16 + (op * 256 + arg) % (1100 - 16 + 1);
            for (int k = 0; k < len; ++k)
                packet[k] = static_cast<uint8_t>(seq * 31 + static_cast<uint32_t>(k));
            ++seq;
            const int before = c.out_len;
            if (dtulink::send_stream(0, packet, len) == 0) {
                memcpy(expected + expected_len, packet, static_cast<size_t>(len));
                expected_len += static_cast<size_t>(len);
            } else if (c.out_len > before || c.out_len + len <= dtulink::kOutMax) {
                abort(); // refused although it fitted, or part of it kept
            }
        } else if (op < 240) {
            read_peer(sv[1], static_cast<size_t>(arg) * 16);
        } else {
            dtulink::flush_stream(0);
        }
        if (c.out_armed != (c.out_len > 0) && c.out_len > 0)
            abort(); // bytes waiting without a watch for room
    }
    // The peer reads everything: the library's bytes leave as room comes.
    for (int round = 0; round < 100000 && (c.out_len > 0 || received_len < expected_len); ++round) {
        dtulink::flush_stream(0);
        read_peer(sv[1], SIZE_MAX);
    }
    if (received_len != expected_len || memcmp(received, expected, expected_len) != 0)
        abort();
    c.fd = -1;
    close(sv[0]);
    close(sv[1]);
    close(g.epfd);
    g.epfd = -1;
    return 0;
}
