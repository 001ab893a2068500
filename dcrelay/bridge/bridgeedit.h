// What the bridge dialogs do to the two tables, without any widget: the checks in their order,
// the messages, the saves. The dialogs and `dcrelay ports|modules ...` both call these, so that a
// window and a server follow the same rules and say the same things.
//
// Every operation either changes the tables and saves what it must, or leaves the tables as they
// were before it ran and reports why. A save that fails has already said so in a box naming the
// file (savePorts/saveModules); the operation then returns a refusal with an empty text.
#pragma once

#include "bridge/tables.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace dcrelay {

constexpr const char *kTitleInfo = "提示";
constexpr const char *kDefaultTitle = "dcrelay"; // a box given no title shows the program's name

// What an operation ended with: done, or refused with a message (title "提示" unless `title`
// says otherwise; an empty text means the message was shown already).
struct EditResult {
    bool ok = false;
    QString text;
    QString title = QString::fromUtf8(kTitleInfo);
};

// The "COMn" names already present in `portsDir` that a console other than this one serves (its
// lock is held), or that something else occupies (a file, a link to a device); `own` lists the
// names this console published, which are not counted. Stale links of a dead console are free.
QStringList ListSystemPorts(const QString &portsDir, const QStringList &own = {});

// "COM1".."COM255" without the names in `systemPorts`, in order: the new-port dialog's choices.
QStringList freePortNames(const QStringList &systemPorts);

// "COM" + port_number of every used port entry, in entry order.
QStringList usedPortNames(const BridgeTables &tables);

// The number n of "COMn" (1..255), or 0 for anything else.
int portNumberOf(const QString &name);

// The new-port dialog's fields as the operator left them (texts as typed, empty when not chosen).
struct NewPort {
    QString name;        // "COM5"
    QString protocol;    // one of the seven dialog texts
    QString addressType; // "ASC", "HEX" or "BCD"
    QString start, length, group;
};

// VsPort "新建": the checks in order, then the first free entry filled and the ports saved. On
// success `text` is "虚拟串口新建成功，程序即将关闭" and the console is to be closed.
EditResult addPort(BridgeTables &tables, const QString &folder, const NewPort &port);

// DelPort "删除" of `name`, which must be one of usedPortNames(). `inUse(i)` says whether a
// program holds port object i; `deleteModules()` asks "你需要删除该串口对应的所有模块吗？".
EditResult deletePort(BridgeTables &tables, const QString &folder, const QString &name,
                      const std::function<bool(int)> &inUse, const std::function<bool()> &deleteModules);

// VspProt: every button first needs an identifier of exactly 11 characters.
EditResult checkModuleId(const QString &dtuId);
// What the mapping dialog's two boxes let in, for texts that come from elsewhere (the command
// line): an identifier of at most 11 digits and a telephone number of digits only. Too short an
// identifier is left to checkModuleId.
EditResult checkTypedModule(const QString &dtuId, const QString &phone);
// "新建": `portName` one of usedPortNames(); the DTU is mapped at once (not saved).
EditResult addModule(BridgeTables &tables, const QString &portName, const QString &dtuId, const QString &phone);
// "删除": the used entry with that identifier is freed at once (not saved).
EditResult deleteModule(BridgeTables &tables, const QString &dtuId);

// The rows display_ctom shows for port "COMn": port number, identifier, telephone number.
struct ModuleRow {
    int port;
    QString dtuId, phone;
};
QList<ModuleRow> modulesOf(const BridgeTables &tables, const QString &portName);
// The mapping of DTU `dtuId` (its port 0 when none holds it).
ModuleRow mappingOf(const BridgeTables &tables, const QString &dtuId);

// DebugForm "开始调试": a used port chosen and an identifier of 11 characters.
EditResult checkDebugStart(const BridgeTables &tables, const QString &portName, const QString &dtuId);

} // namespace dcrelay
