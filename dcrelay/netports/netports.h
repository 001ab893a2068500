// Every bridge port served over TCP as well: per port, the raw TCP listener and the Modbus TCP
// gateway that its SysConf.ini section asks for (netconf.h). They open when the service starts and
// close when it stops; a listener that cannot open is reported like a virtual port that cannot be
// created, and the others work.
#pragma once

#include "netports/dtuqueue.h"
#include "netports/modbusgateway.h"
#include "netports/netcontext.h"
#include "netports/rawlistener.h"

#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

namespace dcrelay {

class NetPorts : public QObject, public PortClients {
    Q_OBJECT
public:
    // Hooks into the context's bridge, which must outlive this. The wiring calls start and stop as
    // the service starts and stops.
    explicit NetPorts(NetContext context, QObject *parent = nullptr);
    ~NetPorts() override;

    // Opens the listeners SysConf.ini asks for (the service started).
    void start();
    // Closes them all and forgets their requests (the service stopped).
    void stop();

    // The port a listener of port entry `index` (0..10) is bound to; 0 when it is not listening.
    uint16_t rawPort(int index) const;
    uint16_t modbusPort(int index) const;
    // The listeners of port entry `index`, null when it has none of that kind.
    const RawListener *raw(int index) const { return index >= 0 && index < kPortCount ? raw_[index] : nullptr; }
    const ModbusGateway *gateway(int index) const
    {
        return index >= 0 && index < kPortCount ? gateway_[index] : nullptr;
    }

    // The counters as lines: one per port with a listener, one per DTU the gateway has talked to.
    QStringList countersLines() const;
    // From now on, signal `signo` (headless: SIGUSR1) shows countersLines() as information lines.
    void printCountersOn(int signo);
    // The counters of the port "COM" + portNumber as rows of the port view: its listeners, then the
    // DTUs of the port the gateway has talked to: {"Raw", "Modbus" or "DTU", the TCP port or the DTU
    // identifier, "req N (B B)", "ans N (B B)", "timeouts N", "exceptions N"}.
    QList<QStringList> portRows(int portNumber) const;

    bool claimDtuData(const QString &dtuId, const uint8_t *data, int length) override;
    bool toPortClients(int index, const uint8_t *data, int length, const QString &eventTime) override;

private:
    void openFailed(const QString &portName, const QString &what, const QHostAddress &address, uint16_t port,
                    const QString &error);

    QSocketNotifier *signalNotifier_ = nullptr;
    NetContext context_;
    DtuQueue queue_;
    RawListener *raw_[kPortCount] = {};
    ModbusGateway *gateway_[kPortCount] = {};
};

} // namespace dcrelay
