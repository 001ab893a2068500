#include "paramtable.h"

#include <iterator>

namespace dtuconf {

namespace {

#define CHOICE(name, other, ...)                                                                     \
    const ChoiceCode name##_codes[] = {__VA_ARGS__};                                                 \
    const Choice name = {name##_codes, int(std::size(name##_codes)), other}

CHOICE(channel, "多通道", {0, "单通道"}, {1, "多通道"});
CHOICE(backup_type, "短信通信", {0, "数据通信"}, {1, "短信通信"});
CHOICE(transport, "TCP", {0, "UDP"}, {1, "TCP"});
CHOICE(debug_mode, "停止调试", {0, "启动调试"}, {1, "停止调试"});
CHOICE(custom_type, nullptr, {0, "无"}, {2, "自定义"});
CHOICE(use_flag, "不使用", {0, "使用"}, {1, "不使用"});
// "UCS2" goes out as 2: the reply shows every code other than 0 and 1 as "UCS2".
CHOICE(encoding, "UCS2", {0, "7BIT"}, {1, "8BIT"}, {2, "UCS2"});
CHOICE(transfer, "透明传输", {0, "格式传输"}, {1, "透明传输"});
// The SMS password switch is the one "使用"/"不使用" item with 1 for "使用".
CHOICE(sms_password_on, "不使用", {1, "使用"}, {0, "不使用"});
CHOICE(offline_mode, "定时下线", {0, "空闲下线"}, {1, "定时下线"});
CHOICE(online_mode, "唤醒上线", {0, "自动上线"}, {1, "唤醒上线"});
// Wake-up method is a bit set: SMS 1, CALL 2, DATA 4.
CHOICE(wake, nullptr, {1, "SMS"}, {2, "CALL"}, {4, "DATA"}, {3, "CALL+SMS"}, {5, "DATA+SMS"},
       {6, "DATA+CALL"}, {7, "DATA+CALL+SMS"});
CHOICE(loopback, "停止", {0, "启动"}, {1, "停止"});

#undef CHOICE

using namespace ref;

const ReplyItem reply_items[] = {
    {0x01, Show::Text, T3(5), nullptr},
    {0x02, Show::Text, T3(2), nullptr},
    {0x03, Show::Text, T3(3), nullptr},
    {0x04, Show::Text, T3(4), nullptr},
    {0x05, Show::Ipv4, T1(8), nullptr},
    {0x06, Show::U16, T8(3), nullptr},
    {0x07, Show::U16, T8(4), nullptr},
    {0x08, Show::Separator, T4(0), nullptr},
    {0x0B, Show::Serial, C1(0), nullptr},
    {0x0C, Show::Choice, C(18), &channel},
    {0x0D, Show::Ipv4, T1(0), nullptr},
    {0x0E, Show::U16, T2(0), nullptr},
    {0x0F, Show::Text, T3(0), nullptr},
    {0x10, Show::U16, T2(2), nullptr},
    {0x12, Show::U16, T8(0), nullptr},
    {0x13, Show::Choice, C(5), &custom_type},
    {0x14, Show::Skip, {}, nullptr},
    {0x15, Show::HexList, T4(1), nullptr},
    {0x16, Show::U8, T8(1), nullptr},
    {0x17, Show::Choice, C(7), &custom_type},
    {0x18, Show::Skip, {}, nullptr},
    {0x19, Show::HexList, T4(3), nullptr},
    {0x1A, Show::Skip, {}, nullptr},
    {0x1B, Show::Choice, C(6), &custom_type},
    {0x1C, Show::HexList, T4(2), nullptr},
    {0x1D, Show::U16, T8(7), nullptr},
    {0x1E, Show::Choice, C(14), &offline_mode},
    {0x1F, Show::U16, T8(9), nullptr},
    {0x20, Show::Choice, C(13), &use_flag},
    {0x21, Show::Choice, C(17), &loopback},
    {0x22, Show::Choice, C(2), &backup_type},
    {0x23, Show::Ipv4, T1(4), nullptr},
    {0x24, Show::U16, T2(1), nullptr},
    {0x25, Show::U16, T8(8), nullptr},
    {0x26, Show::Text, T8(6), nullptr},
    {0x27, Show::Choice, C(10), &encoding},
    {0x28, Show::Choice, C(8), &use_flag},
    {0x29, Show::Skip, {}, nullptr},
    {0x2A, Show::HexList, T4(4), nullptr},
    {0x2B, Show::Choice, C(9), &use_flag},
    {0x2C, Show::Skip, {}, nullptr},
    {0x2D, Show::HexList, T4(5), nullptr},
    {0x2F, Show::Text, T8(2), nullptr},
    {0x30, Show::Choice, C(4), &debug_mode},
    {0x31, Show::Choice, C(15), &online_mode},
    {0x32, Show::Choice, C(3), &transport},
    {0x33, Show::Choice, C(16), &wake},
    {0x35, Show::U8, T8(5), nullptr},
    {0x36, Show::Skip, {}, nullptr},
    {0x40, Show::Choice, C(11), &transfer},
    {0x41, Show::Choice, C(12), &sms_password_on},
    {0x42, Show::HexList, T4(6), nullptr},
    {0x43, Show::Skip, {}, nullptr},
    {0x45, Show::Skip, {}, nullptr},
    {0x50, Show::Text, T3(1), nullptr},
    {0x60, Show::Version, {}, nullptr},
};

} // namespace

const SetItem set_items[kSetItemCount] = {
    {0, "串口波特率", 0x0B, Kind::Serial, C1(0), nullptr, 0, 0},
    {45, "信道模式", 0x0C, Kind::Choice, C(18), &channel, 0, 0},
    {1, "主IP", 0x0D, Kind::Ipv4, T1(0), nullptr, 255, 0},
    {2, "主端口", 0x0E, Kind::U16, T2(0), nullptr, 65535, 0},
    {3, "主域名", 0x0F, Kind::Text, T3(0), nullptr, 0, 0},
    {4, "备通道类型", 0x22, Kind::Choice, C(2), &backup_type, 0, 0},
    {5, "备用通道IP", 0x23, Kind::Ipv4, T1(4), nullptr, 255, 0},
    {6, "备用通道端口", 0x24, Kind::U16, T2(1), nullptr, 65535, 0},
    {7, "备用通道域名", 0x50, Kind::Text, T3(1), nullptr, 0, 0},
    {8, "心跳时间", 0x12, Kind::U16, T8(0), nullptr, 65535, 0},
    {9, "最大注册次数", 0x16, Kind::U8, T8(1), nullptr, 255, 0},
    {10, "DTU编号", 0x2F, Kind::Id11, T8(2), nullptr, 0, 0},
    {11, "DTU连接协议", 0x32, Kind::Choice, C(3), &transport, 0, 0},
    {12, "本地IP", 0x05, Kind::Ipv4, T1(8), nullptr, 255, 0},
    {13, "本地端口", 0x10, Kind::U16, T2(2), nullptr, 65535, 0},
    {14, "最大包长", 0x06, Kind::U16, T8(3), nullptr, 65535, 0},
    {15, "数据包间隔时间", 0x07, Kind::U16, T8(4), nullptr, 65535, 0},
    {16, "数据包分隔符", 0x08, Kind::Separator, T4(0), nullptr, 0, 0},
    {17, "调试模式", 0x30, Kind::Choice, C(4), &debug_mode, 0, 0},
    {18, "最小信号强度", 0x35, Kind::U8, T8(5), nullptr, 100, 0},
    {46, "服务代码", 0x01, Kind::Text, T3(5), nullptr, 0, 0},
    {19, "PPP用户名称", 0x02, Kind::Text, T3(2), nullptr, 0, 0},
    {20, "PPP用户密码", 0x03, Kind::Text, T3(3), nullptr, 0, 0},
    {21, "接入点名称", 0x04, Kind::Text, T3(4), nullptr, 0, 0},
    {22, "自定义注册包类型", 0x13, Kind::Choice, C(5), &custom_type, 0, 0},
    {23, "自定义注册包数据", 0x14, Kind::HexGroup, T4(1), nullptr, 0, 0x15},
    {24, "自定义注销包类型", 0x1B, Kind::Choice, C(6), &custom_type, 0, 0},
    {25, "自定义注销包数据", 0x1A, Kind::HexGroup, T4(2), nullptr, 0, 0x1C},
    {26, "自定义心跳包类型", 0x17, Kind::Choice, C(7), &custom_type, 0, 0},
    {27, "自定义心跳包数据", 0x18, Kind::HexGroup, T4(3), nullptr, 0, 0x19},
    {28, "短信发送成功提醒", 0x28, Kind::Choice, C(8), &use_flag, 0, 0},
    {29, "短信发送成功提醒数据", 0x29, Kind::HexGroup, T4(4), nullptr, 0, 0x2A},
    {30, "短信发送失败提醒", 0x2B, Kind::Choice, C(9), &use_flag, 0, 0},
    {31, "短信发送失败提醒数据", 0x2C, Kind::HexGroup, T4(5), nullptr, 0, 0x2D},
    {32, "服务中心号码", 0x26, Kind::Id11, T8(6), nullptr, 0, 0},
    {33, "短信编码方式", 0x27, Kind::Choice, C(10), &encoding, 0, 0},
    {34, "数据传输模式", 0x40, Kind::Choice, C(11), &transfer, 0, 0},
    {35, "启用短信密码", 0x41, Kind::Choice, C(12), &sms_password_on, 0, 0},
    {36, "短信密码", 0x42, Kind::SmsPassword, T4(6), nullptr, 0, 0},
    {37, "Zentrova协议", 0x20, Kind::Choice, C(13), &use_flag, 0, 0},
    {38, "下线时间", 0x1D, Kind::U16, T8(7), nullptr, 65535, 0},
    {39, "下线检测方式", 0x1E, Kind::Choice, C(14), &offline_mode, 0, 0},
    {40, "通道上线方式", 0x31, Kind::Choice, C(15), &online_mode, 0, 0},
    {41, "通道唤醒方式", 0x33, Kind::Wake, C(16), &wake, 0, 0},
    {42, "定时检测时间间隔", 0x25, Kind::U16, T8(8), nullptr, 65535, 0},
    {43, "启用环回测试模式", 0x21, Kind::Choice, C(17), &loopback, 0, 0},
    {44, "重连接时间间隔", 0x1F, Kind::U16, T8(9), nullptr, 65535, 0},
};

const SetItem *set_item_for_check(int check)
{
    for (const SetItem &it : set_items)
        if (it.check == check)
            return &it;
    return nullptr;
}

const ReplyItem *reply_item(uint8_t tag)
{
    for (const ReplyItem &it : reply_items)
        if (it.tag == tag)
            return &it;
    return nullptr;
}

QStringList list_entries(FieldRef f)
{
    if (f.group == Group::Combo1) {
        static const char *const lists[4][8] = {
            {"1200bps", "2400bps", "4800bps", "9600bps", "19200bps", "38400bps", "57600bps", "115200bps"},
            {"8BIT", "9BIT"},
            {"None", "Odd", "Even"},
            {"1BIT", "2BIT"},
        };
        QStringList out;
        if (f.index < 0 || f.index > 3)
            return out;
        for (const char *s : lists[f.index])
            if (s)
                out << QString::fromUtf8(s);
        return out;
    }
    if (f.group != Group::Combo)
        return {};
    for (const SetItem &it : set_items) {
        if ((it.kind == Kind::Choice || it.kind == Kind::Wake) && it.field.index == f.index) {
            QStringList out;
            for (int i = 0; i < it.choice->count; ++i)
                out << QString::fromUtf8(it.choice->codes[i].text);
            return out;
        }
    }
    return {};
}

uint32_t baud_code(const QString &text)
{
    static const uint32_t rates[] = {1200, 2400, 4800, 19200, 38400, 57600, 115200};
    for (uint32_t r : rates)
        if (text == QString::number(r) + QLatin1String("bps"))
            return r;
    return 9600;
}

uint8_t data_bits_code(const QString &text) { return text == QLatin1String("8BIT") ? 8 : 9; }
uint8_t stop_bits_code(const QString &text) { return text == QLatin1String("2BIT") ? 2 : 1; }

uint8_t parity_code(const QString &text)
{
    if (text == QLatin1String("Odd"))
        return 1;
    if (text == QLatin1String("Even"))
        return 2;
    return 0;
}

} // namespace dtuconf
