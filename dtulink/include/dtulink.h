/*
 * dtulink.h - the DTU link library: the network side of a DTU data service center.
 *
 * The library owns one TCP listening socket or one UDP socket, accepts up to 500 DTUs, frames their
 * packets, keeps the table of DTUs, answers protocol packets itself and queues every received item for
 * its host, which takes them one at a time with do_read_proc().
 *
 * Threads. Every export is called on the host's user-interface thread, the thread that runs the host
 * window below. The library's only other thread is the sweep thread, which closes TCP connections that
 * stay unregistered for more than 120 seconds; it shares the DTU table with the UI thread under one lock.
 *
 * Memory. All state is one fixed-size instance inside the library; nothing is allocated after load and
 * nothing allocated crosses this interface. Every record is a fixed-size buffer that the caller owns and
 * the library fills. No export throws.
 *
 * Results. Unless an export says otherwise it returns 0 on success and -1 when the DTU, slot or room it
 * needs is not there. An argument named "reserved" is passed by callers and ignored.
 *
 * Identifiers. A DTU is named by the address of its 11-character identifier (as a rule the SIM's
 * telephone number). The library reads at most 11 bytes there, stopping at a zero byte, and compares
 * its own zero-terminated 12-byte copy. An empty identifier (first byte zero) names no DTU: every
 * export given one finds nothing, and a packet carrying one is dropped without answer or record.
 *
 * Connections (TCP). Accepted sockets use keepalive (first probe after 60 s of silence, three probes
 * 10 s apart), so a DTU that vanished without closing is dropped after about 90 s. When all 500
 * slots are taken, a new connection takes the slot of the connection that has been silent longest
 * among those that never registered (closing it); only when every slot has registered is the new
 * connection closed at once. A frame cut by the end of one read waits for its rest at most 5 s,
 * and never holds back a whole frame that follows it. Out of descriptors, a connection is accepted
 * and closed at once; other accept failures pause accepting for 100 ms.
 *
 * Sending (TCP). A packet goes out whole or not at all. What the kernel does not take at once waits
 * in the connection's own buffer of 4096 bytes and leaves, ahead of anything newer, as soon as the
 * kernel has room. A command that does not fit in that buffer is refused with -1 and nothing of it
 * is sent; an answer of the library that does not fit is dropped.
 *
 * Answers. The library's answers (registration replies, acknowledgements, unsupported-type replies)
 * are handed to the kernel together once the host has emptied the ring: at the do_read_proc call
 * that finds it empty, so that what the host does with the last record (bytes it forwards) goes
 * first. One send per TCP connection, one sendmmsg for every UDP answer, each UDP answer still a
 * datagram of its own. When the host leaves items in the ring, or stops calling before a call finds
 * it empty, the library's descriptor turns readable and the answers given so far leave on the
 * host's next pass through its event loop. A command sent meanwhile goes out with them, behind
 * them. Datagrams are taken from the kernel 32 per system call.
 *
 * Addresses (UDP). Every packet of a registered DTU makes its sender the DTU's gateway address, so
 * answers and commands follow a DTU whose NAT mapping changed. When a registered identifier's
 * packets come back to the address they had moved away from within 600 s, two devices are using
 * one identifier: do_read_proc hands out one DTULINK_ITEM_DUPLICATE_ID record for it (at most one a
 * minute per DTU); the newest sender still gets the slot.
 *
 * Byte order. Records are little-endian (the host's order on x86-64). Addresses given to SetCustomIP
 * and returned by GetCurrentIP are in network byte order, as inet_addr() yields them.
 */
#ifndef DTULINK_H
#define DTULINK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ----------------------------------------------------------------------------------- */

/* The version of this header, which is the version of the library built with it. A program that
 * needs a later interface checks DTULINK_VERSION_NUMBER (major * 10000 + minor * 100 + patch). */
#define DTULINK_VERSION_MAJOR 1
#define DTULINK_VERSION_MINOR 0
#define DTULINK_VERSION_PATCH 0
#define DTULINK_VERSION_STRING "1.0.0"
#define DTULINK_VERSION_NUMBER \
    (DTULINK_VERSION_MAJOR * 10000 + DTULINK_VERSION_MINOR * 100 + DTULINK_VERSION_PATCH)

