// dtusim against a center made of raw loopback sockets: the bytes it sends and how it answers.
#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr int kWait = 5000;  // ms: generous bound for one packet on a loaded machine
constexpr int kStartWait = 20000;  // ms: the program's start (exec, loading) comes first on the first packet
// Eleven digits, so it fills the identifier field without padding.
const std::string kId = "13912345678";

// Options shared by the tests: key=value output, which SimProcess::value() parses, and a first
// identifier of kId. The test's own options come last.
std::vector<std::string> args(const Center &c, bool tcp, std::vector<std::string> extra)
{
    std::vector<std::string> a{"--port", std::to_string(c.port()), tcp ? "--tcp" : "--udp", "--summary", "kv",
                               "--first-id", kId};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Waits for the first registration of `id` since dtusim was started, and answers it.
void accept_registration(Center &c, const std::string &id)
{
    // An ASSERT in a helper returns from the helper only; the calling test goes on and fails at
    // its next wait.
    ASSERT_FALSE(c.receive_type(0x01, id, kStartWait).empty()) << "no registration from " << id;
    c.send(id, make_packet(0x81, id));
}

// The items of a 0x0B reply, first occurrence of each tag; checks that they fill the packet exactly.
std::map<int, Bytes> reply_items(const Bytes &p)
{
    std::map<int, Bytes> items;
    EXPECT_GE(p.size(), 16u);
    EXPECT_EQ(size_t(p[2] << 8 | p[3]), p.size());
    // Items start after the 4 header bytes and 11 identifier bytes, and end before the closing
    // 0x7B.
    size_t off = 15;
    while (off < p.size() - 1) {
        // The length byte counts the tag and itself: 07 04 17 70 is tag 7 with the two-byte value
        // 17 70, and a length of 2 is an empty value.
        const size_t len = p[off + 1];
        EXPECT_GE(len, 2u);
        EXPECT_LE(off + len, p.size() - 1);
        // The EXPECTs above do not stop the function. Without this exit a length of 0 would loop
        // forever and a long one would read past the packet.
        if (len < 2 || off + len > p.size() - 1)
            break;
        items.emplace(p[off], Bytes(p.begin() + long(off + 2), p.begin() + long(off + len)));
        off += len;
    }
    EXPECT_EQ(off, p.size() - 1);
    return items;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

class DtusimNet : public ::testing::TestWithParam<bool> {};

TEST_P(DtusimNet, RegistersWithItsTerminalAddressAgainUntilAnsweredThenReports)
{
    const bool tcp = GetParam();
    Center c(tcp);
    // Short intervals keep the test quick: the registration is repeated after 0.4 s without an
    // answer, and status packets follow every 0.2 s.
    SimProcess sim(args(c, tcp, {"--terminal", "10.0.0.5:5001", "--register-timeout", "0.4",
                                 "--status-interval", "0.2"}));
    const Bytes reg = from_hex("7B 01 00 16 31 33 39 31 32 33 34 35 36 37 38 0A 00 00 05 13 89 7B");
    EXPECT_EQ(to_hex(c.receive(kWait)), to_hex(reg));
    EXPECT_EQ(to_hex(c.receive(kWait)), to_hex(reg)) << "no second registration without an answer";
    c.send(kId, make_packet(0x81, kId));
    EXPECT_EQ(to_hex(c.receive_type(0x03, kId, kWait)), to_hex(make_packet(0x03, kId)));

    EXPECT_EQ(sim.stop(), 0) << sim.log();
    EXPECT_EQ(sim.number("registered"), 1u);
    // A lower bound, since a slow machine may let another registration out before the answer
    // arrives.
    EXPECT_GE(sim.number("sent_0x01"), 2u);
    EXPECT_EQ(sim.number("recv_0x81"), 1u);
    EXPECT_EQ(sim.number("malformed"), 0u);
}

TEST_P(DtusimNet, AnswersParameterQueriesAndKeepsUpdates)
{
    const bool tcp = GetParam();
    Center c(tcp);
    // A file of this run's own: a fixed name in the shared temporary folder is rewritten and removed
    // by a parallel run of the same test (another build's suite), and dtusim then reads no file or
    // another's and never registers.
    std::string file = ::testing::TempDir() + "dtusim-params-XXXXXX";
    // mkstemp replaces the X's in the string itself and creates the file. The descriptor is closed
    // because the file is written by name below.
    const int fd = mkstemp(file.data());
    ASSERT_GE(fd, 0);
    close(fd);
    // Removes the file on every way out of the test, including a failed ASSERT.
    const struct Removed {
        std::string path;
        ~Removed() { std::remove(path.c_str()); }
    } removed{file};
    // The temporary stream closes at the end of this statement, so the contents are written before
    // dtusim starts. Tag 117 is set again on the command line to show that the option wins; tag 14
    // has no type prefix and is taken as text.
    std::ofstream(file) << "# set before the options\n7=u16:6000\n117=text:from-file\n14=dsc.file\n";
    SimProcess sim(args(c, tcp, {"--params", file, "--param", "117=text:model-x", "--param", "200=hex:01 02"}));
    accept_registration(c, kId);

    const Bytes query = make_packet(0x8B, kId, {0x00});
    c.send(kId, query);
    auto items = reply_items(c.receive_type(0x0B, kId, kWait));
    // Indexing a missing tag yields an empty value, so an absent item fails the comparison instead
    // of crashing.
    EXPECT_EQ(items[6], text(kId));
    // 6000 is 0x1770, high byte first.
    EXPECT_EQ(items[7], from_hex("17 70"));
    EXPECT_EQ(items[14], text("dsc.file"));
    EXPECT_EQ(items[25], Bytes{uint8_t(tcp ? 1 : 0)});
    EXPECT_EQ(items[117], text("model-x"));
    EXPECT_EQ(items[200], from_hex("01 02"));

    // Local port 8080, a domain name, a new tag with an empty value.
    const Bytes update = make_packet(0x8D, kId, from_hex("07 04 1F 90  0E 0D 64 73 63 2E 65 78 61 6D 70 6C 65  C9 02"));
    c.send(kId, update);
    EXPECT_EQ(to_hex(c.receive_type(0x0D, kId, kWait)), to_hex(make_packet(0x0D, kId)));

    // Items that run past the packet: refused whole, no answer.
    c.send(kId, make_packet(0x8D, kId, from_hex("07 04 00 50  08 30 00")));
    // In the refused update the first item, port 80, was well formed and only the second claimed
    // 48 bytes. Port 8080 in this reply shows that no part of it was applied.
    c.send(kId, query);
    items = reply_items(c.receive_type(0x0B, kId, kWait));
    EXPECT_EQ(items[7], from_hex("1F 90"));
    EXPECT_EQ(items[14], text("dsc.example"));
    // Must come before the indexing below, which would create an empty entry and let the check
    // pass for a missing tag.
    ASSERT_TRUE(items.count(201));
    EXPECT_TRUE(items[201].empty());
    // 0x28 is 40, a value that neither the file nor the options set.
    EXPECT_EQ(items[8], from_hex("00 28")) << "items not in the update stay";

    EXPECT_EQ(sim.stop(), 0) << sim.log();
    EXPECT_EQ(sim.number("param_queries"), 2u);
    EXPECT_EQ(sim.number("param_updates"), 1u);
    EXPECT_EQ(sim.number("sent_0x0D"), 1u);
    // The refused update is counted as malformed and not as an update.
    EXPECT_EQ(sim.number("malformed"), 1u);
}

TEST_P(DtusimNet, LogsOffOnCommandAndRegistersAgainAfterTheDelay)
{
    const bool tcp = GetParam();
    Center c(tcp);
    // Status packets are off, and 20 data packets a second make any sending after the log-off
    // visible.
    SimProcess sim(args(c, tcp, {"--relogin-delay", "0.3", "--status-interval", "0", "--rate", "20"}));
    accept_registration(c, kId);
    c.send(kId, make_packet(0x82, kId));
    const auto sent = std::chrono::steady_clock::now();

    // Data and status packets already under way may still come; after them only the registration.
    Bytes p;
    std::string from;
    size_t after_logoff = 0;
    // Reads whatever comes until a registration (type 0x01) shows up, counting that registration
    // as well.
    do {
        p = c.receive(kWait, &from);
        ASSERT_FALSE(p.empty()) << "no registration after the log-off";
        ++after_logoff;
    } while (p[1] != 0x01);
    const auto gap = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    // Slightly under the 0.3 s delay, to leave room for timing error.
    EXPECT_GE(gap, 0.25);
    // 21 is 20 data packets, one second at the set rate, plus the registration that ends the loop.
    EXPECT_LE(after_logoff, 21u) << "kept sending while logged off";  // a second's worth of stall

    c.send(kId, make_packet(0x81, kId));
    EXPECT_FALSE(c.receive_type(0x09, kId, kWait).empty()) << "no user data after registering again";
    EXPECT_EQ(sim.stop(), 0) << sim.log();
    EXPECT_EQ(sim.number("recv_0x82"), 1u);
    // One answer to the first registration and one to the second.
    EXPECT_EQ(sim.number("recv_0x81"), 2u);
    EXPECT_EQ(sim.number("online"), 1u);
}

TEST_P(DtusimNet, EchoesUserDataAndMeasuresAcknowledgements)
{
    const bool tcp = GetParam();
    Center c(tcp);
    SimProcess sim(args(c, tcp, {}));
    accept_registration(c, kId);
    // Contains the frame byte 7B in the middle and at the end, plus zero, FF, line ends and 11 13,
    // so the echo is right only if packets are cut by length and carried unchanged.
    const Bytes payload = from_hex("00 7B FF 0D 0A 11 13 7B");
    c.send(kId, make_packet(0x89, kId, payload));
    EXPECT_EQ(to_hex(c.receive_type(0x09, kId, kWait)), to_hex(make_packet(0x09, kId, payload)));
    c.send(kId, make_packet(0x85, kId));
    c.send(kId, make_packet(0x85, kId));  // one too many

    c.send(kId, make_packet(0x8B, kId, {0}));  // answered after both acks are counted
    EXPECT_FALSE(c.receive_type(0x0B, kId, kWait).empty());
    EXPECT_EQ(sim.stop(), 0) << sim.log();
    EXPECT_EQ(sim.number("echoed"), 1u);
    EXPECT_EQ(sim.number("acks"), 1u);
    EXPECT_EQ(sim.number("unexpected_acks"), 1u);
    // One matched acknowledgement gives one latency sample; without any the percentile would be 0.
    EXPECT_GT(std::stod(sim.value("latency_p50_us")), 0.0);
}

TEST_P(DtusimNet, SendsCountedUserDataWithinItsWindowAndEndsWhenAllAreAcknowledged)
{
    const bool tcp = GetParam();
    Center c(tcp);
    SimProcess sim(args(c, tcp, {"--count-data", "3", "--size", "5", "--window", "1", "-v"}));
    accept_registration(c, kId);
    // Each packet starts one letter later than the one before, so a repeated, lost or reordered
    // packet shows in the text.
    for (const char *expect : {"ABCDE", "BCDEF", "CDEFG"}) {
        EXPECT_EQ(to_hex(c.receive_type(0x09, kId, kWait)), to_hex(make_packet(0x09, kId, text(expect))));
        c.send(kId, make_packet(0x85, kId));  // the window of 1 holds the next packet until this
    }
    // No stop() here: the program must end by itself once the third acknowledgement is in.
    EXPECT_EQ(sim.wait(kWait), 0) << sim.log();
    EXPECT_EQ(sim.number("data_sent"), 3u);
    EXPECT_EQ(sim.number("acks"), 3u);
    EXPECT_EQ(sim.number("lost"), 0u);
}

// A center of the other transport on the port refuses every DTU: the summary says so, and why.
TEST_P(DtusimNet, SaysWhyNoDtuRegisteredAgainstTheOtherTransport)
{
    const bool tcp = GetParam();
    // The center opens the opposite transport, so nothing listens for the simulator's own
    // transport on that port number.
    Center c(!tcp);
    // Runs without --summary kv, because the explanation is printed only in the text format.
    SimProcess sim({"--port", std::to_string(c.port()), tcp ? "--tcp" : "--udp", "--count", "2", "--duration", "1", "-q"});
    EXPECT_EQ(sim.wait(15000), 0) << sim.log();
    const std::string center = "127.0.0.1:" + std::to_string(c.port()) + (tcp ? " over TCP" : " over UDP");
    EXPECT_NE(sim.output().find("\nno DTU registered: " + center + " refused them; is a center listening there with this "
                                "transport? A console set to TCP refuses UDP DTUs and one set to UDP refuses TCP DTUs "
                                "(--tcp, --udp)\n"),
              std::string::npos)
        << sim.output();
}

// Bool() runs each test twice, with false named Udp and true named Tcp.
INSTANTIATE_TEST_SUITE_P(Transports, DtusimNet, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Tcp" : "Udp"; });

// Each bad packet is followed by a good query; the answer proves dtusim read past the bad one.
struct BadCase {
    const char *name;
    Bytes bytes;
};

// Sends each bad case followed by a valid query, then compares totals. Every case must raise the
// malformed count by exactly one, so a case that is counted twice or passed over fails the test.
void expect_malformed_counted(bool tcp, const std::vector<BadCase> &cases)
{
    Center c(tcp);
    SimProcess sim(args(c, tcp, {}));
    accept_registration(c, kId);
    for (const auto &bad : cases) {
        c.send(kId, bad.bytes);
        c.send(kId, make_packet(0x8B, kId, {0}));
        EXPECT_FALSE(c.receive_type(0x0B, kId, kWait).empty()) << "no answer after: " << bad.name;
    }
    EXPECT_EQ(sim.stop(), 0) << sim.log();
    EXPECT_EQ(sim.number("malformed"), cases.size()) << sim.log();
    EXPECT_EQ(sim.number("param_queries"), cases.size());
    EXPECT_NE(sim.log().find("malformed packet from the center"), std::string::npos);
}

TEST(DtusimMalformed, EachBadDatagramIsReported)
{
    Bytes long_field = make_packet(0x8B, kId, {0});
    // The packet has 17 bytes (0x11), but its length field now claims 0x20 = 32.
    long_field[3] = 0x20;
    Bytes bad_end = make_packet(0x8B, kId, {0});
    bad_end.back() = 0x00;
    Bytes bad_start = make_packet(0x8B, kId, {0});
    bad_start[0] = 0x7C;
    // In the ten-byte case the length field agrees with the datagram, 0x0A = 10, but a packet
    // needs at least 16 bytes.
    expect_malformed_counted(false, {
                                        {"someone else's identifier", make_packet(0x8B, "99999999999", {0})},
                                        {"length field beyond the datagram", long_field},
                                        {"end byte", bad_end},
                                        {"start byte", bad_start},
                                        {"ten bytes", from_hex("7B 81 00 0A 31 33 39 31 32 7B")},
                                    });
}

TEST(DtusimMalformed, StreamSkipsBadBytesAndReassemblesSplitPackets)
{
    Bytes bad_end = make_packet(0x8B, kId, {0});
    bad_end.back() = 0x00;
    // A stream has no datagram borders, so the reader must find the next packet by itself. The
    // four garbage bytes count as one malformed event, not four.
    expect_malformed_counted(true, {
                                       {"someone else's identifier", make_packet(0x85, "99999999999")},
                                       {"end byte", bad_end},
                                       {"garbage between packets", from_hex("00 01 02 03")},
                                   });

    // One query written a byte at a time is still one packet.
    Center c(true);
    // A fresh process starts with its counters at zero, so the bad packets above do not show in
    // the final check.
    SimProcess sim(args(c, true, {}));
    accept_registration(c, kId);
    // The chunk size of 1 turns the 17-byte query into 17 writes.
    c.send(kId, make_packet(0x8B, kId, {0}), 1);
    EXPECT_FALSE(c.receive_type(0x0B, kId, kWait).empty());
    EXPECT_EQ(sim.stop(), 0) << sim.log();
    EXPECT_EQ(sim.number("malformed"), 0u);
}

TEST(DtusimOptions, RejectsBadValuesAndDocumentsTheGrouping)
{
    struct Bad {
        std::vector<std::string> args;
        std::string message; // what stderr says between "dtusim: " and " (see dtusim --help)"
    };
    // Most cases are out of range or incomplete. The identifier case with --count 2 fails on the
    // combination: the second DTU would need 100000000000, which has 12 digits.
    for (const Bad &bad : std::vector<Bad>{
             {{"--count", "0"}, "bad value for --count: 0"},
             {{"--port", "70000"}, "bad value for --port: 70000"},
             {{"--size", "1008"}, "bad value for --size: 1008"},
             {{"--first-id", "123456789012"}, "bad value for --first-id: 123456789012"},
             {{"--first-id", "99999999999", "--count", "2"}, "identifiers beyond 99999999999"},
             {{"--device", "printer"}, "bad value for --device: printer"},
             {{"--status-type", "4"}, "bad value for --status-type: 4"},
             {{"--register-timeout", "0"}, "bad value for --register-timeout: 0"},
             {{"--omit-tag", "5,0"}, "bad value for --omit-tag: 5,0"},
             {{"--param", "300=x"}, "expected TAG=VALUE with TAG 1..255: 300=x"},
             {{"--param", "7=u16:70000"}, "u16 needs 0..65535: 7=u16:70000"},
             {{"--terminal", "1.2.3.4"}, "bad value for --terminal: 1.2.3.4"},
             {{"--rate"}, "unknown option or missing value: --rate"},
             {{"--bogus"}, "unknown option or missing value: --bogus"},
             {{"--count", "2", "extra"}, "unexpected argument: extra"}}) {
        SimProcess sim(bad.args);
        EXPECT_EQ(sim.wait(kWait), 2) << bad.args[0];
        // Compares the whole of stderr, so any additional output fails too.
        EXPECT_EQ(sim.log(), "dtusim: " + bad.message + " (see dtusim --help)\n");
    }
    SimProcess help({"--help"});
    ASSERT_EQ(help.wait(kWait), 0);
    EXPECT_NE(help.output().find("(G-1)*N+1 .. G*N"), std::string::npos) << "the Modbus grouping is documented";
    SimProcess shortHelp({"-h"});
    ASSERT_EQ(shortHelp.wait(kWait), 0);
    EXPECT_EQ(shortHelp.output(), help.output());
}

TEST(DtusimOptions, SerialModeHelpVersionAndBadValues)
{
    // Covers options refused in serial mode, among them --rate, which the network tests use, and a
    // parameter file that does not exist. Only the exit status is checked, not the message.
    for (const auto &bad : std::vector<std::vector<std::string>>{
             {"--serial", "pty", "--param", "0x0F"}, {"--serial", "pty", "--serial-reply-length", "9"},
             {"--serial", "pty", "--baud", "300"}, {"--serial", "pty", "--rate", "1"}, {"--serial"},
             {"--serial", "pty", "--params", "/nonexistent/params.txt"}}) {
        SimProcess sim(bad);
        EXPECT_EQ(sim.wait(kWait), 2) << bad.back();
    }
    // Help must win even after a mode has been chosen, and end with status 0.
    for (const char *h : {"-h", "--help"}) {
        SimProcess help({"--serial", "pty", h});
        ASSERT_EQ(help.wait(kWait), 0);
        EXPECT_NE(help.output().find("--param TAG=VALUE"), std::string::npos) << help.output();
    }
    // The first element names its type because the loop deduces the list's type from it; a bare
    // inner brace list has none to offer.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--version"}, {"--serial", "pty", "--version"}}) {
        SimProcess version(args);
        ASSERT_EQ(version.wait(kWait), 0);
        // rfind at position 0 is a prefix test, so the version number itself can change freely.
        EXPECT_EQ(version.output().rfind("dtusim ", 0), 0u) << version.output();
    }
}

}  // namespace
