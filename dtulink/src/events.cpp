// Socket events: the library's epoll set, accepting, reading, writing, closing. UI thread only.
#include "events.h"

#include "framing.h"
#include "instance.h"
#include "ring.h"
#include "send.h"
#include "table.h"
#include "tap.h"
#include "testing.h"
#include "transport.h"

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace dtulink {

namespace {

constexpr int kDatagramBatch = 256;   // datagrams read per call, kDatagramIn per system call
constexpr int kAcceptBatch = 64;
constexpr uint64_t kServiceKey = ~0ull;     // the listening or datagram socket
constexpr uint64_t kTimerKey = ~0ull - 1;   // the accept timer
constexpr uint64_t kWakeKey = ~0ull - 2;    // the wake descriptor
constexpr long kAcceptPauseNs = 100000000L; // 100 ms without accepting after an accept error
// A peer that vanished without a word (a carrier outage) is found out after about 90 seconds.
constexpr int kKeepIdle = 60;     // seconds of silence before the first probe
constexpr int kKeepInterval = 10; // seconds between probes
constexpr int kKeepCount = 3;     // unanswered probes that end the connection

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
    tap_frame(DTULINK_TAP_IN, c.ip, c.port, frame, len);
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

int epoll_set(int op, int fd, uint32_t events, uint64_t key)
{
    epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = events;
    ev.data.u64 = key;
    return epoll_ctl(g.epfd, op, fd, &ev);
}

int set_events(int fd, uint32_t events, uint64_t key) { return epoll_set(EPOLL_CTL_MOD, fd, events, key); }

// An accept error that another try would only repeat: leave the listening socket alone for a
// moment instead of taking its event again and again.
void pause_accepting()
{
    itimerspec t;
    memset(&t, 0, sizeof t);
    t.it_value.tv_nsec = kAcceptPauseNs;
    if (g.timer_fd >= 0 && timerfd_settime(g.timer_fd, 0, &t, nullptr) == 0)
        set_events(g.listen_fd, 0, kServiceKey);
}

void resume_accepting()
{
    uint64_t expirations;
    (void)!read(g.timer_fd, &expirations, sizeof expirations);
    set_events(g.listen_fd, EPOLLIN, kServiceKey);
}

void open_spare() { g.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC); }

// The slot a new connection takes when none is free: the one whose connection has been silent
// longest among those that never registered; -1 if there is none.
int victim_slot()
{
    int victim = -1;
    for (int i = 0; i < kMaxUsers; ++i) {
        const Connection &c = g.conns[i];
        if (g.table[i].state != DTU_SLOT_CONNECTED || c.fd < 0 || c.registered_once)
            continue;
        if (victim < 0 || c.last_heard < g.conns[victim].last_heard)
            victim = i;
    }
    return victim;
}

// The first slot with neither a DTU nor a connection, searched from g.free_from: no slot below it
// is free (each slot freed since has lowered it).
int free_slot()
{
    for (int i = g.free_from.load(); i < kMaxUsers; ++i)
        if (g.table[i].state == DTU_SLOT_FREE && g.conns[i].fd < 0) {
            g.free_from = i + 1;
            return i;
        }
    g.free_from = kMaxUsers;
    return -1;
}

} // namespace

