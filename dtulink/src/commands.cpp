// Commands from the host to DTUs: user data, the fixed commands, taking DTUs off the table.
#include "instance.h"
#include "packet.h"
#include "table.h"
#include "testing.h"
#include "transport.h"

#include <string.h>

using namespace dtulink;

namespace {

enum : uint8_t {
    kLogOffCmd = 0x82,
    kDisconnectPpp = 0x86,
    kStopSending = 0x87,
    kStartSending = 0x88,
    kUserDataCmd = 0x89,
    kFlushCache = 0x8A,
    kPhonecardCost = 0xA0,
};

// Builds a packet for the DTU named `dtu_id` in the send buffer and sends it; -1 if no slot holds it
// or its connection cannot take the packet.
int32_t send_packet(const char *dtu_id, uint8_t type, const uint8_t *bytes, int32_t count)
{
    if (count < 0 || count > DTULINK_SEND_MAX || (count > 0 && !bytes))
        return -1;
    const FoundSlot found(dtu_id);
    const int i = found.index;
    if (i < 0)
        return -1;
    return transport().send(i, g.send_buf, build_packet(g.send_buf, type, found.id, bytes, count));
}

// Log-off command to slot i, then the slot goes back to connected-unregistered (TCP) or free (UDP).
// A command the connection cannot take leaves the slot as it was: the DTU was not told. Returns the
// send's result.
int log_off_slot(int i, uint32_t t)
{
    if (transport().send(i, g.send_buf, build_packet(g.send_buf, kLogOffCmd, g.table[i].dtu_id, nullptr, 0)) < 0)
        return -1;
    transport().logged_off(i, t);
    return 0;
}

void close_slot(int i)
{
    clear_slot(i);
    transport().closed(i);
}

} // namespace

extern "C" {

int32_t do_send_user_data(const char *dtu_id, const uint8_t *bytes, int32_t count, int32_t)
{
    return send_packet(dtu_id, kUserDataCmd, bytes, count);
}

int32_t get_phonecard_cost(const char *dtu_id, const uint8_t *bytes, int32_t count, int32_t)
{
    return send_packet(dtu_id, kPhonecardCost, bytes, count);
}

int32_t do_disconnect_ppp_link(const char *dtu_id, int32_t) { return send_packet(dtu_id, kDisconnectPpp, nullptr, 0); }

int32_t do_stop_send_data(const char *dtu_id, int32_t) { return send_packet(dtu_id, kStopSending, nullptr, 0); }

int32_t do_start_send_data(const char *dtu_id, int32_t) { return send_packet(dtu_id, kStartSending, nullptr, 0); }

int32_t do_flush_cache_data(const char *dtu_id, int32_t) { return send_packet(dtu_id, kFlushCache, nullptr, 0); }

int32_t do_close_one_user2(const char *dtu_id, int32_t)
{
    const uint32_t t = now();
    const FoundSlot found(dtu_id);
    const int i = found.index;
    if (i < 0)
        return -1;
    return log_off_slot(i, t);
}

int32_t do_close_all_user2(int32_t)
{
    const uint32_t t = now();
    TableLock lock;
    for (int i = 0; i < kMaxUsers; ++i)
        if (g.table[i].state != DTU_SLOT_FREE)
            log_off_slot(i, t);
    return 0;
}

int32_t do_close_one_user(const char *dtu_id, int32_t)
{
    const FoundSlot found(dtu_id);
    const int i = found.index;
    if (i < 0)
        return -1;
    close_slot(i);
    return 0;
}

int32_t do_close_all_user(int32_t)
{
    TableLock lock;
    for (int i = 0; i < kMaxUsers; ++i)
        if (g.table[i].state != DTU_SLOT_FREE)
            close_slot(i);
    return 0;
}

} // extern "C"
