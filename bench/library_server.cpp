// The library under the poll host, as a host program runs it: work mode 2, the ring drained through
// do_read_proc after every wake-up (never inside the hook), user data acknowledged.
#include "load.h"

#include "dtulink.h"
#include "dtulink_host.h"
#include "testing.h"
#include "freeport.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr uint32_t kNotify = 0x400;
int stop_fd_watched = -1;
bool stop = false;
uint64_t notifications = 0;

intptr_t host_proc(dtulink_host *, uint32_t msg, intptr_t wparam, intptr_t)
{
    if (msg == kNotify)
        ++notifications;
    else if (msg == DTULINK_WM_SOCKET && wparam == stop_fd_watched)
        stop = true;
    return 0;
}

} // namespace

void run_library_server(Proto proto, int stop_fd, int report_fd)
{
    dtulink_host host;
    dtulink_host_init(&host);
    host.handler = host_proc;
    SelectProtocol(proto == Proto::tcp ? DTULINK_TCP : DTULINK_UDP);
    SetWorkMode(DTULINK_MODE_NOTIFY);
    SetCustomIP(inet_addr("127.0.0.1"));
    char text[DTULINK_TEXT_LEN];
    if (start_net_service(&host.window, kNotify, freeLoopbackPort(), text) != 0)
        _exit(1);
    const uint16_t port = dtulink::bound_port();
    (void)!write(report_fd, &port, sizeof port);
    stop_fd_watched = stop_fd;
    dtulink_host_watch(&host, stop_fd);

    uint64_t user_data = 0;
    data_record r;
    while (!stop) {
        dtulink_host_run_once(&host, 100);
        while (do_read_proc(&r, 0, -1) == 0)
            user_data += r.item_type == 0x09;
    }
    stop_net_service(0);
    report_server_stats(report_fd, user_data);
}
