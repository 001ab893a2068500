// The library's one process-wide instance: every table and buffer, fixed in size.
#ifndef DTULINK_INSTANCE_H
#define DTULINK_INSTANCE_H

#include "dtulink.h"

#include <atomic>
#include <pthread.h>
#include <stdint.h>
#include <sys/epoll.h>

namespace dtulink {

struct Transport;

constexpr int kMaxUsers = DTULINK_MAX_USERS;
constexpr int kRingSize = 10000;        // positions; one always stays empty
constexpr int kRingMax = kRingSize - 1; // bytes the ring can hold
constexpr int kReadMax = 1500;          // bytes taken from a socket in one read
constexpr int kFrameMin = 16;           // every packet has the 0x7B, type, length, identifier and end byte
constexpr int kFrameMax = 1023;         // largest length the scan accepts
constexpr int kCarryMax = kFrameMax - 1; // an incomplete frame held between two TCP reads
constexpr int kItemHead = 10;           // ring item: length, slot, port, address
constexpr int kItemExtra = kItemHead + 4; // ring bytes of an item beyond its frame (head + time)
constexpr int kItemMax = 1100;          // item area of the parser; N of 1100 or more is out of step
constexpr int kSendMax = 1100;          // send buffer
constexpr int kParamArea = 500;         // each parameter area
constexpr int kParamHead = 15;          // 0x7B, 0x8D, length, identifier
constexpr int kSweepAge = 120;          // seconds an unregistered TCP connection may stay
constexpr int kSweepPeriodMs = 1001;    // milliseconds between two sweeps
constexpr int kCarryAge = 5;            // seconds a cut frame may wait for the rest of its bytes
constexpr int kOutMax = 4096;           // unsent bytes kept per TCP connection: three largest packets
constexpr int kAnswerLen = 16;          // every answer of the parser
constexpr int kDatagramOut = 64;        // UDP answers given to the kernel in one sendmmsg
constexpr int kDatagramIn = 32;         // datagrams taken from the kernel in one recvmmsg
constexpr int kEventBatch = 64;         // ready sockets taken from epoll at once

// Ring bytes that scanning `scanned` bytes can queue at most: every frame of L >= 16 bytes
// becomes an item of L + 14 bytes.
constexpr int item_bytes_bound(int scanned) { return scanned * (kFrameMin + kItemExtra) / kFrameMin; }

struct Ring {
    uint8_t bytes[kRingSize];
    uint16_t write; // position of the last byte written
    uint16_t read;  // position of the last byte read
    uint16_t count; // bytes held
};

// A TCP connection of one slot. The slot may be cleared (sweep, log-off) while the socket lives on;
// the socket is released only on the UI thread.
struct Connection {
    int fd;              // -1: none
    uint32_t generation; // tells a stale epoll event from one of the present connection
    uint32_t peer_ip;    // network byte order
    uint16_t peer_port;  // network byte order
    bool registered_once; // has registered since it was accepted
    bool out_armed;      // EPOLLOUT is in its epoll events: the kernel refused part of out
    bool answers_waiting; // out holds answers not offered to the kernel yet; the slot is in g.waiting
    uint64_t last_heard; // g.heard_tick at accept or at its last read: orders connections by silence
    uint32_t carry_time; // seconds: when the frame in carry started to arrive
    uint16_t carry_len;
    uint16_t out_len;
    uint8_t *carry; // kCarryMax bytes: a frame cut by the end of the last read
    uint8_t *out;   // kOutMax bytes the kernel has not taken yet, whole packets from the first on
};

// The buffers of one connection, apart from the rest of it: an idle table touches none of their
// pages (they are 5 KiB a slot, 2.5 MiB in all).
struct ConnectionBuffers {
    uint8_t carry[kCarryMax];
    uint8_t out[kOutMax];
};

// Where a UDP DTU's packets came from before its latest move, to tell two devices sharing an
// identifier (their packets alternate between two addresses) from a DTU behind a NAT that moved.
struct Follow {
    uint32_t prev_ip;     // network byte order; 0: never moved
    uint16_t prev_port;
    uint32_t moved_at;    // seconds
    uint32_t reported_at; // seconds; 0: never reported
};

// Packets one TCP connection sent under another connection's identifier, dropped since their last
// report (identity.h).
struct ForeignNote {
    uint32_t generation; // of the connection counted; another one starts afresh
    bool said;
    uint32_t said_at;    // seconds
    uint32_t dropped;
};

// Registrations one source address had refused for having too many identifiers on line, since the
// last report (identity.h).
constexpr int kAddressNotes = 64; // addresses followed at once; the one said longest ago makes room
struct AddressNote {
    uint32_t ip;      // network byte order; 0: unused
    uint32_t said_at; // seconds
    uint32_t refused;
};

struct ParamAreas {
    uint8_t out[kParamArea];
    uint16_t out_len;
    uint8_t in[kParamArea];
    uint16_t in_len;
};

// A UDP answer waiting for the next sendmmsg.
struct Datagram {
    uint32_t ip;   // network byte order
    uint16_t port; // network byte order
    uint8_t bytes[kAnswerLen];
};

// Datagrams taken by one recvmmsg and not queued yet: the ring had no room for them all.
struct DatagramsIn {
    uint8_t bytes[kDatagramIn][kReadMax];
    uint32_t ip[kDatagramIn];   // network byte order
    uint16_t port[kDatagramIn]; // network byte order
    int len[kDatagramIn];       // -1: dropped (truncated, too short)
    uint32_t time;              // seconds, when they were read
    int next;                   // first not queued
    int count;
};

struct Instance {
    // configuration
    uint8_t protocol;     // DTULINK_UDP or DTULINK_TCP, for the next start
    const Transport *transport; // the running service's; follows protocol while stopped
    uint8_t work_mode;
    uint32_t bind_ip;     // network byte order
    uint32_t current_ip;  // network byte order
    dtulink_frame_tap tap; // SetFrameTap's; null: none
    void *tap_context;
    int32_t max_per_address; // identifiers on line from one source address at most; 0: no limit

