// Frames the setup tool sends to the DTU: DD, command, length (low byte first), items, DD.
#pragma once

#include "paramfields.h"

#include <QByteArray>
#include <QString>

namespace dtuconf {

inline constexpr uint8_t kFrameMark = 0xDD;

QByteArray probe_frame();         // DD 10 04 00
QByteArray query_frame();         // DD 12 04 00
QByteArray factory_reset_frame(); // DD 18 04 00

struct SetFrame {
    QByteArray frame; // empty: send nothing
    QString refusal;  // non-empty: a field cannot be encoded; tell the user, send nothing
};

// Builds the set frame from the ticked items. Nothing ticked that yields bytes gives an empty frame
// and no refusal; a ticked field that cannot go out unchanged (a number above its limit, an identifier
// not of 11 characters, more than 29 bytes of a custom packet) gives a refusal naming the field.
SetFrame set_para_function(const ParamFields &f);

} // namespace dtuconf
