// The packet parser: takes ring items, answers DTUs and fills the current data_record.
#ifndef DTULINK_PARSER_H
#define DTULINK_PARSER_H

#include <stdint.h>

namespace dtulink {

// Handles one ring item of `n` bytes (slot, port, address, frame, time; the length already taken).
// Changes the table, sends answers, sets g.record. Returns true when it yields a record.
// Lock held by the caller.
bool parse_item(const uint8_t *item, int n, bool ack);

// One run of the parser on the ring: returns true when it yields a record (in g.record).
bool parse_once(bool ack);

} // namespace dtulink

#endif
