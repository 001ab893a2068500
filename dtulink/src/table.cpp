// user_table: the 500 slots and the exports that read and change them.
#include "table.h"

#include "instance.h"
#include "testing.h"
#include "transport.h"

#include <arpa/inet.h>
#include <string.h>

namespace dtulink {

void table_reset()
{
    memset(g.table, 0, sizeof g.table);
    for (int i = 0; i < kMaxUsers; ++i)
        g.table[i].slot_number = static_cast<uint16_t>(i);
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
    for (int i = 0; i < kMaxUsers; ++i)
        if (memcmp(g.table[i].dtu_id, id, 12) == 0)
            return i;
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
    memset(&g.table[index], 0, sizeof(dtu_slot));
    memset(&g.follow[index], 0, sizeof(Follow));
}

void unregister_slot(int index, uint32_t t)
{
    dtu_slot &s = g.table[index];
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
