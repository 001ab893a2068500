#include "bridge/routing.h"

#include "bridge/address.h"
#include "dtulink.h"
#include "platform/msgbox.h"
#include "platform/vport.h"

#include <algorithm>
#include <cstring>

namespace dcrelay {

namespace {

// A module entry names a DTU only while it belongs to a port.
bool isUsed(const module_entry &m) { return m.port_number != 0; }

} // namespace

Bridge::Bridge(BridgeTables &tables, const QString &portsDir, SendFn send, LineFn show, NowFn now,
               QObject *parent)
    : QObject(parent), tables_(tables), portsDir_(portsDir), send_(std::move(send)), show_(std::move(show)),
      now_(std::move(now))
{
    for (int i = 0; i < PORT_COUNT; ++i) {
        ports_[i] = new VirtualPort(i, portsDir_, this);
        connect(ports_[i], &VirtualPort::data_arrived, this, &Bridge::onDataArrived);
    }
}

Bridge::~Bridge() { removePorts(); }

bool Bridge::createPorts()
{
    for (int i = 0; i < PORT_COUNT; ++i) {
        const port_entry &entry = tables_.port_table[i];
        if (entry.port_number == 0)
            continue;
        const QString name = portName(entry);
        VirtualPort *port = ports_[i];
        if (port->isServing() || port->create_port(name))
            continue;
        if (!port->port_in_use() && port->reopen_port(name))
            continue;
        showMessage(QStringLiteral("虚拟串口 ") + name + QStringLiteral(" 创建失败，请关闭所有串口，然后重新启动"),
                    QStringLiteral("提示"), MsgIcon::Information, MsgButtons::Ok);
        return false;
    }
    return true;
}

void Bridge::removePorts()
{
    // Every port made, also one whose entry a dialog has cleared since: no link may outlive us.
    for (VirtualPort *port : ports_)
        port->remove_port();
}

bool Bridge::portInUse(int i) const { return i >= 0 && i < PORT_COUNT && ports_[i]->port_in_use(); }

void Bridge::show(const QString &time, const QString &ending)
{
    show_(QStringLiteral("Event Time:") + time + ending);
}

void Bridge::sendTo(const char *dtuId, const uint8_t *frame, int length, const QString &idText)
{
    send_(dtuId, frame, length);
    pending_ << QStringLiteral(", Send Data To DTU ID") + idText;
}

void Bridge::sendTo(const module_entry &module, const uint8_t *frame, int length)
{
    sendTo(module.dtu_id, frame, length, moduleId(module).left(DTULINK_ID_LEN));
}

void Bridge::onDataArrived(int index, int)
{
    if (reading_ || index < 0 || index >= PORT_COUNT)
        return; // the port fires again while bytes wait
    VirtualPort *port = ports_[index];
    const int waiting = port->bytes_waiting();
    if (waiting <= 0)
        return;
    // One read is one frame; more than one packet can carry waits for the next read.
    uint8_t frame[DTULINK_SEND_MAX];
    const int m = port->read_bytes(frame, std::min<int>(waiting, DTULINK_SEND_MAX));
    if (m <= 0)
        return;
    fromClient(index, frame, m, QStringLiteral("COM") + QString::number(tables_.port_table[index].port_number));
}

void Bridge::fromClient(int index, const uint8_t *frame, int m, const QString &source)
{
    if (reading_ || index < 0 || index >= PORT_COUNT || m <= 0)
        return;
    reading_ = true;
    const port_entry &P = tables_.port_table[index];
    const QString now = now_();
    pending_.clear();
    pending_ << QStringLiteral(", Receive Data ") + source + QStringLiteral("  Receive Data Len:") + QString::number(m);
    route(P, frame, m);
    // The lines go out after the frame: the log's file and screen are not in the frame's way.
    for (const QString &ending : pending_)
        show(now, ending);
    pending_.clear();
    reading_ = false;
}

void Bridge::route(const port_entry &P, const uint8_t *frame, int m)
{
    if (debug_binding.active) {
        char id[DTULINK_ID_LEN + 1] = {};
        const QByteArray bound = debug_binding.dtu_id.left(DTULINK_ID_LEN).toLatin1();
        std::memcpy(id, bound.constData(), size_t(bound.size()));
        sendTo(id, frame, m, debug_binding.dtu_id);
        return;
    }
    switch (P.protocol) {
    case terminal_binding:
        for (const module_entry &module : tables_.module_table) {
            if (isUsed(module) && module.port_number == P.port_number) {
                sendTo(module, frame, m);
                break;
            }
        }
        break;
    case address_broadcast:
        for (const module_entry &module : tables_.module_table)
            if (isUsed(module) && module.port_number == P.port_number)
                sendTo(module, frame, m);
        break;
    default: {
        const int key = targetKey(P, frame, m);
        if (key == NO_TARGET)
            break;
        // The module's own port is not compared: a key names one DTU whichever port it came from.
        const QByteArray text = keyText(key).toLatin1();
        for (const module_entry &module : tables_.module_table) {
            if (isUsed(module) && text.size() >= DTULINK_ID_LEN &&
                std::memcmp(module.dtu_id, text.constData(), DTULINK_ID_LEN) == 0) {
                sendTo(module, frame, m);
                break;
            }
        }
    } break;
    }
}

void Bridge::fromDtu(const QString &dtuId, const uint8_t *data, int length, const QString &eventTime)
{
    const QString id = dtuId.left(DTULINK_ID_LEN);
    if (claimDtuData && claimDtuData(id, data, length))
        return;
    int portNumber = -1;
    if (debug_binding.active) {
        if (id != debug_binding.dtu_id)
            return;
        portNumber = debug_binding.port_number;
    } else {
        for (const module_entry &module : tables_.module_table) {
            if (isUsed(module) && moduleId(module).left(DTULINK_ID_LEN) == id) {
                portNumber = module.port_number;
                break;
            }
        }
    }
    if (portNumber <= 0)
        return;
    for (int i = 0; i < PORT_COUNT; ++i) {
        if (tables_.port_table[i].port_number == portNumber) {
            ports_[i]->write_bytes(length, data);
            show(eventTime, QStringLiteral(", Send Data To COM") + QString::number(portNumber));
            if (toPortClients)
                toPortClients(i, data, length, eventTime);
            return;
        }
    }
}

} // namespace dcrelay
