// Load runs of the link library beside a raw epoll server, in the same run:
//   UDP, 500 DTUs, 32 packets in flight each; TCP, 500 connections, 1 and 4 frames in flight each.
// Prints frames/s, acknowledgement latency p50/p99, server CPU time per frame, server peak memory
// and frames lost, and the library's ratios to the baseline. Usage: bench_dtulink_load [seconds] [dtus]
#include "load.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Run {
    ClientStats client;
    ServerStats server;
    bool ok;
};

Run run_one(bool library, Proto proto, int dtus, int in_flight, double seconds)
{
    Run run = {};
    int stop[2], report[2];
    if (pipe(stop) != 0 || pipe(report) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        close(stop[1]);
        close(report[0]);
        if (library)
            run_library_server(proto, stop[0], report[1]);
        else
            run_raw_server(proto, stop[0], report[1]);
        _exit(0);
    }
    close(stop[0]);
    close(report[1]);
    uint16_t port = 0;
    if (read(report[0], &port, sizeof port) == sizeof port) {
        run.client = run_load(proto, port, dtus, in_flight, seconds);
        (void)!write(stop[1], "x", 1);
        run.ok = read(report[0], &run.server, sizeof run.server) == sizeof run.server && run.client.lost != ~0ull;
    }
    close(stop[1]);
    close(report[0]);
    waitpid(pid, nullptr, 0);
    return run;
}

void print_row(const char *name, const Run &r)
{
    const double fps = r.client.acked / r.client.seconds;
    const double cpu_us = r.server.records ? r.server.cpu_seconds * 1e6 / r.server.records : 0;
    printf("  %-8s %10.0f frames/s  p50 %7.1f us  p99 %8.1f us  cpu %5.2f us/frame  peak %6ld KiB  lost %llu\n", name,
           fps, r.client.p50_us, r.client.p99_us, cpu_us, r.server.peak_rss_kib,
           static_cast<unsigned long long>(r.client.lost));
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    const int dtus = argc > 2 ? atoi(argv[2]) : 500;
    signal(SIGPIPE, SIG_IGN);
    struct Scenario {
        const char *name;
        Proto proto;
        int in_flight;
    } scenarios[] = {
        {"UDP, 32 in flight", Proto::udp, 32},
        {"TCP, 1 in flight", Proto::tcp, 1},
        {"TCP, 4 in flight", Proto::tcp, 4},
    };
    int failures = 0;
    for (const Scenario &s : scenarios) {
        printf("%s, %d DTUs, %.1f s\n", s.name, dtus, seconds);
        const Run raw = run_one(false, s.proto, dtus, s.in_flight, seconds);
        const Run lib = run_one(true, s.proto, dtus, s.in_flight, seconds);
        if (!raw.ok || !lib.ok) {
            printf("  run failed (raw %d, library %d)\n", raw.ok, lib.ok);
            ++failures;
            continue;
        }
        print_row("raw", raw);
        print_row("dtulink", lib);
        const double tput = (lib.client.acked / lib.client.seconds) / (raw.client.acked / raw.client.seconds);
        const double p50 = lib.client.p50_us / raw.client.p50_us;
        const double cpu = (lib.server.cpu_seconds / lib.server.records) / (raw.server.cpu_seconds / raw.server.records);
        printf("  ratios: throughput %.2f (>= 0.8)  p50 %.2f (<= 1.5)  cpu/frame %.2f (<= 1.3)  lost %llu (0)\n", tput,
               p50, cpu, static_cast<unsigned long long>(lib.client.lost));
    }
    return failures ? 1 : 0;
}
