// A loopback port that is free right now for both TCP and UDP, for tests and benchmarks that start
// a service of their own. Returns 0 when none was found.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

inline uint16_t freeLoopbackPort()
{
    // Bind TCP to port 0, then check UDP on the same number.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(t, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(t, reinterpret_cast<sockaddr *>(&a), &len);
        const int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool udpFree = bind(u, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(u);
        close(t);
        if (udpFree)
            return ntohs(a.sin_port);
    }
    return 0;
}
