#include "console/views.h"

#include "common/printable.h"
#include "platform/msgbox.h"

#include <QHash>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dcrelay {

namespace {

// The leading whole number of a text, as a numeric conversion reads it ("COM5" from the fourth
// character gives 5, "7x" gives 7, "" gives 0).
int leadingNumber(const QString &text)
{
    int value = 0;
    for (QChar c : text.trimmed()) {
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + (c.unicode() - '0');
        if (value > 1000000)
            break;
    }
    return value;
}

const QString kIdSample = QStringLiteral("00000000000");
const QString kTimeSample = QStringLiteral("2000-00-00 00:00:00");
const QString kIpSample = QStringLiteral("000.000.000.000");
const QString kPortSample = QStringLiteral("00000");

const QList<ListModel::Column> kOnlineColumns = {
    {QStringLiteral("终端编号"), 1260.85, kIdSample},     {QStringLiteral("登录时间"), 1900.34, kTimeSample},
    {QStringLiteral("最后注册时间"), 1900.34, kTimeSample}, {QStringLiteral("终端IP地址"), 1710.42, kIpSample},
    {QStringLiteral("终端端口"), 900.28, kPortSample},      {QStringLiteral("网关IP地址"), 1710.99, kIpSample},
    {QStringLiteral("网关端口"), 900.85, kPortSample},
};

// What the list shows before its first refresh.
const QList<ListModel::Column> kDesignColumns = {
    {QStringLiteral("终端登录号码"), 1260.85, kIdSample}, {QStringLiteral("登录时间"), 1900.34, kTimeSample},
    {QStringLiteral("最后注册时间"), 1900.34, kTimeSample}, {QStringLiteral("终端IP地址"), 1710.42, kIpSample},
    {QStringLiteral("终端端口"), 900.28, kPortSample},      {QStringLiteral("网关IP地址"), 1710.99, kIpSample},
    {QStringLiteral("网关端口"), 900.85, kPortSample},
};

const QList<ListModel::Column> kModuleColumns = {
    {QStringLiteral("串口编号"), 1000, QStringLiteral("COM255")},
    {QStringLiteral("DTU终端地址"), 2500, kIdSample},
    {QStringLiteral("DTU终端电话号码"), 2500, kIdSample},
};

const QList<ListModel::Column> kPortColumns = {
    {QStringLiteral("串口编号"), 1000, QStringLiteral("COM255")}, {QStringLiteral("通信协议"), 1500, QStringLiteral("西门子 MODBUS")},
    {QStringLiteral("地址类型"), 1500},     {QStringLiteral("地址开始位置"), 1500},
    {QStringLiteral("地址长度"), 1500},     {QStringLiteral("组内最大数"), 1500},
};

} // namespace

QString inttoip(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return QString::fromLatin1(text);
}

const QList<ListModel::Column> &Views::onlineColumns() { return kOnlineColumns; }

Views::Views(const DtuLibrary &lib, const BridgeTables &tables, UtcClock clock, QObject *parent)
    : QObject(parent), lib_(lib), tables_(tables), clock_(std::move(clock))
{
    list.setColumns(kDesignColumns);
}

QList<TreeNode> Views::Refresh_TreeView() const
{
    QList<TreeNode> nodes;
    nodes.append({QStringLiteral("root0"), QStringLiteral("数据中心"), {}});
    nodes.append({QStringLiteral("key01"), QStringLiteral("所有在线"), QStringLiteral("root0")});
    nodes.append({QStringLiteral("key02"), QStringLiteral("所有模块"), QStringLiteral("root0")});
    nodes.append({QStringLiteral("key03"), QStringLiteral("DTU 调试"), QStringLiteral("root0")});
    for (int i = 0; i < kPortCount; ++i) {
        const port_entry &p = tables_.port_table[i];
        const QString key = QStringLiteral("rot") + QString::number(i);
        if (p.port_number == 0) {
            nodes.append({key, QStringLiteral("COM未定义"), {}});
            continue;
        }
        nodes.append({key, QStringLiteral("COM") + QString::number(p.port_number), {}});
        nodes.append({key + QStringLiteral("1"), QStringLiteral("串口信息"), key});
        nodes.append({key + QStringLiteral("2"), QStringLiteral("模块信息"), key});
    }
    return nodes;
}

void Views::NodeClick(const QString &text, const QString &parentText)
{
    if (parentText.isEmpty())
        return;
    if (text == QStringLiteral("所有在线")) {
        view_mode = 0;
        OnLine_Module();
    } else if (text == QStringLiteral("所有模块")) {
        view_mode = 1;
        showModules(0);
    } else if (text == QStringLiteral("DTU 调试")) {
        emit debugDialogRequested();
    } else if (text == QStringLiteral("串口信息")) {
        view_mode = 2;
        showPort(leadingNumber(parentText.mid(3)));
    } else if (text == QStringLiteral("模块信息")) {
        view_mode = 3;
        showModules(leadingNumber(parentText.mid(3)));
    }
}

