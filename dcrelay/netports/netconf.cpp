/*
 * Reads one port's section of the settings file into a NetPortSettings, checking each value as it
 * goes. A listener is asked for by a nonzero port; a bad value turns it back to 0 and leaves the
 * reason in rawError or modbusError, so the caller never sees both for one listener.
 */
#include "netports/netconf.h"

#include "platform/profile.h"

#include <QFile>

namespace dcrelay {

namespace {

// A whole number in lo..hi, or -1 with *error naming the key and its text.
int wholeNumber(const QString &key, const QString &text, int lo, int hi, QString *error)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (ok && value >= lo && value <= hi)
        return value;
    *error = QStringLiteral("%1=%2: not a whole number %3..%4").arg(key, text).arg(lo).arg(hi);
    return -1;
}

} // namespace

NetPortSettings readNetPortSettings(const QString &iniPath, const QString &portName)
{
    NetPortSettings s;
    const auto value = [&](const char *key) { return readProfileString(iniPath, portName, QLatin1String(key)); };
    const QString raw = value("Raw_TCP_Port"), modbus = value("Modbus_TCP_Port");
    if (!raw.isEmpty()) {
        const int port = wholeNumber(QStringLiteral("Raw_TCP_Port"), raw, 1, 65535, &s.rawError);
        s.rawPort = port > 0 ? uint16_t(port) : 0;
    }
    if (!modbus.isEmpty()) {
        const int port = wholeNumber(QStringLiteral("Modbus_TCP_Port"), modbus, 1, 65535, &s.modbusError);
        s.modbusPort = port > 0 ? uint16_t(port) : 0;
    }
    const QString timeout = value("Modbus_Timeout");
    // Checked only while the gateway is still asked for, so a bad timeout cannot overwrite the
    // error of a bad Modbus_TCP_Port.
    if (!timeout.isEmpty() && s.modbusPort != 0) {
        const int ms = wholeNumber(QStringLiteral("Modbus_Timeout"), timeout, 1, kModbusTimeoutMaxMs, &s.modbusError);
        if (ms > 0)
            s.timeoutMs = ms;
        else
            s.modbusPort = 0;
    }
    const QString ip = value("Listen_IP");
    QHostAddress address;
    if (!ip.isEmpty() && address.setAddress(ip)) {
        s.address = address;
    } else if (!ip.isEmpty()) {
        const QString error = QStringLiteral("Listen_IP=%1: not an IP address").arg(ip);
        // A listener already turned off by its own key keeps that more exact error, and one that
        // was not asked for gets none.
        if (s.rawPort != 0)
            s.rawError = error;
        if (s.modbusPort != 0)
            s.modbusError = error;
        s.rawPort = s.modbusPort = 0;
    }
    return s;
}

} // namespace dcrelay
