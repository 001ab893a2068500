// Sending packets to DTUs. Results are not reported: a DTU that cannot be reached is the host's
// to notice by its silence.
#ifndef DTULINK_SEND_H
#define DTULINK_SEND_H

#include <stdint.h>

namespace dtulink {

// TCP: on the slot's connection; UDP: one datagram to the slot's gateway address. Lock held.
void send_to_slot(int slot, const uint8_t *bytes, int n);

// One datagram to an address and port in network byte order (UDP).
void send_datagram(uint32_t ip, uint16_t port, const uint8_t *bytes, int n);

// On a TCP connection socket; never blocks and never raises SIGPIPE.
void send_stream(int fd, const uint8_t *bytes, int n);

} // namespace dtulink

#endif
