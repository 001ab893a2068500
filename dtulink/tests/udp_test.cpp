// The packet protocol over UDP, byte for byte, from raw DTU sockets.
#include "harness.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

using namespace dtutest;

namespace {

const std::string kId = "13800000001";

struct Udp : ::testing::Test {
    Service svc{DTULINK_UDP};
    UdpDtu dtu{svc};

    // Registers kId from `d` and returns the registration record.
    data_record register_dtu(UdpDtu &d, const std::string &id = kId)
    {
        d.send(registration(id));
        auto recs = svc.read_records(1);
        EXPECT_EQ(recs.size(), 1u);
        EXPECT_EQ(d.receive(), answer(0x81, id));
        return recs.empty() ? data_record{} : recs[0];
    }
};

TEST_F(Udp, RegistrationIsAnsweredAndFillsTheSlot)
{
    ASSERT_EQ(svc.started, 0);
    dtu.send(hex("7B 01 00 16 31 33 38 30 30 30 30 30 30 30 31 0A 00 00 05 13 89 7B"));
    auto recs = svc.read_records(1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].item_type, 0x01);
    EXPECT_EQ(record_id(recs[0]), kId);
    EXPECT_EQ(+recs[0].data_length, 0);
    EXPECT_EQ(to_hex(dtu.receive()), "7B 81 00 10 31 33 38 30 30 30 30 30 30 30 31 7B");

    user_info info;
    ASSERT_EQ(get_user_info(kId.c_str(), &info), 0);
    EXPECT_EQ(+info.terminal_ip, 0x0A000005u);
    EXPECT_EQ(+info.terminal_port, 5001);
    EXPECT_EQ(+info.gateway_ip, 0x7F000001u);
    EXPECT_EQ(+info.gateway_port, dtu.port());
    EXPECT_EQ(info.online, 1);
    EXPECT_EQ(+info.login_time, +recs[0].receive_time);
    EXPECT_EQ(+info.last_register_time, +recs[0].receive_time);
    EXPECT_EQ(get_user_at(0, &info), 0);
    EXPECT_EQ(get_online_user_amount(0), 1);

    dtu_slot s = slot_at(0);
    EXPECT_EQ(s.state, DTU_SLOT_REGISTERED);
    EXPECT_EQ(+s.terminal_port, htons(5001));
    EXPECT_EQ(+s.gateway_ip, htonl(INADDR_LOOPBACK));
}

TEST_F(Udp, RegisteringFromAnotherAddressFollowsTheDtu)
{
    const data_record first = register_dtu(dtu);
    UdpDtu moved(svc);
    register_dtu(moved);
    user_info info;
    ASSERT_EQ(get_user_at(0, &info), 0);
    EXPECT_EQ(+info.gateway_port, moved.port());
    EXPECT_EQ(+info.login_time, +first.receive_time);
    EXPECT_EQ(get_user_at(1, &info), -1);
    EXPECT_EQ(get_online_user_amount(0), 1);
}

TEST_F(Udp, EveryPacketFollowsADtuThatChangedItsSourcePort)
{
    register_dtu(dtu);
    UdpDtu moved(svc); // the same DTU behind a NAT that gave it a new port
    for (uint8_t type : {0x09, 0x03, 0x04}) {
        moved.send(packet(type, kId, type == 0x09 ? hex("01") : Bytes{}));
        const Bytes expected = type == 0x09 ? answer(0x85, kId) : type == 0x04 ? answer(0x84, kId) : Bytes{};
        if (type == 0x03) {
            ASSERT_EQ(svc.read_records(1).size(), 1u);
        } else {
            svc.pump_until([&] {
                svc.drain();
                return !moved.nothing_waiting();
            });
            EXPECT_EQ(moved.receive(), expected) << int(type);
        }
        user_info info;
        ASSERT_EQ(get_user_info(kId.c_str(), &info), 0);
        EXPECT_EQ(+info.gateway_port, moved.port()) << int(type);
        EXPECT_EQ(do_flush_cache_data(kId.c_str(), 0), 0); // commands go there too
        EXPECT_EQ(moved.receive(), answer(0x8A, kId)) << int(type);
    }
    EXPECT_TRUE(dtu.nothing_waiting()); // nothing went to the old port
    EXPECT_TRUE(svc.drain().empty());  // a move is no duplicate
}

