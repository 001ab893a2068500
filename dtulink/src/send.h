// Sending packets to DTUs. A TCP packet goes out whole or not at all: what the kernel does not take
// at once waits in the connection's own buffer, ahead of anything newer, and leaves on EPOLLOUT.
#ifndef DTULINK_SEND_H
#define DTULINK_SEND_H

#include "instance.h"

#include <stdint.h>

namespace dtulink {

// One datagram to an address and port in network byte order (UDP). Failures are not reported.
void send_datagram(uint32_t ip, uint16_t port, const uint8_t *bytes, int n);

// On slot `slot`'s connection, after the bytes already waiting there; never blocks and never raises
// SIGPIPE. Returns 0 when the packet was sent or kept whole (or the connection is gone or broken,
// which its close event reports), -1 when the buffer cannot take it.
int send_stream(int slot, const uint8_t *bytes, int n);

// Sends what waits in the slot's buffer (EPOLLOUT), keeping the rest and watching for room again.
void flush_stream(int slot);

// An answer of the parser, offered to the kernel at the next flush_answers: TCP on the slot's
// connection after what waits there (dropped when it does not fit), UDP as one datagram to the
// address. Lock held (TCP).
void answer_stream(int slot, const uint8_t *bytes, int n);
void answer_datagram(uint32_t ip, uint16_t port, const uint8_t *bytes, int n);

// Offers every waiting answer to the kernel: one send per connection, sendmmsg for datagrams.
void flush_answers();
bool answers_waiting();

// Forgets the waiting answers (stop).
void drop_answers();

// The buffer itself, free of sockets. Appends the packet whole and returns true, or returns false
// and changes nothing when it does not fit.
bool out_append(Connection &c, const uint8_t *bytes, int n);
// Drops the first n bytes (n <= out_len), which the kernel has taken.
void out_consume(Connection &c, int n);

} // namespace dtulink

#endif
