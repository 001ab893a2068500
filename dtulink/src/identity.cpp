#include "identity.h"

#include "instance.h"

#include <arpa/inet.h>
#include <string.h>

namespace dtulink {

namespace {

constexpr int64_t kReportEvery = 60; // seconds between two reports of one connection or address

bool report_due(bool said, uint32_t said_at, uint32_t t)
{
    // A clock set back counts as time gone.
    return !said || int64_t(t) - said_at >= kReportEvery || t < said_at;
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The record of a report: the identifier, the time, the sender's address and port, then `count`.
void fill_report(uint8_t type, const char id[12], uint32_t ip, uint16_t port, uint32_t t, uint32_t count)
{
    data_record &r = g.record;
    memcpy(r.dtu_id, id, sizeof r.dtu_id);
    r.receive_time = t;
    const uint32_t a = ntohl(ip);
    const uint16_t b = ntohs(port);
    memcpy(r.data, &a, 4);
    memcpy(r.data + 4, &b, 2);
    put_le32(r.data + 6, count);
    r.data_length = 10;
    r.item_type = type;
}

} // namespace

bool drop_foreign(int conn, const char id[12], uint32_t ip, uint16_t port, uint32_t t)
{
    ForeignNote &n = g.foreign[conn];
    if (n.generation != g.conns[conn].generation) {
        n = ForeignNote{};
        n.generation = g.conns[conn].generation;
    }
    ++n.dropped;
    if (!report_due(n.said, n.said_at, t))
        return false;
    fill_report(DTULINK_ITEM_FOREIGN_ID, id, ip, port, t, n.dropped);
    n.said = true;
    n.said_at = t;
    n.dropped = 0;
    return true;
}

bool address_full(const char id[12], uint32_t ip, uint16_t port, uint32_t t, bool *report)
{
    *report = false;
    if (g.max_per_address <= 0)
        return false;
    int on_line = 0;
    for (const dtu_slot &s : g.table)
        if (s.state == DTU_SLOT_REGISTERED && s.gateway_ip == ip && memcmp(s.dtu_id, id, 12) != 0)
            ++on_line;
    if (on_line < g.max_per_address)
        return false;

    AddressNote *note = nullptr, *oldest = &g.address_notes[0];
    for (AddressNote &a : g.address_notes) {
        if (a.ip == ip) {
            note = &a;
            break;
        }
        if (a.ip == 0 || (oldest->ip != 0 && a.said_at < oldest->said_at))
            oldest = &a;
    }
    const bool known = note != nullptr;
    if (!known) {
        note = oldest;
        *note = AddressNote{};
        note->ip = ip;
    }
    ++note->refused;
    if (!report_due(known, note->said_at, t))
        return true;
    fill_report(DTULINK_ITEM_ADDRESS_FULL, id, ip, port, t, note->refused);
    put_le32(g.record.data + 10, uint32_t(g.max_per_address));
    g.record.data_length = 14;
    note->said_at = t;
    note->refused = 0;
    *report = true;
    return true;
}

} // namespace dtulink
