/*
 * Applies the dialog's rules directly to a RemoteFields value, with no widget involved. The loops
 * walk kItems and use the same index into f.item, so the table and the field array have to stay in
 * step. The dial mode ties the functions together: setDialMode writes the gprs and cdma flags, and
 * selectAll and applyDefaults read gprs later to decide what applies. reviewRows and fieldEnabled
 * only read the state.
 */
#include "remotecfg/remotefields.h"

#include <iterator>

namespace dcrelay::remote {

namespace {

QString fromUtf8(const char *s) { return QString::fromUtf8(s); }

} // namespace

RemoteFields initialFields()
{
    // The two texts are set by hand because gprs already starts true: setDialMode(f,
    // DialMode::Gprs) would see no change and return early.
    RemoteFields f;
    f.byName("SrvCode").text = QLatin1String(kGprsCode);
    f.byName("AccessName").text = QStringLiteral("CMNET");
    return f;
}

DialMode dialModeOf(const QString &serviceCode)
{
    if (serviceCode == QLatin1String(kGprsCode))
        return DialMode::Gprs;
    if (serviceCode == QLatin1String(kCdmaCode))
        return DialMode::Cdma;
    return DialMode::None;
}

void setDialMode(RemoteFields &f, DialMode mode)
{
    const bool gprs = mode == DialMode::Gprs, cdma = mode == DialMode::Cdma;
    // A repeated choice of the current mode has to leave here, or it would overwrite an access
    // point name the operator typed with CMNET and clear the PPP fields.
    if (f.gprs == gprs && f.cdma == cdma)
        return;
    f.gprs = gprs;
    f.cdma = cdma;
    ItemField &access = f.byName("AccessName");
    if (gprs) {
        f.byName("SrvCode").text = QLatin1String(kGprsCode);
        access.text = QStringLiteral("CMNET");
        f.byName("PPPUserName").text.clear();
        f.byName("PPPLoginKey").text.clear();
        f.accessNameBoxEnabled = true;
    } else if (cdma) {
        f.byName("SrvCode").text = QLatin1String(kCdmaCode);
        f.accessNameBoxEnabled = false;
        // Disabling the box is not enough: review and staging look at selected alone, so a tick
        // left behind would still send the access point name.
        access.selected = false;
        access.text.clear();
        f.byName("PPPUserName").text = QStringLiteral("pruv");
        f.byName("PPPLoginKey").text = QStringLiteral("pruv");
    }
}

void selectAll(RemoteFields &f, int tab, bool on)
{
    if (tab < 1 || tab > 6)
        return;
    f.selectAll[tab - 1] = on;
    for (int i = 0; i < kItemCount; ++i) {
        const ParamItem &p = kItems[i];
        if (p.tab != tab || !p.hasBox)
            continue;
        if (p.tag == 0 && !kSimPinSelectable)
            continue;
        // Only ticking depends on the mode; with on false the test fails and the box is cleared in
        // either mode.
        if (p.tag == 4 && on && !(f.gprs && f.accessNameBoxEnabled))
            continue;
        f.item[i].selected = on;
    }
}

void applyDefaults(RemoteFields &f)
{
    for (int i = 0; i < kItemCount; ++i) {
        const ParamItem &p = kItems[i];
        if (!p.defaultValue)
            continue;
        const char *value = !f.gprs && p.cdmaDefault ? p.cdmaDefault : p.defaultValue;
        // For a choice item defaultValue only tells that there is a default; its text is not used.
        if (p.encoding == Encoding::Choice)
            f.item[i].index = 0; // both lists start with their default entry
        else
            f.item[i].text = fromUtf8(value);
    }
    f.serial.baud = QStringLiteral("57600");
    f.serial.dataBits = 3; // "8"
    f.serial.stopBits = 0; // "1"
    f.serial.parity = 0;   // "无"
    f.serial.flow = 2;     // "无"
}

bool fieldEnabled(const RemoteFields &f, int index)
{
    const ParamItem &p = kItems[index];
    if (p.tag == 1 || !p.hasBox)
        return false;
    return f.item[index].selected;
}

QList<ReviewRow> reviewRows(const RemoteFields &f)
{
    QList<ReviewRow> rows;
    for (int i = 0; i < kItemCount; ++i) {
        const ParamItem &p = kItems[i];
        const ItemField &field = f.item[i];
        if (!p.hasBox || !field.selected)
            continue;
        if (p.encoding == Encoding::Serial) {
            const SerialChoice &s = f.serial;
            // An index outside the list, such as -1 for nothing chosen, gives an empty value
            // instead of reading past the array.
            auto entry = [](const char *const *list, int n, int k) {
                return k >= 0 && k < n ? QString::fromUtf8(list[k]) : QString();
            };
            rows.append({QStringLiteral("波特率"), s.baud});
            rows.append({QStringLiteral("数据位"), entry(kDataBits, int(std::size(kDataBits)), s.dataBits)});
            rows.append({QStringLiteral("停止位"), entry(kStopBits, int(std::size(kStopBits)), s.stopBits)});
            rows.append({QStringLiteral("校验位"), s.parity >= 0 ? QString::number(s.parity) : QString()});
            // The numbers are list positions, parity from 0 and flow from 1: parity entry 2 shows
            // as 2, flow entry 2 as 3.
            rows.append({QStringLiteral("流控制"), s.flow >= 0 ? QString::number(s.flow + 1) : QString()});
            continue;
        }
        QString value = field.text;
        if (p.tag == 3 || p.tag == 0)
            value = QString(field.text.size(), QLatin1Char('*'));
        else if (p.tag == 24)
            value = field.index >= 0 ? fromUtf8(kTransferTypes[field.index]) : QString();
        else if (p.tag == 25)
            value = field.index >= 0 ? fromUtf8(kProtocols[field.index]) : QString();
        rows.append({fromUtf8(p.reviewLabel), value});
    }
    return rows;
}

} // namespace dcrelay::remote
