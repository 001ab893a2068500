// Replies of the DTU as they lie in the reply buffer, and the walk that shows a query reply's items in
// the parameter fields.
#pragma once

#include "paramfields.h"

#include <cstdint>

namespace dtuconf {

inline constexpr int kReplyBufferSize = 5001; // reply_buffer, indices 0-5000

enum class ReplyKind {
    None,        // no known header: dropped
    Connect,     // DD 90 04 00
    SetAccepted, // DD 91 04 00
    Query,       // DD 92, any length bytes
    ResetDone,   // DD 98 04 00
};

// Looks at the first four bytes of `buf` (kReplyBufferSize bytes).
ReplyKind classify_reply(const uint8_t *buf);

// Walks the items of a query reply from index 4 and writes each known item into its field of `f`;
// fields the reply does not carry are left as they are. Reads only buf[0..5000]. Returns false on a
// faulty walk (a length byte of 1, an item reaching past index 5000); items before the fault stay shown.
bool apply_query_reply(const uint8_t *buf, ParamFields &f);

} // namespace dtuconf
