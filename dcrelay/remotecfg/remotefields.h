// The remote configuration dialog's values as a plain struct, and the dialog's rules over it: the
// state at creation, the dial mode, the select-all boxes, the defaults button and the review rows.
// The dialog only mirrors this struct; tests drive it without a window.
#pragma once

#include "remotecfg/paramcodec.h"
#include "remotecfg/paramitems.h"

#include <QList>
#include <QString>

namespace dcrelay::remote {

// One item's field: its text (a list's entry index for choice items) and its selection box.
struct ItemField {
    QString text;
    int index = -1;        // choice items: the chosen entry of the list, -1 for none
    bool selected = false; // the chk<name> box
};

struct RemoteFields {
    ItemField item[kItemCount]; // by index into kItems
    SerialChoice serial;        // the five lists of tab 4 (item SerialSetting)
    bool gprs = true;           // optGPRS
    bool cdma = false;          // optCDMA
    bool accessNameBoxEnabled = true; // chkAccessName: off while CDMA is chosen
    bool selectAll[6] = {};     // chkSelectAll1..chkSelectAll5 (index 3 is unused: tab 4 has none)
    bool overTime = false;      // chkOverTime
    QString overTimeText;       // txtOverTime, seconds

    ItemField &byTag(int tag) { return item[itemIndex(tag)]; }
    const ItemField &byTag(int tag) const { return item[itemIndex(tag)]; }
    ItemField &byName(const char *name) { return item[itemIndexByName(name)]; }
    const ItemField &byName(const char *name) const { return item[itemIndexByName(name)]; }
};

// The state when the dialog's state is created: GPRS, its service code and access point name, every
// other field empty, nothing chosen, every box clear.
RemoteFields initialFields();

enum class DialMode { Gprs, Cdma, None };

// The operator's choice of optGPRS or optCDMA, or a reply's service code. GPRS and CDMA set the
// dial-up fields (service code, access point name and its box, PPP user name and password); None only
// switches both options off. Nothing changes when the mode is already the one asked for.
void setDialMode(RemoteFields &f, DialMode mode);

// The dial mode a service code text selects: exactly "*99***1#" or "#777", else None.
DialMode dialModeOf(const QString &serviceCode);

// True when the SIM PIN can be selected: it has no tag, so it never can.
constexpr bool kSimPinSelectable = false;

// chkSelectAll<tab> ticked or cleared (tabs 1, 2, 3, 5): sets the boxes of the tab. On tab 1 the
// access point name is ticked only while GPRS is on, and the SIM PIN never.
void selectAll(RemoteFields &f, int tab, bool on);

// cmdDefault: the default column of the item table, the dial-mode dependent values by the dial mode
// (the CDMA values unless GPRS is on), the serial lists 57600-8-1-无-无, both choice lists their
// first entry. Service code, SIM PIN, DSC identifier, tab 6 and every box stay.
void applyDefaults(RemoteFields &f);

// Whether the value field (or list) of item `index` can be edited: its box is ticked. The service
// code never can; it follows the dial mode.
bool fieldEnabled(const RemoteFields &f, int index);

// One row of the review window SelParam.
struct ReviewRow {
    QString label, value;
    bool operator==(const ReviewRow &) const = default;
};

// The rows of the ticked boxes in review order; passwords as "*" per character, the serial lists as
// five rows with parity and flow as the numbers the serial text carries.
QList<ReviewRow> reviewRows(const RemoteFields &f);

} // namespace dcrelay::remote