TEST_F(Udp, TwoDevicesUnderOneIdentifierAreReported)
{
    register_dtu(dtu);
    UdpDtu twin(svc);
    twin.send(packet(0x03, kId)); // moves the slot to the twin
    ASSERT_EQ(svc.read_records(1).size(), 1u);
    dtu.send(packet(0x03, kId)); // and back: two devices
    auto recs = svc.read_records(2);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].item_type, 0x03);
    const data_record &r = recs[1];
    EXPECT_EQ(r.item_type, DTULINK_ITEM_DUPLICATE_ID);
    EXPECT_EQ(record_id(r), kId);
    EXPECT_EQ(+r.receive_time, +recs[0].receive_time);
    ASSERT_EQ(+r.data_length, 12);
    auto address = [](const uint8_t *p) {
        uint32_t ip;
        uint16_t port;
        memcpy(&ip, p, 4);
        memcpy(&port, p + 4, 2);
        return std::make_pair(ip, port);
    };
    EXPECT_EQ(address(r.data), std::make_pair(0x7F000001u, twin.port()));
    EXPECT_EQ(address(r.data + 6), std::make_pair(0x7F000001u, dtu.port()));
    user_info info;
    ASSERT_EQ(get_user_info(kId.c_str(), &info), 0);
    EXPECT_EQ(+info.gateway_port, dtu.port()); // the newest sender has the slot
    // Flipping on within the minute is not reported again.
    for (int i = 0; i < 4; ++i) {
        (i % 2 ? dtu : twin).send(packet(0x03, kId));
        recs = svc.read_records(1);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].item_type, 0x03);
    }
    EXPECT_TRUE(svc.drain().empty());
}

TEST_F(Udp, AnEmptyIdentifierNamesNoDtu)
{
    const std::string empty(11, '\0');
    for (uint8_t type : {0x01, 0x03, 0x04, 0x09})
        dtu.send(packet(type, empty, type == 0x01 ? Bytes{10, 0, 0, 5, 0x13, 0x89} : Bytes{1}));
    register_dtu(dtu); // the first record and answer: nothing came of the packets before
    EXPECT_EQ(get_online_user_amount(0), 1);
    // A free slot's empty identifier matches nothing: no datagram to 0.0.0.0:0, no phantom slot.
    const uint8_t byte = 0x55;
    EXPECT_EQ(do_send_user_data("", &byte, 1, 0), -1);
    EXPECT_EQ(do_stop_send_data("", 0), -1);
    EXPECT_EQ(do_read_param("", 0, 0), -1);
    EXPECT_EQ(do_close_one_user2("", 0), -1);
    EXPECT_EQ(do_close_one_user("", 0), -1);
    EXPECT_EQ(delete_one_user("", 0), -1);
    user_info info;
    EXPECT_EQ(get_user_info("", &info), -1);
    EXPECT_EQ(slot_at(1).state, DTU_SLOT_FREE);
    EXPECT_EQ(get_online_user_amount(0), 1);
    memset(&info, 0, sizeof info);
    info.online = 1;
    EXPECT_EQ(add_one_user(&info), -1); // a slot no call could find
    EXPECT_EQ(get_online_user_amount(0), 1);
    EXPECT_TRUE(dtu.nothing_waiting());
}

TEST_F(Udp, UserDataIsHandedOutAndAcknowledged)
{
    register_dtu(dtu);
    Bytes payload(1007);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    for (uint8_t type : {0x09, 0x20}) {
        dtu.send(packet(type, kId, payload));
        auto recs = svc.read_records(1);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].item_type, type);
        EXPECT_EQ(+recs[0].data_length, 1007);
        EXPECT_EQ(record_data(recs[0]), payload);
        EXPECT_EQ(dtu.receive(), answer(0x85, kId));
    }
}

TEST_F(Udp, UserDataWithoutAcknowledgeFlagIsNotAnswered)
{
    register_dtu(dtu);
    dtu.send(packet(0x09, kId, hex("01 02 03")));
    ASSERT_EQ(svc.read_records(1, 0).size(), 1u);
    // The next answer the DTU gets is that of the next registration: no 0x85 came before it.
    register_dtu(dtu);
}

