/*
 * Checks and applies edits to the port and module tables held in memory, and hands back a message
 * for the caller to show. In both tables a port_number of 0 marks an entry as free, and the
 * lookups, the duplicate checks and the search for room rest on that. Port edits are written to
 * the folder at once and undone in memory if the write fails. Module edits change memory only,
 * except those made while deleting a port.
 */
#include "bridge/bridgeedit.h"

#include "platform/vport.h"

#include <QDir>
#include <QRegularExpression>

namespace dcrelay {

namespace {

constexpr int kPortNumberMax = 255;

EditResult refused(const char *text) { return EditResult{false, QString::fromUtf8(text)}; }
EditResult done(const char *text = "") { return EditResult{true, QString::fromUtf8(text)}; }

// An empty text passes, which lets boxValue read it as 0 and checkTypedModule accept a missing
// phone number.
bool allDigits(const QString &text)
{
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// A numeric box: at most `digits` digits (what the dialog's box lets in); empty gives 0.
bool boxValue(const QString &text, int digits, uint8_t *value)
{
    // With at most 2 digits the value is 99 or less, so the narrowing to uint8_t below loses
    // nothing.
    if (text.size() > digits || !allDigits(text))
        return false;
    *value = uint8_t(text.toInt());
    return true;
}

bool usesGroups(int protocol) { return protocol == qm4200 || protocol == siemens_modbus || protocol == siemens_ppi; }
bool isCustom(int protocol) { return protocol == custom1 || protocol == custom2; }

// Index of the entry in use with this identifier, or -1. Free entries are skipped, so an
// identifier left in one cannot block a new mapping.
int usedEntryOf(const BridgeTables &tables, const QString &dtuId)
{
    for (int i = 0; i < kModuleCount; ++i) {
        const module_entry &m = tables.module_table[i];
        if (m.port_number != 0 && moduleId(m).left(11) == dtuId)
            return i;
    }
    return -1;
}

} // namespace

QStringList ListSystemPorts(const QString &portsDir, const QStringList &own)
{
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]{0,2})$"),
                                             QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    // QDir::System is needed to list device files and links whose target is gone; without it such
    // names would be missed.
    const QStringList entries = QDir(portsDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (!comName.match(entry).hasMatch() || own.contains(entry, Qt::CaseInsensitive))
            continue;
        // The entry is tested under the spelling found on disk but listed in upper case, because
        // portNumberOf, which the sort relies on, accepts only a capital COM prefix.
        if (VirtualPort::nameInUse(portsDir, entry))
            names << entry.toUpper();
    }
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return portNumberOf(a) < portNumberOf(b);
    });
    return names;
}

QStringList freePortNames(const QStringList &systemPorts)
{
    QStringList names;
    for (int n = 1; n <= kPortNumberMax; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        if (!systemPorts.contains(name, Qt::CaseInsensitive))
            names << name;
    }
    return names;
}

QStringList usedPortNames(const BridgeTables &tables)
{
    QStringList names;
    for (const port_entry &p : tables.port_table)
        if (p.port_number != 0)
            names << portName(p);
    return names;
}

int portNumberOf(const QString &name)
{
    if (!name.startsWith(QLatin1String("COM")))
        return 0;
    const QString digits = name.mid(3);
    bool ok = false;
    const int n = digits.toInt(&ok);
    // toInt alone would accept a sign or surrounding spaces, so the digits are checked as well.
    // "COM5" gives 5, while "COM05", "COM+5", "COM256" and a bare "COM" give 0.
    return ok && allDigits(digits) && !digits.startsWith(QLatin1Char('0')) && n >= 1 && n <= kPortNumberMax ? n : 0;
}

// The table stays untouched until every check has passed, and the first check that fails decides
// the message.
EditResult addPort(BridgeTables &tables, const QString &folder, const NewPort &port)
{
    const int n = portNumberOf(port.name);
    if (n == 0)
        return refused("请选择虚拟串口编号");
    const int protocol = ProtocolCode(port.protocol);
    if (protocol == 0)
        return refused("请选择虚拟串口的通信协议");
    // Of the three numeric fields only the group must be filled in; an empty start or length
    // passes here and becomes 0 in boxValue.
    if (port.group.isEmpty())
        return refused("请选择组内模块最大数量");
    static const QStringList kTypes{QStringLiteral("ASC"), QStringLiteral("HEX"), QStringLiteral("BCD")};
    // The position in the list is the code stored in the entry: ASC 0, HEX 1, BCD 2. Reordering
    // the list would change what already saved entries mean.
    const int type = int(kTypes.indexOf(port.addressType));
    if (type < 0)
        return refused("地址类型只能是 ASC、HEX 或 BCD");
    port_entry entry{uint8_t(n), uint8_t(protocol), uint8_t(type), 0, 0, 0};
    if (!boxValue(port.start, 2, &entry.address_start))
        return refused("地址开始位置只能是 2 位以内的数字");
    if (!boxValue(port.length, 1, &entry.address_length))
        return refused("地址长度只能是 1 位数字");
    if (!boxValue(port.group, 2, &entry.group_size))
        return refused("组内最大数只能是 2 位以内的数字");
    // Such a port would never find a target: refused rather than created silent.
    if (usesGroups(protocol) && entry.group_size == 0)
        return refused("组内最大数不能为 0");
    if (isCustom(protocol) && entry.address_start == 0)
        return refused("地址开始位置不能为 0");
    if (isCustom(protocol) && entry.address_length == 0)
        return refused("地址长度不能为 0");
    for (const port_entry &p : tables.port_table)
        if (p.port_number == n)
            return refused("系统的虚拟串口已经存在，请选择其他串口");
    int free = -1;
    for (int i = 0; i < kPortCount && free < 0; ++i)
        if (tables.port_table[i].port_number == 0)
            free = i;
    if (free < 0)
        return EditResult{false, QStringLiteral("系统的虚拟串口已经使用完了，请删除部分资源"),
                          QString::fromLatin1(kDefaultTitle)};
    // The free entry is kept whole for the undo, since it may still carry the protocol code that
    // deletePort leaves behind.
    const port_entry before = tables.port_table[free];
    tables.port_table[free] = entry;
    if (!savePorts(tables, folder)) {
        tables.port_table[free] = before;
        return EditResult{};
    }
    return done("虚拟串口新建成功，程序即将关闭");
}

