// What UDP and TCP do differently, as one table per transport; everything else is shared.
#ifndef DTULINK_TRANSPORT_H
#define DTULINK_TRANSPORT_H

#include "instance.h"

#include <netinet/in.h>
#include <stdint.h>

namespace dtulink {

// Why opening the service socket failed; the start turns each into its box text.
enum class OpenFailure {
    none,
    socket, // no socket
    bind,   // bind (or listen) refused
    watch,  // the epoll set (or the accept guard) refused it
};

struct Transport {
    // Opens the service socket on `addr` into g.listen_fd or g.udp_fd and adds it to the epoll set.
    OpenFailure (*open_service)(const sockaddr_in &addr);
    // The service socket: the listening or the datagram socket.
    int (*service_socket)();
    // The service socket is readable: accept (TCP) or read datagrams (UDP).
    void (*service_ready)();
    // The wake descriptor fired, after the waiting answers went out: UDP reads the datagrams left
    // from before a pause.
    void (*woken)();
    // Ring room (bytes) that one read can fill: reading resumes once the ring has it.
    int read_room;

    // Sends a packet to the slot's DTU: 0, or -1 when it cannot take the packet (nothing sent).
    int (*send)(int slot, const uint8_t *bytes, int n);
    // Queues an answer to the slot's DTU for the next flush_answers.
    void (*answer)(int slot, const uint8_t *bytes, int n);
    // Queues an answer to the sender of an item whose identifier holds no slot: UDP to its address,
    // TCP on the item's connection while it is still that peer's.
    void (*answer_sender)(int item_slot, uint32_t ip, uint16_t port, const uint8_t *bytes, int n);

    // UDP: every packet of a registered DTU moves its gateway address to the packet's sender.
    bool follows_sender;
    // TCP: a packet other than a registration counts only from the connection that holds its
    // identifier's slot; one from any other connection is dropped and reported (identity.h). UDP
    // cannot tell a DTU that moved from another device: the duplicate report is its safeguard.
    bool binds_identifier;
    // The slot a registration of `id` from ip:port (network byte order) at time t goes to, made
    // ready for it (a new UDP slot gets its login time; TCP closes the identifier's older
    // connection); -1: no slot takes it. Lock held.
    int (*registration_slot)(const char id[12], uint32_t ip, uint16_t port, uint32_t t);
    // The slot's DTU logged off or was told to: UDP frees the slot; TCP keeps the connection,
    // unregistered, for the sweep to close unless the DTU registers again. Lock held.
    void (*logged_off)(int slot, uint32_t t);
    // do_close_one_user and do_close_all_user, after the slot was cleared: TCP closes its
    // connection. Lock held.
    void (*closed)(int slot);
    // delete_one_user and delete_all_user: a TCP slot that still has its connection stays on it,
    // unregistered, so the DTU's next packets and registration are heard; else the slot is freed.
    void (*deleted)(int slot, uint32_t t);
    // add_one_user may fill a slot (UDP only: a TCP slot needs its connection).
    bool adds_users;
};

extern const Transport kUdpTransport;
extern const Transport kTcpTransport;

// The transport of the running service, else the one selected for the next start.
inline const Transport &transport() { return *g.transport; }

// The table for a protocol number (DTULINK_UDP, DTULINK_TCP).
inline const Transport *transport_for(uint8_t protocol)
{
    return protocol == DTULINK_TCP ? &kTcpTransport : &kUdpTransport;
}

} // namespace dtulink

#endif
