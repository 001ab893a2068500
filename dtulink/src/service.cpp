// The service: the instance, configuration, start and stop, the window hook and the sweep thread.
#include "events.h"
#include "instance.h"
#include "ring.h"
#include "table.h"
#include "testing.h"
#include "transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace dtulink {

Instance g;

namespace {

constexpr char kServerText[] = "server sucess";
constexpr char kBoxTitle[] = "注意";

void load()
{
    g.protocol = DTULINK_UDP;
    g.transport = transport_for(g.protocol);
    g.work_mode = DTULINK_MODE_NOTIFY;
    g.epfd = -1;
    g.listen_fd = -1;
    g.udp_fd = -1;
    g.spare_fd = -1;
    g.timer_fd = -1;
    g.wake_fd = -1;
    pthread_mutex_init(&g.table_lock, nullptr);
    for (int i = 0; i < kMaxUsers; ++i) {
        g.conns[i].fd = -1;
        g.conns[i].carry = g.conn_buffers[i].carry;
        g.conns[i].out = g.conn_buffers[i].out;
    }
    table_reset();
    ring_clear();
    ClearParam(0);
    g.params.in_len = 0;
}

[[maybe_unused]] const bool loaded = (load(), true);

intptr_t hook_proc(dtulink_window *window, uint32_t msg, intptr_t wparam, intptr_t lparam)
{
    const dtulink_wndproc next = g.saved_proc;
    if (msg == DTULINK_WM_SOCKET && g.running && wparam == g.epfd && (lparam & 0xFFFF) == DTULINK_FD_READ &&
        !g.in_events) {
        g.in_events = true;
        handle_socket_events();
        g.in_events = false;
    }
    return next ? next(window, msg, wparam, lparam) : 0;
}

std::atomic<uint32_t> sweeps{0};

void sweep()
{
    const uint32_t t = now();
    TableLock lock;
    for (int i = 0; i < kMaxUsers; ++i) {
        dtu_slot &s = g.table[i];
        if (s.state != DTU_SLOT_CONNECTED || static_cast<int64_t>(t) - static_cast<int64_t>(s.login_time) <= kSweepAge)
            continue;
        // The UI thread owns the socket: shutting it down makes its close event release it there.
        if (g.conns[i].fd >= 0)
            shutdown(g.conns[i].fd, SHUT_RDWR);
        clear_slot(i);
    }
    sweeps.fetch_add(1);
}

// One sweep every 1001 ms. The thread sleeps on a condition that stop signals, rather than in
// 1 ms steps, so an idle service does not wake a thousand times a second and stop is immediate.
pthread_mutex_t sweep_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t sweep_wake;

void *sweep_main(void *)
{
    pthread_mutex_lock(&sweep_mutex);
    while (g.sweep_running.load()) {
        timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += kSweepPeriodMs / 1000;
        until.tv_nsec += (kSweepPeriodMs % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        int r = 0;
        while (g.sweep_running.load() && r != ETIMEDOUT)
            r = pthread_cond_timedwait(&sweep_wake, &sweep_mutex, &until);
        if (!g.sweep_running.load())
            break;
        pthread_mutex_unlock(&sweep_mutex);
        sweep();
        pthread_mutex_lock(&sweep_mutex);
    }
    pthread_mutex_unlock(&sweep_mutex);
    return nullptr;
}

void start_sweep_clock()
{
    static bool ready = false;
    if (ready)
        return;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&sweep_wake, &attr);
    pthread_condattr_destroy(&attr);
    ready = true;
}

void end_sweep()
{
    pthread_mutex_lock(&sweep_mutex);
    const bool was = g.sweep_running.exchange(false);
    pthread_cond_signal(&sweep_wake);
    pthread_mutex_unlock(&sweep_mutex);
    if (was)
        pthread_join(g.sweep_thread, nullptr);
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Undoes a start that failed at some step and shows why.
int32_t fail_start(const char *text, int icon)
{
    close_fd(g.listen_fd);
    close_fd(g.udp_fd);
    release_accept_guard();
    release_wake();
    close_fd(g.epfd);
    if (g.window && g.window->message_box)
        g.window->message_box(g.window, text, kBoxTitle, icon);
    return -1;
}

int active_socket() { return transport().service_socket(); }

} // namespace

uint32_t sweep_count() { return sweeps.load(); }

uint16_t bound_port()
{
    if (!g.running)
        return 0;
    sockaddr_in a;
    socklen_t len = sizeof a;
    if (getsockname(active_socket(), reinterpret_cast<sockaddr *>(&a), &len) < 0)
        return 0;
    return ntohs(a.sin_port);
}

} // namespace dtulink