void set_connection_options(int listen_fd)
{
    // Answers are whole packets: sending them at once beats coalescing them.
    const int on = 1, idle = kKeepIdle, interval = kKeepInterval, count = kKeepCount;
    setsockopt(listen_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(listen_fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(listen_fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(listen_fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(listen_fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

namespace {

// Accepts one pending connection; false when none was pending or accepting has to wait.
bool accept_one()
{
    const uint32_t t = now();
    sockaddr_in peer;
    socklen_t plen = sizeof peer;
    const int fd = accept4(g.listen_fd, reinterpret_cast<sockaddr *>(&peer), &plen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return false;
        if (errno == ECONNABORTED || errno == EINTR)
            return true;
        if ((errno == EMFILE || errno == ENFILE) && g.spare_fd >= 0) {
            // Out of descriptors: the spare one makes room to take the connection off the queue
            // and close it, as a full table does, instead of being told about it for ever.
            close(g.spare_fd);
            const int turned_away = accept4(g.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (turned_away >= 0)
                close(turned_away);
            open_spare();
            if (turned_away >= 0)
                return true;
        }
        if (g.spare_fd < 0)
            open_spare();
        pause_accepting();
        return false;
    }
    TableLock lock;
    int slot = free_slot();
    if (slot < 0) {
        slot = victim_slot();
        if (slot < 0) {
            close(fd); // table full of DTUs: the new one sees its connection close
            return true;
        }
        close_connection(slot);
        clear_slot(slot);
    }
    // TCP_NODELAY and keepalive come from the listening socket.
    Connection &c = g.conns[slot];
    c.fd = fd;
    ++c.generation;
    c.peer_ip = peer.sin_addr.s_addr;
    c.peer_port = peer.sin_port;
    c.carry_len = 0;
    c.out_len = 0;
    c.out_armed = false;
    c.registered_once = false;
    c.last_heard = ++g.heard_tick;
    if (epoll_set(EPOLL_CTL_ADD, fd, EPOLLIN, conn_key(slot)) < 0) {
        close(fd);
        c.fd = -1;
        slot_freed(slot);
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
    const uint32_t t = now();
    // A cut frame whose rest has not come in a few seconds never will: the DTU has moved on.
    const int64_t carry_age = static_cast<int64_t>(t) - static_cast<int64_t>(c.carry_time);
    if (c.carry_len > 0 && (carry_age > kCarryAge || carry_age < 0))
        c.carry_len = 0;
    // As much as the ring has room for whatever frames the bytes hold; the rest waits in the kernel.
    const int held = c.carry_len;
    const int fit = std::min(kReadMax, ring_room() * kFrameMin / (kFrameMin + kItemExtra) - held);
    if (fit < kFrameMin) {
        pause_reading();
        return;
    }
    memcpy(scan_buf, c.carry, c.carry_len);
    const ssize_t r = recv(c.fd, scan_buf + held, static_cast<size_t>(fit), 0);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close_handler(slot);
        return;
    }
    if (r < 0)
        return;
    c.last_heard = ++g.heard_tick;
    const int total = held + static_cast<int>(r);
    SinkCtx ctx = {static_cast<uint16_t>(slot), c.peer_port, c.peer_ip, t};
    // A notified host may close this connection meanwhile; its carry is then cleared again below.
    const uint32_t gen = c.generation;
    const int kept = scan_stream(scan_buf, total, c.carry, &c.carry_len, queue_frame, &ctx);
    if (c.fd < 0 || c.generation != gen)
        c.carry_len = 0;
    else if (c.carry_len > 0 && (kept != 0 || held == 0))
        c.carry_time = t; // a frame that started in this read
    // A read the ring's room cut short may have left bytes in the kernel: this socket is read
    // again first, once the drain has made room, rather than after every other ready socket (its
    // DTU would wait a whole round more for the answers to the rest of what it sent).
    if (r == fit && fit < kReadMax && g.running && c.fd >= 0 && c.generation == gen)
        pause_reading();
}

void wake_host()
{
    const uint64_t one = 1;
    if (!g.wake_signalled && g.wake_fd >= 0 && write(g.wake_fd, &one, sizeof one) == sizeof one)
        g.wake_signalled = true;
}

// Queues the datagrams of the last recvmmsg that are not queued yet; false when the ring ran out
// of room (reading paused, the rest kept) or the notified host stopped the service.
bool queue_datagrams()
{
    DatagramsIn &in = g.datagrams_in;
    while (in.next < in.count) {
        const int i = in.next;
        if (in.len[i] >= 0 && ring_room() < item_bytes_bound(in.len[i])) {
            pause_reading();
            return false;
        }
        ++in.next;
        if (in.len[i] < 0)
            continue;
        SinkCtx ctx = {0, in.port[i], in.ip[i], in.time};
        scan_frames(in.bytes[i], in.len[i], queue_frame, &ctx);
        if (g.udp_fd < 0)
            return false;
    }
    return true;
}

} // namespace

void accept_batch()
{
    for (int i = 0; i < kAcceptBatch && accept_one(); ++i) {
    }
}

void read_datagrams()
{
    DatagramsIn &in = g.datagrams_in;
    for (int round = 0; round < kDatagramBatch / kDatagramIn; ++round) {
        if (!queue_datagrams())
            return;
        sockaddr_in from[kDatagramIn];
        iovec iov[kDatagramIn];
        mmsghdr msgs[kDatagramIn];
        memset(msgs, 0, sizeof msgs);
        for (int i = 0; i < kDatagramIn; ++i) {
            iov[i].iov_base = in.bytes[i];
            iov[i].iov_len = kReadMax;
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        // MSG_TRUNC reports a datagram's real length, so one over 1500 bytes is dropped whole.
        const int n = recvmmsg(g.udp_fd, msgs, kDatagramIn, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return; // EAGAIN: nothing waits; other errors are dropped without a trace
        }
        in.time = now();
        in.next = 0;
        in.count = n;
        for (int i = 0; i < n; ++i) {
            const int len = static_cast<int>(msgs[i].msg_len);
            const bool whole = !(msgs[i].msg_hdr.msg_flags & MSG_TRUNC) && len <= kReadMax;
            in.len[i] = whole && len >= kFrameMin ? len : -1;
            in.ip[i] = from[i].sin_addr.s_addr;
            in.port[i] = from[i].sin_port;
        }
        if (!queue_datagrams() || n < kDatagramIn)
            return;
    }
}

int connection_fd(int index) { return index >= 0 && index < kMaxUsers ? g.conns[index].fd : -1; }

int watch_service_socket(int fd) { return epoll_set(EPOLL_CTL_ADD, fd, EPOLLIN, kServiceKey); }

int open_accept_guard()
{
    open_spare();
    g.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (g.spare_fd < 0 || g.timer_fd < 0)
        return -1;
    return epoll_set(EPOLL_CTL_ADD, g.timer_fd, EPOLLIN, kTimerKey);
}

void release_accept_guard()
{
    if (g.spare_fd >= 0)
        close(g.spare_fd);
    if (g.timer_fd >= 0)
        close(g.timer_fd);
    g.spare_fd = -1;
    g.timer_fd = -1;
}

void watch_writable(int slot, bool on)
{
    Connection &c = g.conns[slot];
    if (c.fd < 0 || c.out_armed == on)
        return;
    if (set_events(c.fd, on ? EPOLLIN | EPOLLOUT : EPOLLIN, conn_key(slot)) == 0)
        c.out_armed = on;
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
    c.out_len = 0;
    c.out_armed = false;
    c.registered_once = false;
    c.peer_ip = 0;
    c.peer_port = 0;
    ++c.generation;
    slot_freed(slot);
}

void close_all_connections()
{
    TableLock lock;
    for (int i = 0; i < kMaxUsers; ++i)
        close_connection(i);
}

int open_wake()
{
    g.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    g.wake_signalled = false;
    if (g.wake_fd < 0)
        return -1;
    return epoll_set(EPOLL_CTL_ADD, g.wake_fd, EPOLLIN, kWakeKey);
}

void release_wake()
{
    if (g.wake_fd >= 0)
        close(g.wake_fd);
    g.wake_fd = -1;
    g.wake_signalled = false;
    drop_answers();
    g.datagrams_in.next = g.datagrams_in.count = 0;
    g.events_next = g.events_count = 0;
}

// The wake was only for answers, and they are out: no pass of the host's loop is needed for it.
void take_back_wake()
{
    uint64_t count;
    if (g.wake_signalled && g.datagrams_in.next >= g.datagrams_in.count && read(g.wake_fd, &count, sizeof count) > 0)
        g.wake_signalled = false;
}

void after_parse(bool yielded)
{
    // The answers to the ring's last record wait until the host has acted on the record, so that
    // a reply it forwards (a bridged port's bytes) is not behind them: they leave on the host's
    // next call, which finds the ring empty, or its next loop pass should it not call again.
    if (!g.running) {
        flush_answers();
    } else if (ring_count() == 0 && !yielded) {
        const bool had = answers_waiting();
        flush_answers();
        if (had)
            take_back_wake();
    } else if (answers_waiting()) {
        wake_host();
    }
    if (!g.running || g.watching)
        return;
    if (ring_room() < transport().read_room || !g.window || !g.window->watch_fd)
        return;
    if (g.window->watch_fd(g.window, g.epfd) == 0)
        g.watching = true;
    if (g.datagrams_in.next < g.datagrams_in.count)
        wake_host(); // datagrams read before the pause wait for the next pass
}

void handle_socket_events()
{
    if (answers_waiting())
        flush_answers(); // left by a host that stopped draining before the ring was empty
    if (g.events_next >= g.events_count) {
        g.events_next = 0;
        g.events_count = std::max(0, epoll_wait(g.epfd, g.events, kEventBatch, 0));
    }
    const epoll_event *evs = g.events;
    for (; g.events_next < g.events_count && g.running && g.watching; ++g.events_next) {
        const int i = g.events_next;
        const uint64_t key = evs[i].data.u64;
        if (key == kServiceKey) {
            transport().service_ready();
            continue;
        }
        if (key == kTimerKey) {
            resume_accepting();
            continue;
        }
        if (key == kWakeKey) {
            uint64_t count;
            (void)!read(g.wake_fd, &count, sizeof count);
            g.wake_signalled = false;
            flush_answers();
            transport().woken();
            continue;
        }
        const int slot = static_cast<int>(key & 0xFFFFFFFFu);
        if (slot < 0 || slot >= kMaxUsers || g.conns[slot].fd < 0 || conn_key(slot) != key)
            continue; // closed earlier in this batch
        if (evs[i].events & EPOLLOUT)
            flush_stream(slot);
        if (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
            read_stream(slot);
        if (!g.watching)
            return; // the ring is full: this socket is served first once there is room
    }
}

} // namespace dtulink
