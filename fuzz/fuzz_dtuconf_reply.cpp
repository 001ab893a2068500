// The setup tool's reply handling on arbitrary bytes: the dispatch and the query reply walk over a
// reply buffer filled as the reply window fills it (first 5001 bytes, zeros after).
#include "paramfields.h"
#include "replywalk.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t buf[dtuconf::kReplyBufferSize] = {};
    std::memcpy(buf, data, size < sizeof buf ? size : sizeof buf);
    dtuconf::classify_reply(buf);
    dtuconf::ParamFields f;
    dtuconf::clear_fields(f);
    dtuconf::apply_query_reply(buf, f);
    return 0;
}
