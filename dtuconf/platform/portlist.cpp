#include "portlist.h"

#include <QSerialPortInfo>

namespace dtuconf {

QStringList list_serial_ports(const QStringList &extra)
{
    QStringList names = extra;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        if (!names.contains(info.portName()) && !names.contains(info.systemLocation()))
            names << info.portName();
    if (names.isEmpty())
        names << QString();
    return names;
}

} // namespace dtuconf
