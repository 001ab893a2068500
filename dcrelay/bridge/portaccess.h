// Who may open the virtual ports: the group and permission bits given to each pseudo-terminal,
// kept in the console's SysConf.ini beside the service settings:
//   [Virtual_Ports]
//   Group=dialout   ; a group name or number
//   Mode=0660       ; octal permission bits, 0 to 0777
// An absent key keeps what the system gives (the console's user, mode 0600 or 0620 as devpts is
// mounted), so that only the console's own user can open the ports.
#pragma once

#include <QString>

namespace dcrelay {

struct PortAccess {
    int gid = -1;  // -1: the system's
    int mode = -1; // -1: the system's
};

constexpr const char *kPortAccessSection = "Virtual_Ports";

// Reads both keys of `settingsFile`. A value that names no group, or is no octal mode within
// 0..0777, is left at -1 and described in `*error` (which is otherwise left empty).
PortAccess readPortAccess(const QString &settingsFile, QString *error);

} // namespace dcrelay
