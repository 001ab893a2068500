// The port sections of SysConf.ini ("[COM5]"), where netconf.h reads each port's listeners. Apart from
// netconf.h (Qt Network): the program reads them to know whether to load the network module.
#pragma once

#include <QString>
#include <QStringList>

namespace dcrelay {

// The names of the "[COMn]" sections (n 1..255) of `iniPath`, upper case, in file order; empty when
// the file cannot be read or is no settings file (readProfileFile).
QStringList netPortSections(const QString &iniPath);

} // namespace dcrelay
