// The remote parameter items without a window: the value conversions and the dialog's rules over
// the plain field struct.
#include "remotecfg/paramcodec.h"
#include "remotecfg/remotefields.h"

#include <gtest/gtest.h>
#include <vector>

using namespace dcrelay::remote;

namespace {

std::vector<uint8_t> bytes(const uint8_t *p, int n) { return {p, p + n}; }

} // namespace

TEST(RemoteParams, NumbersAndHexBothWays)
{
    struct Case {
        const char *text;
        std::vector<uint8_t> wire;
    };
    for (const Case &c : {Case{"5001", {0x13, 0x89, 0, 0}}, Case{"0", {0, 0, 0, 0}}, Case{"", {0, 0, 0, 0}},
                          Case{"65535", {0xFF, 0xFF, 0, 0}}, Case{"00256", {0x01, 0x00, 0, 0}}}) {
        uint8_t buf[4] = {9, 9, 9, 9};
        CStrIntegerToByte(buf, QString::fromLatin1(c.text));
        EXPECT_EQ(bytes(buf, 4), c.wire) << c.text;
    }
    const uint8_t v[] = {0x13, 0x89};
    EXPECT_EQ(BytesToInteger(v, 2), 5001u);
    EXPECT_EQ(BytesToInteger(v, 1), 0x13u);
    const uint8_t hb[] = {0x01, 0xAB};
    EXPECT_EQ(ByteToHexStr(hb, 2), QStringLiteral("01 AB "));
    EXPECT_EQ(ByteToHexStr(hb, 0), QString());

    uint32_t n = 0;
    EXPECT_TRUE(parseNumber(QStringLiteral("255"), 255, &n) && n == 255);
    for (const char *bad : {"256", "", "1a", "-1", " 1", "+1", "99999999999999999999"})
        EXPECT_FALSE(parseNumber(QString::fromLatin1(bad), 255, &n)) << bad;

    QByteArray raw;
    EXPECT_TRUE(parseHex(QStringLiteral("01 AB "), &raw));
    EXPECT_EQ(raw, QByteArray("\x01\xAB", 2));
    EXPECT_TRUE(parseHex(QString(), &raw) && raw.isEmpty());
    for (const char *bad : {"1", "0 1", "0G", "01,02"})
        EXPECT_FALSE(parseHex(QString::fromLatin1(bad), &raw)) << bad;

    uint8_t text[8];
    StrToBytes(text, QStringLiteral("CMNET"));
    EXPECT_EQ(bytes(text, 6), (std::vector<uint8_t>{'C', 'M', 'N', 'E', 'T', 0}));
    EXPECT_TRUE(isSingleByte(QStringLiteral("caf\u00e9")));
    EXPECT_FALSE(isSingleByte(QStringLiteral("中")));
}

TEST(RemoteParams, DottedDecimalAddressesOnly)
{
    struct Case {
        const char *text;
        bool ok;
        std::vector<uint8_t> octets;
    };
    const Case cases[] = {
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"192.168.1.20", true, {192, 168, 1, 20}},
        {"010.000.000.001", true, {10, 0, 0, 1}}, // decimal, not octal
        {"255.255.255.254", true, {255, 255, 255, 254}},
        {"255.255.255.255", false, {}},
        {"10.0.0", false, {}},
        {"10.0.0.0.1", false, {}},
        {"256.0.0.1", false, {}},
        {"0x0A.0.0.1", false, {}},
        {"1..2.3", false, {}},
        {"1.2.3.", false, {}},
        {"0001.2.3.4", false, {}},
        {"1.2.3.-4", false, {}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        uint8_t o[4] = {};
        EXPECT_EQ(IsIPAddr(QString::fromLatin1(c.text), o), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes(o, 4), c.octets) << c.text;
        }
    }
}

