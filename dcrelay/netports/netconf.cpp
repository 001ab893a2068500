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
        if (s.rawPort != 0)
            s.rawError = error;
        if (s.modbusPort != 0)
            s.modbusError = error;
        s.rawPort = s.modbusPort = 0;
    }
    return s;
}

namespace {

// "COM5" of a section header "[COM5]", "[ com5 ]" (COM1 to COM999); empty for any other line. Read by
// hand: a QRegularExpression would map half a MiB of its library for this alone.
QString sectionPortName(const QString &line)
{
    qsizetype i = 1;
    const auto spaces = [&] {
        while (i < line.size() && line[i].isSpace())
            ++i;
    };
    if (!line.startsWith(u'['))
        return {};
    spaces();
    if (line.mid(i, 3).compare(QLatin1String("COM"), Qt::CaseInsensitive) != 0)
        return {};
    const qsizetype digits = i += 3;
    while (i < line.size() && i - digits < 3 && line[i] >= u'0' && line[i] <= u'9')
        ++i;
    if (i == digits || line[digits] == u'0')
        return {};
    const QString name = QStringLiteral("COM") + line.mid(digits, i - digits);
    spaces();
    return i < line.size() && line[i] == u']' ? name : QString();
}

} // namespace

QStringList netPortSections(const QString &iniPath)
{
    QStringList names;
    QFile file(iniPath);
    if (!file.open(QIODevice::ReadOnly))
        return names;
    while (!file.atEnd()) {
        const QString name = sectionPortName(QString::fromUtf8(file.readLine()).trimmed());
        if (!name.isEmpty() && name.mid(3).toInt() <= 255 && !names.contains(name))
            names << name;
    }
    return names;
}

} // namespace dcrelay
