// The setup dialog's parameter fields as plain data: what the set frame reads and a query reply fills.
// Group and index follow the dialog's control arrays (Text1(0) is group Text1, index 0; Combo7 is
// group Combo, index 7).
#pragma once

#include <QString>
#include <array>
#include <cstdint>

namespace dtuconf {

enum class Group : uint8_t { Text1, Text2, Text3, Text4, Text8, Combo1, Combo };

struct FieldRef {
    Group group;
    int index;
};

// Short names for field references in the item and layout tables.
namespace ref {
constexpr FieldRef T1(int i) { return {Group::Text1, i}; }
constexpr FieldRef T2(int i) { return {Group::Text2, i}; }
constexpr FieldRef T3(int i) { return {Group::Text3, i}; }
constexpr FieldRef T4(int i) { return {Group::Text4, i}; }
constexpr FieldRef T8(int i) { return {Group::Text8, i}; }
constexpr FieldRef C1(int i) { return {Group::Combo1, i}; }
constexpr FieldRef C(int i) { return {Group::Combo, i}; }
} // namespace ref

inline constexpr int kSelectorCount = 47; // Check1(0)-Check1(46)

struct ParamFields {
    std::array<QString, 12> text1; // IP octets: main 0-3, backup 4-7, local 8-11
    std::array<QString, 3> text2;  // ports
    std::array<QString, 6> text3;  // names and texts
    std::array<QString, 7> text4;  // hexadecimal fields
    std::array<QString, 10> text8; // numbers and identifiers
    std::array<QString, 4> combo1; // DTU serial settings: baud, data bits, parity, stop bits
    std::array<QString, 19> combo; // Combo2-Combo18 at their own numbers; 0 and 1 unused
    QString label2;                // module version
    std::array<bool, kSelectorCount> check1{};

    QString &at(FieldRef f);
    const QString &at(FieldRef f) const;
};

// Empties every text and list and shows "****" as the module version; selectors keep their state.
void clear_fields(ParamFields &f);

// The Qt object name of a field: "Text1(3)", "Combo1(0)", "Combo12".
QString field_object_name(FieldRef f);

} // namespace dtuconf
