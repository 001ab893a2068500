// The load runs of the link library benchmark: a server (the library under the poll host, or the raw
// epoll baseline) in a child process, and the load client of DTUs in the parent.
#ifndef BENCH_LOAD_H
#define BENCH_LOAD_H

#include <stdint.h>
#include <sys/types.h>

enum class Proto { udp, tcp };

// What a server process reports when it stops.
struct ServerStats {
    double cpu_seconds; // user + system time of the server process
    long peak_rss_kib;  // VmHWM of the server process
    uint64_t records;   // user-data records handed to the host (library) or frames answered (raw)
};

// What the load client measured.
struct ClientStats {
    uint64_t sent;
    uint64_t acked;
    uint64_t lost; // sent and never acknowledged
    double seconds;
    double p50_us;
    double p99_us;
    double cpu_seconds; // the client threads' user + system time while the load ran
    int threads;        // client threads
};

// Runs a server on 127.0.0.1 until a byte arrives on `stop_fd`; writes its port (uint16_t) to
// `report_fd` once it listens, then its ServerStats when it stops.
void run_library_server(Proto proto, int stop_fd, int report_fd);
void run_raw_server(Proto proto, int stop_fd, int report_fd);

// Registers `dtus` DTUs, keeps `in_flight` user-data packets outstanding per DTU for `seconds`,
// then waits for what is still outstanding. The DTUs are shared out among `threads` threads.
ClientStats run_load(Proto proto, uint16_t port, int dtus, int in_flight, double seconds, int threads = 1);

// User + system time of the calling thread so far, in seconds.
double thread_cpu_seconds();

// VmHWM of this process image (ru_maxrss would count the forking client's pages too).
long peak_rss_kib();

// Writes this server process's CPU time, peak memory and `records` to `report_fd`.
void report_server_stats(int report_fd, uint64_t records);

// Identifier of DTU number i.
void bench_dtu_id(int i, char id[12]);

// Finds whole frames (0x7B, type, length, 11-byte identifier, payload, 0x7B) of 16..1023 bytes.
// Returns the offset of an incomplete frame at the end (n if none).
int bench_scan(const uint8_t *buf, int n, void (*on_frame)(void *ctx, const uint8_t *frame, int len), void *ctx);

#endif
