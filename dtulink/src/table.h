// user_table helpers. Callers hold the table lock.
#ifndef DTULINK_TABLE_H
#define DTULINK_TABLE_H

#include "dtulink.h"
#include "instance.h"

#include <stdint.h>

namespace dtulink {

// Sets every slot free with its own slot number (the state at load).
void table_reset();

// The library's own 12-byte copy of an identifier: at most 11 bytes, stopping at a zero, and a zero.
void copy_id(char dst[12], const char *src);

// First slot (any state) whose identifier equals `id` (a 12-byte copy); -1 if none, and always -1
// for an empty identifier, which would otherwise match every slot that is not registered.
int find_slot(const char *id);

// Slot `index` was given an identifier: find_slot indexes it.
void slot_id_written(int index);

// First slot whose gateway address and port (network byte order) are these; -1 if none.
int find_slot_by_peer(uint32_t ip, uint16_t port);

// Zeroes every field of the slot, which makes it free. Closes nothing.
void clear_slot(int index);

// Slot `index` may be free now (cleared, or its connection closed): the search for a free slot
// starts at it or below. Any thread.
void slot_freed(int index);

// A registered TCP slot goes back to connected-unregistered at time t: identifier, terminal address
// and last_register_time cleared, connection and gateway kept. The sweep closes it 120 s later
// unless the DTU registers again.
void unregister_slot(int index, uint32_t t);

// The host's view of one slot.
void fill_user_info(const dtu_slot &slot, user_info *info);

// The slot holding an identifier, looked up and kept under the table lock while this lives.
struct FoundSlot {
    explicit FoundSlot(const char *dtu_id)
    {
        copy_id(id, dtu_id);
        index = find_slot(id);
    }
    TableLock lock; // first: held before the lookup
    char id[12];
    int index;
};

} // namespace dtulink

#endif
