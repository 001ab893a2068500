// dtusim's network mode: N DTUs in one epoll loop until the duration, a goal or a signal ends the run.
#include "dtu.h"
#include "modes.h"
#include "options.h"
#include "stats.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

using namespace sim;

namespace {

constexpr int64_t kExpireSweep = 100000000;  // ns between checks for unacknowledged user data

int open_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

// Each DTU holds one socket: make room for a few thousand.
void raise_fd_limit(unsigned count)
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < count + 64) {
        r.rlim_cur = std::min<rlim_t>(r.rlim_max, count + 64);
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int run_network(int argc, char **argv)
{
    Options opt;
    std::string error;
    switch (parse_options(argc, argv, opt, error)) {
    case ParseResult::Help:
        std::fputs(usage_text(), stdout);
        return 0;
    case ParseResult::Error:
        std::fprintf(stderr, "dtusim: %s (see dtusim --help)\n", error.c_str());
        return 2;
    case ParseResult::Ok:
        break;
    }

    const int sigfd = open_signals();
    const int epfd = epoll_create1(EPOLL_CLOEXEC);
    if (sigfd < 0 || epfd < 0) {
        std::perror("dtusim");
        return 1;
    }
    epoll_event sev{};
    sev.events = EPOLLIN;
    sev.data.ptr = nullptr;
    epoll_ctl(epfd, EPOLL_CTL_ADD, sigfd, &sev);
    raise_fd_limit(opt.count);

    Stats stats;
    stats.dtus = opt.count;
    stats.center = opt.host + ':' + std::to_string(opt.port) + (opt.tcp ? " over TCP" : " over UDP");
    TimerQueue timers;
    const int64_t t0 = now_ns();
    std::vector<std::unique_ptr<Dtu>> dtus;
    dtus.reserve(opt.count);
    for (unsigned i = 0; i < opt.count; ++i) {
        dtus.push_back(std::make_unique<Dtu>(opt, stats, timers, epfd, i));
        dtus.back()->start_at(t0 + int64_t(opt.stagger * 1e9 * i));
    }
    if (opt.verbosity != Verbosity::Quiet) {
        char t[160];
        std::snprintf(t, sizeof t, "dtusim: %u DTU%s from %s over %s to %s:%u", opt.count, opt.count == 1 ? "" : "s",
                      dtus.front()->id().c_str(), opt.tcp ? "TCP" : "UDP", opt.host.c_str(), opt.port);
        log_line("", t);
    }

    const int64_t end = opt.duration > 0 ? t0 + int64_t(opt.duration * 1e9) : INT64_MAX;
    int64_t drain_end = INT64_MAX;  // set when the duration is over: waiting for the last acks
    bool goal_reached = false;
    bool released = !opt.sync_start;
    bool stop = false;
    epoll_event events[256];
    int64_t expire_at = t0;
    while (!stop) {
        int64_t now = now_ns();
        while (!timers.empty() && timers.top().first <= now) {
            const auto [at, d] = timers.top();
            timers.pop();
            if (d->take_timer(at))
                d->on_timer(now);
        }
        if (now >= expire_at) {
            for (auto &d : dtus)
                d->expire(now);
            expire_at = now + kExpireSweep;
        }
        const bool all_registered = stats.registered == opt.count;
        const bool all_done = stats.data_sent == uint64_t(opt.count) * opt.count_data && stats.in_flight == 0;
        const bool none_pending = stats.in_flight == 0;
        if (!released && all_registered) {
            released = true;
            // --ramp spreads the first burst so that a center's socket buffer is not flooded.
            for (unsigned i = 0; i < opt.count; ++i)
                dtus[i]->release(now + int64_t(opt.ramp * 1e9 * i / opt.count));
        }
        if ((opt.exit_after_register && all_registered) || (opt.count_data && all_done)) {
            goal_reached = true;
            break;
        }
        if (now >= end && drain_end == INT64_MAX) {
            for (auto &d : dtus)
                d->stop_sending(now);
            drain_end = now + int64_t(opt.ack_timeout * 1e9);
        }
        if (drain_end != INT64_MAX && (none_pending || now >= drain_end))
            break;

        const int64_t next = std::min({timers.empty() ? INT64_MAX : timers.top().first, end, drain_end, expire_at});
        const int64_t wait = std::clamp<int64_t>(next - now, 0, 1000000000);
        const timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
        const int n = epoll_pwait2(epfd, events, 256, &ts, nullptr);
        now = now_ns();
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr == nullptr) {
                signalfd_siginfo si;
                while (read(sigfd, &si, sizeof si) == ssize_t(sizeof si))
                    stop = true;
                continue;
            }
            static_cast<Dtu *>(events[i].data.ptr)->on_event(events[i].events, now);
        }
    }

    for (auto &d : dtus) {
        stats.online += d->online();
        d->finish(opt.logoff_at_exit);
    }
    stats.elapsed_s = double(now_ns() - t0) / 1e9;
    stats.cpu_s = cpu_seconds();
    print_summary(stats, opt.summary, stdout);
    close(epfd);
    close(sigfd);
    const bool goal = opt.exit_after_register || opt.count_data;
    return goal && !goal_reached && !stop ? 3 : 0;
}
