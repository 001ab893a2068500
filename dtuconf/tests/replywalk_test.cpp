// The reply dispatch and the query reply walk against well-formed and broken replies.
#include "replywalk.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dtuconf;

namespace {

// A reply buffer as the reply window leaves it: the reply from index 0, zeros after it.
std::vector<uint8_t> buffer(const std::vector<uint8_t> &reply)
{
    // The zeros are part of the test: a tag or length byte of 0 ends the walk, so a reply needs no
    // closing byte to stop there.
    std::vector<uint8_t> b(kReplyBufferSize, 0);
    std::copy(reply.begin(), reply.end(), b.begin());
    return b;
}

ParamFields cleared()
{
    ParamFields f;
    clear_fields(f);
    return f;
}

TEST(ReplyDispatch, Headers)
{
    // DD 92 counts as a query reply with FF FF as well as 00 00 behind it, while DD 91 and DD 98
    // are turned down when the two bytes after them are not 04 00. The empty row becomes a buffer
    // of zeros.
    const struct {
        std::vector<uint8_t> bytes;
        ReplyKind kind;
    } cases[] = {
        {{0xDD, 0x90, 0x04, 0x00}, ReplyKind::Connect},
        {{0xDD, 0x91, 0x04, 0x00}, ReplyKind::SetAccepted},
        {{0xDD, 0x91, 0x05, 0x00}, ReplyKind::None},
        {{0xDD, 0x92, 0xFF, 0xFF}, ReplyKind::Query},
        {{0xDD, 0x92, 0x00, 0x00}, ReplyKind::Query},
        {{0xDD, 0x98, 0x04, 0x00}, ReplyKind::ResetDone},
        {{0xDD, 0x98, 0x04, 0x01}, ReplyKind::None},
        {{0xDD, 0x93, 0x04, 0x00}, ReplyKind::None},
        {{0x00, 0x90, 0x04, 0x00}, ReplyKind::None},
        {{}, ReplyKind::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(classify_reply(buffer(c.bytes).data()), c.kind) << testing::PrintToString(c.bytes);
}

// The length byte of an item counts the tag and itself: 12 04 00 3C is four bytes long and carries
// the two-byte value 003C, shown as 60.
struct WalkCase {
    const char *name;
    std::vector<uint8_t> items; // after DD 92 xx xx
    bool ok;
    // One field is looked at per case. Where the walk should stop early, it is the field a later
    // item would have filled, so an empty text proves that the walk did not get there.
    FieldRef field;
    const char *shown;
};

// Numbers stand high byte first: 00 00 25 80 is 9600 and 00 01 C2 00 is 115200. In the fixed item
// 0D 02 0A 0B 0C 0D the length says 2, yet the fourth value byte, 0D, still reaches Text1(3) as
// 13.
const WalkCase walk_cases[] = {
    {"items ending with the closing DD", {0x12, 0x04, 0x00, 0x3C, 0xDD, 0x16, 0x03, 0x07}, true,
     {Group::Text8, 0}, "60"},
    {"length 0 stops", {0x12, 0x00, 0x16, 0x03, 0x07}, true, {Group::Text8, 1}, ""},
    {"unknown tag stops", {0x99, 0x03, 0x00, 0x16, 0x03, 0x07}, true, {Group::Text8, 1}, ""},
    {"length byte 1 is a fault, earlier items stay", {0x12, 0x04, 0x00, 0x3C, 0x16, 0x01}, false,
     {Group::Text8, 0}, "60"},
    {"serial settings 9600 8 1 even", {0x0B, 0x0A, 0x00, 0x00, 0x25, 0x80, 0x08, 0x01, 0x02, 0x00}, true,
     {Group::Combo1, 2}, "Even"},
    {"serial settings with the set frames' length byte 8 take 10 bytes, the walk goes on",
     {0x0B, 0x08, 0x00, 0x00, 0x25, 0x80, 0x08, 0x01, 0x02, 0x00, 0x12, 0x04, 0x00, 0x3C}, true, {Group::Text8, 0}, "60"},
    {"serial settings with length byte 8 still show", {0x0B, 0x08, 0x00, 0x01, 0xC2, 0x00, 0x09, 0x02, 0x01, 0x00},
     true, {Group::Combo1, 0}, "115200bps"},
    {"unknown baud leaves the list", {0x0B, 0x0A, 0x00, 0x00, 0x04, 0xD2, 0x08, 0x01, 0x02, 0x00}, true,
     {Group::Combo1, 0}, ""},
    {"fixed item read at its positions whatever its length", {0x0D, 0x02, 0x0A, 0x0B, 0x0C, 0x0D}, true,
     {Group::Text1, 3}, "13"},
    {"local IP", {0x05, 0x06, 10, 64, 0, 1}, true, {Group::Text1, 8}, "10"},
    {"custom contents of length 2 show empty", {0x15, 0x02}, true, {Group::Text4, 1}, ""},
    {"hex list", {0x1C, 0x04, 0x01, 0x02}, true, {Group::Text4, 2}, "01:02:"},
    {"custom type 1 leaves the list empty", {0x13, 0x03, 0x01}, true, {Group::Combo, 5}, ""},
    {"custom type 2", {0x1B, 0x03, 0x02}, true, {Group::Combo, 6}, "自定义"},
    {"wake-up 3", {0x33, 0x03, 0x03}, true, {Group::Combo, 16}, "CALL+SMS"},
    {"wake-up 8 leaves the list", {0x33, 0x03, 0x08}, true, {Group::Combo, 16}, ""},
    {"encoding other than 0 and 1 is UCS2", {0x27, 0x03, 0x05}, true, {Group::Combo, 10}, "UCS2"},
    {"channel other than 0", {0x0C, 0x03, 0x09}, true, {Group::Combo, 18}, "多通道"},
    {"SMS password switch 1 is use", {0x41, 0x03, 0x01}, true, {Group::Combo, 12}, "使用"},
    {"SMS password switch 0", {0x41, 0x03, 0x00}, true, {Group::Combo, 12}, "不使用"},
    {"separator", {0x08, 0x03, 0x0D}, true, {Group::Text4, 0}, "0DH"},
    {"skipped tags are walked over", {0x36, 0x05, 1, 2, 3, 0x43, 0x03, 0, 0x12, 0x04, 0x01, 0x00}, true,
     {Group::Text8, 0}, "256"},
    {"text keeps 8-bit codes", {0x02, 0x04, 'a', 0xB0}, true, {Group::Text3, 2}, "a\u00B0"},
    {"identifier", {0x2F, 0x0D, '1', '3', '9', '1', '2', '3', '4', '5', '6', '7', '8'}, true,
     {Group::Text8, 2}, "13912345678"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WalkCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.name; }

class WalkTest : public testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, Shows)
{
    const WalkCase &c = GetParam();
    std::vector<uint8_t> reply = {0xDD, 0x92, 0x12, 0x34};
    reply.insert(reply.end(), c.items.begin(), c.items.end());
    ParamFields f = cleared();
    // The temporary buffer lives until the end of the full expression, so the pointer stays valid
    // during the call.
    EXPECT_EQ(apply_query_reply(buffer(reply).data(), f), c.ok);
    // Checked for a faulty walk too, because the items before the fault keep their effect.
    EXPECT_EQ(f.at(c.field), QString::fromUtf8(c.shown));
}

// Test names may hold only letters, digits and underscores, so the index is used here and the
// readable name comes from PrintTo.
INSTANTIATE_TEST_SUITE_P(Cases, WalkTest, testing::ValuesIn(walk_cases),
                         [](const testing::TestParamInfo<WalkCase> &i) { return "case" + std::to_string(i.index); });

TEST(Walk, ModuleVersionGoesToTheLabel)
{
    // The version has a member of its own outside the groups, which a FieldRef cannot name, so it
    // is no row of walk_cases.
    ParamFields f = cleared();
    EXPECT_TRUE(apply_query_reply(buffer({0xDD, 0x92, 0, 0, 0x60, 0x05, 'V', '1', '2'}).data(), f));
    EXPECT_EQ(f.label2, "V12");
}

// Skipped items of 250 bytes carry the walk to the end of the buffer.
std::vector<uint8_t> walk_to(int end)
{
    std::vector<uint8_t> b(kReplyBufferSize, 0);
    b[0] = 0xDD;
    b[1] = 0x92;
    // Items start after the four header bytes.
    int p = 4;
    while (end - p > 0) {
        // The last item is shortened so that the walk lands exactly on `end`. For 4900 there are
        // 4896 bytes to cover: 19 items of 250 and one of 146. An `end` that leaves a remainder of
        // 1 would make an item of length 1, which is itself a fault.
        const int len = std::min(250, end - p);
        b[p] = 0x36;
        b[p + 1] = uint8_t(len);
        p += len;
    }
    return b;
}

TEST(Walk, FaultsAtTheEndOfTheBuffer)
{
    ParamFields f = cleared();
    // An item that reaches past index 5000.
    std::vector<uint8_t> b = walk_to(4900);
    b[4900] = 0x0F;
    b[4901] = 102; // last byte would be 5001
    EXPECT_FALSE(apply_query_reply(b.data(), f));
    b[4901] = 101; // last byte 5000: fits
    EXPECT_TRUE(apply_query_reply(b.data(), f));
    // 101 bytes less tag and length leave 99 characters; the zeros in the buffer count as
    // characters. The walk then stands just behind the buffer, which is a normal end.
    EXPECT_EQ(f.text3[0].size(), 99);

    // A tag at index 5000 has its length byte outside the buffer.
    b = walk_to(5000);
    b[5000] = 0x12;
    EXPECT_FALSE(apply_query_reply(b.data(), f));

    // A fixed item whose value positions lie outside the buffer.
    b = walk_to(4998);
    // The item itself ends at 4999, but its four values are read from 5000 to 5003.
    b[4998] = 0x0D;
    b[4999] = 0x02;
    EXPECT_FALSE(apply_query_reply(b.data(), f));
}

} // namespace
