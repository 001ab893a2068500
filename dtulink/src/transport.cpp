// The two transports side by side: each row of one table against the same row of the other.
#include "transport.h"

#include "events.h"
#include "send.h"
#include "table.h"

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dtulink {

namespace {

void nothing() {}
void nothing(int) {}

// ---- UDP: one datagram socket; a slot is an identifier and the address its packets come from.

// Datagrams wait here while the ring is full or the host is busy; the kernel caps the request at
// net.core.rmem_max (4 MiB asked and granted as 8 MiB holds about 7500 small datagrams).
constexpr int kUdpReceiveBuffer = 16 << 20;

OpenFailure udp_open(const sockaddr_in &addr)
{
    g.udp_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (g.udp_fd < 0)
        return OpenFailure::socket;
    const int size = kUdpReceiveBuffer;
    setsockopt(g.udp_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (watch_service_socket(g.udp_fd) < 0)
        return OpenFailure::watch;
    if (bind(g.udp_fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0)
        return OpenFailure::bind;
    return OpenFailure::none;
}

int udp_socket() { return g.udp_fd; }

int udp_send(int slot, const uint8_t *bytes, int n)
{
    send_datagram(g.table[slot].gateway_ip, g.table[slot].gateway_port, bytes, n);
    return 0;
}

void udp_answer(int slot, const uint8_t *bytes, int n)
{
    answer_datagram(g.table[slot].gateway_ip, g.table[slot].gateway_port, bytes, n);
}

void udp_answer_sender(int, uint32_t ip, uint16_t port, const uint8_t *bytes, int n)
{
    answer_datagram(ip, port, bytes, n);
}

int udp_registration_slot(const char id[12], uint32_t ip, uint16_t port, uint32_t t)
{
    int i = find_slot(id);
    if (i < 0) {
        for (int k = 0; k < kMaxUsers && i < 0; ++k)
            if (g.table[k].state == DTU_SLOT_FREE)
                i = k;
        if (i < 0)
            return -1;
        g.table[i].login_time = t;
    }
    // A DTU whose address changed is followed.
    g.table[i].gateway_ip = ip;
    g.table[i].gateway_port = port;
    return i;
}

void udp_free(int slot, uint32_t) { clear_slot(slot); }

// ---- TCP: a listening socket; a slot is a connection, registered or not.

// Room for the whole table connecting at once (a fleet coming back after a restart): with a
// backlog of 5 the kernel drops the other SYNs and those DTUs wait seconds for retransmissions.
constexpr int kListenBacklog = DTULINK_MAX_USERS;

OpenFailure tcp_open(const sockaddr_in &addr)
{
    g.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (g.listen_fd < 0)
        return OpenFailure::socket;
    // A restart must not wait for old connections in TIME_WAIT; a listening port still refuses.
    const int on = 1;
    setsockopt(g.listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    set_connection_options(g.listen_fd);
    if (bind(g.listen_fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0 ||
        listen(g.listen_fd, kListenBacklog) < 0)
        return OpenFailure::bind;
    if (watch_service_socket(g.listen_fd) < 0 || open_accept_guard() < 0)
        return OpenFailure::watch;
    // The process's descriptor table grown now for a full table of connections: grown later, while
    // other threads share it, each doubling waits for the kernel's RCU grace period (tens of
    // milliseconds) in the middle of a burst of connections. Under a lower RLIMIT_NOFILE, nothing.
    const int reserve = fcntl(g.listen_fd, F_DUPFD_CLOEXEC, kMaxUsers + 64);
    if (reserve >= 0)
        close(reserve);
    return OpenFailure::none;
}

int tcp_socket() { return g.listen_fd; }

void tcp_answer_sender(int item_slot, uint32_t ip, uint16_t port, const uint8_t *bytes, int n)
{
    if (item_slot >= kMaxUsers)
        return;
    const Connection &c = g.conns[item_slot];
    if (c.peer_ip == ip && c.peer_port == port)
        answer_stream(item_slot, bytes, n);
}

int tcp_registration_slot(const char id[12], uint32_t ip, uint16_t port, uint32_t)
{
    const int conn = find_slot_by_peer(ip, port);
    int target = -1;
    for (int i = 0; i < kMaxUsers && target < 0; ++i) {
        if (memcmp(g.table[i].dtu_id, id, 12) != 0)
            continue;
        if (i == conn) {
            target = i; // registers again on its connection
        } else {
            // The DTU has come back on a new connection: the old one goes.
            close_connection(i);
            clear_slot(i);
            if (conn >= 0)
                target = conn;
        }
    }
    if (target < 0)
        target = conn;
    if (target >= 0)
        g.conns[target].registered_once = true;
    return target;
}

void tcp_deleted(int slot, uint32_t t)
{
    if (g.conns[slot].fd >= 0)
        unregister_slot(slot, t);
    else
        clear_slot(slot);
}

} // namespace

const Transport kUdpTransport = {
    .open_service = udp_open,
    .service_socket = udp_socket,
    .service_ready = read_datagrams,
    .woken = read_datagrams,
    .read_room = item_bytes_bound(kReadMax),
    .send = udp_send,
    .answer = udp_answer,
    .answer_sender = udp_answer_sender,
    .follows_sender = true,
    .binds_identifier = false,
    .registration_slot = udp_registration_slot,
    .logged_off = udp_free,
    .closed = nothing,
    .deleted = udp_free,
    .adds_users = true,
};

const Transport kTcpTransport = {
    .open_service = tcp_open,
    .service_socket = tcp_socket,
    .service_ready = accept_batch,
    .woken = nothing,
    .read_room = item_bytes_bound(kCarryMax + kReadMax), // a cut frame held back, then a read
    .send = send_stream,
    .answer = answer_stream,
    .answer_sender = tcp_answer_sender,
    .follows_sender = false,
    .binds_identifier = true,
    .registration_slot = tcp_registration_slot,
    .logged_off = unregister_slot,
    .closed = close_connection,
    .deleted = tcp_deleted,
    .adds_users = false,
};

} // namespace dtulink
