// The serial ports offered in the port dialog.
#pragma once

#include <QStringList>

namespace dtuconf {

// The paths given with --port first (pseudo-terminals are not listed by the system), then the
// machine's serial devices by system name ("ttyS0", "ttyUSB0"). Never empty: one empty name when
// there is no port at all.
QStringList list_serial_ports(const QStringList &extra = {});

} // namespace dtuconf
