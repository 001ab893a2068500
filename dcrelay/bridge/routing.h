// The running bridge: virtual ports created from port_table, serial frames routed to DTUs by the
// device address they carry, DTU user data written back to the port its DTU is mapped to.
#pragma once

#include "bridge/tables.h"
#include "dtulink.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace dcrelay {

// While active, every frame from any port goes to dtu_id and only dtu_id's data is written, to
// the port "COM" + port_number.
struct DebugBinding {
    bool active = false;
    uint16_t port_number = 0;
    QString dtu_id;
};

class VirtualPort;

// The network side of the ports (the TCP listeners): offered a DTU's data before any port, and handed
// what is written to a port.
class PortClients {
public:
    virtual ~PortClients() = default;
    // True when the data answered one of their requests: it goes nowhere else.
    virtual bool claimDtuData(const QString &dtuId, const uint8_t *data, int length) = 0;
    // What is written to port object `index` (0..10). True when a client of the port was there to take
    // it (it shows its own line then, sent or dropped): the port not being open is then no drop.
    virtual bool toPortClients(int index, const uint8_t *data, int length, const QString &eventTime) = 0;
};

class Bridge : public QObject {
    Q_OBJECT
public:
    // Sends bytes to the DTU named by 11 identifier bytes (the library's do_send_user_data).
    using SendFn = std::function<int32_t(const char *dtuId, const uint8_t *bytes, int32_t count)>;
    // Shows one event line (the console's Display_DebugInfo).
    using LineFn = std::function<void(const QString &line)>;
    // The console's current date and time as event lines show it.
    using NowFn = std::function<QString()>;

    // `portsDir` is where the COMn links are published. The tables stay owned by the caller.
    Bridge(BridgeTables &tables, const QString &portsDir, SendFn send, LineFn show, NowFn now,
           QObject *parent = nullptr);
    ~Bridge() override;

    // Takes the ports' group and mode from the settings file (portaccess.h) for the ports made from
    // now on; a value that cannot be used is said in a box.
    void loadAccess(const QString &settingsFile);
    // Creates the ports of port_table in entry order; at the first failure shows the box and stops.
    // A group or mode that could not be applied is said once. Returns false when a port could
    // not be created.
    bool createPorts();
    // Removes every port that createPorts made, and what consoles that died left in the ports
    // folder (VirtualPort::removeStale).
    void removePorts();
    // How many ports are published now.
    int portsServing() const;
    // Removes what consoles that died left in the ports folder (VirtualPort::removeStale) under
    // names that are not in port_table: such a link would one day name another program's terminal.
    // The table's own names are replaced when their ports are made. Returns how many names.
    int removeStaleLinks();
    // User data of DTU `dtuId` (first 11 characters), shown with event time `eventTime`. The port
    // is found by an index of the module table: call syncIndex first whenever the table may have
    // changed since the last call (the console does at the start of each drain; dialogs edit the
    // table in place, never during a drain).
    void fromDtu(const QString &dtuId, const uint8_t *data, int length, const QString &eventTime);
    // Builds fromDtu's index again if the module table differs from the one it was built from.
    void syncIndex();
    // False while fromDtu would do nothing with any DTU's data (the index holds no module, no debug
    // binding, no network listeners): a caller may then skip making its arguments.
    bool takesDtuData() const { return clients_ || debugBinding_.active || !indexBuilt_ || !portOf_.isEmpty(); }

    // One frame from a network client of port entry `index` (0..10), shown and routed exactly as one
    // read of that port, with `source` (the client's address) in the lines in place of "COMn".
    void fromClient(int index, const uint8_t *frame, int length, const QString &source);
    // What sends to the DTUs; the network listeners send through it too.
    const SendFn &sender() const { return send_; }
    // The network listeners (null: none). They must outlive the bridge or be unset first.
    void setPortClients(PortClients *clients) { clients_ = clients; }

    // The folder the COMn links are published in.
    const QString &portsDir() const { return portsDir_; }
    // port_in_use of port object i (0..10), for the delete-port dialog.
    bool portInUse(int i) const;
    // Port object i (0..10): the virtual port of port_table entry i.
    VirtualPort *port(int i) const { return ports_[i]; }
    // DTU data written to port object i, and dropped there (port full, or nobody to take it).
    struct PortTraffic {
        uint64_t writes = 0, writeBytes = 0, drops = 0;
    };
    const PortTraffic &portTraffic(int i) const { return traffic_[i]; }

    // The binding of the debug dialog ("调试模块"); inactive when none.
    const DebugBinding &debugBinding() const { return debugBinding_; }
    void setDebugBinding(const DebugBinding &binding) { debugBinding_ = binding; }

signals:
    // Bytes read from port object `index` (0..10), one read of a serial program's writes, before they
    // are routed.
    void portRead(int index, const QByteArray &bytes);
    // Bytes the bridge has written to port object `index` for its serial program.
    void portWritten(int index, const QByteArray &bytes);
    // A frame from a port or a network client has been routed and its lines shown: they may be
    // written out now, in this pass.
    void frameRouted();

private:
    void onDataArrived(int index, int); // reads all that waits, whatever the port counted
    void route(const port_entry &port, const uint8_t *frame, int length);
    // fromClient's work; `source` null: the port's own name, "COMn".
    void routeFrame(int index, const uint8_t *frame, int length, const QString *source);
    struct Target {
        char id[DTULINK_ID_LEN + 1] = {};      // the identifier bytes do_send_user_data reads
        const module_entry *module = nullptr; // whose identifier the lines show; null: the debug binding's
    };
    void sendTo(const Target &target, const uint8_t *frame, int length);
    void show(const QString &time, const QString &ending);
    // The port number the module table maps identifier `id` to (the first entry in table order), or -1.
    int portOfDtu(const QString &id);

    BridgeTables &tables_;
    QString portsDir_;
    SendFn send_;
    LineFn show_;
    NowFn now_;
    VirtualPort *ports_[kPortCount] = {};
    PortClients *clients_ = nullptr;
    DebugBinding debugBinding_;
    PortTraffic traffic_[kPortCount];
    bool reading_ = false;  // a port event is being handled
    QByteArray readBuffer_; // what one port read takes at most, made on the first read
    QStringList pending_;   // event lines of the frame being routed, shown once it is sent
    // portOfDtu's index by identifier, and the module table it was built from.
    QHash<QString, int> portOf_;
    module_entry indexed_[kModuleCount] = {};
    bool indexBuilt_ = false;
};

} // namespace dcrelay