#if defined(DTULINK_BUILD) && !defined(DTULINK_STATIC)
#define DTULINK_API __attribute__((visibility("default")))
#else
#define DTULINK_API
#endif

/* ---- Sizes ------------------------------------------------------------------------------------- */

enum {
    DTULINK_MAX_USERS = 500,     /* slots in the DTU table */
    DTULINK_ID_LEN = 11,         /* characters of an identifier */
    DTULINK_DATA_MAX = 1024,     /* bytes of data_record.data */
    DTULINK_SEND_MAX = 1084,     /* largest payload of do_send_user_data: 1100-byte send buffer - 16 */
    DTULINK_PARAM_VALUE_MAX = 98,/* buffer a GetParam caller must supply */
    DTULINK_TEXT_LEN = 100       /* text buffer of start_net_service */
};

/* item_type of the record reporting two devices under one identifier (UDP). dtu_id is the shared
 * identifier, receive_time the time of the packet that showed it; data holds the address the slot
 * had (bytes 0-3, a 32-bit value whose most significant byte is the first octet, as in user_info)
 * and its port (4-5, 16-bit), then the new sender's address (6-9) and port (10-11); data_length is
 * 12. No DTU sends this type. */
enum { DTULINK_ITEM_DUPLICATE_ID = 0xF0 };

/* item_type of the record reporting packets dropped for naming another connection's DTU (TCP): a
 * packet other than a registration is taken only from the connection that holds its identifier's
 * slot. dtu_id is the identifier the packets named, receive_time the time of the last one; data
 * holds the connection's peer address (bytes 0-3, as above) and port (4-5), then how many packets of
 * that connection were dropped since its last such record, this one included (6-9, 32-bit); data_length
 * is 10. One comes at the first drop, then at most one a minute per connection. A registration from a
 * new connection still takes the identifier over (a DTU that reconnects registers first). */
enum { DTULINK_ITEM_FOREIGN_ID = 0xF1 };

/* item_type of the record reporting registrations refused because their sender's address already
 * has the most identifiers on line that SetMaxDtuPerAddress allows. Such a registration is not
 * answered. dtu_id is the identifier refused, receive_time the time; data holds the sender's address
 * (0-3) and port (4-5), the registrations from that address refused since its last such record, this
 * one included (6-9, 32-bit), and the limit (10-13, 32-bit); data_length is 14. One comes at the first
 * refusal, then at most one a minute per address. */
enum { DTULINK_ITEM_ADDRESS_FULL = 0xF2 };

/* ---- Records ----------------------------------------------------------------------------------- */

#pragma pack(push, 1)

/* One DTU as the host sees it (68 bytes). Addresses are 32-bit values whose most significant byte is
 * the first octet; ports are plain 16-bit values; times are seconds since 1970-01-01 00:00 UTC. */
typedef struct user_info {
    char dtu_id[12];             /*  0: identifier and a zero */
    uint32_t gateway_ip;         /* 12: address the DTU's traffic comes from */
    uint16_t gateway_port;       /* 16 */
    uint16_t reserved1;          /* 18 */
    uint32_t terminal_ip;        /* 20: address from the registration payload */
    uint16_t terminal_port;      /* 24 */
    uint32_t login_time;         /* 26: time the slot entered its present connection state */
    uint8_t reserved2[16];       /* 30 */
    uint32_t last_register_time; /* 46: time of the last packet that refreshed the DTU */
    uint8_t reserved3[16];       /* 50 */
    uint8_t online;              /* 66: 1 if registered */
    uint8_t reserved4;           /* 67 */
} user_info;

/* One received item as do_read_proc hands it out (1060 bytes). */
typedef struct data_record {
    char dtu_id[12];             /*    0: identifier from the packet and a zero */
    uint32_t receive_time;       /*   12: UTC seconds, stamped when the packet was read */
    uint8_t reserved1[16];       /*   16 */
    uint8_t data[1024];          /*   32: payload of user data (0x09, 0x20); zero otherwise */
    uint16_t data_length;        /* 1056: valid bytes in data; 0 for every other item */
    uint8_t item_type;           /* 1058: packet type; 0x06 for user data from an unknown identifier */
    uint8_t reserved2;           /* 1059 */
} data_record;

