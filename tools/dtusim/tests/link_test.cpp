// dtusim against the real link library (libdtulink.so through its exports) hosted by the poll host:
// registration, user data with acknowledgements, and an echo of data sent from the host.
#include "dtulink.h"
#include "dtulink_host.h"
#include "harness.h"
#include "freeport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>

namespace {

// Find the port the library serves among this process's sockets.
uint16_t service_port(bool tcp)
{
    // Scans the process's own descriptors for the service's socket. The last match wins, and 0
    // means none was found.
    uint16_t port = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d)) {
        const int fd = std::atoi(e->d_name);
        int type = 0, listening = 0;
        socklen_t len = sizeof type;
        // Fails for descriptors that are not sockets, which skips plain files and the directory
        // handle itself.
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0)
            continue;
        len = sizeof listening;
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len);
        sockaddr_in a{};
        len = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || a.sin_family != AF_INET)
            continue;
        // An accepted TCP connection is also a stream socket, so only a listening one counts; for
        // UDP any IPv4 datagram socket does.
        if ((tcp && type == SOCK_STREAM && listening) || (!tcp && type == SOCK_DGRAM))
            port = ntohs(a.sin_port);
    }
    closedir(d);
    return port;
}

// The parameter is true for TCP and false for UDP.
class DtusimLink : public ::testing::TestWithParam<bool> {};

TEST_P(DtusimLink, RegistersSendsDataAndEchoesThroughTheLibrary)
{
    const bool tcp = GetParam();
    constexpr int kDtus = 3, kData = 50, kSize = 32;
    dtulink_host host;
    dtulink_host_init(&host);
    host.quiet = 1;
    SelectProtocol(tcp ? DTULINK_TCP : DTULINK_UDP);
    SetWorkMode(DTULINK_MODE_POLLING);
    SetCustomIP(inet_addr("127.0.0.1"));
    char text[DTULINK_TEXT_LEN];
    ASSERT_EQ(start_net_service(&host.window, 0, freeLoopbackPort(), text), 0) << host.box_text;
    // Read back from the socket itself, so the simulator connects to the port really in use.
    const uint16_t port = service_port(tcp);
    ASSERT_NE(port, 0);

    SimProcess sim({"--port", std::to_string(port), tcp ? "--tcp" : "--udp", "--count", std::to_string(kDtus),
                    "--first-id", "13900000001", "--count-data", std::to_string(kData), "--window", "4", "--size",
                    std::to_string(kSize), "--duration", "30", "--summary", "kv", "-q"});

    std::map<std::string, int> registrations, data;
    std::set<std::string> echoed;
    std::map<std::string, bool> pattern_ok;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = -1;
    // Host and test share this thread: each round runs the host for a moment, drains its records
    // and looks at the child without blocking. Waiting for the child here would stop the service
    // it needs in order to finish.
    while (status < 0 && std::chrono::steady_clock::now() < deadline) {
        dtulink_host_run_once(&host, 5);
        data_record r;
        while (do_read_proc(&r, 0, 1) == 0) {
            const std::string id(r.dtu_id);
            if (r.item_type == 0x01) {
                ++registrations[id];
                user_info u;
                ASSERT_EQ(get_user_info(id.c_str(), &u), 0);
                // 0x7F000001 is 127.0.0.1. No address translation happens on loopback, so the
                // terminal port must equal the one the host sees.
                EXPECT_EQ(u.terminal_ip, 0x7F000001u) << "a DTU reports its own socket address";
                EXPECT_EQ(u.terminal_port, u.gateway_port);
                const std::string echo = "echo " + id;
                ASSERT_EQ(do_send_user_data(id.c_str(), reinterpret_cast<const uint8_t *>(echo.data()),
                                            int32_t(echo.size()), 0), 0);
            } else if (r.item_type == 0x09) {
                const std::string payload(reinterpret_cast<char *>(r.data), r.data_length);
                // The simulator returns the text sent at registration as user data. It is told
                // apart by content and kept out of the count of generated packets.
                if (payload == "echo " + id) {
                    echoed.insert(id);
                    continue;
                }
                ++data[id];
                // Each byte must be the letter after the one before, with Z followed by A. The
                // first byte is not compared, so a packet may start at any letter.
                bool ok = r.data_length == kSize;
                for (int i = 1; ok && i < kSize; ++i)
                    ok = r.data[i] == (r.data[i - 1] == 'Z' ? 'A' : r.data[i - 1] + 1);
                // emplace leaves an existing entry alone, so one bad packet keeps the flag false
                // for the rest of the run.
                pattern_ok.emplace(id, true).first->second &= ok;
            }
        }
        status = sim.wait(0);
    }
    // Stopped before the checks below, because a failing ASSERT_EQ leaves the test at once.
    stop_net_service(0);

    ASSERT_EQ(status, 0) << sim.log();
    EXPECT_EQ(registrations.size(), size_t(kDtus));
    EXPECT_EQ(echoed.size(), size_t(kDtus));
    for (const auto &[id, n] : data) {
        EXPECT_EQ(n, kData) << id;
        EXPECT_TRUE(pattern_ok[id]) << id;
    }
    EXPECT_EQ(sim.number("registered"), uint64_t(kDtus));
    EXPECT_EQ(sim.number("data_sent"), uint64_t(kDtus * kData));
    EXPECT_EQ(sim.number("echoed"), uint64_t(kDtus));
    // The returned echo is acknowledged too: 3 * (50 + 1) = 153 acknowledgements, against 150 in
    // data_sent, which leaves echoes out.
    EXPECT_EQ(sim.number("acks"), uint64_t(kDtus * (kData + 1)));
    EXPECT_EQ(sim.number("lost"), 0u);
    EXPECT_EQ(sim.number("malformed"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Transports, DtusimLink, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Tcp" : "Udp"; });

}  // namespace
