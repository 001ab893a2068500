// Remote parameters: staging an update, sending it and the query, reading the last reply's items.
#include "instance.h"
#include "packet.h"
#include "table.h"
#include "transport.h"

#include <string.h>

using namespace dtulink;

namespace {

enum : uint8_t { kParamQuery = 0x8B, kParamUpdate = 0x8D };

constexpr int kValueMax = 253;   // the item length byte holds value length + 2
constexpr int kItemLenMax = 100; // longer items mean the reply is not items
constexpr int kQueryLen = 17;

void clear_params()
{
    memset(&g.params, 0, sizeof g.params);
    g.params.out[0] = kFrameByte;
    g.params.out[1] = kParamUpdate;
    g.params.out_len = kParamHead;
    g.params.in_len = kParamHead;
}

} // namespace

extern "C" {

int32_t do_read_param(const char *dtu_id, int32_t query, int32_t)
{
    const FoundSlot found(dtu_id);
    const int i = found.index;
    if (i < 0)
        return -1;
    const uint8_t q = static_cast<uint8_t>(query);
    build_packet(g.send_buf, kParamQuery, found.id, &q, 1);
    return transport().send(i, g.send_buf, kQueryLen);
}

int32_t do_update_param(const char *dtu_id, int32_t)
{
    const FoundSlot found(dtu_id);
    const int i = found.index;
    if (i < 0)
        return -1;
    const int len = g.params.out_len;
    memcpy(g.send_buf, g.params.out, static_cast<size_t>(len));
    g.send_buf[0] = kFrameByte;
    g.send_buf[1] = kParamUpdate;
    put_be16(g.send_buf + 2, static_cast<uint16_t>(len + 1));
    memcpy(g.send_buf + kIdOffset, found.id, DTULINK_ID_LEN);
    g.send_buf[len] = kFrameByte;
    return transport().send(i, g.send_buf, len + 1);
}

int32_t ClearParam(int32_t)
{
    clear_params();
    return 0;
}

int32_t SetParam(int32_t tag, const uint8_t *value, int32_t count, int32_t *status)
{
    int32_t result = -1;
    if (count >= 0 && count <= kValueMax && (count == 0 || value) && g.params.out_len + count + 4 < kParamArea) {
        uint8_t *p = g.params.out + g.params.out_len;
        p[0] = static_cast<uint8_t>(tag);
        p[1] = static_cast<uint8_t>(count + 2);
        if (count > 0)
            memcpy(p + 2, value, static_cast<size_t>(count));
        g.params.out_len = static_cast<uint16_t>(g.params.out_len + count + 2);
        result = 0;
    }
    if (status)
        *status = result;
    return result;
}

int32_t GetParam(int32_t tag, uint8_t *buffer, int32_t *length)
{
    int off = 0;
    while (off + 2 <= kParamArea) {
        const int item_len = g.params.in[off + 1];
        // An item running past the area is as malformed as one of a bad length.
        if (item_len < 2 || item_len > kItemLenMax || off + item_len > kParamArea)
            return -1;
        if (g.params.in[off] == static_cast<uint8_t>(tag)) {
            if (buffer)
                memcpy(buffer, g.params.in + off + 2, static_cast<size_t>(item_len - 2));
            if (length)
                *length = item_len - 2;
            return 0;
        }
        off += item_len;
    }
    return -1;
}

} // extern "C"