/* One slot of the DTU table exactly as the library keeps it (72 bytes), as get_socket copies it.
 * Addresses and ports here are in network byte order. */
typedef struct dtu_slot {
    uint16_t reserved1;          /*  0 */
    char dtu_id[12];             /*  2: empty while not registered */
    uint16_t slot_number;        /* 14 */
    uint32_t gateway_ip;         /* 16 */
    uint16_t gateway_port;       /* 20 */
    uint16_t reserved2;          /* 22 */
    uint32_t terminal_ip;        /* 24 */
    uint16_t terminal_port;      /* 28 */
    uint32_t login_time;         /* 30 */
    uint8_t reserved3[16];       /* 34 */
    uint32_t last_register_time; /* 50 */
    uint8_t reserved4[16];       /* 54 */
    uint8_t state;               /* 70: DTU_SLOT_FREE, DTU_SLOT_CONNECTED, DTU_SLOT_REGISTERED */
    uint8_t reserved5;           /* 71 */
} dtu_slot;

#pragma pack(pop)

enum { DTU_SLOT_FREE = 0, DTU_SLOT_CONNECTED = 1, DTU_SLOT_REGISTERED = 2 };

/* The records' layouts are the interface: checked wherever this header is compiled, C or C++. */
#ifdef __cplusplus
#define DTULINK_LAYOUT_CHECK static_assert
#else
#define DTULINK_LAYOUT_CHECK _Static_assert
#endif
DTULINK_LAYOUT_CHECK(sizeof(user_info) == 68, "user_info is 68 bytes");
DTULINK_LAYOUT_CHECK(offsetof(user_info, login_time) == 26 && offsetof(user_info, online) == 66, "user_info layout");
DTULINK_LAYOUT_CHECK(sizeof(data_record) == 1060, "data_record is 1060 bytes");
DTULINK_LAYOUT_CHECK(offsetof(data_record, data_length) == 1056 && offsetof(data_record, item_type) == 1058,
                     "data_record layout");
DTULINK_LAYOUT_CHECK(sizeof(dtu_slot) == 72, "a slot is 72 bytes");
DTULINK_LAYOUT_CHECK(offsetof(dtu_slot, login_time) == 30 && offsetof(dtu_slot, state) == 70, "slot layout");
#undef DTULINK_LAYOUT_CHECK

/* ---- The host window --------------------------------------------------------------------------- */
/*
 * Linux has no window messages, so the host supplies "the window" as this struct and keeps it alive
 * for as long as the service runs. All of its services are called on the UI thread only.
 *
 * proc      The window procedure. start_net_service() saves it and puts the library's own procedure
 *           in its place; the library's procedure handles DTULINK_WM_SOCKET and then passes every
 *           message, that one included, on to the saved procedure and returns its result.
 *           stop_net_service() puts the saved procedure back. Hosts always deliver messages by calling
 *           window->proc (never a procedure they saved themselves), so the hook sees them.
 * watch_fd  Start watching a descriptor: from now on, whenever it is readable, the host calls
 *           window->proc(window, DTULINK_WM_SOCKET, fd, DTULINK_FD_READ) from its event loop, one call
 *           at a time, never from inside another call into the library. Returns 0, or -1 if it cannot.
 *           The library watches exactly one descriptor (its epoll set) however many DTUs are on line.
 * unwatch_fd Stop watching that descriptor. The library does so while its receive ring is too full to
 *           take another read, and at stop.
 * message_box Show a modal message box: UTF-8 text and title, and one DTULINK_ICON_* value. The start
 *           failures of start_net_service are shown this way with the title "注意".
 * pump_events Dispatch every event waiting for the UI thread (the watched descriptor included) and
 *           return without waiting. Work mode 0's blocking do_read_proc calls it between 1 ms sleeps.
 * host      The host's own pointer; the library never touches it.
 *
 * Work mode 2's notification is a synchronous call window->proc(window, notify_msg, 0, 0) made for
 * every packet queued, from inside the library's handling of DTULINK_WM_SOCKET. The host must not call
 * do_read_proc from inside that call: it should schedule a drain (a zero-delay timer) instead.
 */
