// user_table: the 500 slots and the exports that read and change them.
#include "table.h"

#include "instance.h"
#include "testing.h"
#include "transport.h"

#include <arpa/inet.h>
#include <string.h>

namespace dtulink {

namespace {

// find_slot's index of the registered identifiers: hash -> slot + 1 (0 empty, kGone removed),
// open addressing. Every hit is checked against the table, and an identifier it does not hold is
// still looked for in the table, so the index speeds lookups up and never decides them.
constexpr int kIndexSize = 1024; // a power of two, twice the slots
constexpr uint16_t kGone = 0xFFFF;
uint16_t id_index[kIndexSize];
int index_taken = 0; // entries not empty (used or removed); kept under three quarters

unsigned id_hash(const char *id)
{
    uint32_t h = 2166136261u; // FNV-1a
    for (int i = 0; i < 12; ++i)
        h = (h ^ static_cast<uint8_t>(id[i])) * 16777619u;
    return h & (kIndexSize - 1);
}

void index_clear()
{
    memset(id_index, 0, sizeof id_index);
    index_taken = 0;
}

void index_add(int slot)
{
    if (index_taken >= kIndexSize * 3 / 4) {
        index_clear(); // full of removed entries: start again from the table
        for (int i = 0; i < kMaxUsers; ++i)
            if (i != slot && g.table[i].dtu_id[0])
                index_add(i);
    }
    unsigned h = id_hash(g.table[slot].dtu_id);
    while (id_index[h] != 0 && id_index[h] != kGone)
        h = (h + 1) & (kIndexSize - 1);
    if (id_index[h] == 0)
        ++index_taken;
    id_index[h] = static_cast<uint16_t>(slot + 1);
}

void index_remove(int slot)
{
    for (unsigned h = id_hash(g.table[slot].dtu_id); id_index[h] != 0; h = (h + 1) & (kIndexSize - 1))
        if (id_index[h] == slot + 1)
            id_index[h] = kGone;
}

} // namespace

void slot_id_written(int index)
{
    if (g.table[index].dtu_id[0])
        (void)find_slot(g.table[index].dtu_id); // found in the table, it is indexed
}

void table_reset()
{
    memset(g.table, 0, sizeof g.table);
    for (int i = 0; i < kMaxUsers; ++i)
        g.table[i].slot_number = static_cast<uint16_t>(i);
    g.free_from = 0;
    index_clear();
}

void copy_id(char dst[12], const char *src)
{
    memset(dst, 0, 12);
    for (int i = 0; src && i < DTULINK_ID_LEN && src[i]; ++i)
        dst[i] = src[i];
}

int find_slot(const char *id)
{
    // Stored identifiers and `id` are both zero-padded copies, so comparing all 12 bytes is the
    // string comparison, without a call per slot.
    if (!id[0])
        return -1;
    for (unsigned h = id_hash(id); id_index[h] != 0; h = (h + 1) & (kIndexSize - 1)) {
        const int slot = id_index[h] - 1;
        if (id_index[h] != kGone && memcmp(g.table[slot].dtu_id, id, 12) == 0)
            return slot;
    }
    for (int i = 0; i < kMaxUsers; ++i)
        if (memcmp(g.table[i].dtu_id, id, 12) == 0) {
            index_add(i);
            return i;
        }
    return -1;
}

int find_slot_by_peer(uint32_t ip, uint16_t port)
{
    for (int i = 0; i < kMaxUsers; ++i)
        if (g.table[i].gateway_ip == ip && g.table[i].gateway_port == port)
            return i;
    return -1;
}

void clear_slot(int index)
{
    if (g.table[index].dtu_id[0])
        index_remove(index);
    memset(&g.table[index], 0, sizeof(dtu_slot));
    memset(&g.follow[index], 0, sizeof(Follow));
    slot_freed(index);
}

void slot_freed(int index)
{
    int from = g.free_from.load();
    while (index < from && !g.free_from.compare_exchange_weak(from, index)) {
    }
}

void unregister_slot(int index, uint32_t t)
{
    dtu_slot &s = g.table[index];
    if (s.dtu_id[0])
        index_remove(index);
    memset(s.dtu_id, 0, sizeof s.dtu_id);
    s.terminal_ip = 0;
    s.terminal_port = 0;
    s.last_register_time = 0;
    s.login_time = t;
    s.state = DTU_SLOT_CONNECTED;
}

void fill_user_info(const dtu_slot &slot, user_info *info)
{
    memset(info, 0, sizeof *info);
    memcpy(info->dtu_id, slot.dtu_id, sizeof info->dtu_id);
    info->dtu_id[11] = 0;
    info->gateway_ip = ntohl(slot.gateway_ip);
    info->gateway_port = ntohs(slot.gateway_port);
    info->terminal_ip = ntohl(slot.terminal_ip);
    info->terminal_port = ntohs(slot.terminal_port);
    info->login_time = slot.login_time;
    info->last_register_time = slot.last_register_time;
    info->online = slot.state == DTU_SLOT_REGISTERED ? 1 : 0;
}

} // namespace dtulink