using namespace dtulink;

extern "C" {

int32_t start_net_service(dtulink_window *window, int32_t notify_msg, int32_t port, char *text)
{
    if (g.running || !window)
        return -1;
    g.window = window;
    g.notify_msg = notify_msg;
    g.port = port;
    // Port 0 would bind a port of the kernel's choice, and the start would say it serves one it
    // does not; anything beyond 16 bits would be cut to another port.
    if (port < 1 || port > 65535)
        return fail_start("绑定地址失败!", DTULINK_ICON_ERROR);
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = g.bind_ip;

    g.epfd = epoll_create1(EPOLL_CLOEXEC);
    if (g.epfd < 0)
        return fail_start("初始化网络协议失败!", DTULINK_ICON_WARNING);

    if (open_wake() < 0)
        return fail_start("初始化网络协议失败!", DTULINK_ICON_WARNING);
    g.transport = transport_for(g.protocol);
    switch (transport().open_service(addr)) {
    case OpenFailure::none:
        break;
    case OpenFailure::socket:
        return fail_start("创建套接字失败!", DTULINK_ICON_WARNING);
    case OpenFailure::bind:
        return fail_start("绑定地址失败!", DTULINK_ICON_ERROR);
    case OpenFailure::watch:
        return fail_start("注册网络异步事件失败!", DTULINK_ICON_ERROR);
    }
    if (!window->watch_fd || window->watch_fd(window, g.epfd) < 0)
        return fail_start("注册网络异步事件失败!", DTULINK_ICON_ERROR);
    g.watching = true;

    g.cancel.store(false);
    start_sweep_clock();
    g.sweep_running.store(true);
    if (pthread_create(&g.sweep_thread, nullptr, sweep_main, nullptr) != 0) {
        g.sweep_running.store(false);
        if (window->unwatch_fd)
            window->unwatch_fd(window, g.epfd);
        g.watching = false;
        return fail_start("初始化网络协议失败!", DTULINK_ICON_WARNING);
    }
    if (!g.hooked) {
        g.hooked = true;
        g.saved_proc = window->proc;
        window->proc = hook_proc;
    }
    g.running = true;
    if (text) {
        memset(text, 0, DTULINK_TEXT_LEN);
        memcpy(text, kServerText, sizeof kServerText);
    }
    return 0;
}

int32_t stop_net_service(int32_t)
{
    end_sweep();
    close_all_connections();
    if (g.epfd >= 0 && g.watching && g.window && g.window->unwatch_fd)
        g.window->unwatch_fd(g.window, g.epfd);
    g.watching = false;
    close_fd(g.listen_fd);
    close_fd(g.udp_fd);
    release_accept_guard();
    release_wake();
    close_fd(g.epfd);
    ring_clear();
    g.report_pending = false;
    {
        TableLock lock;
        for (int i = 0; i < kMaxUsers; ++i)
            clear_slot(i);
        memset(g.address_notes, 0, sizeof g.address_notes);
    }
    if (g.hooked && g.window)
        g.window->proc = g.saved_proc;
    g.hooked = false;
    g.running = false;
    g.transport = transport_for(g.protocol);
    return 0;
}

int32_t SelectProtocol(int32_t protocol)
{
    if (protocol == DTULINK_UDP || protocol == DTULINK_TCP)
        g.protocol = static_cast<uint8_t>(protocol);
    // A running service keeps its transport: the choice takes effect at the next start.
    if (!g.running)
        g.transport = transport_for(g.protocol);
    return protocol;
}

int32_t SetWorkMode(int32_t mode)
{
    if (mode >= DTULINK_MODE_BLOCKING && mode <= DTULINK_MODE_NOTIFY)
        g.work_mode = static_cast<uint8_t>(mode);
    return mode;
}

int32_t SetMaxDtuPerAddress(int32_t max)
{
    if (max < 0)
        return -1;
    g.max_per_address = max;
    return 0;
}

uint32_t SetCustomIP(uint32_t address)
{
    g.bind_ip = address;
    return address;
}

uint32_t GetCurrentIP(int32_t)
{
    if (!g.running)
        return 0;
    sockaddr_in a;
    socklen_t len = sizeof a;
    if (getsockname(active_socket(), reinterpret_cast<sockaddr *>(&a), &len) == 0)
        g.current_ip = a.sin_addr.s_addr;
    return g.current_ip;
}

int32_t cancel_read_block(int32_t)
{
    g.cancel.store(true);
    return 0;
}

int32_t InvokeLogUI(int32_t) { return 0; }
int32_t InvokeParamUI(int32_t) { return 0; }
int32_t InvokeUpdateUI(int32_t) { return 0; }

} // extern "C"
