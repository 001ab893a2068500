#include "remotecfg/paramitems.h"

#include <cstring>

namespace dcrelay::remote {

namespace {
using E = Encoding;
} // namespace

// clang-format off
const ParamItem kItems[kItemCount] = {
    // tag name label review-label encoding tab default cdma-default red box
    //   empty invalid refused missing
    {1, "SrvCode", "服务代码", "服务代码", E::Text, 1, nullptr, nullptr, false, true,
     nullptr, nullptr, "服务代码 参数设置错误!", "读 服务代码 参数错误"},
    {2, "PPPUserName", "PPP用户名", "PPP用户名", E::Text, 1, "", "pruv", false, true,
     nullptr, nullptr, "PPP用户名 参数设置错误!", "读 PPP用户名 参数错误"},
    {3, "PPPLoginKey", "PPP登录密码", "PPP登录密码", E::Text, 1, "", "pruv", false, true,
     nullptr, nullptr, "PPP登录密码 参数设置错误!", "读 PPP登录密码 参数错误"},
    {4, "AccessName", "接入点名称", "接入点名称", E::Text, 1, "CMNET", "", true, true,
     nullptr, nullptr, "接入点名称 参数设置错误!", "读 接入点名称 参数错误"},
    {0, "SIMPIN", "SIM PIN", "SIM PIN", E::Text, 1, nullptr, nullptr, false, true,
     nullptr, nullptr, nullptr, nullptr},
    {6, "DTUID", "DTU标识", "DTU标识", E::Text, 2, "13912345678", nullptr, false, true,
     nullptr, nullptr, "DTU编号 参数设置错误!", "读 DTU编号 参数错误"},
    {7, "LocalPort", "本地端口", "本地端口", E::Number16, 2, "5001", nullptr, false, true,
     "本地端口 参数没有设置!", nullptr, "本地端口 参数设置错误!", "读 本地端口 参数错误"},
    {8, "OnlineTI", "在线报告时间间隔", "在线报告间隔", E::Number16, 2, "40", nullptr, false, true,
     "在线报告间隔 参数没有设置!", nullptr, "在线报告间隔 参数设置错误!", "读 在线报告间隔 参数错误"},
    {9, "MaxPLen", "最大包长", "最大包长", E::Number16, 2, "256", nullptr, false, true,
     "最大包长 参数没有设置!", nullptr, "最大包长 参数设置错误!", "读 最大包长 参数错误"},
    {10, "ReconnectTI", "重连接时间间隔", "重连接间隔", E::Number16, 2, "0", nullptr, false, true,
     "重连接间隔 参数没有设置!", nullptr, "重连接间隔 参数设置错误!", "读 重连接间隔 参数错误"},
    {11, "Debug", "调试状态", "调试状态", E::Number8, 2, "1", nullptr, false, true,
     "调试状态 参数没有设置!", nullptr, "调试状态 参数设置错误!", "读 调试状态 参数错误"},
    {12, "LastPTI", "最后包空闲时间间隔", "最后包空闲间隔", E::Number16, 2, "600", nullptr, false, true,
     "最后包空闲间隔 参数没有设置!", nullptr, "最后包空闲间隔 参数设置错误!", "读 最后包空闲间隔 参数错误"},
    {35, "PSeperator", "包分隔符", "包分隔符", E::Number8, 2, "10", nullptr, false, true,
     "包分隔符 参数没有设置!", nullptr, "包分隔符 参数设置错误!", "读 包分隔符 参数错误"},
    {13, "PrimaryIP", "主DSC IP地址", "主DSC IP地址", E::Ipv4, 3, "0.0.0.0", nullptr, true, true,
     nullptr, "主数据中心IP地址 不合法!", "主数据中心IP地址 参数设置错误!", "读 主数据中心地址 参数错误"},
    {14, "DN", "DSC域名", "DSC域名", E::Text, 3, "", nullptr, true, true,
     nullptr, nullptr, "主数据中心域名 参数设置错误!", "读 数据中心域名 参数错误"},
    {15, "DNCheckTI", "域名检测时间间隔", "域名检测时间间隔", E::Number16, 3, "0", nullptr, false, true,
     "域名检测时间间隔 参数没有设置!", nullptr, "域名检测时间间隔 参数设置错误!", "读 数据中心域名检测间隔 参数错误"},
    {16, "PrimaryPort", "主DSC端口", "主DSC端口", E::Number16, 3, "5002", nullptr, true, true,
     "主数据中心端口 参数没有设置!", nullptr, "主数据中心端口 参数设置错误!", "读 主数据中心端口 参数错误"},
    {17, "DNSIP", "域名服务器IP地址", "域名服务器IP地址", E::Ipv4, 3, "0.0.0.0", nullptr, false, true,
     nullptr, "域名服务器IP地址 不合法!", "域名服务器IP地址 参数设置错误!", "读 域名服务器IP地址 参数错误"},
    {32, "BackupIP", "备用DSC IP地址", "备用DSC IP地址", E::Ipv4, 3, "0.0.0.0", nullptr, false, true,
     nullptr, "备用数据中心 IP地址不合法!", " 备用数据中心 IP地址 参数设置错误!", "读 备用数据中心地址 参数错误"},
    {33, "BackupPort", "备用DSC 端口", "备用DSC端口", E::Number16, 3, "0", nullptr, false, true,
     "备用数据中心端口 参数没有设置!", nullptr, "备用数据中心端口 参数设置错误!", "读 备用数据中心端口 参数错误"},
    // The serial item's box is chkSelect; its value comes from five lists, its review from five rows.
    {18, "Select", "选择", nullptr, E::Serial, 4, nullptr, nullptr, false, true,
     nullptr, nullptr, "串口设置 参数设置错误!", "读 串口设置 参数错误"},
    {19, "TerminalType", "终端类型", "终端类型", E::Number8, 5, "0", nullptr, true, true,
     "终端类型 参数没有设置!", nullptr, "终端类型 参数设置错误!", "读 终端类型 参数错误"},
    {20, "CallType", "呼叫方式", "呼叫类型", E::Number8, 5, "2", nullptr, false, true,
     "呼叫类型 参数没有设置!", nullptr, "呼叫类型 参数设置错误!", "读 呼叫类型 参数错误"},
    {21, "CallTI", "呼叫时间间隔", "呼叫时间间隔", E::Number16, 5, "60", nullptr, false, true,
     "呼叫时间间隔 参数没有设置!", nullptr, "呼叫时间间隔 参数设置错误!", "读 呼叫时间间隔 参数错误"},
    {22, "OfflineTI", "下线时间间隔", "下线时间间隔", E::Number16, 5, "0", nullptr, false, true,
     "下线间隔 参数没有设置!", nullptr, "下线间隔 参数设置错误!", "读 下线间隔 参数错误"},
    {23, "DSCID", "DSC标识", "DSC标识", E::Text, 5, nullptr, nullptr, false, true,
     nullptr, nullptr, "DSC标识 参数设置错误!", "读 DSC标识 参数错误"},
    {24, "TransferType", "传输方式", "传输方式", E::Choice, 5, "协议传输", nullptr, false, true,
     nullptr, nullptr, "传输方式 参数设置错误!", "读 传输方式 参数错误"},
    {25, "Protocol", "与DSC连接方式", "与DSC连接方式", E::Choice, 5, "UDP方式", nullptr, false, true,
     nullptr, nullptr, "与DSC连接方式 参数设置错误!", "读 与DTU连接方式 参数错误"},
    {34, "TCPAliveTI", "TCP保活时间间隔", "TCP保活时间间隔", E::Number16, 5, "5", nullptr, false, true,
     "TCP保活时间间隔 参数没有设置!", nullptr, "TCP保活时间间隔 参数设置错误!", "读 TCP保活时间间隔 参数错误"},
    {36, "PPPAliveTI", "PPP保活时间间隔", "PPP保活时间间隔", E::Number16, 5, "0", nullptr, false, true,
     "PPP保活时间间隔 参数没有设置!", nullptr, "PPP保活时间间隔 参数设置错误!", "读 PPP保活时间间隔 参数错误"},
    {37, "HeartbeatLen", "自定义心跳包长度", "自定义心跳包长度", E::Number8, 5, "0", nullptr, false, true,
     "自定义心跳包长度 参数没有设置!", nullptr, "自定义心跳包长度 参数设置错误!", "读 自定义心跳包长度 参数错误"},
    {38, "HeartbeatData", "自定义心跳包数据", "自定义心跳包数据", E::Hex, 5, "", nullptr, false, true,
     nullptr, nullptr, "自定义心跳包数据 参数设置错误!", "读 自定义心跳包数据 参数错误"},
    // What the DTU reports about itself; never written.
    {114, "DTUSN", "DTU序列号", nullptr, E::Text, 6, nullptr, nullptr, false, false,
     nullptr, nullptr, nullptr, "无法获取 DTU序列号 信息"},
    {117, "DTUType", "DTU型号描述", nullptr, E::Text, 6, nullptr, nullptr, false, false,
     nullptr, nullptr, nullptr, "无法获取 DTU型号描述 信息"},
    {112, "SoftwareVer", "DTU程序版本", nullptr, E::Text, 6, nullptr, nullptr, false, false,
     nullptr, nullptr, nullptr, "无法获取 DTU程序版本 信息"},
};
// clang-format on

// Tags 17, 20-25, 34 and 36-38 are staged too, each at its place of the apply order.
const int kStagingOrder[kStagingCount] = {1,  2,  3,  4,  6,  7,  8,  9,  10, 11, 12, 35, 13, 14, 15, 16,
                                          17, 32, 33, 18, 19, 20, 21, 22, 23, 24, 25, 34, 36, 37, 38};
const int kApplyOrder[kApplyCount] = {1,  2,  3,  4,  6,  7,  8,  9,  10, 11, 12, 35, 13, 14, 15, 16, 17,
                                      32, 33, 18, 19, 20, 21, 22, 23, 24, 25, 34, 36, 37, 38, 114, 117, 112};

int itemIndex(int tag)
{
    if (tag <= 0)
        return -1;
    for (int i = 0; i < kItemCount; ++i)
        if (kItems[i].tag == tag)
            return i;
    return -1;
}

int itemIndexByName(const char *name)
{
    for (int i = 0; i < kItemCount; ++i)
        if (std::strcmp(kItems[i].name, name) == 0)
            return i;
    return -1;
}

const char *const kBaudRates[11] = {"300",  "600",   "1200",  "2400",  "4800",  "9600",
                                    "14400", "19200", "38400", "57600", "115200"};
const char *const kDataBits[4] = {"5", "6", "7", "8"};
const char *const kStopBits[2] = {"1", "2"};
const char *const kParities[3] = {"无", "奇校验", "偶校验"};
const char *const kFlows[5] = {"Xon/Xoff", "硬件", "无", "半双工(RS485)", "全双工(RS422)"};
const char *const kTransferTypes[2] = {"协议传输", "透明传输"};
const char *const kProtocols[2] = {"UDP方式", "TCP方式"};

} // namespace dcrelay::remote
