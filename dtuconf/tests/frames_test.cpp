// The set, query and factory-reset frames, byte for byte, and the conversions they rest on.
#include "frames.h"
#include "hexcodec.h"

#include <gtest/gtest.h>

#include <functional>

using namespace dtuconf;

namespace {

QByteArray hex(const char *s) { return QByteArray::fromHex(QByteArray(s).replace(' ', "")); }

struct SetCase {
    const char *name;
    std::function<void(ParamFields &)> fill;
    const char *frame;   // expected bytes; "" for nothing sent
    const char *refusal; // expected message; "" for none
};

void tick(ParamFields &f, std::initializer_list<int> checks)
{
    for (int c : checks)
        f.check1[c] = true;
}

const SetCase set_cases[] = {
    {"heartbeat 60 alone", [](ParamFields &f) { tick(f, {8}); f.text8[0] = "60"; },
     "DD 11 09 00 12 04 00 3C DD", ""},
    {"serial settings alone, length byte 8",
     [](ParamFields &f) { tick(f, {0}); f.combo1 = {"9600bps", "8BIT", "None", "1BIT"}; },
     "DD 11 0D 00 0B 08 00 00 25 80 08 01 00 00 DD", ""},
    {"heartbeat and registration contents",
     [](ParamFields &f) { tick(f, {8, 23}); f.text8[0] = "60"; f.text4[1] = "01:02:03:"; },
     "DD 11 11 00 12 04 00 3C 14 03 03 15 05 01 02 03 DD", ""},
    {"items go out in table order, not selector order",
     [](ParamFields &f) { tick(f, {8, 0}); f.text8[0] = "60"; f.combo1 = {"115200bps", "9BIT", "Even", "2BIT"}; },
     "DD 11 11 00 0B 08 00 01 C2 00 09 02 02 00 12 04 00 3C DD", ""},
    {"serial settings with an empty list are skipped",
     [](ParamFields &f) { tick(f, {0}); f.combo1 = {"9600bps", "", "None", "1BIT"}; }, "", ""},
    {"empty IP box sends 0",
     [](ParamFields &f) { tick(f, {1}); f.text1[0] = "192"; f.text1[2] = "1"; f.text1[3] = "255"; },
     "DD 11 0B 00 0D 06 C0 00 01 FF DD", ""},
    {"empty domain sends tag and 02", [](ParamFields &f) { tick(f, {3}); }, "DD 11 07 00 0F 02 DD", ""},
    {"domain text one byte per character",
     [](ParamFields &f) { tick(f, {7}); f.text3[1] = "a.cn"; }, "DD 11 0B 00 50 06 61 2E 63 6E DD", ""},
    {"eight-character hex field sends two bytes",
     [](ParamFields &f) { tick(f, {25}); f.text4[2] = "01:02:03"; },
     "DD 11 0C 00 1A 03 02 1C 04 01 02 DD", ""},
    {"90-character hex field is refused, not left out",
     [](ParamFields &f) { tick(f, {8, 27}); f.text8[0] = "60"; f.text4[3] = QString("AB:").repeated(30); }, "",
     "自定义心跳包数据最多 29 个字节"},
    {"empty hex field is skipped", [](ParamFields &f) { tick(f, {8, 27}); f.text8[0] = "60"; },
     "DD 11 09 00 12 04 00 3C DD", ""},
    {"29 groups are the most a hex field sends",
     [](ParamFields &f) { tick(f, {29}); f.text4[4] = QString("AB:").repeated(29); }, nullptr, ""},
    {"wake-up method typed as free text is sent as 0",
     [](ParamFields &f) { tick(f, {41}); f.combo[16] = "XYZ"; }, "DD 11 08 00 33 03 00 DD", ""},
    {"wake-up method DATA+SMS", [](ParamFields &f) { tick(f, {41}); f.combo[16] = "DATA+SMS"; },
     "DD 11 08 00 33 03 05 DD", ""},
    {"empty wake-up method is skipped", [](ParamFields &f) { tick(f, {41}); }, "", ""},
    {"empty choice lists send nothing", [](ParamFields &f) { tick(f, {45, 4, 11, 17, 22, 33, 35, 37}); }, "", ""},
    {"UCS2 is sent as 2", [](ParamFields &f) { tick(f, {33}); f.combo[10] = "UCS2"; },
     "DD 11 08 00 27 03 02 DD", ""},
    {"SMS password switch sends 1 for use",
     [](ParamFields &f) { tick(f, {35}); f.combo[12] = "使用"; }, "DD 11 08 00 41 03 01 DD", ""},
    {"vendor protocol sends 0 for use",
     [](ParamFields &f) { tick(f, {37}); f.combo[13] = "使用"; }, "DD 11 08 00 20 03 00 DD", ""},
    {"custom type sends 2", [](ParamFields &f) { tick(f, {26}); f.combo[7] = "自定义"; },
     "DD 11 08 00 17 03 02 DD", ""},
    {"SMS password from four pairs",
     [](ParamFields &f) { tick(f, {36}); f.text4[6] = "12:34:56:78:"; }, "DD 11 0B 00 42 06 12 34 56 78 DD", ""},
    {"separator from two digits", [](ParamFields &f) { tick(f, {16}); f.text4[0] = "0DH"; },
     "DD 11 08 00 08 03 0D DD", ""},
    {"identifier of 11 characters",
     [](ParamFields &f) { tick(f, {10}); f.text8[2] = "13912345678"; },
     "DD 11 12 00 2F 0D 31 33 39 31 32 33 34 35 36 37 38 DD", ""},
    {"short identifier is refused", [](ParamFields &f) { tick(f, {8, 10}); f.text8[0] = "60"; f.text8[2] = "1391234"; },
     "", "DTU编号必须是11个字符"},
    {"long identifier from a reply is refused, not cut", [](ParamFields &f) { tick(f, {10}); f.text8[2] = "1391234567890"; },
     "", "DTU编号必须是11个字符"},
    {"short SMS centre number is refused", [](ParamFields &f) { tick(f, {32}); f.text8[6] = "138"; }, "",
     "服务中心号码必须是11个字符"},
    {"short separator is refused", [](ParamFields &f) { tick(f, {16}); f.text4[0] = "0"; }, "",
     "数据包分隔符必须是2位十六进制数"},
    {"short SMS password is refused", [](ParamFields &f) { tick(f, {36}); f.text4[6] = "12:34:56:7"; }, "",
     "短信密码必须是4组十六进制数（如 12:34:56:78）"},
    {"SMS password of five bytes from a reply is refused", [](ParamFields &f) { tick(f, {36}); f.text4[6] = "12:34:56:78:9A:"; },
     "", "短信密码必须是4组十六进制数（如 12:34:56:78）"},
    {"45-character domain from a reply goes out whole",
     [](ParamFields &f) { tick(f, {3}); f.text3[0] = QString(45, 'd'); },
     nullptr, ""},
    {"text without an 8-bit code is refused", [](ParamFields &f) { tick(f, {3}); f.text3[0] = "域名"; }, "",
     "主域名含有不能发送的字符"},
    {"port above 65535 refuses the whole frame",
     [](ParamFields &f) { tick(f, {8, 2}); f.text8[0] = "60"; f.text2[0] = "70000"; }, "", "主端口不能大于 65535"},
    {"IP octet above 255 is refused", [](ParamFields &f) { tick(f, {12}); f.text1[9] = "256"; }, "",
     "本地IP的每一段不能大于 255"},
    {"registration attempts above 255 are refused", [](ParamFields &f) { tick(f, {9}); f.text8[1] = "256"; }, "",
     "最大注册次数不能大于 255"},
    {"signal strength 100 still goes out", [](ParamFields &f) { tick(f, {18}); f.text8[5] = "100"; },
     "DD 11 08 00 35 03 64 DD", ""},
    {"signal strength above 100 is refused", [](ParamFields &f) { tick(f, {18}); f.text8[5] = "101"; }, "",
     "最小信号强度不能大于 100"},
    {"packet length is held to 65535 at set time", [](ParamFields &f) { tick(f, {14}); f.text8[3] = "10000"; },
     "DD 11 09 00 06 04 27 10 DD", ""},
    {"nothing ticked sends nothing", [](ParamFields &f) { f.text8[0] = "60"; }, "", ""},
};

void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

class SetFrameTest : public testing::TestWithParam<SetCase> {};

TEST_P(SetFrameTest, Bytes)
{
    const SetCase &c = GetParam();
    ParamFields f;
    c.fill(f);
    const SetFrame s = set_para_function(f);
    EXPECT_EQ(s.refusal, QString::fromUtf8(c.refusal));
    if (c.frame) {
        EXPECT_EQ(s.frame.toHex(' ').toUpper(), hex(c.frame).toHex(' ').toUpper());
    } else if (f.check1[3]) {
        // 45 characters: length byte 47, the field's text unchanged.
        ASSERT_EQ(s.frame.size(), 4 + 47 + 1);
        EXPECT_EQ(s.frame.mid(4, 2), hex("0F 2F"));
        EXPECT_EQ(s.frame.mid(6, 45), QByteArray(45, 'd'));
    } else {
        // 29 groups: count item and a 31-byte data item.
        ASSERT_EQ(s.frame.size(), 4 + 3 + 31 + 1);
        EXPECT_EQ(s.frame.mid(4, 5), hex("29 03 1D 2A 1F"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetFrameTest, testing::ValuesIn(set_cases),
                         [](const testing::TestParamInfo<SetCase> &i) { return "case" + std::to_string(i.index); });

TEST(CommandFrames, ShortFramesAreFourBytes)
{
    EXPECT_EQ(probe_frame(), hex("DD 10 04 00"));
    EXPECT_EQ(query_frame(), hex("DD 12 04 00"));
    EXPECT_EQ(factory_reset_frame(), hex("DD 18 04 00"));
}

TEST(HexCodec, DigitValuesAndPairs)
{
    const struct {
        char c;
        int v;
    } digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 0}, {'f', 0}, {'G', 0}, {' ', 0}, {':', 0}};
    for (const auto &d : digits)
        EXPECT_EQ(hex_digit_value(QChar(d.c)), d.v) << d.c;
    EXPECT_EQ(byte_to_hex2(0), "00");
    EXPECT_EQ(byte_to_hex2(0x0D), "0D");
    EXPECT_EQ(byte_to_hex2(0xAB), "AB");
    EXPECT_EQ(byte_to_hex2(0xFF), "FF");
}

TEST(HexCodec, LeadingNumber)
{
    EXPECT_EQ(leading_number(""), 0);
    EXPECT_EQ(leading_number("65536"), 65536);
    EXPECT_EQ(leading_number("12ab"), 12);
    EXPECT_EQ(leading_number("x12"), 0);
    EXPECT_GT(leading_number(QString("9").repeated(40)), 65535); // saturates, no overflow
}

} // namespace