EditResult deletePort(BridgeTables &tables, const QString &folder, const QString &name,
                      const std::function<bool(int)> &inUse, const std::function<bool()> &deleteModules)
{
    // Only a name found in the table yields a number, which also guarantees that the unbounded
    // search below meets its entry.
    const int n = usedPortNames(tables).contains(name) ? portNumberOf(name) : 0;
    if (n == 0)
        return refused("请选择虚拟串口编号");
    int i = 0;
    while (tables.port_table[i].port_number != n)
        ++i;
    if (inUse && inUse(i))
        return EditResult{false, QStringLiteral("请关闭 ") + name + QStringLiteral(" 串口编号")};
    // Both tables are copied because the module save can still fail after the port entry has been
    // cleared and saved.
    const BridgeTables before = tables;
    port_entry &entry = tables.port_table[i];
    entry = port_entry{0, entry.protocol, 0, 0, 0, 0}; // the protocol code stays, as in the file
    if (!savePorts(tables, folder)) {
        tables = before;
        return EditResult{};
    }
    // The question comes only once the port's removal is saved. Without a callback, or on a no,
    // the modules keep their port number and would belong to a port later created under the same
    // number.
    if (deleteModules && deleteModules()) {
        for (int m = 0; m < kModuleCount; ++m) {
            if (tables.module_table[m].port_number == n) {
                tables.module_table[m].port_number = 0;
                ClearModuleEntry(tables, m);
            }
        }
        if (!saveModules(tables, folder)) {
            tables = before;
            savePorts(tables, folder); // the port comes back too: nothing of the click remains
            return EditResult{};
        }
    }
    return done("虚拟串口删除成功，程序即将关闭");
}

EditResult checkModuleId(const QString &dtuId)
{
    return dtuId.size() == 11 ? done() : refused("DTU 编号的位数不够，请重新输入");
}

EditResult checkTypedModule(const QString &dtuId, const QString &phone)
{
    if (dtuId.size() > 11 || !allDigits(dtuId))
        return refused("DTU 编号只能是 11 位数字");
    if (!allDigits(phone))
        return refused("DTU 电话号码只能是数字");
    return done();
}

EditResult addModule(BridgeTables &tables, const QString &portName, const QString &dtuId, const QString &phone)
{
    EditResult id = checkModuleId(dtuId);
    if (!id.ok)
        return id;
    const int n = usedPortNames(tables).contains(portName) ? portNumberOf(portName) : 0;
    if (n == 0)
        return refused("请选择虚拟串口编号");
    if (phone.size() > 11)
        return refused("DTU 电话号码最多 11 位");
    // The search covers the modules of all ports, so one DTU cannot be mapped to two ports.
    if (usedEntryOf(tables, dtuId) >= 0)
        return refused("该地址已经存在，请重新输入DTU编号");
    for (int i = 0; i < kModuleCount; ++i) {
        if (tables.module_table[i].port_number == 0) {
            tables.module_table[i].port_number = uint8_t(n);
            SetModuleEntry(tables, i, dtuId, phone);
            return done();
        }
    }
    return refused("模块表已满（201 个），请先删除部分模块");
}

EditResult deleteModule(BridgeTables &tables, const QString &dtuId)
{
    EditResult id = checkModuleId(dtuId);
    if (!id.ok)
        return id;
    const int i = usedEntryOf(tables, dtuId);
    if (i < 0)
        return refused("没有从数据库中找到该终端");
    tables.module_table[i].port_number = 0;
    ClearModuleEntry(tables, i);
    return done();
}

QList<ModuleRow> modulesOf(const BridgeTables &tables, const QString &portName)
{
    QList<ModuleRow> rows;
    const int n = portNumberOf(portName);
    // Without this return an invalid name would match the free entries, since they hold port
    // number 0.
    if (n == 0)
        return rows;
    for (const module_entry &m : tables.module_table) {
        // qstrnlen keeps the read inside the array, as a phone number that fills it leaves no room
        // for a terminating zero.
        if (m.port_number == n)
            rows << ModuleRow{n, moduleId(m),
                              QString::fromLatin1(m.phone_number, int(qstrnlen(m.phone_number, sizeof m.phone_number)))};
    }
    return rows;
}

ModuleRow mappingOf(const BridgeTables &tables, const QString &dtuId)
{
    const int i = usedEntryOf(tables, dtuId);
    if (i < 0)
        return ModuleRow{0, {}, {}};
    const module_entry &m = tables.module_table[i];
    return ModuleRow{m.port_number, moduleId(m),
                     QString::fromLatin1(m.phone_number, int(qstrnlen(m.phone_number, sizeof m.phone_number)))};
}

EditResult checkDebugStart(const BridgeTables &tables, const QString &portName, const QString &dtuId)
{
    if (!usedPortNames(tables).contains(portName) || dtuId.size() != 11)
        return refused("串口选择不正确或者地址长度不够11位");
    return done();
}

} // namespace dcrelay
