// Target keys of serial frames, one row per frame.
#include "bridge/address.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace dcrelay;

namespace {

// One row: a port's settings, a frame, and the key targetKey must give for them; what names the
// row when it fails.
struct Case {
    const char *what;
    port_entry port; // port_number, protocol, address_type, address_start, address_length, group_size
    std::vector<uint8_t> frame;
    int key;
};

// Leaves out the literal's terminating zero, so ">0" is a frame of 2 bytes, one short of a qm4200
// address.
std::vector<uint8_t> text(const char *s) { return std::vector<uint8_t>(s, s + std::char_traits<char>::length(s)); }

// These protocols turn the address into a group number, (address - 1) / groupSize + 1: in groups
// of 8, address 16 gives 2 and 17 gives 3. A group size of 0 gives no target. The three address
// fields are 0 because the frame format itself fixes where the address is.
port_entry builtin(uint8_t protocol, uint8_t groupSize) { return {5, protocol, 0, 0, 0, groupSize}; }
// Custom keys are the address itself: the group size of 8 set here does not divide them. custom1
// takes the first unit as the highest, custom2 as the lowest. ASC "1A2F" is thus 0x1A2F = 6703 or
// 0xF2A1 = 62113, HEX 01 2C is 300 or 0x2C01 = 11265, and BCD 45 01 is 4501 or 145.
port_entry custom(uint8_t protocol, uint8_t type, uint8_t start, uint8_t units)
{
    return {5, protocol, type, start, units, 8};
}

// A qm4200 letter counts 10 to 15 in a decimal place, so 1A is 1 * 10 + 10 = 20. The ppi address
// is the fifth byte of a frame starting with 0x68 and the second of one starting with 0x10.
// Address 0 has no target in the built-in protocols, yet 0 is a real key on a custom port, so the
// two results must stay distinct. The custom rows accept up to four ASC characters, or two HEX or
// BCD bytes.
const Case kCases[] = {
    {"qm4200 05 in group 1", builtin(qm4200, 8), text(">05RD"), 1},
    {"qm4200 08 in group 1", builtin(qm4200, 8), text(">08RD"), 1},
    {"qm4200 09 in group 2", builtin(qm4200, 8), text(">09RD"), 2},
    {"qm4200 16 in group 2", builtin(qm4200, 8), text(">16RD"), 2},
    {"qm4200 17 in group 3", builtin(qm4200, 8), text(">17RD"), 3},
    {"qm4200 1A is 20", builtin(qm4200, 1), text(">1A"), 20},
    {"qm4200 FF is the largest, 165", builtin(qm4200, 1), text(">FF"), 165},
    {"qm4200 00 is the broadcast", builtin(qm4200, 8), text(">00RD"), kNoTarget},
    {"qm4200 0G", builtin(qm4200, 8), text(">0GRD"), kNoTarget},
    {"qm4200 lower case 0a", builtin(qm4200, 8), text(">0aRD"), kNoTarget},
    {"qm4200 shorter than 3 bytes", builtin(qm4200, 8), text(">0"), kNoTarget},
    {"qm4200 group size 1", builtin(qm4200, 1), text(">19"), 19},
    {"qm4200 group size 0", builtin(qm4200, 0), text(">19"), kNoTarget},
    {"modbus 0x11 with 4 a group", builtin(siemens_modbus, 4), {0x11, 0x03, 0x00, 0x00}, 5},
    {"modbus one byte frame", builtin(siemens_modbus, 4), {0x04}, 1},
    {"modbus 255 with group size 1", builtin(siemens_modbus, 1), {0xFF, 0x03}, 255},
    {"modbus address 0", builtin(siemens_modbus, 4), {0x00, 0x06, 0x00, 0x01}, kNoTarget},
    {"modbus group size 0", builtin(siemens_modbus, 0), {0x11, 0x03}, kNoTarget},
    {"ppi variable length", builtin(siemens_ppi, 2), {0x68, 0x09, 0x09, 0x68, 0x03, 0x00}, 2},
    {"ppi fixed length", builtin(siemens_ppi, 2), {0x10, 0x05, 0x00, 0x49, 0x4E, 0x16}, 3},
    {"ppi short acknowledgement E5", builtin(siemens_ppi, 2), {0xE5}, kNoTarget},
    {"ppi 0x68 cut before the destination", builtin(siemens_ppi, 2), {0x68, 0x09, 0x09, 0x68}, kNoTarget},
    {"ppi 0x10 alone", builtin(siemens_ppi, 2), {0x10}, kNoTarget},
    {"ppi destination 0", builtin(siemens_ppi, 2), {0x10, 0x00, 0x02}, kNoTarget},
    {"custom1 ASC #1A2F", custom(custom1, 0, 2, 4), text("#1A2F..."), 6703},
    {"custom2 ASC #1A2F", custom(custom2, 0, 2, 4), text("#1A2F..."), 62113},
    {"custom1 ASC FFFF is the largest", custom(custom1, 0, 1, 4), text("FFFF"), 65535},
    {"custom1 ASC g counts as 0", custom(custom1, 0, 1, 2), text("g7"), 7},
    {"custom1 ASC one character", custom(custom1, 0, 3, 1), text("::C"), 12},
    {"custom2 ASC three characters", custom(custom2, 0, 1, 3), text("123"), 0x321},
    {"custom1 HEX 0x01 0x2C", custom(custom1, 1, 1, 2), {0x01, 0x2C, 0x03}, 300},
    {"custom2 HEX 0x01 0x2C", custom(custom2, 1, 1, 2), {0x01, 0x2C, 0x03}, 11265},
    {"custom1 HEX FF FF", custom(custom1, 1, 1, 2), {0xFF, 0xFF}, 65535},
    {"custom1 HEX three bytes", custom(custom1, 1, 1, 3), {0x01, 0x2C, 0x03}, kNoTarget},
    {"custom2 BCD 0x45 0x01 at 3", custom(custom2, 2, 3, 2), {0xAA, 0xBB, 0x45, 0x01}, 145},
    {"custom1 BCD 0x45 0x01 at 3", custom(custom1, 2, 3, 2), {0xAA, 0xBB, 0x45, 0x01}, 4501},
    {"custom1 BCD FF FF", custom(custom1, 2, 1, 2), {0xFF, 0xFF}, 16665},
    {"custom1 BCD three bytes", custom(custom1, 2, 1, 3), {1, 2, 3}, kNoTarget},
    {"custom key 0 is valid", custom(custom1, 1, 1, 1), {0x00}, 0},
    {"custom address past the end", custom(custom1, 1, 3, 2), {1, 2, 3}, kNoTarget},
    {"custom start 0", custom(custom1, 1, 0, 1), {1, 2, 3}, kNoTarget},
    {"custom length 0", custom(custom1, 1, 1, 0), {1, 2, 3}, kNoTarget},
    {"custom ASC five characters", custom(custom1, 0, 1, 5), text("12345"), kNoTarget},
    {"custom unknown address type", custom(custom1, 3, 1, 1), {1, 2, 3}, kNoTarget},
    {"terminal binding reads no address", builtin(terminal_binding, 1), {1, 2, 3}, kNoTarget},
    {"address broadcast reads no address", builtin(address_broadcast, 1), {1, 2, 3}, kNoTarget},
    {"unknown protocol code", builtin(77, 1), {1, 2, 3}, kNoTarget},
};

TEST(TargetKey, FramesGiveTheirKeys)
{
    for (const Case &c : kCases) {
        EXPECT_EQ(targetKey(c.port, c.frame.data(), int(c.frame.size())), c.key) << c.what;
    }
}

TEST(TargetKey, EmptyFrameHasNoTarget)
{
    // The byte would give key 17 on both ports if it were read, so the length of 0 alone must stop
    // it.
    const uint8_t none[1] = {0x11};
    EXPECT_EQ(targetKey(builtin(siemens_modbus, 1), none, 0), kNoTarget);
    EXPECT_EQ(targetKey(custom(custom1, 1, 1, 1), none, 0), kNoTarget);
}

TEST(TargetKey, Conversions)
{
    // ASCTOHEX takes a character and gives 0 for anything but 0-9 and A-F; HexToBCD takes a byte
    // as high half * 10 + low half. The character 'F' is 0x46, hence 15 from the one and 46 from
    // the other.
    const struct {
        uint8_t in;
        int hex, bcd;
    } rows[] = {{'0', 0, 30}, {'9', 9, 39}, {'A', 10, 41}, {'F', 15, 46}, {'a', 0, 61},
                {'G', 0, 47}, {0x1A, 0, 20}, {0x45, 14, 45}, {0xFF, 0, 165}, {0x00, 0, 0}};
    for (const auto &r : rows) {
        EXPECT_EQ(ASCTOHEX(r.in), r.hex) << int(r.in);
        EXPECT_EQ(HexToBCD(r.in), r.bcd) << int(r.in);
    }
    // The port is custom1, but the second argument of 1 gives the low-digit-first value that
    // custom2 has in the table above: the order comes from the argument, not from the port's
    // protocol.
    EXPECT_EQ(GetDataAddr(custom(custom1, 0, 2, 4), 1, text("#1A2F").data(), 5), 62113);
    EXPECT_EQ(GetDataAddr(custom(custom1, 0, 2, 4), 2, text("#1A2F").data(), 5), kNoTarget);
}

// Keys are padded to eleven digits, the width of a module's dtu_id. Key 0 must give eleven zeros
// rather than empty text, since it is a valid custom key.
TEST(TargetKey, KeyText)
{
    EXPECT_EQ(keyText(0), "00000000000");
    EXPECT_EQ(keyText(12), "00000000012");
    EXPECT_EQ(keyText(6703), "00000006703");
    EXPECT_EQ(keyText(65535), "00000065535");
}

} // namespace
