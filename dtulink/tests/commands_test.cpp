// Commands and the parameter transport, checked by the bytes a DTU receives.
#include "harness.h"

#include <cstring>

using namespace dtutest;

namespace {

const std::string kId = "13800000001";

struct Commands : ::testing::Test {
    Service svc{DTULINK_UDP};
    UdpDtu dtu{svc};

    void SetUp() override
    {
        dtu.send(registration(kId));
        ASSERT_EQ(svc.read_records(1).size(), 1u);
        ASSERT_EQ(dtu.receive(), answer(0x81, kId));
        ClearParam(0);
    }
};

TEST_F(Commands, UserDataGoesOutAsType89)
{
    const uint8_t bytes[] = {0x01, 0x03, 0x05};
    EXPECT_EQ(do_send_user_data(kId.c_str(), bytes, 3, 0), 0);
    EXPECT_EQ(to_hex(dtu.receive()), "7B 89 00 13 31 33 38 30 30 30 30 30 30 30 31 01 03 05 7B");

    Bytes most(1084, 0xA5);
    EXPECT_EQ(get_phonecard_cost(kId.c_str(), most.data(), 1084, 0), 0);
    EXPECT_EQ(dtu.receive(), packet(0xA0, kId, most));

    Bytes too_many(1085);
    EXPECT_EQ(do_send_user_data(kId.c_str(), too_many.data(), 1085, 0), -1);
    EXPECT_EQ(get_phonecard_cost(kId.c_str(), too_many.data(), 1085, 0), -1);
    EXPECT_EQ(do_send_user_data(kId.c_str(), bytes, -1, 0), -1);
    EXPECT_EQ(do_send_user_data("00000000000", bytes, 3, 0), -1);
    EXPECT_TRUE(dtu.nothing_waiting());
}

TEST_F(Commands, FixedCommands)
{
    struct Case {
        int32_t (*send)(const char *, int32_t);
        uint8_t type;
    } cases[] = {
        {do_disconnect_ppp_link, 0x86},
        {do_stop_send_data, 0x87},
        {do_start_send_data, 0x88},
        {do_flush_cache_data, 0x8A},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.send(kId.c_str(), 0), 0);
        EXPECT_EQ(dtu.receive(), answer(c.type, kId)) << int(c.type);
        EXPECT_EQ(c.send("00000000000", 0), -1);
    }
    EXPECT_TRUE(dtu.nothing_waiting());
}

TEST_F(Commands, LogOffCommandFreesTheSlotUnderUdp)
{
    EXPECT_EQ(do_close_one_user2(kId.c_str(), 0), 0);
    EXPECT_EQ(to_hex(dtu.receive()), "7B 82 00 10 31 33 38 30 30 30 30 30 30 30 31 7B");
    EXPECT_EQ(get_online_user_amount(0), 0);
    EXPECT_EQ(do_close_one_user2(kId.c_str(), 0), -1);

    UdpDtu other(svc);
    other.send(registration("22222222222"));
    dtu.send(registration(kId));
    ASSERT_EQ(svc.read_records(2).size(), 2u);
    other.receive();
    dtu.receive();
    EXPECT_EQ(do_close_all_user2(0), 0);
    EXPECT_EQ(dtu.receive(), answer(0x82, kId));
    EXPECT_EQ(other.receive(), answer(0x82, "22222222222"));
    EXPECT_EQ(get_online_user_amount(0), 0);
}

TEST_F(Commands, ParameterQueryAndReply)
{
    EXPECT_EQ(do_read_param(kId.c_str(), 0, 0), 0);
    EXPECT_EQ(to_hex(dtu.receive()), "7B 8B 00 11 31 33 38 30 30 30 30 30 30 30 31 00 7B");
    EXPECT_EQ(do_read_param("00000000000", 0, 0), -1);

    // The reply's items: tag 0x01 "abc", tag 0x02 twice (the first counts), tag 0x10 empty.
    dtu.send(packet(0x0B, kId, hex("01 05 61 62 63 02 03 07 02 03 09 10 02")));
    auto recs = svc.read_records(1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].item_type, 0x0B);
    EXPECT_EQ(+recs[0].data_length, 0);

    struct Case {
        int tag;
        int result;
        Bytes value;
    } cases[] = {{0x01, 0, hex("61 62 63")}, {0x02, 0, hex("07")}, {0x10, 0, {}}, {0x03, -1, {}}};
    for (const Case &c : cases) {
        uint8_t buf[DTULINK_PARAM_VALUE_MAX];
        memset(buf, 0xEE, sizeof buf);
        int32_t len = -7;
        EXPECT_EQ(GetParam(c.tag, buf, &len), c.result) << c.tag;
        if (c.result == 0) {
            EXPECT_EQ(Bytes(buf, buf + len), c.value) << c.tag;
        } else {
            EXPECT_EQ(len, -7); // untouched
            EXPECT_EQ(buf[0], 0xEE);
        }
    }
    ClearParam(0);
    uint8_t buf[DTULINK_PARAM_VALUE_MAX];
    int32_t len = 0;
    EXPECT_EQ(GetParam(0x01, buf, &len), -1);
}

