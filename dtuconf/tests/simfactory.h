// What the dialog shows for dtusim's factory parameter set, field by field (Qt object names).
#pragma once

#include <utility>

// Two tests loop over this table: the session test looks the names up through field_object_name(),
// the tool test through the widgets, so a name must fit both. Texts are compared whole, including
// the colon that ends a hex list ("01:02:"). They are UTF-8 and must be converted with fromUtf8().
// Some values, such as the 60 of Text8(0) and the number in Text8(2), are also written out in
// tests and must change there too.
inline constexpr std::pair<const char *, const char *> kSimFactoryFields[] = {
    {"Text1(0)", "192"}, {"Text1(1)", "168"}, {"Text1(2)", "1"}, {"Text1(3)", "10"},
    {"Text1(4)", "10"}, {"Text1(5)", "0"}, {"Text1(6)", "0"}, {"Text1(7)", "2"},
    {"Text1(8)", "10"}, {"Text1(9)", "64"}, {"Text1(10)", "0"}, {"Text1(11)", "1"},
    {"Text2(0)", "5001"}, {"Text2(1)", "5002"}, {"Text2(2)", "6000"},
    {"Text3(0)", "dtu.example.com"}, {"Text3(1)", "backup.example.com"}, {"Text3(2)", "card"},
    {"Text3(3)", "card"}, {"Text3(4)", "cmnet"}, {"Text3(5)", "*99***1#"},
    {"Text4(0)", "0DH"}, {"Text4(1)", "01:02:"}, {"Text4(2)", "03:04:05:"}, {"Text4(3)", "AA:"},
    {"Text4(4)", "4F:4B:"}, {"Text4(5)", "45:52:52:"}, {"Text4(6)", "12:34:56:78:"},
    {"Text8(0)", "60"}, {"Text8(1)", "5"}, {"Text8(2)", "13912345678"}, {"Text8(3)", "1024"},
    {"Text8(4)", "100"}, {"Text8(5)", "10"}, {"Text8(6)", "13800100500"}, {"Text8(7)", "300"},
    {"Text8(8)", "600"}, {"Text8(9)", "30"},
    {"Combo1(0)", "9600bps"}, {"Combo1(1)", "8BIT"}, {"Combo1(2)", "None"}, {"Combo1(3)", "1BIT"},
    {"Combo2", "数据通信"}, {"Combo3", "TCP"}, {"Combo4", "停止调试"}, {"Combo5", "无"},
    {"Combo6", "自定义"}, {"Combo7", "无"}, {"Combo8", "使用"}, {"Combo9", "不使用"},
    {"Combo10", "UCS2"}, {"Combo11", "透明传输"}, {"Combo12", "不使用"}, {"Combo13", "不使用"},
    {"Combo14", "空闲下线"}, {"Combo15", "自动上线"}, {"Combo16", "DATA+CALL+SMS"}, {"Combo17", "停止"},
    {"Combo18", "单通道"}, {"Label2", "DTU-SIM V1.0"},
};