TEST_F(Udp, PacketsFromUnknownDtus)
{
    // User data from an identifier not in the table: a record of type 0x06 without bytes or answer.
    dtu.send(packet(0x09, "99999999999", hex("AA BB")));
    auto recs = svc.read_records(1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].item_type, 0x06);
    EXPECT_EQ(+recs[0].data_length, 0);
    EXPECT_EQ(record_id(recs[0]), "99999999999");
    // Status, log-off and parameter replies of unknown DTUs yield nothing: the registration sent
    // after them is the next record and its reply the first answer.
    for (uint8_t type : {0x02, 0x03, 0x0B})
        dtu.send(packet(type, "99999999999"));
    EXPECT_EQ(register_dtu(dtu).item_type, 0x01);
}

TEST_F(Udp, StatusPacketsRefreshTheDtu)
{
    register_dtu(dtu);
    for (uint8_t type : {0x03, 0x06, 0x07, 0x08, 0x0A, 0x0D}) {
        dtu.send(packet(type, kId));
        auto recs = svc.read_records(1);
        ASSERT_EQ(recs.size(), 1u) << int(type);
        EXPECT_EQ(recs[0].item_type, type);
        EXPECT_EQ(record_id(recs[0]), kId);
    }
}

TEST_F(Udp, UnsupportedTypesGetTheUnsupportedReply)
{
    register_dtu(dtu);
    for (uint8_t type : {0x04, 0x05, 0x0C, 0x0F, 0x1F, 0x21, 0x25}) {
        dtu.send(packet(type, kId));
        svc.pump_until([&] {
            data_record r;
            EXPECT_EQ(do_read_proc(&r, 0, -1), -1) << int(type); // never a record
            return !dtu.nothing_waiting();
        });
        EXPECT_EQ(dtu.receive(), answer(0x84, kId)) << int(type);
    }
}

TEST_F(Udp, TypeEIsIgnoredWithoutAnswer)
{
    register_dtu(dtu);
    dtu.send(packet(0x0E, kId));
    dtu.send(packet(0x03, kId));
    auto recs = svc.read_records(1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].item_type, 0x03); // the 0x0E item gave no record
    EXPECT_TRUE(dtu.nothing_waiting());
}

TEST_F(Udp, LogOffFreesTheSlot)
{
    register_dtu(dtu);
    dtu.send(packet(0x02, kId));
    auto recs = svc.read_records(1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].item_type, 0x02);
    EXPECT_EQ(get_online_user_amount(0), 0);
    EXPECT_EQ(slot_at(0).state, DTU_SLOT_FREE);
    EXPECT_EQ(do_send_user_data(kId.c_str(), nullptr, 0, 0), -1);
    register_dtu(dtu); // and no answer to the log-off came before this one
}

TEST_F(Udp, DatagramFraming)
{
    const Bytes status = packet(0x03, kId);
    struct Case {
        const char *name;
        Bytes datagram;
        size_t records;
    } cases[] = {
        {"two packets in one datagram", [&] { Bytes b = status; b.insert(b.end(), status.begin(), status.end()); return b; }(), 2},
        {"garbage before a packet", [&] { Bytes b = hex("00 7B 7B 00 10 FF 7B 01"); b.insert(b.end(), status.begin(), status.end()); return b; }(), 1},
        {"exactly 16 bytes", status, 1},
        {"15 bytes", Bytes(status.begin(), status.end() - 1), 0},
        {"type 0", [&] { Bytes b = status; b[1] = 0; return b; }(), 0},
        {"type 0x26", [&] { Bytes b = status; b[1] = 0x26; return b; }(), 0},
        {"length beyond the datagram", [&] { Bytes b = status; b[3] = 0x20; return b; }(), 0},
        {"length 0", [&] { Bytes b = status; b[2] = 0; b[3] = 0; return b; }(), 0},
        {"length 1024", [&] { Bytes b = packet(0x03, kId, Bytes(1008)); return b; }(), 0},
        {"wrong end byte", [&] { Bytes b = status; b.back() = 0x7C; return b; }(), 0},
        {"1500 bytes", [&] { Bytes b = packet(0x09, kId, Bytes(1007)); b.resize(1500, 0xEE); return b; }(), 1},
        {"over 1500 bytes is dropped whole", [&] { Bytes b = status; b.resize(1501, 0xEE); return b; }(), 0},
    };
    register_dtu(dtu);
    for (const Case &c : cases) {
        dtu.send(c.datagram);
        dtu.send(packet(0x07, kId)); // a marker: everything before it has been read when it comes
        auto recs = svc.read_records(c.records + 1);
        ASSERT_EQ(recs.size(), c.records + 1) << c.name;
        EXPECT_EQ(recs.back().item_type, 0x07) << c.name;
        for (size_t i = 0; i + 1 < recs.size(); ++i)
            EXPECT_EQ(+recs[i].receive_time, +recs[0].receive_time) << c.name;
        while (!dtu.nothing_waiting())
            dtu.receive(); // acknowledgements of the user data cases
        EXPECT_TRUE(svc.drain().empty()) << c.name;
    }
}

