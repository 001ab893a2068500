// A loopback port that is free right now for both TCP and UDP, for tests and benchmarks that start
// a service of their own. Returns 0 when none was found.
//
// The port is taken below the kernel's ephemeral range (ip_local_port_range): a port from that
// range can be handed to any client socket of a test running in parallel between the moment it
// is found free and the moment the service binds it.
//
// With DTU_PORT_BASE=N in the environment (the benchmarks' --port-base N) the ports come from N up,
// the first free ones of N..N+999, so that a run can be kept to a range beside other work.
//
// A port handed out is also claimed, for the life of the process, by an abstract Unix socket named
// after it: no other caller in this process or in a parallel test takes it again before (or after)
// its service binds it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

inline bool loopbackPortFree(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool free = bind(t, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                      bind(u, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(u);
    close(t);
    return free;
}

// True when this process now holds the claim on `port`; the descriptor stays open until exit.
inline bool claimLoopbackPort(uint16_t port)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const int n = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "dtu-test-port-%u", unsigned(port));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0) {
        close(fd);
        return false;
    }
    return true;
}

inline bool takeLoopbackPort(uint16_t port) { return loopbackPortFree(port) && claimLoopbackPort(port); }

inline uint16_t freeLoopbackPort()
{
    if (const char *base = getenv("DTU_PORT_BASE"); base && *base) {
        const long first = strtol(base, nullptr, 10);
        for (long port = first; first > 0 && port < first + 1000 && port <= 65535; ++port)
            if (takeLoopbackPort(uint16_t(port)))
                return uint16_t(port);
        return 0;
    }
    int low = 32768;
    if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%d", &low) != 1)
            low = 32768;
        fclose(f);
    }
    constexpr int kFirst = 10000; // above the well-known and most registered services' ports
    if (low - kFirst >= 1000) {
        static unsigned state = unsigned(getpid()) * 2654435761u ^ unsigned(time(nullptr));
        for (int attempt = 0; attempt < 200; ++attempt) {
            state = state * 1103515245u + 12345u;
            const uint16_t port = uint16_t(kFirst + int((state >> 8) % unsigned(low - kFirst)));
            if (takeLoopbackPort(port))
                return port;
        }
    }
    // A machine whose ephemeral range starts low: let the kernel pick.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(t, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(t, reinterpret_cast<sockaddr *>(&a), &len);
        close(t);
        if (takeLoopbackPort(ntohs(a.sin_port)))
            return ntohs(a.sin_port);
    }
    return 0;
}
