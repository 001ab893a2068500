// The DTU's local parameter items: one row per item for the set frame, one row per tag for the query
// reply, and the entries of every list. Both directions share the choice codes.
#pragma once

#include "paramfields.h"

#include <QStringList>
#include <cstdint>

namespace dtuconf {

struct ChoiceCode {
    uint8_t code;
    const char *text; // UTF-8
};

struct Choice {
    const ChoiceCode *codes;
    int count;
    const char *other; // shown for a code not listed; nullptr leaves the list unchanged
};

// How the set frame encodes an item.
enum class Kind : uint8_t {
    Serial,      // the four Combo1 lists, 8 value bytes behind the length byte 0x08
    Choice,      // code of the list text; skipped when the text matches no entry
    Wake,        // like Choice, but unmatched non-empty text is sent as 0
    U8,          // leading number, one byte
    U16,         // leading number, high byte first
    Ipv4,        // four Text1 boxes from field.index on
    Text,        // one byte per character
    Id11,        // exactly 11 characters
    Separator,   // one byte from two hexadecimal digits
    SmsPassword, // four bytes from "hh:hh:hh:hh"
    HexGroup,    // count item, then data item of hexadecimal pairs
};

struct SetItem {
    int check;          // Check1 index of the item's selector
    const char *label;  // selector caption (UTF-8)
    uint8_t tag;        // for HexGroup the count item's tag
    Kind kind;
    FieldRef field;
    const Choice *choice; // Choice and Wake
    int limit;            // U8, U16, Ipv4: largest value the set frame accepts
    uint8_t dataTag;      // HexGroup: the data item's tag
};

// The items in the order the set frame emits them.
inline constexpr int kSetItemCount = 47;
extern const SetItem set_items[kSetItemCount];

// The item behind selector Check1(check), or nullptr.
const SetItem *set_item_for_check(int check);

// How a query reply item is shown.
enum class Show : uint8_t { Text, Ipv4, U16, U8, Separator, Serial, Choice, HexList, Skip, Version };

struct ReplyItem {
    uint8_t tag;
    Show show;
    FieldRef field;
    const Choice *choice;
};

// The decoder of a reply tag, or nullptr for a tag that ends the walk.
const ReplyItem *reply_item(uint8_t tag);

// Entries of a list field in display order (Combo1(0)-(3), Combo2-Combo18); empty for other fields.
QStringList list_entries(FieldRef f);

// Serial-settings codes of the set frame for the four Combo1 texts.
uint32_t baud_code(const QString &text);
uint8_t data_bits_code(const QString &text);
uint8_t stop_bits_code(const QString &text);
uint8_t parity_code(const QString &text);

} // namespace dtuconf
