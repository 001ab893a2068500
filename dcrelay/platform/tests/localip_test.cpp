// The local address offered as the service address.
#include "platform/localip.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

using namespace dcrelay;

TEST(LocalIp, IsAnInterfaceAddressOtherThanLoopback)
{
    // What the kernel lists, gathered here independently of the code under test.
    QStringList own;
    ifaddrs *list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (const ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) ||
            !(a->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text);
        own << text;
    }
    freeifaddrs(list);
    if (own.isEmpty())
        GTEST_SKIP() << "this machine has no IPv4 address besides loopback";

    const QString ip = GetLocalIP();
    EXPECT_EQ(ip, own.first());
    EXPECT_FALSE(ip.startsWith("127."));
}