TEST(RemoteParams, SerialSettingsTextBothWays)
{
    SerialChoice c{QStringLiteral("9600"), 3, 0, 2, 2}; // 8, 1, "偶校验", "无"
    QString text;
    ASSERT_TRUE(buildSerialText(c, &text));
    EXPECT_EQ(text, QStringLiteral("9600-8-1-2-3"));
    SerialChoice back;
    ASSERT_TRUE(splitSerialText(QStringLiteral(" 9600-8-1-2-3 "), &back));
    EXPECT_EQ(back, c);
    ASSERT_TRUE(splitSerialText(QStringLiteral("115200-5-2-1-5"), &back));
    EXPECT_EQ(back, (SerialChoice{QStringLiteral("115200"), 0, 1, 1, 4}));
    // Only the characters at the field positions count.
    ASSERT_TRUE(splitSerialText(QStringLiteral("300x7x2x0x1"), &back) == false);
    ASSERT_TRUE(splitSerialText(QStringLiteral("300-7x2x0x1"), &back));
    EXPECT_EQ(back, (SerialChoice{QStringLiteral("300"), 2, 1, 0, 0}));

    for (const char *bad : {"9600", "-8-1-0-3", "9600-9-1-0-3", "9600-8-3-0-3", "9600-8-1-3-3", "9600-8-1-0-6",
                            "9600-8-1-0-0", "9600-8-1-0"}) {
        SerialChoice kept{QStringLiteral("1200"), 1, 1, 1, 1};
        EXPECT_FALSE(splitSerialText(QString::fromLatin1(bad), &kept)) << bad;
        EXPECT_EQ(kept, (SerialChoice{QStringLiteral("1200"), 1, 1, 1, 1})) << bad;
    }
    for (const SerialChoice &open : {SerialChoice{QStringLiteral("9600"), -1, 0, 0, 0},
                                     SerialChoice{QStringLiteral("9600"), 3, 0, -1, 0},
                                     SerialChoice{QStringLiteral("9600"), 3, 0, 0, -1},
                                     SerialChoice{QString(), 3, 0, 0, 0}, SerialChoice{QStringLiteral("96-00"), 3, 0, 0, 0}})
        EXPECT_FALSE(buildSerialText(open, &text)) << open.baud.toStdString();
}