    // service
    dtulink_window *window;
    int32_t notify_msg;
    int32_t port;
    bool running;
    bool hooked;
    bool watching;        // the host watches epfd; off while the ring is too full to read
    bool in_events;       // inside the socket event handler
    dtulink_wndproc saved_proc;
    int epfd;
    int listen_fd;
    int udp_fd;
    int spare_fd;         // kept open so that a connection can be accepted and closed at EMFILE
    int timer_fd;         // brings the listening socket back after an accept failure
    int wake_fd;          // eventfd: brings the host back for answers left waiting or datagrams read
    bool wake_signalled;
    uint64_t heard_tick;
    std::atomic<bool> cancel;
    std::atomic<bool> sweep_running;
    pthread_t sweep_thread;
    pthread_mutex_t table_lock; // user_table and the connection sockets, against the sweep

    dtu_slot table[kMaxUsers];
    std::atomic<int> free_from; // no slot below this one is free: where a free slot is looked for
    Connection conns[kMaxUsers];
    ConnectionBuffers conn_buffers[kMaxUsers];
    Follow follow[kMaxUsers];
    ForeignNote foreign[kMaxUsers];
    AddressNote address_notes[kAddressNotes];
    // Answers are offered to the kernel once the ring is drained, one send per connection and one
    // sendmmsg for UDP, rather than one system call per answer.
    uint16_t waiting[kMaxUsers]; // slots whose connections hold answers not offered yet
    int waiting_count;
    Datagram datagrams_out[kDatagramOut];
    int datagrams_out_count;
    DatagramsIn datagrams_in;
    // Ready sockets taken from epoll and not served yet (the ring filled up): served first, in their
    // order, before epoll is asked again, so that no socket loses its turn to those behind it.
    epoll_event events[kEventBatch];
    int events_next;
    int events_count;
    bool report_pending;  // report holds a record for the next do_read_proc
    data_record report;
    Ring ring;
    ParamAreas params;
    uint8_t send_buf[kSendMax];
    data_record record;
    uint8_t item[kItemMax];
};

extern Instance g;

// Holds the table lock for one scope.
class TableLock {
public:
    TableLock() { pthread_mutex_lock(&g.table_lock); }
    ~TableLock() { pthread_mutex_unlock(&g.table_lock); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
};

} // namespace dtulink

#endif
