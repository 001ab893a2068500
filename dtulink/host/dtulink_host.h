/*
 * dtulink_host.h - a small poll() host window for programs and tests that run libdtulink without Qt.
 *
 * It implements dtulink_window (see dtulink.h) on the calling thread, which becomes the library's UI
 * thread: it watches a few descriptors with poll() and, while one is readable, calls
 * window.proc(&window, DTULINK_WM_SOCKET, fd, DTULINK_FD_READ); it records every message box; and its
 * pump dispatches what is ready without waiting.
 *
 * Use:
 *     dtulink_host host;
 *     dtulink_host_init(&host);
 *     host.handler = my_proc;               // optional: sees every message the library passes on
 *     start_net_service(&host.window, msg, port, text);
 *     while (...) dtulink_host_run_once(&host, 100);
 *     stop_net_service(0);
 *
 * The struct is the caller's, must stay at one address while the service runs and needs no cleanup.
 * Nothing here allocates or is thread-safe: call everything from one thread.
 */
#ifndef DTULINK_HOST_H
#define DTULINK_HOST_H

#include "dtulink.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { DTULINK_HOST_MAX_FDS = 8 };

typedef struct dtulink_host dtulink_host;

/* The program's own window procedure; its result is what window.proc returns. */
typedef intptr_t (*dtulink_host_handler)(dtulink_host *host, uint32_t msg, intptr_t wparam, intptr_t lparam);

struct dtulink_host {
    dtulink_window window;        /* give &window to start_net_service; window.host points here */
    dtulink_host_handler handler; /* called by the base procedure for every message; NULL: none */
    void *user;                   /* the program's own pointer */
    int quiet;                    /* non-zero: message boxes are recorded but not printed */

    int fds[DTULINK_HOST_MAX_FDS]; /* watched descriptors */
    int fd_count;

    int box_count;                /* message boxes shown so far */
    char box_text[512];           /* the last one, truncated to fit, zero-terminated */
    char box_title[64];
    int box_icon;                 /* DTULINK_ICON_* */
};

/* Fills every field: no descriptor watched, no handler, window.proc = dtulink_host_base_proc. */
void dtulink_host_init(dtulink_host *host);

/* The window's own procedure: calls host->handler if set, else returns 0. This is what window.proc
 * is again after stop_net_service. */
intptr_t dtulink_host_base_proc(dtulink_window *window, uint32_t msg, intptr_t wparam, intptr_t lparam);

/* Watches or stops watching `fd` (as window.watch_fd / unwatch_fd). Watch returns 0, or -1 when
 * DTULINK_HOST_MAX_FDS are watched already; watching a watched fd again is a no-op returning 0. */
int dtulink_host_watch(dtulink_host *host, int fd);
void dtulink_host_unwatch(dtulink_host *host, int fd);

/* Waits up to `timeout_ms` (0: not at all, -1: without limit) for a watched descriptor to become
 * readable, then delivers DTULINK_WM_SOCKET once for each readable one. Returns how many it delivered,
 * or -1 if poll() failed. */
int dtulink_host_run_once(dtulink_host *host, int timeout_ms);

/* Runs until done(ctx) returns non-zero (tested before every wait; waits are at most 5 ms so that a
 * condition set elsewhere is seen) or `timeout_ms` has passed. Returns 0 when done, -1 at the deadline. */
int dtulink_host_run_until(dtulink_host *host, int (*done)(void *ctx), void *ctx, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* DTULINK_HOST_H */
