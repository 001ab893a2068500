// The remote parameter items a DTU takes over the network: one row per item with its tag, its
// dialog names, its value encoding and every message the console shows for it, and the orders in
// which items are staged for an update and looked up in a query reply.
#pragma once

#include <cstddef>

namespace dcrelay::remote {

// How an item's value travels.
enum class Encoding {
    Text,     // the characters, one byte each, no terminator
    Number16, // 2 bytes, unsigned, most significant first
    Number8,  // 1 byte, unsigned
    Ipv4,     // 4 bytes, the octets in written order
    Serial,   // text baud-data-stop-parity-flow, from the five serial lists
    Choice,   // 1 byte: one of the two entries of the item's list
    Hex,      // raw bytes, shown as hexadecimal pairs
};

struct ParamItem {
    int tag;              // 1..255; 0 for the SIM PIN, which has none
    const char *name;     // the dialog's chk<name>/txt<name>
    const char *label;    // the selection box's caption
    const char *reviewLabel; // the row of the review window
    Encoding encoding;
    int tab;              // 1..6
    const char *defaultValue; // written by the defaults button; nullptr: left alone
    const char *cdmaDefault;  // the same while GPRS is off; nullptr: defaultValue
    bool red;             // caption drawn red: change with care
    bool hasBox;          // has a selection box (tab 6 has none)
    // Messages; nullptr where the item has none.
    const char *emptyMessage;   // selected, empty field ("参数没有设置!")
    const char *invalidMessage; // selected, address not accepted ("不合法!")
    const char *refusedMessage; // value refused ("参数设置错误!")
    const char *missingMessage; // not in the query reply
};

// Every item, in the order of the dialog's review rows.
constexpr int kItemCount = 35;
extern const ParamItem kItems[kItemCount];

// Tags in staging order (the update packet's item order) and in apply order (reply look-ups).
constexpr int kStagingCount = 31;
extern const int kStagingOrder[kStagingCount];
constexpr int kApplyCount = 34;
extern const int kApplyOrder[kApplyCount];

// The index in kItems of the item with `tag`, or of the item named `name`; -1 when there is none.
int itemIndex(int tag);
int itemIndexByName(const char *name);

// The dial strings that tie the service code to the dial mode.
constexpr const char *kGprsCode = "*99***1#";
constexpr const char *kCdmaCode = "#777";

// The entries of the dialog's lists, in list order.
extern const char *const kBaudRates[11];
extern const char *const kDataBits[4];
extern const char *const kStopBits[2];
extern const char *const kParities[3];
extern const char *const kFlows[5];
extern const char *const kTransferTypes[2]; // tag 24: "协议传输" is value 1
extern const char *const kProtocols[2];     // tag 25: "TCP方式" is value 1

} // namespace dcrelay::remote