using namespace dtulink;

extern "C" {

int32_t get_max_user_amount(int32_t) { return kMaxUsers; }

int32_t get_online_user_amount(int32_t)
{
    TableLock lock;
    int n = 0;
    for (const dtu_slot &s : g.table)
        n += s.state != DTU_SLOT_FREE;
    return n;
}

int32_t get_user_at(int32_t index, user_info *info)
{
    if (index < 0 || index >= kMaxUsers || !info)
        return -1;
    TableLock lock;
    if (g.table[index].state != DTU_SLOT_REGISTERED) {
        memset(info, 0, sizeof *info);
        return -1;
    }
    fill_user_info(g.table[index], info);
    return 0;
}

int32_t get_user_info(const char *dtu_id, user_info *info)
{
    if (!info)
        return -1;
    memset(info, 0, sizeof *info);
    const FoundSlot found(dtu_id);
    const int i = found.index;
    if (i < 0)
        return -1;
    fill_user_info(g.table[i], info);
    return 0;
}

int32_t get_socket(int32_t index, dtu_slot *slot)
{
    if (index < 0 || index >= kMaxUsers || !slot)
        return -1;
    TableLock lock;
    memcpy(slot, &g.table[index], sizeof *slot);
    return 0;
}

int32_t add_one_user(const user_info *info)
{
    if (!info || !transport().adds_users)
        return -1;
    char id[12];
    copy_id(id, info->dtu_id);
    if (!id[0])
        return -1; // no call could ever find it
    TableLock lock;
    if (find_slot(id) >= 0)
        return -1;
    for (int i = 0; i < kMaxUsers; ++i) {
        dtu_slot &s = g.table[i];
        if (s.state != DTU_SLOT_FREE)
            continue;
        memcpy(s.dtu_id, id, sizeof s.dtu_id);
        slot_id_written(i);
        s.gateway_ip = htonl(info->gateway_ip);
        s.gateway_port = htons(info->gateway_port);
        s.terminal_ip = htonl(info->terminal_ip);
        s.terminal_port = htons(info->terminal_port);
        s.login_time = info->login_time;
        s.last_register_time = info->last_register_time;
        s.slot_number = static_cast<uint16_t>(i);
        if (info->online == 1)
            s.state = DTU_SLOT_REGISTERED;
        return 0;
    }
    return -1;
}

int32_t delete_one_user(const char *dtu_id, int32_t)
{
    const uint32_t t = now();
    const FoundSlot found(dtu_id);
    const int i = found.index;
    if (i < 0)
        return -1;
    transport().deleted(i, t);
    return 0;
}

int32_t delete_all_user(int32_t)
{
    const uint32_t t = now();
    TableLock lock;
    for (int i = 0; i < kMaxUsers; ++i)
        if (g.table[i].state == DTU_SLOT_REGISTERED || (g.table[i].state != DTU_SLOT_FREE && g.conns[i].fd < 0))
            transport().deleted(i, t);
    return 0;
}

} // extern "C"