void Views::showModules(int port)
{
    list.setColumns(kModuleColumns);
    for (const module_entry &m : tables_.module_table) {
        if (m.port_number == 0 || (port != 0 && m.port_number != port))
            continue;
        list.addRow({QString::number(m.port_number), printableText(moduleId(m)),
                     printableText(m.phone_number, int(sizeof m.phone_number))});
    }
}

void Views::showPort(int port)
{
    list.setColumns(kPortColumns);
    for (const port_entry &p : tables_.port_table) {
        if (p.port_number == 0 || p.port_number != port)
            continue;
        QStringList row{QString::number(p.port_number), ProtocolName(p.protocol), {}, {}, {}};
        if (p.protocol == custom1 || p.protocol == custom2) {
            static const char *const kTypes[] = {"ASC", "HEX", "BCD"};
            row[2] = p.address_type < 3 ? QString::fromLatin1(kTypes[p.address_type]) : QString();
            row[3] = QString::number(p.address_start);
            row[4] = QString::number(p.address_length);
        }
        row << QString::number(p.group_size);
        list.addRow(row);
        if (portExtraRows)
            for (const QStringList &extra : portExtraRows(port))
                list.addRow(extra);
        return;
    }
}

void Views::OnLine_Module()
{
    onlineIds_.clear();
    if (!lib_.isLoaded()) {
        list.setColumns(kOnlineColumns);
        return;
    }
    // A fleet that registered together shares a few seconds: each is turned into text once.
    QHash<uint32_t, QString> times;
    auto text = [&times](uint32_t t) {
        auto it = times.find(t);
        if (it == times.end())
            it = times.insert(t, timeText(t));
        return it.value();
    };
    QList<QStringList> rows;
    const int n = lib_.get_max_user_amount(0);
    for (int slot = 0; slot < n; ++slot) {
        user_info info{};
        lib_.get_user_at(slot, &info);
        if (info.online != 1)
            continue;
        onlineIds_.append(QByteArray(info.dtu_id, int(strnlen(info.dtu_id, DTULINK_ID_LEN))));
        rows.append({printableText(info.dtu_id, DTULINK_ID_LEN), text(info.login_time), text(info.last_register_time),
                     inttoip(info.terminal_ip), QString::number(info.terminal_port), inttoip(info.gateway_ip),
                     QString::number(info.gateway_port)});
    }
    // One reset for the whole list, not one insertion per row.
    list.setContent(kOnlineColumns, std::move(rows));
}

void Views::takeOffLine(int row)
{
    if (view_mode != 0 || list.rows().isEmpty() || row < 0 || row >= list.rows().size())
        return;
    const QString id = list.cell(row, 0);
    // The key is the identifier's own bytes, not the text shown for it.
    const QByteArray bytes = row < onlineIds_.size() ? onlineIds_[row].left(DTULINK_ID_LEN) : id.left(11).toLatin1();
    if (showMessage(QStringLiteral("确定使") + id + QStringLiteral("下线吗？"), QStringLiteral("确认"), MsgIcon::Question,
                    MsgButtons::YesNo) != MsgAnswer::Yes)
        return;
    char key[12] = {};
    std::memcpy(key, bytes.constData(), size_t(bytes.size()));
    if (lib_.isLoaded())
        lib_.do_close_one_user2(key, 0);
    // The list may have been rebuilt while the question was open: remove the row that names the DTU.
    for (int r = 0; r < list.rows().size(); ++r) {
        if (view_mode == 0 && list.cell(r, 0) == id) {
            list.removeListRow(r);
            if (r < onlineIds_.size())
                onlineIds_.removeAt(r);
            break;
        }
    }
}

bool Views::takeOffLineNow(const char *dtuId)
{
    if (!lib_.isLoaded() || lib_.do_close_one_user2(dtuId, 0) != 0)
        return false;
    const QByteArray bytes(dtuId, int(strnlen(dtuId, DTULINK_ID_LEN)));
    for (int r = 0; view_mode == 0 && r < onlineIds_.size() && r < list.rows().size(); ++r) {
        if (onlineIds_[r].left(DTULINK_ID_LEN) == bytes) {
            list.removeListRow(r);
            onlineIds_.removeAt(r);
            break;
        }
    }
    return true;
}

void Views::pollusertable()
{
    if (!lib_.isLoaded())
        return;
    const int n = lib_.get_max_user_amount(0);
    const int64_t now = clock_();
    for (int slot = 0; slot < n; ++slot) {
        user_info info{};
        lib_.get_user_at(slot, &info);
        if (info.online != 1)
            continue;
        if (now - std::max(int64_t(info.last_register_time), resumedAt_) > loginTimeout)
            lib_.do_close_one_user2(info.dtu_id, 0);
    }
}

void Views::loopResumed() { resumedAt_ = clock_(); }

} // namespace dcrelay
