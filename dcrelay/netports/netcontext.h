// What the network listeners use of the console: the bridge (its routing, its sender, its tables),
// the home folder's SysConf.ini and the event lines. Built by the wiring (assembly.cpp).
#pragma once

#include "bridge/routing.h"
#include "bridge/tables.h"
#include "common/eventlog.h"
#include "dtulink.h"

#include <QHostAddress>
#include <QString>
#include <functional>

namespace dcrelay {

struct NetContext {
    Bridge &bridge;
    const BridgeTables &tables;
    std::function<void(const QString &line)> show; // one event line, shown and logged
    std::function<QString()> now;                  // the time as event lines show it
    QString home;                                  // the folder of SysConf.ini
    std::function<void(const QString &line)> print; // an information line: shown, not logged

    // The event line that ends with `ending`, made now.
    void line(const QString &ending) const { show(eventLine(now(), ending)); }
};

// A client's address as event lines name it: "127.0.0.1:40000".
inline QString peerText(const QHostAddress &address, uint16_t port)
{
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    return (v4 ? QHostAddress(ip).toString() : address.toString()) + QLatin1Char(':') + QString::number(port);
}

} // namespace dcrelay