TEST_F(Udp, EachAnswerIsADatagramOfItsOwnHoweverManyArriveAtOnce)
{
    constexpr int kDtus = 100; // over three batches of the kernel's datagrams
    std::vector<std::unique_ptr<UdpDtu>> dtus;
    for (int i = 0; i < kDtus; ++i) {
        dtus.push_back(std::make_unique<UdpDtu>(svc));
        char id[12];
        snprintf(id, sizeof id, "139%08d", i);
        dtus.back()->send(registration(id));
        dtus.back()->send(packet(0x09, id, Bytes{uint8_t(i)}));
    }
    EXPECT_EQ(svc.read_records(2 * kDtus).size(), size_t(2 * kDtus));
    for (int i = 0; i < kDtus; ++i) {
        char id[12];
        snprintf(id, sizeof id, "139%08d", i);
        EXPECT_EQ(dtus[i]->receive(), answer(0x81, id)) << i;
        EXPECT_EQ(dtus[i]->receive(), answer(0x85, id)) << i;
        EXPECT_TRUE(dtus[i]->nothing_waiting()) << i;
    }
}

TEST_F(Udp, AFloodWaitsInTheKernelInsteadOfBeingDropped)
{
    register_dtu(dtu);
    // 400 items of 32 bytes: more than the ring holds, yet few enough for the socket buffer that a
    // kernel with the default net.core.rmem_max grants (about 500 such datagrams).
    constexpr int kCount = 400;
    for (int i = 0; i < kCount; ++i) {
        Bytes payload = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        dtu.send(packet(0x09, kId, payload));
    }
    // The host runs without draining: the ring fills and the library stops watching its sockets.
    ASSERT_TRUE(svc.pump_until([&] { return svc.host().fd_count == 0; }));
    auto recs = svc.read_records(kCount, 0);
    ASSERT_EQ(recs.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(record_data(recs[i]), (Bytes{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)})) << i;
}

TEST_F(Udp, TableExportsAndAddedUsers)
{
    user_info info;
    memset(&info, 0x77, sizeof info);
    EXPECT_EQ(get_user_at(500, &info), -1);
    EXPECT_EQ(info.online, 0x77); // untouched
    EXPECT_EQ(get_user_at(499, &info), -1);
    EXPECT_EQ(info.online, 0); // zeroed
    EXPECT_EQ(get_max_user_amount(0), 500);
    dtu_slot s;
    EXPECT_EQ(get_socket(500, &s), -1);
    EXPECT_EQ(get_socket(-1, &s), -1);
    EXPECT_EQ(get_socket(499, &s), 0);

    // add_one_user puts a DTU at an address; commands reach it there.
    user_info add;
    memset(&add, 0, sizeof add);
    memcpy(add.dtu_id, "13900000009", 11);
    add.gateway_ip = 0x7F000001;
    add.gateway_port = dtu.port();
    add.login_time = 1234;
    add.online = 1;
    EXPECT_EQ(add_one_user(&add), 0);
    EXPECT_EQ(add_one_user(&add), -1); // already held
    EXPECT_EQ(get_user_at(0, &info), 0);
    EXPECT_EQ(+info.login_time, 1234u);
    EXPECT_EQ(+info.gateway_port, dtu.port());
    EXPECT_EQ(do_stop_send_data("13900000009", 0), 0);
    EXPECT_EQ(dtu.receive(), answer(0x87, "13900000009"));

    // Added off line: the slot stays free but still reaches the address.
    memcpy(add.dtu_id, "13900000010", 11);
    add.online = 0;
    EXPECT_EQ(add_one_user(&add), 0);
    EXPECT_EQ(get_online_user_amount(0), 1);
    EXPECT_EQ(do_start_send_data("13900000010", 0), 0);
    EXPECT_EQ(dtu.receive(), answer(0x88, "13900000010"));

    EXPECT_EQ(delete_one_user("13900000009", 0), 0);
    EXPECT_EQ(delete_one_user("13900000009", 0), -1);
    register_dtu(dtu);
    EXPECT_EQ(delete_all_user(0), 0);
    EXPECT_EQ(get_online_user_amount(0), 0);
    EXPECT_TRUE(dtu.nothing_waiting()); // deleting tells nobody
}

