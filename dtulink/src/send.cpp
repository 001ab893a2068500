// Sending packets to DTUs over the active socket.
#include "send.h"

#include "instance.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

namespace dtulink {

void send_stream(int fd, const uint8_t *bytes, int n)
{
    if (fd >= 0)
        (void)send(fd, bytes, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void send_datagram(uint32_t ip, uint16_t port, const uint8_t *bytes, int n)
{
    if (g.udp_fd < 0)
        return;
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    to.sin_port = port;
    (void)sendto(g.udp_fd, bytes, static_cast<size_t>(n), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to),
                 sizeof to);
}

void send_to_slot(int slot, const uint8_t *bytes, int n)
{
    if (g.protocol == DTULINK_TCP)
        send_stream(g.conns[slot].fd, bytes, n);
    else
        send_datagram(g.table[slot].gateway_ip, g.table[slot].gateway_port, bytes, n);
}

} // namespace dtulink
