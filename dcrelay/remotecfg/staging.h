// Fields to items and back: OnSetParam stages the selected fields in the library for an update,
// OnGetParam writes a query reply's items into the fields. Both run on the console's thread, over
// the loaded library's ClearParam, SetParam and GetParam.
#pragma once

#include "platform/library.h"
#include "remotecfg/remotefields.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace dcrelay::remote {

// A message box to show: its text and title, and whether the system beep sounds with it.
struct Notice {
    QString text;
    QString title;
    bool beep = false;
    bool operator==(const Notice &) const = default;
};
using NoticeFn = std::function<void(const Notice &)>;

// The title of the serial settings text shown before it is staged: the program's own.
constexpr const char *kProgramTitle = "dcrelay";

// ClearParam, then stages every selected field of the staging order. Stops at the first field that
// is empty where a value is needed, not accepted, beyond what its encoding holds or refused by the
// library: says that item's message (title "提示") and returns -1. Returns 0 when every selected
// field was staged. The serial settings text is said (with kProgramTitle) before it is staged.
int32_t OnSetParam(const RemoteFields &fields, const DtuLibrary &lib, const NoticeFn &say);

// Looks up every tag of the apply order in the library's last reply and writes the field. A tag that
// is missing, or whose value cannot be placed (too short, a serial text no list holds), says the
// item's message (beeping for every tag but the first) and leaves the field. Right after tag 1 the
// dial mode follows the service code shown.
void OnGetParam(RemoteFields &fields, const DtuLibrary &lib, const NoticeFn &say);

} // namespace dcrelay::remote
