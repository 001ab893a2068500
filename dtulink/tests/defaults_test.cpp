// The library as loaded, before any configuration call: UDP on every address, work mode 2.
// A program of its own, so that no other test has configured the instance first.
#include "harness.h"

#include "testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

using namespace dtutest;

namespace {

constexpr uint32_t kNotify = 0x400 + 7;
int notifications = 0;

// The host's own procedure: every notification reaches it through the library's hook.
intptr_t count_notifications(dtulink_host *, uint32_t msg, intptr_t wparam, intptr_t lparam)
{
    if (msg == kNotify && wparam == 0 && lparam == 0)
        ++notifications;
    return 0;
}

TEST(Defaults, UdpOnEveryAddressWithANotificationPerPacket)
{
    EXPECT_EQ(SetWorkMode(5), 5);    // refused: the mode stays 2
    EXPECT_EQ(SelectProtocol(2), 2); // refused: the protocol stays UDP
    dtulink_host host;
    dtulink_host_init(&host);
    host.quiet = 1;
    host.handler = count_notifications;
    char text[DTULINK_TEXT_LEN];
    ASSERT_EQ(start_on_free_port(&host.window, static_cast<int32_t>(kNotify), text), 0);
    EXPECT_EQ(GetCurrentIP(0), 0u); // bound to every address

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(dtulink::bound_port());
    Bytes two = registration("13800000001");
    const Bytes status = packet(0x03, "13800000001");
    two.insert(two.end(), status.begin(), status.end());
    ASSERT_EQ(sendto(fd, two.data(), two.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to), ssize_t(two.size()));

    auto done = [](void *) { return notifications >= 2 ? 1 : 0; };
    EXPECT_EQ(dtulink_host_run_until(&host, done, nullptr, kWaitMs), 0);
    EXPECT_EQ(notifications, 2); // one per packet queued
    data_record r;
    ASSERT_EQ(do_read_proc(&r, 0, -1), 0);
    EXPECT_EQ(r.item_type, 0x01);
    ASSERT_EQ(do_read_proc(&r, 0, -1), 0);
    EXPECT_EQ(r.item_type, 0x03);
    EXPECT_EQ(do_read_proc(&r, 0, -1), -1);
    uint8_t reply[64];
    EXPECT_EQ(recv(fd, reply, sizeof reply, 0), 16);
    EXPECT_EQ(Bytes(reply, reply + 16), answer(0x81, "13800000001"));
    close(fd);
    stop_net_service(0);
}

} // namespace
