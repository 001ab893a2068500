#include "bridge/address.h"

namespace dcrelay {

namespace {

// Device address of a built-in protocol's frame, or kNoTarget; 0 is the bus broadcast.
int qm4200Address(const uint8_t *b, int n)
{
    auto hexDigit = [](uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (n < 3 || !hexDigit(b[1]) || !hexDigit(b[2]))
        return kNoTarget;
    return 10 * ASCTOHEX(b[1]) + ASCTOHEX(b[2]); // two "decimal" places, up to 165
}

int modbusAddress(const uint8_t *b, int) { return b[0]; }

int ppiAddress(const uint8_t *b, int n)
{
    if (b[0] == 0x68) // SD2: start, length, length again, start, destination
        return n > 4 ? b[4] : kNoTarget;
    if (b[0] == 0x10) // SD1: start, destination
        return n > 1 ? b[1] : kNoTarget;
    return kNoTarget;
}

struct Builtin {
    uint8_t protocol;
    int (*address)(const uint8_t *frame, int length);
};
constexpr Builtin kBuiltins[] = {
    {qm4200, qm4200Address},
    {siemens_modbus, modbusAddress},
    {siemens_ppi, ppiAddress},
};

int hexUnit(uint8_t c) { return ASCTOHEX(c); }
int byteUnit(uint8_t c) { return c; }
int bcdUnit(uint8_t c) { return HexToBCD(c); }

// How a custom protocol's address is coded, by address_type.
struct Coding {
    int (*unit)(uint8_t);
    int base;     // weight of one place
    int maxUnits; // longer addresses give no target
};
constexpr Coding kCodings[] = {
    {hexUnit, 16, 4},   // 0 "ASC": hexadecimal characters
    {byteUnit, 256, 2}, // 1 "HEX": bytes
    {bcdUnit, 100, 2},  // 2 "BCD": packed BCD bytes
};

} // namespace

int ASCTOHEX(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

int HexToBCD(uint8_t x) { return (x >> 4) * 10 + (x & 0x0F); }

int GetDataAddr(const port_entry &port, int kind, const uint8_t *frame, int length)
{
    if (port.address_type >= sizeof kCodings / sizeof kCodings[0] || (kind != 0 && kind != 1))
        return kNoTarget;
    const Coding &coding = kCodings[port.address_type];
    const int start = port.address_start, units = port.address_length;
    if (units < 1 || units > coding.maxUnits || start < 1 || start + units - 1 > length)
        return kNoTarget;
    int key = 0;
    for (int i = 0; i < units; ++i) {
        // custom1 reads the first unit as the highest place, custom2 as the lowest
        const uint8_t byte = frame[start - 1 + (kind == 0 ? i : units - 1 - i)];
        key = key * coding.base + coding.unit(byte);
    }
    return key;
}

int targetKey(const port_entry &port, const uint8_t *frame, int length)
{
    if (length < 1)
        return kNoTarget;
    if (port.protocol == custom1 || port.protocol == custom2)
        return GetDataAddr(port, port.protocol == custom1 ? 0 : 1, frame, length);
    for (const Builtin &b : kBuiltins) {
        if (b.protocol != port.protocol)
            continue;
        const int address = b.address(frame, length);
        // A group size of 0 would divide by zero: such a port forwards nothing by address.
        if (address <= 0 || port.group_size == 0)
            return kNoTarget;
        return (address - 1) / port.group_size + 1;
    }
    return kNoTarget;
}

QString keyText(int key) { return QStringLiteral("%1").arg(key, 11, 10, QLatin1Char('0')); }

} // namespace dcrelay
