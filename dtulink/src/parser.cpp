// The packet parser and do_read_proc: one ring item in, at most one record out.
#include "parser.h"

#include "events.h"
#include "identity.h"
#include "instance.h"
#include "packet.h"
#include "ring.h"
#include "table.h"
#include "transport.h"

#include <arpa/inet.h>
#include <string.h>
#include <time.h>

namespace dtulink {

namespace {

enum : uint8_t {
    kRegister = 0x01,
    kLogOff = 0x02,
    kUserData = 0x09,
    kParamReply = 0x0B,
    kIgnored = 0x0E,
    kUserData2 = 0x20,
    kUnknownSender = 0x06, // item_type of user data from an identifier not in the table
    kRegisterReply = 0x81,
    kUnsupportedReply = 0x84,
    kDataAck = 0x85,
};

constexpr int kTerminalBytes = 6; // registration payload: IPv4 address and port, network byte order
// A DTU's packets coming back to the address it left within this many seconds are two devices
// under one identifier, not a DTU behind a NAT that moved (that one does not return to its old port).
constexpr int64_t kDuplicateWindow = 600;
constexpr int64_t kReportEvery = 60; // seconds between two reports of one slot's duplicate

// One ring item, picked apart.
struct Item {
    uint16_t slot;
    uint16_t port; // network byte order
    uint32_t ip;   // network byte order
    const uint8_t *frame;
    int len;
    uint32_t time;
    char id[12]; // the library's copy, for lookups
    int found;   // the slot a lookup of id found already (UDP items come on no slot), or -1
};

// The identifier lookup for an item. A registered identifier is held by one slot only (a new
// registration takes it from any other), so the slot the item came on (or the one an earlier
// lookup found), when it holds the identifier, is the one the scan would find.
int find_item_slot(const Item &it)
{
    const int first = it.found >= 0 ? it.found : it.slot;
    if (it.id[0] && first < kMaxUsers && memcmp(g.table[first].dtu_id, it.id, 12) == 0)
        return first;
    return find_slot(it.id);
}

bool is_status(uint8_t type)
{
    switch (type) {
    case 0x03: case 0x06: case 0x07: case 0x08: case 0x0A: case 0x0D:
        return true;
    default:
        return false;
    }
}

// Every answer is 16 bytes: 0x7B, type, 0x00, 0x10, the identifier of the packet answered, 0x7B.
int build_answer(uint8_t *buf, uint8_t type, const Item &it)
{
    return build_packet(buf, type, reinterpret_cast<const char *>(it.frame + kIdOffset), nullptr, 0);
}

void answer_slot(uint8_t type, const Item &it, int slot)
{
    uint8_t buf[kAnswerLen];
    transport().answer(slot, buf, build_answer(buf, type, it));
}

void fill_record(const Item &it)
{
    memcpy(g.record.dtu_id, it.frame + kIdOffset, DTULINK_ID_LEN);
    g.record.dtu_id[DTULINK_ID_LEN] = 0;
    g.record.receive_time = it.time;
    g.record.data_length = 0;
}

void store_terminal(dtu_slot &s, const Item &it)
{
    uint8_t term[kTerminalBytes] = {};
    const int have = it.len - kFrameMin;
    memcpy(term, it.frame + kPayloadOffset, static_cast<size_t>(have < kTerminalBytes ? have : kTerminalBytes));
    memcpy(&s.terminal_ip, term, 4);
    memcpy(&s.terminal_port, term + 4, 2);
}

void register_slot(int i, const Item &it)
{
    dtu_slot &s = g.table[i];
    memcpy(s.dtu_id, it.id, sizeof s.dtu_id);
    slot_id_written(i);
    store_terminal(s, it);
    s.state = DTU_SLOT_REGISTERED;
    s.last_register_time = it.time;
}

void put_address(uint8_t *p, uint32_t ip, uint16_t port)
{
    const uint32_t a = ntohl(ip);
    const uint16_t b = ntohs(port);
    memcpy(p, &a, 4);
    memcpy(p + 4, &b, 2);
}

void report_duplicate(const dtu_slot &s, const Item &it)
{
    data_record &r = g.report;
    memset(&r, 0, sizeof r);
    memcpy(r.dtu_id, it.id, sizeof r.dtu_id);
    r.receive_time = it.time;
    put_address(r.data, s.gateway_ip, s.gateway_port);
    put_address(r.data + 6, it.ip, it.port);
    r.data_length = 12;
    r.item_type = DTULINK_ITEM_DUPLICATE_ID;
    g.report_pending = true;
}

// UDP: every packet of a registered DTU moves its gateway address to the packet's sender, so that
// answers and commands follow a DTU whose NAT mapping changed.
void follow_sender(int i, const Item &it)
{
    dtu_slot &s = g.table[i];
    if (s.gateway_ip == it.ip && s.gateway_port == it.port)
        return;
    Follow &f = g.follow[i];
    const int64_t t = it.time;
    if (f.prev_ip == it.ip && f.prev_port == it.port && t - f.moved_at <= kDuplicateWindow &&
        (f.reported_at == 0 || t - f.reported_at >= kReportEvery || t < f.reported_at)) {
        report_duplicate(s, it);
        f.reported_at = it.time;
    }
    f.prev_ip = s.gateway_ip;
    f.prev_port = s.gateway_port;
    f.moved_at = it.time;
    s.gateway_ip = it.ip;
    s.gateway_port = it.port;
}

bool register_dtu(const Item &it)
{
    bool report = false;
    if (address_full(it.id, it.ip, it.port, it.time, &report))
        return report; // not answered
    const int i = transport().registration_slot(it.id, it.ip, it.port, it.time);
    if (i < 0)
        return false;
    register_slot(i, it);
    fill_record(it);
    answer_slot(kRegisterReply, it, i);
    return true;
}

bool log_off(const Item &it)
{
    const int i = find_item_slot(it);
    if (i < 0)
        return false;
    fill_record(it);
    transport().logged_off(i, it.time);
    return true;
}

bool status(const Item &it)
{
    const int i = find_item_slot(it);
    if (i < 0)
        return false;
    g.table[i].last_register_time = it.time;
    fill_record(it);
    return true;
}

bool user_data(const Item &it, bool ack)
{
    fill_record(it);
    const int i = find_item_slot(it);
    if (i < 0) {
        g.record.item_type = kUnknownSender;
        return true;
    }
    const int n = it.len - kFrameMin;
    memcpy(g.record.data, it.frame + kPayloadOffset, static_cast<size_t>(n));
    g.record.data_length = static_cast<uint16_t>(n);
    g.table[i].last_register_time = it.time;
    if (ack)
        answer_slot(kDataAck, it, i);
    return true;
}

bool param_reply(const Item &it)
{
    const int i = find_item_slot(it);
    if (i < 0)
        return false;
    fill_record(it);
    int n = it.len - kFrameMin;
    if (n > kParamArea)
        n = kParamArea; // the area keeps the first 500 bytes
    memset(g.params.in, 0, sizeof g.params.in);
    memcpy(g.params.in, it.frame + kPayloadOffset, static_cast<size_t>(n));
    g.params.in_len = static_cast<uint16_t>(n);
    g.table[i].last_register_time = it.time;
    return true;
}

void unsupported(const Item &it)
{
    uint8_t buf[kAnswerLen];
    transport().answer_sender(it.slot, it.ip, it.port, buf, build_answer(buf, kUnsupportedReply, it));
}

} // namespace

bool parse_item(const uint8_t *item, int n, bool ack)
{
    if (n < 8 + kFrameMin + 4)
        return false;
    Item it;
    it.slot = get_le16(item);
    memcpy(&it.port, item + 2, 2);
    memcpy(&it.ip, item + 4, 4);
    it.frame = item + 8;
    it.len = n - 12;
    it.found = -1;
    g.record.item_type = it.frame[1];
    // Items are written whole by the read handlers; anything else is not ours to interpret.
    if (it.frame[0] != kFrameByte || get_be16(it.frame + 2) != it.len || it.frame[it.len - 1] != kFrameByte ||
        it.len > kFrameMax)
        return false;
    it.time = get_le32(it.frame + it.len);
    copy_id(it.id, reinterpret_cast<const char *>(it.frame + kIdOffset));
    if (!it.id[0])
        return false; // names no DTU: no answer, no record
    const uint8_t type = it.frame[1];
    if (transport().follows_sender) {
        const int i = find_slot(it.id);
        if (i >= 0 && g.table[i].state == DTU_SLOT_REGISTERED)
            follow_sender(i, it);
        it.found = i;
    }
    if (type == kRegister)
        return register_dtu(it);
    if (transport().binds_identifier && it.slot < kMaxUsers) {
        const int holder = find_item_slot(it);
        if (holder >= 0 && holder != it.slot)
            return drop_foreign(it.slot, it.id, it.ip, it.port, it.time);
    }
    if (type == kLogOff)
        return log_off(it);
    if (is_status(type))
        return status(it);
    if (type == kUserData || type == kUserData2)
        return user_data(it, ack);
    if (type == kParamReply)
        return param_reply(it);
    if (type == kIgnored)
        return false;
    unsupported(it);
    return false;
}

bool parse_once(bool ack)
{
    // The record's data is zero past its length; only what the last record used needs clearing.
    // (The item area is read only within each item, so it needs no clearing.)
    static uint16_t data_used = sizeof g.record.data;
    memset(g.record.data, 0, data_used);
    data_used = 0;
    if (ring_count() == 0)
        return false;
    uint8_t head[2];
    if (ring_read(head, 2) < 2)
        return false;
    const int n = get_le16(head);
    if (n >= kItemMax) {
        ring_clear(); // out of step: what is left cannot be framed
        return false;
    }
    if (ring_read(g.item, n) < n) {
        ring_clear();
        return false;
    }
    TableLock lock;
    const bool got = parse_item(g.item, n, ack);
    data_used = g.record.data_length;
    return got;
}

} // namespace dtulink

using namespace dtulink;

extern "C" int32_t do_read_proc(data_record *record, int32_t, int32_t ack)
{
    if (!record)
        return -1;
    if (g.report_pending) {
        g.report_pending = false;
        memcpy(record, &g.report, sizeof *record);
        return 0;
    }
    if (g.work_mode != DTULINK_MODE_BLOCKING) {
        const bool got = parse_once(ack != 0);
        after_parse(got);
        if (!got)
            return -1;
        memcpy(record, &g.record, sizeof *record);
        return 0;
    }
    for (;;) {
        if (g.cancel.load())
            return 0;
        if (ring_count() > 0) {
            const bool got = parse_once(ack != 0);
            after_parse(false);
            memcpy(record, &g.record, sizeof *record);
            return got ? 0 : -1;
        }
        // Nothing can arrive without a running service and its host.
        if (!g.running || !g.window || !g.window->pump_events)
            return -1;
        g.window->pump_events(g.window);
        const timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
}