TEST_F(Udp, AFullTableTurnsANewDtuAway)
{
    char id[12];
    for (int i = 0; i < 500; ++i) {
        snprintf(id, sizeof id, "139%08d", i);
        dtu.send(registration(id));
        if (i % 100 == 99) { // keep the kernel's queues short
            ASSERT_EQ(svc.read_records(100).size(), 100u);
            while (!dtu.nothing_waiting())
                dtu.receive();
        }
    }
    EXPECT_EQ(get_online_user_amount(0), 500);
    user_info info;
    ASSERT_EQ(get_user_at(499, &info), 0);
    EXPECT_STREQ(info.dtu_id, "13900000499");

    dtu.send(registration("13800000001")); // no slot: no record, no answer
    dtu.send(packet(0x04, "13900000000")); // answered, so everything before it has been handled
    svc.pump_until([&] {
        EXPECT_TRUE(svc.drain().empty());
        return !dtu.nothing_waiting();
    });
    EXPECT_EQ(dtu.receive(), answer(0x84, "13900000000"));
    EXPECT_EQ(get_user_info("13800000001", &info), -1);
}

// Fleets coming and going, many more identifiers over time than the table holds: each one is found
// while it is on line and never after it logged off, wherever its slot is.
TEST_F(Udp, EveryIdentifierIsFoundWhileOnLineThroughAChurningFleet)
{
    char id[12];
    auto send_all = [&](int round, uint8_t type) {
        for (int i = 0; i < 300; ++i) {
            snprintf(id, sizeof id, "13%d%08d", round % 10, i);
            dtu.send(type == 0x01 ? registration(id) : packet(type, id));
            if (i % 100 == 99) { // keep the kernel's queues short
                ASSERT_EQ(svc.read_records(100).size(), 100u);
                while (!dtu.nothing_waiting())
                    dtu.receive();
            }
        }
    };
    user_info info;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        send_all(round % 4, 0x01); // rounds 4..7 bring back the identifiers of rounds 0..3
        ASSERT_EQ(get_online_user_amount(0), 300);
        for (int i = 0; i < 300; i += 7) {
            snprintf(id, sizeof id, "13%d%08d", round % 4, i);
            ASSERT_EQ(get_user_info(id, &info), 0) << id;
            EXPECT_STREQ(info.dtu_id, id);
            EXPECT_EQ(info.online, 1);
        }
        send_all(round % 4, 0x02);
        ASSERT_EQ(get_online_user_amount(0), 0);
        snprintf(id, sizeof id, "13%d%08d", round % 4, 299);
        EXPECT_EQ(get_user_info(id, &info), -1);
        EXPECT_EQ(do_send_user_data(id, nullptr, 0, 0), -1);
    }
}

TEST_F(Udp, IdentifiersAreElevenBytesWhateverFollows)
{
    register_dtu(dtu);
    const std::string longer = kId + "XYZ"; // callers may pass more; the library reads 11
    user_info info;
    EXPECT_EQ(get_user_info(longer.c_str(), &info), 0);
    EXPECT_EQ(std::string(info.dtu_id), kId);
    EXPECT_EQ(get_user_info("1380000000", &info), -1);
}

} // namespace
