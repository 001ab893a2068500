// The packet parser on ring items: items go through the real ring and do_read_proc's parser, with
// the table, the parameter area and GetParam, under UDP and TCP, without a running service.
#include "dtulink.h"
#include "instance.h"
#include "parser.h"
#include "ring.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    SelectProtocol(data[0] & 1);
    const bool raw = data[0] & 2; // items as given, not framed by the read handlers
    dtulink::ring_clear();
    delete_all_user(0);
    ClearParam(0);

    // Each record: 1 byte length L, then L bytes (or fewer at the end) of frame.
    size_t pos = 1;
    while (pos < size) {
        size_t len = data[pos++];
        len = len * 4 + 16;
        if (len > size - pos)
            len = size - pos;
        uint8_t frame[1023 + 16];
        memset(frame, 0, sizeof frame);
        memcpy(frame, data + pos, len);
        pos += len;
        if (len < 16)
            len = 16;
        if (len > 1023)
            len = 1023;
        if (raw) {
            // Straight into the parser: lengths and end bytes as they come.
            uint8_t item[1100];
            memset(item, 0, sizeof item);
            memcpy(item + 8, frame, len);
            dtulink::TableLock lock;
            dtulink::parse_item(item, static_cast<int>(len + 12), frame[0] & 1);
            continue;
        }
        // As the read handlers would queue it.
        frame[0] = 0x7B;
        frame[2] = static_cast<uint8_t>(len >> 8);
        frame[3] = static_cast<uint8_t>(len);
        frame[len - 1] = 0x7B;
        if (!dtulink::ring_put_item(frame[4] & 3, 0x1234, 0x0100007F, frame, static_cast<int>(len), 1000)) {
            data_record r;
            while (dtulink::ring_count() > 0)
                do_read_proc(&r, 0, 1);
            continue;
        }
        data_record r;
        if (do_read_proc(&r, 0, -1) == 0 && r.data_length > sizeof r.data)
            abort();
        uint8_t value[DTULINK_PARAM_VALUE_MAX];
        int32_t vlen = 0;
        for (int tag = 0; tag < 4; ++tag)
            if (GetParam(frame[5 + tag], value, &vlen) == 0 && (vlen < 0 || vlen > DTULINK_PARAM_VALUE_MAX))
                abort();
    }
    user_info info;
    for (int i = 0; i < DTULINK_MAX_USERS; ++i)
        get_user_at(i, &info);
    return 0;
}
