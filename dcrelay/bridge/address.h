// The device address inside a serial frame, and the target key it gives: the number whose
// 11-digit text is the identifier of the DTU that serves that device.
#pragma once

#include "bridge/tables.h"

#include <QString>
#include <cstdint>

namespace dcrelay {

constexpr int kNoTarget = -1;

// One hexadecimal character to its value: "0"-"9" and "A"-"F"; any other byte (lower case too) is 0.
int ASCTOHEX(uint8_t c);

// One packed BCD byte to its value, nibbles untested: 0x45 -> 45, 0x1A -> 20, 0xFF -> 165.
int HexToBCD(uint8_t x);

// Key of a custom protocol frame (kind 0 custom1: first unit most significant; kind 1 custom2:
// first unit least significant), from the port's address_type, address_start and address_length.
// Returns 0..65535, or kNoTarget.
int GetDataAddr(const port_entry &port, int kind, const uint8_t *frame, int length);

// Key of a frame read from `port` by its protocol: the grouped device address for qm4200,
// siemens_modbus and siemens_ppi (a group_size of 0 gives none), GetDataAddr for custom1 and
// custom2. kNoTarget for a frame without one and for every other protocol code.
int targetKey(const port_entry &port, const uint8_t *frame, int length);

// The key as the identifier it selects: at least 11 decimal digits, zero-padded ("00000000012").
QString keyText(int key);

} // namespace dcrelay
