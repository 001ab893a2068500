// The remote configuration exchange end to end without a window: the console core and the real
// library on loopback, against DTUs played by the test (byte for byte) and by dtusim.
#include "consolefixture.h"
#include "dtupeer.h"

#include "assembly.h"
#include "console/console.h"
#include "common/timetext.h"
#include "remotecfg/exchange.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <memory>

using namespace dcrelay;
using namespace dcrelay::remote;
using namespace dcrelay::test;

namespace {

Bytes text(const char *s) { return Bytes(s, s + strlen(s)); }
// High byte first, as in the Number16 encoding: 5001 is 0x1389 and gives 13 89.
Bytes u16(unsigned v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// One item is tag, length, value, and the length counts the tag and itself too: item(7, u16(5001))
// is 07 04 13 89, and an empty value still has length 2. The length is a single byte, so a value
// may have at most 253 bytes.
Bytes item(uint8_t tag, const Bytes &value) { return cat({{tag, uint8_t(value.size() + 2)}, value}); }

using Reply = std::map<int, Bytes>; // tag -> value; items go out in tag order

// Every item the console reads, with plain values.
Reply fullReply()
{
    // The order written here does not matter, since the map sorts by tag: 35 stands next to 12 but
    // goes out after 25. Tests change single entries of this reply, so each value should stay one
    // that the console can place.
    return {{1, text("*99***1#")}, {2, text("")},       {3, text("")},          {4, text("CMNET")},
            {6, text("13900000001")}, {7, u16(5001)},   {8, u16(40)},           {9, u16(256)},
            {10, u16(0)},           {11, {1}},          {12, u16(600)},         {35, {10}},
            {13, {127, 0, 0, 1}},   {14, text("")},     {15, u16(0)},           {16, u16(5002)},
            {17, {8, 8, 8, 8}},     {32, {0, 0, 0, 0}}, {33, u16(0)},           {18, text("57600-8-1-0-3")},
            {19, {0}},              {20, {2}},          {21, u16(60)},          {22, u16(0)},
            {23, text("DSC1")},     {24, {1}},          {25, {0}},              {34, u16(5)},
            {36, u16(0)},           {37, {0}},          {38, {}},               {114, text("SN42")},
            {117, text("KX-100")},  {112, text("V1.2")}};
}

// An empty map gives an empty payload, which is how a reply without a single item is made.
Bytes encode(const Reply &r)
{
    Bytes out;
    for (const auto &[tag, value] : r)
        out = cat({out, item(uint8_t(tag), value)});
    return out;
}

// A running console on a free loopback port, with the dialog's hooks replaced by recorders. The
// beep hook counts, and the review hook stores the rows and answers with confirm, so no window is
// needed. features is declared after console because members are destroyed in reverse order and it
// was attached to that console.
struct Center {
    TestHome home;
    BoxRecorder boxes;
    uint16_t port = freePort();
    std::unique_ptr<Console> console;
    std::unique_ptr<Features> features; // goes first
    int beeps = 0;
    bool confirm = true;
    int reviews = 0;
    QList<ReviewRow> reviewed;
    // Runs inside the review hook, while set() is still waiting for its answer; a test uses it to
    // let something happen with the review open.
    std::function<void()> duringReview;

    Center()
    {
        // The settings have to be written before the console is built and its service started,
        // since the test's DTUs talk to this same port.
        home.writeSettings(QByteArray::number(port), "UDP", "3", "0");
        Console::Options o;
        o.home = home.path();
        console = std::make_unique<Console>(o);
        features = attachFeatures(*console);
        console->startService();
        remote().beep = [this] { ++beeps; };
        remote().review = [this](const RemoteFields &f) {
            ++reviews;
            // The rows are taken before duringReview runs, so they keep what the operator saw even
            // if the fields change afterwards.
            reviewed = reviewRows(f);
            if (duringReview)
                duringReview();
            return confirm;
        };
    }
    RemoteExchange &remote() { return *features->remote; }
    RemoteFields &fields() { return remote().fields(); }
    // Joins title and text with a colon and a blank. A message that begins with a blank of its own
    // therefore shows two, as in the expected text for a successful set.
    QStringList texts() const
    {
        QStringList out;
        for (const auto &b : boxes.boxes)
            out << b.title + QStringLiteral(": ") + b.text;
        return out;
    }
    // Looks through everything recorded so far, so a box from an earlier step satisfies it at
    // once. Clear boxes first when the same text is expected again.
    bool saw(const QString &text, int ms = 10000)
    {
        return waitFor([&] { return texts().contains(text); }, ms);
    }
    // A DTU of the test's own, registered; the dialog's state made with it in the list and selected.
    std::unique_ptr<DtuPeer> online(const char *id)
    {
        auto peer = std::make_unique<DtuPeer>(false, port, id);
        peer->registerSelf();
        // The answer to the registration must have arrived before the list is filled; otherwise
        // the DTU might not be in it yet. The peer only sees packets when polled, hence the poll
        // inside the condition.
        EXPECT_TRUE(waitFor([&] { peer->poll(); return peer->count(0x81) >= 1; }));
        remote().ensureState();
        remote().fillDtuList();
        remote().setSelection(QString::fromLatin1(id));
        return peer;
    }
    QByteArray log() const
    {
        if (console)
            console->flushLog(); // the writer's lines in the file
        return home.logs();
    }
};

// The payload of the n-th packet of `type` the peer received (waiting for it).
Bytes payloadOf(DtuPeer &peer, uint8_t type, int n)
{
    // n starts at 1 and counts all packets of the type since the peer was made, not since the last
    // call, so callers keep a running number.
    EXPECT_TRUE(waitFor([&] { peer.poll(); return peer.count(type) >= n; })) << "packet " << n;
    int seen = 0;
    // 15 bytes stand before the payload and one after it, so 16 is the size of a packet with an
    // empty payload. Shorter ones are skipped before p[1] and the range are used.
    for (const Bytes &p : peer.received())
        if (p.size() >= 16 && p[1] == type && ++seen == n)
            return Bytes(p.begin() + 15, p.end() - 1);
    return {};
}

// The query the peer got is answered with `reply`.
void answerQuery(DtuPeer &peer, int n, const Reply &reply)
{
    // A query carries a single zero byte as its payload. Waiting for it here also makes sure the
    // reply is not sent before the console has asked.
    EXPECT_EQ(payloadOf(peer, 0x8B, n), Bytes{0});
    peer.send(0x0B, encode(reply));
}

} // namespace

// Every case goes through one console and one DTU: fill the fields, call set(), then compare the
// boxes shown and the bytes that arrived. Because the cases share the library, items left over
// from a refused case would turn up in the next update and fail it.
TEST(RemoteCfg, SetStagesExactlyTheReviewedItems)
{
    Center c;
    auto dtu = c.online("13900000001");
    struct Case {
        const char *what;
        std::function<void(RemoteFields &)> edit;
        // Empty can stand for nothing sent because even an item with an empty value has two bytes:
        // the empty access point name is expected as 04 02.
        Bytes items;        // the update's items; empty: nothing is sent
        QStringList boxes;  // what the operator sees
    };
    // Builds an edit that ticks and fills the named fields. The inner lambda captures values by
    // copy, since it runs long after pick has returned.
    auto pick = [](std::vector<std::pair<const char *, const char *>> values) {
        return [values](RemoteFields &f) {
            for (const auto &[name, value] : values) {
                f.byName(name).selected = true;
                f.byName(name).text = QString::fromUtf8(value);
            }
        };
    };
    const QString long129(129, QLatin1Char('d'));
    const Case cases[] = {
        {"local port 5001", pick({{"LocalPort", "5001"}}), item(7, {0x13, 0x89}), {}},
        {"local port 0", pick({{"LocalPort", "0"}}), item(7, {0, 0}), {}},
        {"primary address 0.0.0.0", pick({{"PrimaryIP", "0.0.0.0"}}), item(13, {0, 0, 0, 0}), {}},
        {"leading zeros are decimal", pick({{"PrimaryIP", " 010.000.000.001 "}}), item(13, {10, 0, 0, 1}), {}},
        {"empty access point name", pick({{"AccessName", ""}}), item(4, {}), {}},
        {"staging order, whatever the order of ticking",
         pick({{"PrimaryPort", "5002"}, {"Debug", "1"}, {"PSeperator", "255"}, {"SrvCode", "*99***1#"}, {"DNSIP", "1.2.3.4"}}),
         cat({item(1, text("*99***1#")), item(11, {1}), item(35, {255}), item(16, u16(5002)), item(17, {1, 2, 3, 4})}),
         {}},
        {"serial settings, shown first",
         [](RemoteFields &f) {
             // The numbers in serial are list positions: entry 3 of the data bits is 8, entry 0 of
             // the stop bits is 1, parity entry 2 is sent as 2 and flow entry 2 as 3, which makes
             // 9600-8-1-2-3.
             f.byTag(18).selected = true;
             f.serial = {QStringLiteral("9600"), 3, 0, 2, 2};
         },
         item(18, text("9600-8-1-2-3")),
         {QStringLiteral("dcrelay: 9600-8-1-2-3")}},
        {"tab 5 with the read encodings",
         [](RemoteFields &f) {
             // The names are ticked in a different order from the expected items, which follow the
             // staging order. Both lists have entry 1 chosen, yet tag 24 is sent as 0 and tag 25
             // as 1, because the two items number their entries in opposite ways.
             for (const char *n : {"TransferType", "Protocol", "HeartbeatData", "CallTI", "DSCID"})
                 f.byName(n).selected = true;
             f.byName("TransferType").index = 1; // 透明传输
             f.byName("Protocol").index = 1;     // TCP方式
             f.byName("HeartbeatData").text = QStringLiteral("01 AB ");
             f.byName("CallTI").text = QStringLiteral("60");
             f.byName("DSCID").text = QStringLiteral("DSC7");
         },
         cat({item(21, u16(60)), item(23, text("DSC7")), item(24, {0}), item(25, {1}), item(38, {0x01, 0xAB})}),
         {}},
        {"two dots", pick({{"PrimaryIP", "10.0.0"}}), {}, {QStringLiteral("提示: 主数据中心IP地址 不合法!")}},
        {"all ones", pick({{"PrimaryIP", "255.255.255.255"}}), {}, {QStringLiteral("提示: 主数据中心IP地址 不合法!")}},
        {"empty backup address", pick({{"BackupIP", ""}}), {}, {QStringLiteral("提示: 备用数据中心 IP地址不合法!")}},
        {"empty local port", pick({{"LocalPort", ""}}), {}, {QStringLiteral("提示: 本地端口 参数没有设置!")}},
        {"only the first of two empty numbers is said", pick({{"OnlineTI", ""}, {"LocalPort", ""}}), {},
         {QStringLiteral("提示: 本地端口 参数没有设置!")}},
        {"number16 above 65535", pick({{"LocalPort", "65536"}}), {}, {QStringLiteral("提示: 本地端口 参数设置错误!")}},
        {"number8 above 255", pick({{"Debug", "256"}}), {}, {QStringLiteral("提示: 调试状态 参数设置错误!")}},
        {"pasted letters", pick({{"MaxPLen", "12a"}}), {}, {QStringLiteral("提示: 最大包长 参数设置错误!")}},
        {"text over 129 characters", [&](RemoteFields &f) {
             // 130 characters, one more than the limit, so encode refuses the text before the
             // library is asked.
             f.byName("DN").selected = true;
             f.byName("DN").text = long129 + QLatin1Char('x');
         }, {}, {QStringLiteral("提示: 主数据中心域名 参数设置错误!")}},
        {"text beyond single-byte codes", pick({{"DTUID", "中文"}}), {}, {QStringLiteral("提示: DTU编号 参数设置错误!")}},
        {"a serial list with nothing chosen",
         [](RemoteFields &f) {
             // With parity at -1 no serial text can be built. The settings box normally shown
             // first must therefore be absent, and the refusal is the only message.
             f.byTag(18).selected = true;
             f.serial = {QStringLiteral("9600"), 3, 0, -1, 2};
         },
         {},
         {QStringLiteral("提示: 串口设置 参数设置错误!")}},
        {"no choice in a list", pick({{"Protocol", ""}}), {}, {QStringLiteral("提示: 与DSC连接方式 参数设置错误!")}},
        {"bad hexadecimal", pick({{"HeartbeatData", "0G"}}), {}, {QStringLiteral("提示: 自定义心跳包数据 参数设置错误!")}},
        // 15 + 3 x 131 fits; the fourth 129-byte value would reach 500 bytes: the library refuses it.
        {"the library's area is full",
         [&](RemoteFields &f) {
             // Each value has the longest accepted length and passes encode, so the refusal comes
             // from SetParam. DSCID is the last of the four in staging order, and the operator
             // sees the same message as for a value that cannot be encoded.
             for (const char *n : {"PPPUserName", "PPPLoginKey", "DN", "DSCID"}) {
                 f.byName(n).selected = true;
                 f.byName(n).text = long129;
             }
         },
         {},
         {QStringLiteral("提示: DSC标识 参数设置错误!")}},
    };
    int sent = 0;
    for (const Case &k : cases) {
        c.boxes.boxes.clear();
        // Clears the ticks of the case before. The chosen DTU survives this, since the selection
        // is kept in the exchange and not in the fields.
        c.fields() = initialFields();
        k.edit(c.fields());
        c.remote().set();
        EXPECT_EQ(c.texts(), k.boxes) << k.what;
        if (!k.items.empty()) {
            // sent grows only for cases that expect a packet, so it is always the number of the
            // newest update the DTU should have.
            EXPECT_EQ(payloadOf(*dtu, 0x8D, ++sent), k.items) << k.what;
        }
    }
    // Nothing went out for the refused ones.
    QTest::qWait(50);
    // The poll after the wait picks up a late packet, so that an update sent for a refused case
    // raises the count and is noticed.
    dtu->poll();
    EXPECT_EQ(dtu->count(0x8D), sent);
    // Refused cases were reviewed as well: values are checked only after the operator has
    // confirmed.
    EXPECT_EQ(c.reviews, int(std::size(cases)));
}

// Checks both answers of the review. A refusal must end the set before any field is encoded, and a
// confirmation must send the values that were on show, even if the fields have changed in the
// meantime.
TEST(RemoteCfg, ReviewGuardsTheSet)
{
    Center c;
    auto dtu = c.online("13900000001");
    // Cancelled: nothing staged, not even the message of an invalid field.
    c.confirm = false;
    c.fields().byName("PrimaryIP").selected = true;
    c.fields().byName("PrimaryIP").text = QStringLiteral("10.0.0");
    c.remote().set();
    EXPECT_EQ(c.reviews, 1);
    EXPECT_TRUE(c.texts().isEmpty());

    // A reply that comes while the review is open changes the fields, not what the review showed.
    c.confirm = true;
    c.fields() = initialFields();
    c.fields().byName("LocalPort").selected = true;
    c.fields().byName("LocalPort").text = QStringLiteral("5001");
    // The query is sent first so that the reply arriving during the review is an expected one and
    // is written into the fields.
    c.remote().query();
    c.duringReview = [&] {
        Reply r = fullReply();
        // Differs from the 5001 under review, so the field and the packet show which value each of
        // them took.
        r[7] = u16(7777);
        answerQuery(*dtu, 1, r);
        EXPECT_TRUE(c.saw(QStringLiteral("提示: 参数查询已完成!!!")));
    };
    c.remote().set();
    // The field now holds 7777 while the review rows and the packet still hold 5001. This passes
    // only if set() stages a copy made before the review opened.
    EXPECT_EQ(c.fields().byName("LocalPort").text, QStringLiteral("7777"));
    EXPECT_EQ(c.reviewed, (QList<ReviewRow>{{QStringLiteral("本地端口"), QStringLiteral("5001")}}));
    EXPECT_EQ(payloadOf(*dtu, 0x8D, 1), item(7, u16(5001)));

    // Each set needs its own OK; the update reply is reported once.
    dtu->send(0x0D);
    EXPECT_TRUE(c.saw(QStringLiteral("提示:  参数设置成功!!!")));
    // One review for the cancelled set and one for the confirmed set; the update reply does not
    // open another.
    EXPECT_EQ(c.reviews, 2);
}

// Each case alters the full reply, sends it as the answer to a query and checks the fields and the
// messages. A last round answers with no item at all, which brings out every missing message.
TEST(RemoteCfg, QueryReplyFillsTheFields)
{
    struct Case {
        const char *what;
        std::function<void(Reply &)> edit;
        std::function<void(const RemoteFields &)> check;
        // In apply order, as the boxes are compared as a whole list and not searched.
        QStringList missing; // messages before "参数查询已完成!!!"
    };
    const Case cases[] = {
        {"every item", [](Reply &) {},
         [](const RemoteFields &f) {
             const std::pair<const char *, const char *> want[] = {
                 {"SrvCode", "*99***1#"}, {"AccessName", "CMNET"}, {"DTUID", "13900000001"}, {"LocalPort", "5001"},
                 {"Debug", "1"}, {"PSeperator", "10"}, {"PrimaryIP", "127.0.0.1"}, {"PrimaryPort", "5002"},
                 {"DNSIP", "8.8.8.8"}, {"BackupIP", "0.0.0.0"}, {"DSCID", "DSC1"}, {"HeartbeatData", ""},
                 {"DTUSN", "SN42"}, {"DTUType", "KX-100"}, {"SoftwareVer", "V1.2"}};
             for (const auto &[name, value] : want)
                 EXPECT_EQ(f.byName(name).text, QLatin1String(value)) << name;
             // The reply's text is 57600-8-1-0-3: the parity number is the list position itself,
             // while the flow number 3 is position 2.
             EXPECT_EQ(f.serial, (SerialChoice{QStringLiteral("57600"), 3, 0, 0, 2}));
             EXPECT_EQ(f.byName("TransferType").index, 0); // 协议传输
             EXPECT_EQ(f.byName("Protocol").index, 0);     // UDP方式
             EXPECT_TRUE(f.gprs && !f.cdma);
         },
         {}},
        {"choices and hexadecimal",
         [](Reply &r) {
             // Neither 0 nor 1: for tag 24 any value but 1 shows as the second entry.
             r[24] = {2};
             r[25] = {1};
             r[38] = {0x01, 0xAB};
         },
         [](const RemoteFields &f) {
             EXPECT_EQ(f.byName("TransferType").index, 1); // 透明传输
             EXPECT_EQ(f.byName("Protocol").index, 1);     // TCP方式
             // Each pair is followed by a blank, the last one too. The set test feeds this same
             // text back in, so a value that was read can be sent unchanged.
             EXPECT_EQ(f.byName("HeartbeatData").text, QStringLiteral("01 AB "));
         },
         {}},
        {"another dial string switches both modes off",
         [](Reply &r) { r[1] = text("ATD*99#"); },
         [](const RemoteFields &f) {
             // The unknown dial string stays visible in its field; only the two mode flags change.
             EXPECT_EQ(f.byName("SrvCode").text, QStringLiteral("ATD*99#"));
             EXPECT_FALSE(f.gprs || f.cdma);
         },
         {}},
        {"CDMA, and the reply's dial-up values win",
         [](Reply &r) {
             r[1] = text("#777");
             r[2] = text("card");
             r[4] = text("ctnet");
         },
         [](const RemoteFields &f) {
             // Tag 1 switches to CDMA, which fills the PPP fields with that mode's values and
             // clears the access point name. The items after it then replace all three; the login
             // key ends up empty because the reply holds an empty value for tag 3.
             EXPECT_TRUE(f.cdma && !f.gprs);
             EXPECT_FALSE(f.accessNameBoxEnabled);
             EXPECT_EQ(f.byName("PPPUserName").text, QStringLiteral("card"));
             EXPECT_EQ(f.byName("PPPLoginKey").text, QString());
             EXPECT_EQ(f.byName("AccessName").text, QStringLiteral("ctnet"));
         },
         {}},
        {"values that cannot be placed count as missing; their fields keep what they showed",
         [](Reply &r) {
             // One byte where two are needed, no byte where one is needed, three octets of four,
             // one serial part of five, and one tag left out altogether.
             r[7] = {0x13};
             r[11] = {};
             r[13] = {10, 0, 0};
             r[18] = text("9600");
             r.erase(114);
         },
         [](const RemoteFields &f) {
             EXPECT_EQ(f.byName("LocalPort").text, QStringLiteral("4321"));
             // Empty is what initialFields left there, so nothing was written. MaxPLen further
             // down does take the reply's 256, which shows that a bad item does not stop the
             // others.
             EXPECT_EQ(f.byName("Debug").text, QString());
             EXPECT_EQ(f.byName("PrimaryIP").text, QStringLiteral("9.9.9.9"));
             EXPECT_EQ(f.serial, (SerialChoice{QStringLiteral("1200"), 0, 0, 0, 0}));
             EXPECT_EQ(f.byName("MaxPLen").text, QStringLiteral("256"));
         },
         {QStringLiteral("提示: 读 本地端口 参数错误"), QStringLiteral("提示: 读 调试状态 参数错误"),
          QStringLiteral("提示: 读 主数据中心地址 参数错误"), QStringLiteral("提示: 读 串口设置 参数错误"),
          QStringLiteral("提示: 无法获取 DTU序列号 信息")}},
    };
    Center c;
    auto dtu = c.online("13900000001");
    // Runs on across the cases, because answerQuery counts every query the DTU has received since
    // the start.
    int queries = 0;
    for (const Case &k : cases) {
        c.boxes.boxes.clear();
        c.beeps = 0;
        c.fields() = initialFields();
        // These starting values differ from those in the reply, 4321 against 5001 for example, so
        // a field that was left alone can be told from one that was written.
        c.fields().byName("LocalPort").text = QStringLiteral("4321");
        c.fields().byName("PrimaryIP").text = QStringLiteral("9.9.9.9");
        c.fields().serial = {QStringLiteral("1200"), 0, 0, 0, 0};
        Reply r = fullReply();
        k.edit(r);
        c.remote().query();
        answerQuery(*dtu, ++queries, r);
        ASSERT_TRUE(c.saw(QStringLiteral("提示: 参数查询已完成!!!"))) << k.what;
        k.check(c.fields());
        EXPECT_EQ(c.texts(), k.missing + QStringList{QStringLiteral("提示: 参数查询已完成!!!")}) << k.what;
        // Every reply in the table has tag 1, the only tag whose message is silent, so each
        // missing item accounts for one beep.
        EXPECT_EQ(c.beeps, int(k.missing.size())) << k.what;
    }

    // A reply with no item: every message in the apply order, the first without a beep.
    c.boxes.boxes.clear();
    c.beeps = 0;
    c.fields() = initialFields();
    c.remote().query();
    answerQuery(*dtu, ++queries, {});
    ASSERT_TRUE(c.saw(QStringLiteral("提示: 参数查询已完成!!!")));
    QStringList expected;
    for (int tag : kApplyOrder)
        expected << QStringLiteral("提示: ") + QString::fromUtf8(kItems[itemIndex(tag)].missingMessage);
    expected << QStringLiteral("提示: 参数查询已完成!!!");
    EXPECT_EQ(c.texts(), expected);
    EXPECT_EQ(expected.first(), QStringLiteral("提示: 读 服务代码 参数错误"));
    // The apply order has 34 tags and the first does not beep, which leaves 33.
    EXPECT_EQ(c.beeps, 33);
    // The dial mode still follows the service code on show. That is the GPRS one from
    // initialFields, so the mode does not change and the access point name is left as it was.
    EXPECT_EQ(c.fields().byName("AccessName").text, QStringLiteral("CMNET"));
}

// A reply counts only if it comes from the DTU that was asked, is of the type asked for and is the
// first one. Anything else may leave a log line but no message box and no changed field.
TEST(RemoteCfg, RepliesNobodyAskedForAreOnlyLogged)
{
    Center c;
    auto a = c.online("13900000001");
    auto b = c.online("13900000002");
    // online() selects the DTU it registers, so after the second call the selection has to be
    // moved back to the first.
    c.remote().setSelection(QStringLiteral("13900000001"));
    c.remote().query();
    Reply other = fullReply();
    other[7] = u16(9999);
    b->send(0x0B, encode(other)); // not asked
    b->send(0x0D);                // a status packet of the same type
    ASSERT_TRUE(waitFor([&] { return c.log().contains("Parameter Update Reply Not Requested DTU ID:13900000002"); }));
    EXPECT_TRUE(c.log().contains(", Parameter Query Reply Not Requested DTU ID:13900000002\r\n"));
    // Gives a wrongly shown box time to appear before the list is checked for being empty.
    QTest::qWait(20);
    EXPECT_TRUE(c.texts().isEmpty());
    EXPECT_TRUE(c.fields().byName("LocalPort").text.isEmpty());

    answerQuery(*a, 1, fullReply());
    ASSERT_TRUE(c.saw(QStringLiteral("提示: 参数查询已完成!!!")));
    EXPECT_EQ(c.fields().byName("LocalPort").text, QStringLiteral("5001"));
    // A second copy of the reply, and an update reply after a query, are not the answer to anything.
    a->send(0x0B, encode(other));
    a->send(0x0D);
    // The update reply was sent last, so its log line is the sign to wait for before checking that
    // 9999 from the second reply did not reach the field.
    ASSERT_TRUE(waitFor([&] { return c.log().contains("Parameter Update Reply Not Requested DTU ID:13900000001"); }));
    EXPECT_EQ(c.fields().byName("LocalPort").text, QStringLiteral("5001"));
    EXPECT_EQ(c.texts(), QStringList{QStringLiteral("提示: 参数查询已完成!!!")});

    // An identifier's bytes outside 0x20-0x7E cannot split the line.
    auto odd = c.online("13900\n00003");
    odd->send(0x0B, encode(other));
    // The newline inside the identifier is logged as the four characters \x0A, so the entry stays
    // on one line.
    ASSERT_TRUE(waitFor([&] { return c.log().contains("Parameter Query Reply Not Requested DTU ID:13900\\x0A00003\r\n"); }));
}

// Goes through the ways a command ends without an exchange: no DTU selected, a selected DTU the
// library does not know, and a reboot the operator declines. The last part checks which timeout
// settings start the timer.
TEST(RemoteCfg, CommandFailures)
{
    Center c;
    c.remote().ensureState();
    EXPECT_TRUE(c.remote().dtuList().isEmpty());
    c.remote().query();
    c.remote().set();
    c.remote().reboot();
    EXPECT_EQ(c.texts(), QStringList(3, QStringLiteral("提示: 请先选择DTU设备")));
    // Without a selection set() stops before the review, so the operator is not asked to confirm
    // something that cannot be sent.
    EXPECT_EQ(c.reviews, 0);

    // A DTU that is no longer in the library's table.
    c.boxes.boxes.clear();
    c.remote().setSelection(QStringLiteral("13900000009"));
    // The field is valid, so the failure message that follows comes from the sending and not from
    // the value.
    c.fields().byName("LocalPort").selected = true;
    c.fields().byName("LocalPort").text = QStringLiteral("1");
    c.remote().query();
    c.remote().set();
    c.remote().reboot();
    EXPECT_EQ(c.texts(), (QStringList{QStringLiteral("提示: 向DTU设备发送查询请求失败"),
                                      QStringLiteral("提示: 向DTU设备发送更新设置命令失败"),
                                      QStringLiteral("确认: 确定重启DTU设备:13900000009吗?"),
                                      QStringLiteral("提示: DTU设备重启失败")}));
    EXPECT_FALSE(c.remote().timerOverTime().isActive());

    // Reboot answered No: nothing sent, the list as it was.
    auto dtu = c.online("13900000001");
    c.boxes.boxes.clear();
    c.boxes.answer = MsgAnswer::No;
    c.beeps = 0;
    c.remote().reboot();
    // The confirmation question itself beeps, even though the answer is No.
    EXPECT_EQ(c.beeps, 1);
    EXPECT_EQ(c.texts(), QStringList{QStringLiteral("确认: 确定重启DTU设备:13900000001吗?")});
    EXPECT_EQ(c.remote().dtuList(), QStringList{QStringLiteral("13900000001")});
    EXPECT_EQ(c.remote().selection(), QStringLiteral("13900000001"));
    QTest::qWait(20);
    dtu->poll();
    EXPECT_EQ(dtu->count(0x82), 0);

    // The timeout runs only for 1 to 99999 seconds with its box ticked.
    struct Timeout {
        bool ticked;
        const char *seconds;
        int ms; // 0: no timer
    };
    for (const Timeout &t : {Timeout{false, "5", 0}, Timeout{true, "", 0}, Timeout{true, "0", 0},
                             Timeout{true, "5", 5000}, Timeout{true, "99999", 99999000}}) {
        // The test's DTU does not answer, so a timer started in one round would still be active in
        // the next and hide a round that should not start one.
        c.remote().timerOverTime().stop();
        c.fields().overTime = t.ticked;
        c.fields().overTimeText = QString::fromLatin1(t.seconds);
        c.remote().query();
        EXPECT_EQ(c.remote().timerOverTime().isActive(), t.ms > 0) << t.seconds;
        if (t.ms) {
            EXPECT_EQ(c.remote().timerOverTime().interval(), t.ms);
        }
    }
}

// dtusim plays the DTU: its own packet code decodes what the console sends.
struct Sim {
    QProcess proc;
    QByteArray err;
    Sim(uint16_t port, const QStringList &extra)
    {
        // Output is collected by a signal, so err grows only while events are handled. Checks on
        // text that may still be on its way belong inside waitFor.
        QObject::connect(&proc, &QProcess::readyReadStandardError, [this] { err += proc.readAllStandardError(); });
        proc.start(bin("dtusim"), QStringList{"--udp", "--port", QString::number(port), "--first-id", "13900000001",
                                              "--status-interval", "0"} + extra);
        EXPECT_TRUE(proc.waitForStarted(5000));
    }
    ~Sim()
    {
        proc.terminate();
        proc.waitForFinished(5000);
    }
};

// The whole sequence against a separate process: a query that times out and is answered late, a
// set, a query that reads the set values back, and a reboot. The steps build on each other, since
// the simulator keeps its parameters between them.
TEST(RemoteCfg, AgainstDtusim)
{
    Center c;
    // The reply delay of 1.5 seconds is chosen to exceed the first timeout of 1 second and stay
    // below the second of 5. The two omitted tags cause the two missing messages expected below.
    Sim sim(c.port, {"--param", "7=u16:6001", "--param", "18=text:9600-8-1-2-3", "--omit-tag", "114,117",
                     "--reply-delay", "1.5"});
    c.remote().ensureState();
    // The DTU registers in its own time, so the list is filled again on each attempt.
    ASSERT_TRUE(waitFor([&] { c.remote().fillDtuList(); return !c.remote().dtuList().isEmpty(); }));
    EXPECT_EQ(c.remote().dtuList(), QStringList{QStringLiteral("13900000001")});
    c.remote().setSelection(QStringLiteral("13900000001"));

    // Timeout first, then the late reply is still applied.
    c.fields().overTime = true;
    c.fields().overTimeText = QStringLiteral("1");
    c.remote().query();
    ASSERT_TRUE(c.saw(QStringLiteral("提示: 参数查询已完成!!!")));
    // The timeout only informs the operator; it does not withdraw the request, and the reply half
    // a second later still fills the fields.
    EXPECT_EQ(c.texts(), (QStringList{QStringLiteral("提示: 查询或设置超时"), QStringLiteral("提示: 无法获取 DTU序列号 信息"),
                                      QStringLiteral("提示: 无法获取 DTU型号描述 信息"),
                                      QStringLiteral("提示: 参数查询已完成!!!")}));
    EXPECT_EQ(c.fields().byName("LocalPort").text, QStringLiteral("6001"));
    EXPECT_EQ(c.fields().serial, (SerialChoice{QStringLiteral("9600"), 3, 0, 2, 2}));
    EXPECT_EQ(c.fields().byName("DTUID").text, QStringLiteral("13900000001"));
    EXPECT_EQ(c.fields().byName("SoftwareVer").text, QStringLiteral("dtusim 1.0"));

    // Set: exactly the reviewed items reach the DTU; the reply stops the timer before it fires.
    c.boxes.boxes.clear();
    c.fields().overTimeText = QStringLiteral("5");
    c.fields().byName("LocalPort").selected = true;
    c.fields().byName("LocalPort").text = QStringLiteral("7001");
    c.fields().byName("PrimaryIP").selected = true;
    c.fields().byName("PrimaryIP").text = QStringLiteral("10.1.2.3");
    c.remote().set();
    EXPECT_TRUE(c.remote().timerOverTime().isActive());
    ASSERT_TRUE(c.saw(QStringLiteral("提示:  参数设置成功!!!")));
    EXPECT_FALSE(c.remote().timerOverTime().isActive());
    // 7001 is 0x1B59, sent as 1B 59.
    EXPECT_TRUE(sim.err.contains("param 7 = 1B 59\n"));
    EXPECT_TRUE(sim.err.contains("param 13 = 0A 01 02 03\n"));
    EXPECT_TRUE(sim.err.contains("parameter update: 2 items applied\n"));
    // The blank in the search text keeps the word parameter from matching, so this counts just the
    // lines for single items. err holds everything since the start, so no other item was written
    // earlier either.
    EXPECT_EQ(sim.err.count("param "), 2);

    // The DTU keeps them: a new query shows them.
    c.boxes.boxes.clear();
    // Empties both fields, so the values checked below can only have come from the DTU.
    c.fields() = initialFields();
    c.remote().query();
    ASSERT_TRUE(c.saw(QStringLiteral("提示: 参数查询已完成!!!")));
    EXPECT_EQ(c.fields().byName("LocalPort").text, QStringLiteral("7001"));
    EXPECT_EQ(c.fields().byName("PrimaryIP").text, QStringLiteral("10.1.2.3"));

    // Reboot: the log-off command goes out and the DTU leaves the list until it registers again.
    c.boxes.boxes.clear();
    c.boxes.answer = MsgAnswer::Yes;
    c.remote().reboot();
    EXPECT_EQ(c.texts(), QStringList{QStringLiteral("确认: 确定重启DTU设备:13900000001吗?")});
    // The list and the selection are already empty when reboot() returns, while the simulator's
    // line about the command has to be waited for.
    EXPECT_TRUE(c.remote().dtuList().isEmpty());
    EXPECT_TRUE(c.remote().selection().isEmpty());
    ASSERT_TRUE(waitFor([&] { return sim.err.contains("log-off command"); }));
}

// Neither request gets a reply, so the timer has to report both.
TEST(RemoteCfg, UnansweredRequestsTimeOut)
{
    Center c;
    Sim sim(c.port, {"--no-query-reply", "--no-update-reply"});
    c.remote().ensureState();
    ASSERT_TRUE(waitFor([&] { c.remote().fillDtuList(); return !c.remote().dtuList().isEmpty(); }));
    c.remote().setSelection(QStringLiteral("13900000001"));
    c.fields().overTime = true;
    c.fields().overTimeText = QStringLiteral("1");
    c.remote().query();
    ASSERT_TRUE(c.saw(QStringLiteral("提示: 查询或设置超时"), 5000));
    ASSERT_TRUE(waitFor([&] { return sim.err.contains("parameter query left unanswered"); }));
    // Both timeouts have the same text; without this the second wait would be met by the first
    // box.
    c.boxes.boxes.clear();
    c.fields().byName("Debug").selected = true;
    c.fields().byName("Debug").text = QStringLiteral("0");
    c.remote().set();
    ASSERT_TRUE(c.saw(QStringLiteral("提示: 查询或设置超时"), 5000));
    // The DTU did apply the value and only kept silent. A timeout after a set therefore does not
    // mean that the parameters are unchanged.
    EXPECT_TRUE(sim.err.contains("param 11 = 00\n"));
    EXPECT_TRUE(sim.err.contains("parameter update: 1 items applied, left unanswered\n"));
    EXPECT_EQ(c.texts(), QStringList{QStringLiteral("提示: 查询或设置超时")});
}