typedef struct dtulink_window dtulink_window;
typedef intptr_t (*dtulink_wndproc)(dtulink_window *window, uint32_t msg, intptr_t wparam, intptr_t lparam);

struct dtulink_window {
    dtulink_wndproc proc;
    int (*watch_fd)(dtulink_window *window, int fd);
    void (*unwatch_fd)(dtulink_window *window, int fd);
    void (*message_box)(dtulink_window *window, const char *text, const char *title, int icon);
    void (*pump_events)(dtulink_window *window);
    void *host;
};

enum {
    DTULINK_WM_SOCKET = 1190,    /* socket event message: wparam = descriptor, lparam = event */
    DTULINK_FD_READ = 1,         /* events, in the low 16 bits of lparam */
    DTULINK_FD_WRITE = 2,
    DTULINK_FD_ACCEPT = 8,
    DTULINK_FD_CLOSE = 32
};

enum {
    DTULINK_ICON_ERROR = 0x10,   /* message box icons */
    DTULINK_ICON_QUESTION = 0x20,
    DTULINK_ICON_WARNING = 0x30,
    DTULINK_ICON_INFORMATION = 0x40
};

/* Work modes of SetWorkMode. */
enum {
    DTULINK_MODE_BLOCKING = 0,   /* do_read_proc waits until an item is queued or cancel_read_block */
    DTULINK_MODE_POLLING = 1,    /* do_read_proc returns at once */
    DTULINK_MODE_NOTIFY = 2      /* returns at once; the host is notified for every packet queued */
};

/* Protocols of SelectProtocol. */
enum { DTULINK_UDP = 0, DTULINK_TCP = 1 };

/* ---- Service ----------------------------------------------------------------------------------- */

/* Starts the service on `port` (1..65535; any other value fails as a bind failure does) on every
 * local address, or the one set with SetCustomIP, with the
 * protocol and work mode chosen before. `window` is the host window above, hooked until
 * stop_net_service; `notify_msg` is the message of work mode 2. On success writes "server sucess"
 * into the caller's 100-byte `text` (zero-filled first) and returns 0. On failure shows one of
 * "初始化网络协议失败!", "创建套接字失败!" (warning), "绑定地址失败!", "注册网络异步事件失败!" (error)
 * titled "注意", releases what it made, leaves `text` untouched and returns -1. A start while the
 * service runs returns -1 and changes nothing. */
DTULINK_API int32_t start_net_service(dtulink_window *window, int32_t notify_msg, int32_t port, char *text);

/* Stops the service: closes every socket, empties the receive ring, frees every slot, ends the sweep
 * thread and puts the host's procedure back. Safe when the service is not running. Returns 0. */
DTULINK_API int32_t stop_net_service(int32_t reserved);

/* Chooses UDP (0) or TCP (1) for the next start. Returns its argument; other values change nothing. */
DTULINK_API int32_t SelectProtocol(int32_t protocol);

/* Chooses work mode 0, 1 or 2 (default 2). Returns its argument; other values change nothing. */
DTULINK_API int32_t SetWorkMode(int32_t mode);

/* Sets the most identifiers that may be on line from one source address (any port) at once; a
 * registration beyond it is not answered (DTULINK_ITEM_ADDRESS_FULL). A DTU registering again
 * counts once. 0, the default, is no limit. Takes effect at once; returns 0, or -1 for a negative
 * value (nothing changes). UI thread. */
DTULINK_API int32_t SetMaxDtuPerAddress(int32_t max);

/* Sets the address (network byte order, 0 = every address) the next start binds to. Returns it. */
DTULINK_API uint32_t SetCustomIP(uint32_t address);

/* Returns the local address (network byte order) of the active socket; 0 when bound to every address
 * or when the service is not running. */
DTULINK_API uint32_t GetCurrentIP(int32_t reserved);

/* Makes a waiting (and every later) blocking do_read_proc return 0 until the next start. Returns 0. */
DTULINK_API int32_t cancel_read_block(int32_t reserved);

