// The local host's address, offered as the service address when none is set.
#pragma once

#include <QString>

namespace dcrelay {

// The first non-loopback IPv4 address of the machine's interfaces (that are up), in dotted
// decimal; when there is none, the host name's first IPv4 address. Returns empty text when neither
// exists, after showing why in a message box.
QString GetLocalIP();

} // namespace dcrelay
