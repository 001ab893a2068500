// Socket events: the library's epoll set, accepting, reading, closing. UI thread only.
#include "events.h"

#include "framing.h"
#include "instance.h"
#include "ring.h"
#include "table.h"
#include "testing.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dtulink {

namespace {

constexpr int kEventBatch = 64;       // ready sockets handled per call; the rest come on the next call
constexpr int kDatagramBatch = 256;   // datagrams read per call
constexpr int kAcceptBatch = 64;
constexpr uint64_t kServiceKey = ~0ull; // the listening or datagram socket

// Epoll keys name a connection by slot and generation, so that an event for a socket closed
// earlier in the same batch is not taken for the slot's next connection.
uint64_t conn_key(int slot) { return static_cast<uint64_t>(g.conns[slot].generation) << 32 | static_cast<uint32_t>(slot); }

uint8_t scan_buf[kCarryMax + kReadMax];

struct SinkCtx {
    uint16_t slot;
    uint16_t port;
    uint32_t ip;
    uint32_t time;
};

void queue_frame(void *ctx, const uint8_t *frame, int len)
{
    const SinkCtx &c = *static_cast<SinkCtx *>(ctx);
    if (!g.running)
        return; // a notified host stopped the service
    // The room was checked before the read, so this fits.
    if (!ring_put_item(c.slot, c.port, c.ip, frame, len, c.time))
        return;
    if (g.work_mode == DTULINK_MODE_NOTIFY && g.window && g.window->proc)
        g.window->proc(g.window, static_cast<uint32_t>(g.notify_msg), 0, 0);
}

// Stops reading until do_read_proc has made room: the bytes wait in the kernel meanwhile.
void pause_reading()
{
    if (g.watching && g.window && g.window->unwatch_fd)
        g.window->unwatch_fd(g.window, g.epfd);
    g.watching = false;
}

// Accepts one pending connection into the first free slot; false when none was pending.
bool accept_one()
{
    const uint32_t t = now();
    TableLock lock;
    int slot = -1;
    for (int i = 0; i < kMaxUsers && slot < 0; ++i)
        if (g.table[i].state == DTU_SLOT_FREE && g.conns[i].fd < 0)
            slot = i;
    sockaddr_in peer;
    socklen_t plen = sizeof peer;
    const int fd = accept4(g.listen_fd, reinterpret_cast<sockaddr *>(&peer), &plen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return errno == ECONNABORTED || errno == EINTR; // the slot stays free
    if (slot < 0) {
        close(fd); // table full: the DTU sees its connection close
        return true;
    }
    // Answers are whole packets: sending them at once beats coalescing them.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Connection &c = g.conns[slot];
    c.fd = fd;
    ++c.generation;
    c.peer_ip = peer.sin_addr.s_addr;
    c.peer_port = peer.sin_port;
    c.carry_len = 0;
    epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.u64 = conn_key(slot);
    if (epoll_ctl(g.epfd, EPOLL_CTL_ADD, fd, &ev) < 0) {
        close(fd);
        c.fd = -1;
        return true;
    }
    dtu_slot &s = g.table[slot];
    s.state = DTU_SLOT_CONNECTED;
    s.gateway_ip = c.peer_ip;
    s.gateway_port = c.peer_port;
    s.slot_number = static_cast<uint16_t>(slot);
    s.login_time = t;
    s.last_register_time = t;
    return true;
}

void accept_batch()
{
    for (int i = 0; i < kAcceptBatch && accept_one(); ++i) {
    }
}

// The peer closed, failed or was shut down by the sweep: the slot is freed whatever its state.
void close_handler(int slot)
{
    TableLock lock;
    if (g.table[slot].state != DTU_SLOT_FREE)
        clear_slot(slot);
    close_connection(slot);
}

void read_stream(int slot)
{
    Connection &c = g.conns[slot];
    if (ring_room() < item_bytes_bound(c.carry_len + kReadMax)) {
        pause_reading();
        return;
    }
    memcpy(scan_buf, c.carry, c.carry_len);
    const ssize_t r = recv(c.fd, scan_buf + c.carry_len, kReadMax, 0);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close_handler(slot);
        return;
    }
    if (r < 0)
        return;
    const int total = c.carry_len + static_cast<int>(r);
    SinkCtx ctx = {static_cast<uint16_t>(slot), c.peer_port, c.peer_ip, now()};
    // A notified host may close this connection meanwhile; its carry is then cleared again below.
    const uint32_t gen = c.generation;
    scan_stream(scan_buf, total, c.carry, &c.carry_len, queue_frame, &ctx);
    if (c.fd < 0 || c.generation != gen)
        c.carry_len = 0;
}

void read_datagrams()
{
    for (int i = 0; i < kDatagramBatch; ++i) {
        if (ring_room() < item_bytes_bound(kReadMax)) {
            pause_reading();
            return;
        }
        sockaddr_in from;
        socklen_t flen = sizeof from;
        // MSG_TRUNC reports the real length, so a datagram over 1500 bytes is dropped whole.
        const ssize_t r = recvfrom(g.udp_fd, scan_buf, kReadMax, MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &flen);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN: nothing waits; other errors are dropped without a trace
        }
        if (r < kFrameMin || r > kReadMax)
            continue;
        SinkCtx ctx = {0, from.sin_port, from.sin_addr.s_addr, now()};
        scan_frames(scan_buf, static_cast<int>(r), false, queue_frame, &ctx);
        if (g.udp_fd < 0)
            return; // stopped by the notified host
    }
}

} // namespace

int connection_fd(int index) { return index >= 0 && index < kMaxUsers ? g.conns[index].fd : -1; }

int watch_service_socket(int fd)
{
    epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.u64 = kServiceKey;
    return epoll_ctl(g.epfd, EPOLL_CTL_ADD, fd, &ev);
}

void close_connection(int slot)
{
    Connection &c = g.conns[slot];
    if (c.fd >= 0) {
        epoll_ctl(g.epfd, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
    }
    c.fd = -1;
    c.carry_len = 0;
    c.peer_ip = 0;
    c.peer_port = 0;
    ++c.generation;
}

void close_all_connections()
{
    TableLock lock;
    for (int i = 0; i < kMaxUsers; ++i)
        close_connection(i);
}

void resume_if_room()
{
    if (!g.running || g.watching)
        return;
    const int need = g.protocol == DTULINK_TCP ? item_bytes_bound(kCarryMax + kReadMax) : item_bytes_bound(kReadMax);
    if (ring_room() < need || !g.window || !g.window->watch_fd)
        return;
    if (g.window->watch_fd(g.window, g.epfd) == 0)
        g.watching = true;
}

void handle_socket_events()
{
    epoll_event evs[kEventBatch];
    const int n = epoll_wait(g.epfd, evs, kEventBatch, 0);
    for (int i = 0; i < n && g.running && g.watching; ++i) {
        const uint64_t key = evs[i].data.u64;
        if (key == kServiceKey) {
            if (g.protocol == DTULINK_TCP)
                accept_batch();
            else
                read_datagrams();
            continue;
        }
        const int slot = static_cast<int>(key & 0xFFFFFFFFu);
        if (slot < 0 || slot >= kMaxUsers || g.conns[slot].fd < 0 || conn_key(slot) != key)
            continue; // closed earlier in this batch
        read_stream(slot);
    }
}

} // namespace dtulink
