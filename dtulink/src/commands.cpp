// Commands from the host to DTUs: user data, the fixed commands, taking DTUs off the table.
#include "events.h"
#include "instance.h"
#include "packet.h"
#include "send.h"
#include "table.h"
#include "testing.h"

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

// Builds a packet for the DTU named `dtu_id` in the send buffer and sends it; -1 if no slot holds it.
int32_t send_packet(const char *dtu_id, uint8_t type, const uint8_t *bytes, int32_t count)
{
    if (count < 0 || count > DTULINK_SEND_MAX || (count > 0 && !bytes))
        return -1;
    const FoundSlot found(dtu_id);
    const int i = found.index;
    if (i < 0)
        return -1;
    send_to_slot(i, g.send_buf, build_packet(g.send_buf, type, found.id, bytes, count));
    return 0;
}

// Log-off command to slot i, then the slot goes back to connected-unregistered (TCP) or free (UDP).
void log_off_slot(int i, uint32_t t)
{
    dtu_slot &s = g.table[i];
    send_to_slot(i, g.send_buf, build_packet(g.send_buf, kLogOffCmd, s.dtu_id, nullptr, 0));
    if (g.protocol == DTULINK_UDP) {
        clear_slot(i);
        return;
    }
    memset(s.dtu_id, 0, sizeof s.dtu_id);
    s.terminal_ip = 0;
    s.terminal_port = 0;
    s.last_register_time = 0;
    s.login_time = t;
    s.state = DTU_SLOT_CONNECTED;
}

void close_slot(int i)
{
    clear_slot(i);
    if (g.protocol == DTULINK_TCP)
        close_connection(i);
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
    log_off_slot(i, t);
    return 0;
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