/* Three names of one entry that does nothing; return 0. */
DTULINK_API int32_t InvokeLogUI(int32_t reserved);
DTULINK_API int32_t InvokeParamUI(int32_t reserved);
DTULINK_API int32_t InvokeUpdateUI(int32_t reserved);

/* ---- Reading ----------------------------------------------------------------------------------- */

/* Takes at most one item from the receive ring, answers it as the protocol says (registration reply;
 * data acknowledgement when `ack` is non-zero) and copies the resulting record to `record`. A
 * DTULINK_ITEM_DUPLICATE_ID report waiting from the item before is handed out first, by itself.
 * Returns 0 when a record was copied, -1 when there was none (the ring empty, or an item that yields
 * no record). In work mode 0 it waits for an item, dispatching the host's events meanwhile; after
 * cancel_read_block it returns 0 and leaves `record` untouched; with the service stopped and nothing
 * queued it returns -1 at once instead of waiting for ever. */
DTULINK_API int32_t do_read_proc(data_record *record, int32_t reserved, int32_t ack);

/* ---- The DTU table ----------------------------------------------------------------------------- */

/* Returns 500. */
DTULINK_API int32_t get_max_user_amount(int32_t reserved);

/* Returns the number of slots that are not free (registered or connected-unregistered). */
DTULINK_API int32_t get_online_user_amount(int32_t reserved);

/* Slot `index` (0..499): fills `info` and returns 0 if the slot is registered; otherwise zeroes it and
 * returns -1. An index outside 0..499 returns -1 and leaves `info` untouched. */
DTULINK_API int32_t get_user_at(int32_t index, user_info *info);

/* Zeroes `info`; if a slot (in any state) holds `dtu_id`, fills `info` from it and returns 0; else -1. */
DTULINK_API int32_t get_user_info(const char *dtu_id, user_info *info);

/* Copies the 72 bytes of slot `index` (0..499) to `slot` and returns 0; other indexes return -1. */
DTULINK_API int32_t get_socket(int32_t index, dtu_slot *slot);

/* UDP only (-1 under TCP). Puts the DTU of `info` into the first free slot (-1 if the identifier is
 * empty or already held, or no slot is free). The slot becomes registered when info->online is 1; otherwise it
 * stays free but keeps the addresses, so commands by identifier reach them until the slot is taken. */
DTULINK_API int32_t add_one_user(const user_info *info);

/* Takes the DTU `dtu_id` off the table without closing or sending anything; -1 if none holds it.
 * UDP: the slot is freed. TCP: the slot goes back to connected-unregistered with its connection and
 * gateway, login_time now, so the DTU's later packets are still answered and its registration
 * heard; the sweep closes the connection 120 s later unless the DTU registers again. */
DTULINK_API int32_t delete_one_user(const char *dtu_id, int32_t reserved);

/* delete_one_user for every registered slot (and frees any other slot without a connection),
 * closing and sending nothing. Returns 0. */
DTULINK_API int32_t delete_all_user(int32_t reserved);

/* ---- Commands to DTUs -------------------------------------------------------------------------- */
/* Each finds the DTU's slot by identifier (-1 and nothing sent when none holds it), sends its packet on
 * the slot's TCP connection or as one UDP datagram to the slot's gateway address, and returns 0. Under
 * TCP a packet the connection's buffer cannot take returns -1 and nothing of it is sent (see Sending
 * above); other send failures are not reported (a broken connection's close event follows). */

/* Sends `count` bytes (0..1084; more returns -1) as user data, packet type 0x89. */
DTULINK_API int32_t do_send_user_data(const char *dtu_id, const uint8_t *bytes, int32_t count, int32_t reserved);

/* Sends `count` bytes (0..1084; more returns -1) as packet type 0xA0. */
DTULINK_API int32_t get_phonecard_cost(const char *dtu_id, const uint8_t *bytes, int32_t count, int32_t reserved);

/* Fixed 16-byte commands: disconnect the PPP link (0x86), stop (0x87) or start (0x88) sending, flush
 * cached data (0x8A). */
DTULINK_API int32_t do_disconnect_ppp_link(const char *dtu_id, int32_t reserved);
DTULINK_API int32_t do_stop_send_data(const char *dtu_id, int32_t reserved);
DTULINK_API int32_t do_start_send_data(const char *dtu_id, int32_t reserved);
DTULINK_API int32_t do_flush_cache_data(const char *dtu_id, int32_t reserved);

