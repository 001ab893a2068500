// What the parameter fields do while the user types: key filters, range checks and the ":" of the
// hexadecimal fields. Pure functions; the dialog calls them from its key and change events.
#pragma once

#include "paramfields.h"

#include <QChar>
#include <QString>

namespace dtuconf {

// The character a typed key puts into field `f`, or a null QChar to drop the key.
// Backspace is U+0008.
QChar filter_field_key(FieldRef f, QChar typed);

// True for the lists that take typed text (Combo14, Combo15, Combo16); the others only drop down.
bool list_accepts_typing(FieldRef f);

// The message a field's new text raises ("提示" box; the field is then set to "0"), or empty.
QString range_message(FieldRef f, const QString &text);

// Text4 fields: true when ":" must be appended (the length leaves remainder 2 on division by 3).
bool needs_pair_separator(const QString &text);

// Maximum characters of a text field.
int max_length(FieldRef f);

} // namespace dtuconf
