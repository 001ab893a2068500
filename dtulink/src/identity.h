// Who may act under an identifier: over TCP only the connection that holds its slot, and from one
// source address no more identifiers on line than SetMaxDtuPerAddress allows. Each refusal is
// counted and reported to the host at once, then at most once a minute per connection or address.
// Callers hold the table lock.
#ifndef DTULINK_IDENTITY_H
#define DTULINK_IDENTITY_H

#include <stdint.h>

namespace dtulink {

// A packet other than a registration came on the TCP connection of slot `conn` (from ip:port,
// network byte order) under an identifier another slot holds: it is dropped. Returns true
// when its report is due; g.record holds the DTULINK_ITEM_FOREIGN_ID record then.
bool drop_foreign(int conn, const char id[12], uint32_t ip, uint16_t port, uint32_t t);

// Whether a registration of `id` from ip:port at time t would put more identifiers on line from
// `ip` than the limit allows (a DTU registering again is not one more). When it would, *report
// says whether its report is due; g.record holds the DTULINK_ITEM_ADDRESS_FULL record then.
bool address_full(const char id[12], uint32_t ip, uint16_t port, uint32_t t, bool *report);

} // namespace dtulink

#endif