/* Tells the DTU to log off (0x82). TCP: the connection stays open and the slot goes back to
 * connected-unregistered (the sweep closes it 120 s later unless the DTU registers again); UDP: the
 * slot is freed. A log-off the connection cannot take returns -1 and leaves the slot as it was. */
DTULINK_API int32_t do_close_one_user2(const char *dtu_id, int32_t reserved);

/* do_close_one_user2 for every slot that is not free, in slot order. Returns 0. */
DTULINK_API int32_t do_close_all_user2(int32_t reserved);

/* Frees the DTU's slot and, under TCP, closes its connection; the DTU is told nothing. */
DTULINK_API int32_t do_close_one_user(const char *dtu_id, int32_t reserved);

/* do_close_one_user for every slot that is not free. Returns 0. */
DTULINK_API int32_t do_close_all_user(int32_t reserved);

/* ---- Remote parameters ------------------------------------------------------------------------- */
/* Items are: tag (1 byte), item length = value length + 2 (1 byte), value. */

/* Sends a parameter query (0x8B, 17 bytes) carrying `query` (its low byte). The reply's items are
 * kept for GetParam; the host sees the reply as a record of type 0x0B. */
DTULINK_API int32_t do_read_param(const char *dtu_id, int32_t query, int32_t reserved);

/* Sends the staged items as one parameter update (0x8D). The items stay staged. */
DTULINK_API int32_t do_update_param(const char *dtu_id, int32_t reserved);

/* Empties the staged items and the items of the last query reply. Returns 0. */
DTULINK_API int32_t ClearParam(int32_t reserved);

/* Stages one item: `tag` (low byte) and `count` value bytes (0..253). Sets *status and returns 0, or
 * -1 when the value is too long or the staged packet would reach 500 bytes (nothing staged). */
DTULINK_API int32_t SetParam(int32_t tag, const uint8_t *value, int32_t count, int32_t *status);

/* Finds the first item with `tag` in the last query reply, copies its value (at most 98 bytes) to
 * `buffer`, stores its length in *length and returns 0; -1 when absent, buffer and length untouched. */
DTULINK_API int32_t GetParam(int32_t tag, uint8_t *buffer, int32_t *length);

/* ---- Frame tap -------------------------------------------------------------------------------- */
/*
 * A host that records the traffic (a capture) sees every DTU frame exactly as it crossed the service
 * socket, both ways, including the answers the library gives by itself.
 *
 * The tap is called on the UI thread, from inside the library (its socket events, do_read_proc, the
 * commands), once per frame:
 *   direction  DTULINK_TAP_IN for a frame received (once it is framed, before it is queued),
 *              DTULINK_TAP_OUT for one sent: a UDP datagram the kernel took, or a TCP packet taken
 *              whole into the connection (sent at once, or waiting in its buffer to leave next)
 *   peer_ip, peer_port  the DTU's address and port, as in user_info (127.0.0.1 is 0x7F000001)
 *   time_us    microseconds since 1970-01-01 00:00 UTC when the library handled it
 *   frame, length  the frame, 0x7B to 0x7B (16..1100 bytes); valid only during the call
 * It must not call into the library and should return quickly: the DTUs wait meanwhile. Frames the
 * library drops before sending (an answer the connection's buffer cannot take) are not tapped. */
enum { DTULINK_TAP_IN = 1, DTULINK_TAP_OUT = 2 };
typedef void (*dtulink_frame_tap)(void *context, int32_t direction, uint32_t peer_ip, uint16_t peer_port,
                                  int64_t time_us, const uint8_t *frame, int32_t length);

/* Sets the tap (NULL: none, the default) and the `context` handed back to it. UI thread only; takes
 * effect with the next frame. Returns 0. Hosts built for an older library look it up by name
 * (dlsym) and do without it when it is absent. */
DTULINK_API int32_t SetFrameTap(dtulink_frame_tap tap, void *context);

#ifdef __cplusplus
}
#endif

#endif /* DTULINK_H */