// The dialog's rules as one table: a few operator steps, then what the fields, boxes and the review show.
TEST(RemoteParams, DialogRules)
{
    using Step = void (*)(RemoteFields &);
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::vector<const char *> ticked;           // boxes ticked afterwards (all others clear)
        std::vector<std::pair<const char *, const char *>> texts; // field texts afterwards
        bool accessNameBox;
        int reviewRowCount;
    };
    const Case cases[] = {
        {"initial state", {}, {}, {{"SrvCode", "*99***1#"}, {"AccessName", "CMNET"}, {"DTUID", ""}}, true, 0},
        {"CDMA then select all on tab 1: every box but the access point name and the SIM PIN",
         {[](RemoteFields &f) { setDialMode(f, DialMode::Cdma); }, [](RemoteFields &f) { selectAll(f, 1, true); }},
         {"SrvCode", "PPPUserName", "PPPLoginKey"},
         {{"SrvCode", "#777"}, {"AccessName", ""}, {"PPPUserName", "pruv"}, {"PPPLoginKey", "pruv"}},
         false,
         3},
        {"GPRS select all ticks the access point name; clearing clears every box",
         {[](RemoteFields &f) { selectAll(f, 1, true); }, [](RemoteFields &f) { selectAll(f, 1, false); }},
         {},
         {{"AccessName", "CMNET"}},
         true,
         0},
        {"CDMA then GPRS: the box is back but clear",
         {[](RemoteFields &f) {
              f.byName("AccessName").selected = true;
              setDialMode(f, DialMode::Cdma);
          },
          [](RemoteFields &f) { setDialMode(f, DialMode::Gprs); }},
         {},
         {{"SrvCode", "*99***1#"}, {"AccessName", "CMNET"}, {"PPPUserName", ""}, {"PPPLoginKey", ""}},
         true,
         0},
        {"defaults with both dial modes off take the CDMA values",
         {[](RemoteFields &f) { setDialMode(f, DialMode::None); }, applyDefaults},
         {},
         {{"SrvCode", "*99***1#"}, {"AccessName", ""}, {"PPPUserName", "pruv"}, {"DTUID", "13912345678"},
          {"LocalPort", "5001"}, {"PSeperator", "10"}, {"DN", ""}, {"DNSIP", "0.0.0.0"}, {"CallType", "2"},
          {"TCPAliveTI", "5"}, {"DSCID", ""}, {"SIMPIN", ""}},
         true,
         0},
        {"defaults under GPRS leave every box clear and the service code as it is",
         {[](RemoteFields &f) { f.byName("SrvCode").text = QStringLiteral("ATD*99#"); }, applyDefaults},
         {},
         {{"SrvCode", "ATD*99#"}, {"AccessName", "CMNET"}, {"PPPUserName", ""}, {"PrimaryPort", "5002"}},
         true,
         0},
        {"select all on tab 2, 3 and 5 and the serial box: every row of the review but tab 1's",
         {[](RemoteFields &f) {
              for (int tab : {2, 3, 5})
                  selectAll(f, tab, true);
              f.byTag(18).selected = true;
          }},
         {"DTUID", "LocalPort", "OnlineTI", "MaxPLen", "ReconnectTI", "Debug", "LastPTI", "PSeperator", "PrimaryIP",
          "DN", "DNCheckTI", "PrimaryPort", "DNSIP", "BackupIP", "BackupPort", "Select", "TerminalType", "CallType",
          "CallTI", "OfflineTI", "DSCID", "TransferType", "Protocol", "TCPAliveTI", "PPPAliveTI", "HeartbeatLen",
          "HeartbeatData"},
         {},
         true,
         8 + 7 + 5 + 11},
    };
    for (const Case &c : cases) {
        RemoteFields f = initialFields();
        for (Step s : c.steps)
            s(f);
        for (int i = 0; i < kItemCount; ++i) {
            bool want = false;
            for (const char *n : c.ticked)
                want = want || QLatin1String(n) == QLatin1String(kItems[i].name);
            EXPECT_EQ(f.item[i].selected, want) << c.what << ": " << kItems[i].name;
            EXPECT_EQ(fieldEnabled(f, i), want && kItems[i].tag != 1) << c.what << ": " << kItems[i].name;
        }
        for (const auto &[name, text] : c.texts)
            EXPECT_EQ(f.byName(name).text, QString::fromUtf8(text)) << c.what << ": " << name;
        EXPECT_EQ(f.accessNameBoxEnabled, c.accessNameBox) << c.what;
        EXPECT_EQ(reviewRows(f).size(), c.reviewRowCount) << c.what;
    }
}

TEST(RemoteParams, ReviewRowsShowWhatIsSent)
{
    RemoteFields f = initialFields();
    f.byTag(18).selected = true;
    f.serial = {QStringLiteral("9600"), 3, 0, 2, 2};
    EXPECT_EQ(reviewRows(f), (QList<ReviewRow>{{QStringLiteral("波特率"), QStringLiteral("9600")},
                                               {QStringLiteral("数据位"), QStringLiteral("8")},
                                               {QStringLiteral("停止位"), QStringLiteral("1")},
                                               {QStringLiteral("校验位"), QStringLiteral("2")},
                                               {QStringLiteral("流控制"), QStringLiteral("3")}}));
    f = initialFields();
    for (const char *name : {"PPPLoginKey", "LocalPort", "OnlineTI", "BackupPort", "TransferType", "Protocol"})
        f.byName(name).selected = true;
    f.byName("PPPLoginKey").text = QStringLiteral("secret");
    f.byName("LocalPort").text = QStringLiteral(" 5001 "); // shown as typed
    f.byName("TransferType").index = 1;
    f.byName("Protocol").index = 1;
    EXPECT_EQ(reviewRows(f), (QList<ReviewRow>{{QStringLiteral("PPP登录密码"), QStringLiteral("******")},
                                               {QStringLiteral("本地端口"), QStringLiteral(" 5001 ")},
                                               {QStringLiteral("在线报告间隔"), QString()},
                                               {QStringLiteral("备用DSC端口"), QString()},
                                               {QStringLiteral("传输方式"), QStringLiteral("透明传输")},
                                               {QStringLiteral("与DSC连接方式"), QStringLiteral("TCP方式")}}));
}
