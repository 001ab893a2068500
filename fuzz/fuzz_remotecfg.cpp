// A parameter query reply as the console applies it: arbitrary bytes as the items of a 0x0B from a
// registered DTU, through the library's parser and GetParam, into OnGetParam's decoders.
#include "dtulink.h"
#include "instance.h"
#include "parser.h"
#include "remotecfg/staging.h"

#include <algorithm>
#include <stdint.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SelectProtocol(0);
    delete_all_user(0);
    ClearParam(0);
    user_info info;
    memset(&info, 0, sizeof info);
    memcpy(info.dtu_id, "13900000001", 11);
    info.gateway_ip = 0x7F000001;
    info.gateway_port = 0x1234;
    info.online = 1;
    add_one_user(&info);

    // The ring item: slot, port, address (8 bytes), the frame, the time (4 bytes).
    size = std::min<size_t>(size, 1000);
    const size_t len = size + 16;
    uint8_t item[8 + 1016 + 4];
    memset(item, 0, sizeof item);
    uint8_t *frame = item + 8;
    frame[0] = 0x7B;
    frame[1] = 0x0B;
    frame[2] = uint8_t(len >> 8);
    frame[3] = uint8_t(len);
    memcpy(frame + 4, "13900000001", 11);
    memcpy(frame + 15, data, size);
    frame[len - 1] = 0x7B;
    {
        dtulink::TableLock lock;
        dtulink::parse_item(item, int(len + 12), true);
    }

    dcrelay::DtuLibrary lib;
    lib.GetParam = &::GetParam;
    dcrelay::remote::RemoteFields fields = dcrelay::remote::initialFields();
    dcrelay::remote::OnGetParam(fields, lib, [](const dcrelay::remote::Notice &) {});
    return 0;
}