TEST_F(Commands, MalformedReplyItemsEndTheWalk)
{
    struct Case {
        const char *name;
        Bytes items;
        int tag;
        int result;
    } cases[] = {
        {"item length 1", hex("01 01 05 02 03 07"), 0x02, -1},
        {"item length 101", [] { Bytes b = {0x01, 101}; b.resize(101); b.insert(b.end(), {0x02, 0x03, 0x07}); return b; }(), 0x02, -1},
        {"item length 100", [] { Bytes b = {0x01, 100}; b.resize(100); b.insert(b.end(), {0x02, 0x03, 0x07}); return b; }(), 0x02, 0},
        {"item running past the area", [] { Bytes b; for (int i = 0; i < 5; ++i) { b.push_back(0x20); b.push_back(99); b.resize(b.size() + 97); } b.insert(b.end(), {0x30, 50}); return b; }(), 0x30, -1},
    };
    for (const Case &c : cases) {
        dtu.send(packet(0x0B, kId, c.items));
        ASSERT_EQ(svc.read_records(1).size(), 1u) << c.name;
        uint8_t buf[DTULINK_PARAM_VALUE_MAX];
        int32_t len = 0;
        EXPECT_EQ(GetParam(c.tag, buf, &len), c.result) << c.name;
    }
}

TEST_F(Commands, AReplyOver500BytesKeepsItsFirst500)
{
    Bytes items;
    for (int i = 0; i < 6; ++i) {
        items.push_back(static_cast<uint8_t>(0x40 + i));
        items.push_back(100);
        items.resize(items.size() + 98, static_cast<uint8_t>(i));
    }
    dtu.send(packet(0x0B, kId, items)); // 600 bytes of items
    ASSERT_EQ(svc.read_records(1).size(), 1u);
    uint8_t buf[DTULINK_PARAM_VALUE_MAX];
    int32_t len = 0;
    EXPECT_EQ(GetParam(0x44, buf, &len), 0);
    EXPECT_EQ(len, 98);
    EXPECT_EQ(buf[97], 4);
    EXPECT_EQ(GetParam(0x45, buf, &len), -1);
}

TEST_F(Commands, StagedUpdate)
{
    // Nothing staged: a 16-byte update.
    EXPECT_EQ(do_update_param(kId.c_str(), 0), 0);
    EXPECT_EQ(to_hex(dtu.receive()), "7B 8D 00 10 31 33 38 30 30 30 30 30 30 30 31 7B");

    int32_t status = 5;
    EXPECT_EQ(SetParam(0x21, hex("31 32").data(), 2, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(do_update_param(kId.c_str(), 0), 0);
    EXPECT_EQ(dtu.receive(), packet(0x8D, kId, hex("21 04 31 32")));
    // The items stay staged for the next DTU.
    EXPECT_EQ(do_update_param(kId.c_str(), 0), 0);
    EXPECT_EQ(dtu.receive(), packet(0x8D, kId, hex("21 04 31 32")));
    EXPECT_EQ(do_update_param("00000000000", 0), -1);
}

TEST_F(Commands, StagingLimits)
{
    Bytes value(254, 0x33);
    int32_t status = 5;
    // A value the length byte cannot describe.
    EXPECT_EQ(SetParam(0x01, value.data(), 254, &status), -1);
    EXPECT_EQ(status, -1);
    // 15 + 255 + 227 = 497 bytes staged: the largest update, 498 bytes with its end byte.
    EXPECT_EQ(SetParam(0x01, value.data(), 253, &status), 0);
    EXPECT_EQ(SetParam(0x02, value.data(), 226, &status), -1);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(SetParam(0x02, value.data(), 225, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(SetParam(0x03, value.data(), 0, &status), -1); // no room even for an empty item
    EXPECT_EQ(do_update_param(kId.c_str(), 0), 0);
    Bytes items = {0x01, 255};
    items.insert(items.end(), 253, 0x33);
    items.insert(items.end(), {0x02, 227});
    items.insert(items.end(), 225, 0x33);
    const Bytes sent = dtu.receive();
    EXPECT_EQ(sent.size(), 498u);
    EXPECT_EQ(sent, packet(0x8D, kId, items));

    ClearParam(0);
    EXPECT_EQ(SetParam(0x05, value.data(), 10, &status), 0);
    EXPECT_EQ(do_update_param(kId.c_str(), 0), 0);
    EXPECT_EQ(dtu.receive().size(), 28u);
}

} // namespace
