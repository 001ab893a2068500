// Key filters, range checks and the terminal's conversions, as tables.
#include "fieldchecks.h"
#include "terminal.h"

#include <gtest/gtest.h>

using namespace dtuconf;

namespace {

TEST(KeyFilter, PerFieldKind)
{
    const struct {
        FieldRef field;
        char16_t typed;
        char16_t put; // 0: dropped
    } cases[] = {
        {{Group::Text1, 0}, '7', '7'},   {{Group::Text1, 0}, 'a', 0},     {{Group::Text2, 1}, 8, 8},
        {{Group::Text2, 1}, '.', 0},     {{Group::Text3, 0}, '.', '.'},   {{Group::Text3, 0}, 0xE9, 0},
        {{Group::Text3, 0}, 128, 128},   {{Group::Text4, 1}, 'a', 'A'},   {{Group::Text4, 1}, 'F', 'F'},
        {{Group::Text8, 0}, 'x', 0},     {{Group::Text8, 0}, 'f', 'F'},   {{Group::Text8, 0}, 8, 8},
        {{Group::Combo, 2}, 'a', 0},     {{Group::Combo1, 0}, '1', 0},    {{Group::Combo, 14}, 'x', 'x'},
        {{Group::Combo, 16}, 'S', 'S'},  {{Group::Combo, 17}, 'S', 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(filter_field_key(c.field, QChar(c.typed)).unicode(), c.put)
            << field_object_name(c.field).toStdString() << " " << int(c.typed);
}

TEST(RangeCheck, Messages)
{
    const struct {
        FieldRef field;
        const char *text;
        const char *message;
    } cases[] = {
        {{Group::Text1, 3}, "255", ""},
        {{Group::Text1, 3}, "256", "数据内容不符合IP地址规则"},
        {{Group::Text2, 0}, "65535", ""},
        {{Group::Text2, 0}, "65536", "数据内容不符合端口号地址规则"},
        {{Group::Text8, 0}, "65536", "心跳时间不能大于 65535"},
        {{Group::Text8, 1}, "256", "最大注册次数不能大于 255"},
        {{Group::Text8, 2}, "99999999999", ""},
        {{Group::Text8, 3}, "1024", ""},
        {{Group::Text8, 3}, "1025", "数据包的最大包长不能大于 1024"},
        {{Group::Text8, 4}, "65536", "数据包的最大时间间隔不能大于 65535"},
        {{Group::Text8, 5}, "31", ""},
        {{Group::Text8, 5}, "32", "最小信号强度不能大于 31"},
        {{Group::Text8, 6}, "99999999999", ""},
        {{Group::Text8, 7}, "65536", "DTU下线的时间不能大于 65535"},
        {{Group::Text8, 8}, "65536", "定时检测时间间隔不能大于 65535"},
        {{Group::Text8, 9}, "65536", "重连接时间间隔不能大于 65535"},
        {{Group::Text8, 9}, "", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(range_message(c.field, c.text), QString::fromUtf8(c.message))
            << field_object_name(c.field).toStdString() << " " << c.text;
}

TEST(Terminal, HexSendBytes)
{
    const struct {
        const char *text;
        const char *bytes;
    } cases[] = {
        {"1 2", "10"},          // the space counts as 0, the 2 is taken as separator
        {"31 ", "31"},          {"31 3", "31"},       {"31 32", "3132"},
        {"31 32 0", "3132"},  {"31 32 0D", "31320D"}, {"AB 12 ", "AB12"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hex_send_bytes(c.text).toHex().toUpper(), QByteArray(c.bytes)) << c.text;
}

TEST(Terminal, SendRulesAndCount)
{
    EXPECT_FALSE(send_text_ok("AB", false));
    EXPECT_TRUE(send_text_ok("AB ", false));
    EXPECT_TRUE(send_text_ok("A", true));
    EXPECT_FALSE(send_text_ok("", true));
    EXPECT_EQ(byte_count_text("AB 12 3", false), "发送的字节数：2");
    EXPECT_EQ(byte_count_text("AB 12 3", true), "发送的字节数：7");
    EXPECT_EQ(ascii_send_bytes("a\u00FF").value(), QByteArray("a\xFF"));
    EXPECT_FALSE(ascii_send_bytes(QString::fromUtf8("中")).has_value());
}

TEST(Terminal, ReceivedText)
{
    EXPECT_EQ(received_text(QByteArray("\x31\x0D", 2), false), "\r\n31 0D ");
    EXPECT_EQ(received_text(QByteArray("hi"), true), "\r\nhi");
    EXPECT_EQ(received_text(QByteArray(1, '\0'), false), "\r\n00 ");
}

TEST(Terminal, HexTyping)
{
    QString t;
    for (char c : {'A', 'b', 'x', '1', '2'})
        t = hex_send_after_key(t, QChar(c));
    EXPECT_EQ(t, "AB 12 ");
}

TEST(Terminal, RepeatPeriod)
{
    EXPECT_EQ(repeat_period("6000"), 6000);
    EXPECT_EQ(repeat_period("65535"), 65535);
    EXPECT_EQ(repeat_period("99999"), 65535);
    EXPECT_EQ(repeat_period(""), 0);
    EXPECT_EQ(repeat_period("0"), 0);
}

} // namespace
