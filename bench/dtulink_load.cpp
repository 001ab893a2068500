// Load runs of the link library beside a raw epoll server, in the same run:
//   UDP, 500 DTUs, 32 and 8 packets in flight each; TCP, 500 connections, 1, 4 and 8 frames in flight each.
// Prints frames/s, acknowledgement latency p50/p99, server CPU time per frame, server peak memory
// and frames lost, and the library's ratios to the baseline.
// Usage: bench_dtulink_load [seconds] [dtus] [udp|udp8|tcp1|tcp4|tcp8|all] [rounds]
// (default: 2 s, 500 DTUs, every scenario, best of 3 rounds)
#include "benchutil.h"
#include "load.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Run {
    ClientStats client;
    ServerStats server;
    uint64_t kernel_drops; // UDP datagrams the kernel dropped for a full socket buffer, machine-wide
    bool ok;
};

// RcvbufErrors of /proc/net/snmp's Udp line.
uint64_t udp_rcvbuf_errors()
{
    FILE *f = fopen("/proc/net/snmp", "r");
    if (!f)
        return 0;
    char names[1024], values[1024];
    uint64_t result = 0;
    while (fgets(names, sizeof names, f) && fgets(values, sizeof values, f)) {
        if (strncmp(names, "Udp:", 4) != 0)
            continue;
        int column = 0, wanted = -1;
        for (char *t = strtok(names, " \n"); t; t = strtok(nullptr, " \n"), ++column)
            if (strcmp(t, "RcvbufErrors") == 0)
                wanted = column;
        column = 0;
        for (char *t = strtok(values, " \n"); t; t = strtok(nullptr, " \n"), ++column)
            if (column == wanted)
                result = strtoull(t, nullptr, 10);
        break;
    }
    fclose(f);
    return result;
}

Run run_one(bool library, Proto proto, int dtus, int in_flight, double seconds)
{
    Run run = {};
    int stop[2], report[2];
    if (pipe(stop) != 0 || pipe(report) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        // A fresh image, so that the server's peak memory is its own and not the client's.
        close(stop[1]);
        close(report[0]);
        char stop_arg[16], report_arg[16];
        snprintf(stop_arg, sizeof stop_arg, "%d", stop[0]);
        snprintf(report_arg, sizeof report_arg, "%d", report[1]);
        execl("/proc/self/exe", "bench_dtulink_load", "--server", library ? "lib" : "raw",
              proto == Proto::tcp ? "tcp" : "udp", stop_arg, report_arg, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(stop[0]);
    close(report[1]);
    uint16_t port = 0;
    if (read(report[0], &port, sizeof port) == sizeof port) {
        const uint64_t drops = udp_rcvbuf_errors();
        run.client = run_load(proto, port, dtus, in_flight, seconds);
        run.kernel_drops = udp_rcvbuf_errors() - drops;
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
    printf("  %-8s %8.0f frames/s  p50 %8.1f us  p99 %8.1f us  cpu %5.2f us/frame  peak %5ld KiB  lost %llu"
           " (kernel drops %llu)\n",
           name, fps, r.client.p50_us, r.client.p99_us, cpu_us, r.server.peak_rss_kib,
           static_cast<unsigned long long>(r.client.lost), static_cast<unsigned long long>(r.kernel_drops));
}

} // namespace

long peak_rss_kib()
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    long kib = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    fclose(f);
    return kib;
}

int main(int argc, char **argv)
{
    takePortBase(argc, argv);
    if (argc == 6 && strcmp(argv[1], "--server") == 0) {
        const Proto proto = strcmp(argv[3], "tcp") == 0 ? Proto::tcp : Proto::udp;
        if (strcmp(argv[2], "lib") == 0)
            run_library_server(proto, atoi(argv[4]), atoi(argv[5]));
        else
            run_raw_server(proto, atoi(argv[4]), atoi(argv[5]));
        return 0;
    }
    const BenchArgs args(argc, argv,
                         "usage: bench_dtulink_load [seconds (2)] [dtus (500)] [udp|udp8|tcp1|tcp4|tcp8|all] [rounds (3)] "
                         "[--port-base N]");
    args.atMost(4);
    const double seconds = args.number(1, 2.0, 0.1);
    const int dtus = int(args.number(2, 500, 1));
    const int rounds = int(args.number(4, 3, 1));
    args.text(3, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (FILE *f = fopen("/proc/sys/net/core/rmem_max", "r")) {
        long rmem = 0;
        if (fscanf(f, "%ld", &rmem) == 1)
            printf("net.core.rmem_max = %ld (UDP socket buffers are capped at twice this)\n", rmem);
        fclose(f);
    }
    const char *only = argc > 3 && strcmp(argv[3], "all") != 0 ? argv[3] : nullptr;
    struct Scenario {
        const char *key;
        const char *name;
        Proto proto;
        int in_flight;
    } scenarios[] = {
        {"udp", "UDP, 32 in flight", Proto::udp, 32},
        // What fits the socket buffer at the default rmem_max cap: shows the library's own figures.
        {"udp8", "UDP, 8 in flight", Proto::udp, 8},
        {"tcp1", "TCP, 1 in flight", Proto::tcp, 1},
        {"tcp4", "TCP, 4 in flight", Proto::tcp, 4},
        // Several frames per read: what batching the answers of one read is for.
        {"tcp8", "TCP, 8 in flight", Proto::tcp, 8},
    };
    int failures = 0;
    for (const Scenario &s : scenarios) {
        if (only && strcmp(only, s.key) != 0)
            continue;
        printf("%s, %d DTUs, %.1f s, best of %d\n", s.name, dtus, seconds, rounds);
        // The machine is shared: interleave the two servers and keep each one's best run.
        Run raw = {}, lib = {};
        for (int round = 0; round < rounds; ++round) {
            const Run r = run_one(false, s.proto, dtus, s.in_flight, seconds);
            const Run l = run_one(true, s.proto, dtus, s.in_flight, seconds);
            if (r.ok && (!raw.ok || r.client.acked > raw.client.acked))
                raw = r;
            if (l.ok && (!lib.ok || l.client.acked > lib.client.acked))
                lib = l;
        }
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

void report_server_stats(int report_fd, uint64_t records)
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    ServerStats st;
    st.cpu_seconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    st.peak_rss_kib = peak_rss_kib();
    st.records = records;
    (void)!write(report_fd, &st, sizeof st);
}
