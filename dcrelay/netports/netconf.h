// The network listeners of one bridge port, as set in SysConf.ini under a section named after the
// port ("[COM5]"):
//   Listen_IP=127.0.0.1     address both listeners bind (default 127.0.0.1; 0.0.0.0 for every one)
//   Raw_TCP_Port=5020       raw TCP: a client's bytes as writes to the port (absent or empty: off)
//   Modbus_TCP_Port=5502    Modbus TCP gateway, Siemens Modbus ports only (absent or empty: off)
//   Modbus_Timeout=1000     milliseconds the gateway waits for a DTU's answer (default 1000)
#pragma once

#include "netports/netsections.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace dcrelay {

constexpr int kModbusTimeoutDefaultMs = 1000;
constexpr int kModbusTimeoutMaxMs = 60000;

struct NetPortSettings {
    QHostAddress address{QHostAddress::LocalHost};
    uint16_t rawPort = 0;    // 0: off
    uint16_t modbusPort = 0; // 0: off
    int timeoutMs = kModbusTimeoutDefaultMs;
    // What is wrong with the section, naming the key and its value; empty when nothing is. A
    // listener whose own key is wrong stays off; a wrong Listen_IP keeps both off.
    QString rawError, modbusError;

    bool any() const { return rawPort != 0 || modbusPort != 0; }
};

// Reads the section `portName` ("COM5") of the settings file `iniPath`. An absent file or section
// means both listeners off.
NetPortSettings readNetPortSettings(const QString &iniPath, const QString &portName);

} // namespace dcrelay
