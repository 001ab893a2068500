/* A poll() host window for libdtulink. */
#include "dtulink_host.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static dtulink_host *host_of(dtulink_window *window) { return (dtulink_host *)window->host; }

/* A host with no handler set answers every message with 0. */
intptr_t dtulink_host_base_proc(dtulink_window *window, uint32_t msg, intptr_t wparam, intptr_t lparam)
{
    dtulink_host *host = host_of(window);
    return host->handler ? host->handler(host, msg, wparam, lparam) : 0;
}

int dtulink_host_watch(dtulink_host *host, int fd)
{
    for (int i = 0; i < host->fd_count; ++i)
        if (host->fds[i] == fd)
            return 0;
    if (host->fd_count >= DTULINK_HOST_MAX_FDS)
        return -1;
    host->fds[host->fd_count++] = fd;
    return 0;
}

void dtulink_host_unwatch(dtulink_host *host, int fd)
{
    for (int i = 0; i < host->fd_count; ++i) {
        if (host->fds[i] == fd) {
            /* The last entry fills the gap, so order is not kept: removing 3 from {3, 5, 7} leaves
               {7, 5}. */
            host->fds[i] = host->fds[--host->fd_count];
            return;
        }
    }
}

static int window_watch(dtulink_window *window, int fd) { return dtulink_host_watch(host_of(window), fd); }

static void window_unwatch(dtulink_window *window, int fd) { dtulink_host_unwatch(host_of(window), fd); }

static void window_message_box(dtulink_window *window, const char *text, const char *title, int icon)
{
    dtulink_host *host = host_of(window);
    /* The "%s" format keeps percent signs in the text from being interpreted, and a null pointer
       is recorded as an empty string. */
    snprintf(host->box_text, sizeof host->box_text, "%s", text ? text : "");
    snprintf(host->box_title, sizeof host->box_title, "%s", title ? title : "");
    host->box_icon = icon;
    ++host->box_count;
    if (!host->quiet)
        fprintf(stderr, "[%s] %s\n", host->box_title, host->box_text);
}

static int is_watched(const dtulink_host *host, int fd)
{
    for (int i = 0; i < host->fd_count; ++i)
        if (host->fds[i] == fd)
            return 1;
    return 0;
}

int dtulink_host_run_once(dtulink_host *host, int timeout_ms)
{
    struct pollfd pfds[DTULINK_HOST_MAX_FDS];
    /* The loop below works on this snapshot, so a descriptor watched during a delivery is first
       polled by the next call. */
    const int n = host->fd_count;
    for (int i = 0; i < n; ++i) {
        pfds[i].fd = host->fds[i];
        pfds[i].events = POLLIN;
        pfds[i].revents = 0;
    }
    int r = poll(pfds, (nfds_t)n, timeout_ms);
    /* A signal that interrupts the wait counts as nothing delivered, so the call can return before
       its timeout. */
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    int delivered = 0;
    /* poll() reports POLLHUP and POLLERR unasked; they are delivered as a read too, so that a
       closed or failed descriptor is noticed. */
    for (int i = 0; i < n; ++i) {
        /* A delivery may unwatch descriptors; skip those. */
        if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) || !is_watched(host, pfds[i].fd))
            continue;
        host->window.proc(&host->window, DTULINK_WM_SOCKET, pfds[i].fd, DTULINK_FD_READ);
        ++delivered;
    }
    return delivered;
}

/* This may run inside a delivery; the nested run_once has its own poll array on the stack. */
static void window_pump(dtulink_window *window) { dtulink_host_run_once(host_of(window), 0); }

/* The monotonic clock keeps deadlines unaffected by changes to the system time. */
static long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int dtulink_host_run_until(dtulink_host *host, int (*done)(void *ctx), void *ctx, int timeout_ms)
{
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        /* Testing before the deadline check means a condition already met returns 0 even with a
           zero timeout. */
        if (done(ctx))
            return 0;
        const long long left = deadline - now_ms();
        if (left <= 0)
            return -1;
        /* With 12 ms left and nothing arriving, the waits are about 5, 5 and 2 ms. */
        dtulink_host_run_once(host, left < 5 ? (int)left : 5);
    }
}

void dtulink_host_init(dtulink_host *host)
{
    /* Zeroing also leaves quiet at 0, so message boxes are printed unless the program sets it. */
    memset(host, 0, sizeof *host);
    host->window.proc = dtulink_host_base_proc;
    host->window.watch_fd = window_watch;
    host->window.unwatch_fd = window_unwatch;
    host->window.message_box = window_message_box;
    host->window.pump_events = window_pump;
    /* host_of() depends on this pointer to the struct itself; a copy of the struct would still
       lead back to the original. */
    host->window.host = host;
}
