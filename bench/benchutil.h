// Small helpers the benchmark programs share.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sched.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

// Replaces this (forked) process by the program `argv` names, looked up on PATH when `search`;
// exits 127 when that fails.
[[noreturn]] inline void execArgv(const std::vector<std::string> &argv, bool search = false)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    if (search)
        execvp(args[0], args.data());
    else
        execv(args[0], args.data());
    _exit(127);
}

// A benchmark's command line, checked before anything runs: `--help` (or -h) prints `usage` and
// exits 0; a number that is missing its digits, a stray option or a value below its least prints
// `usage` on stderr and exits 2, so that a typo never runs a zero-second benchmark whose figures
// read inf and nan. Positions count from 1 after the program's name.
struct BenchArgs {
    int argc;
    char **argv;
    const char *usage;

    BenchArgs(int c, char **v, const char *u) : argc(c), argv(v), usage(u)
    {
        for (int i = 1; i < argc; ++i)
            if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
                std::printf("%s\n", usage);
                std::exit(0);
            }
    }
    [[noreturn]] void fail(const char *what, const char *text) const
    {
        std::fprintf(stderr, "%s: %s \"%s\"\n%s\n", argv[0], what, text, usage);
        std::exit(2);
    }
    // The text at `position` (a name to choose rows by), or `fallback`; an option there is refused.
    const char *text(int position, const char *fallback) const
    {
        if (position >= argc)
            return fallback;
        if (argv[position][0] == '-')
            fail("unknown option", argv[position]);
        return argv[position];
    }
    // No more than `count` positional arguments.
    void atMost(int count) const
    {
        if (argc > count + 1)
            fail("too many arguments, from", argv[count + 1]);
    }
    // The number at `position`, or `fallback` when the command line is shorter.
    double number(int position, double fallback, double least = 0) const
    {
        return position < argc ? numberText(argv[position], least) : fallback;
    }
    // The value of `--name N` wherever it is, or `fallback`.
    double option(const char *name, double fallback, double least = 0) const
    {
        for (int i = 1; i < argc; ++i)
            if (!std::strcmp(argv[i], name)) {
                if (i + 1 >= argc)
                    fail("no value after", name);
                return numberText(argv[i + 1], least);
            }
        return fallback;
    }
    // Every argument is one of `names` with its value (`--rounds 3`): anything else is refused.
    void onlyOptions(std::initializer_list<const char *> names) const
    {
        for (int i = 1; i < argc; i += 2) {
            bool known = false;
            for (const char *n : names)
                known = known || !std::strcmp(argv[i], n);
            if (!known)
                fail("unknown argument", argv[i]);
        }
    }
    double numberText(const char *text, double least) const
    {
        char *end = nullptr;
        const double v = std::strtod(text, &end);
        if (end == text || *end != '\0' || !(v >= least)) {
            char what[64];
            std::snprintf(what, sizeof what, "needs numbers of at least %g, not", least);
            fail(what, text);
        }
        return v;
    }
};

// Takes `--port-base N` (or --port-base=N) out of the arguments: the services of the run then listen
// on free ports from N up (freeport.h), and so do those of the programs it starts, which inherit
// DTU_PORT_BASE. Call first in main(); the other arguments keep their places.
inline void takePortBase(int &argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *value = nullptr;
        int used = 1;
        if (std::strcmp(argv[i], "--port-base") == 0 && i + 1 < argc) {
            value = argv[i + 1];
            used = 2;
        } else if (std::strncmp(argv[i], "--port-base=", 12) == 0) {
            value = argv[i] + 12;
        } else {
            continue;
        }
        setenv("DTU_PORT_BASE", value, 1);
        for (int j = i; j + used <= argc; ++j)
            argv[j] = argv[j + used];
        argc -= used;
        --i;
    }
}

// "1", "2-5", "1,3,8-9" as taskset -c reads them.
inline cpu_set_t cpuList(const char *text)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const char *p = text; *p;) {
        char *end;
        const long a = std::strtol(p, &end, 10);
        long b = a;
        if (*end == '-')
            b = std::strtol(end + 1, &end, 10);
        for (long c = a; c <= b && c < CPU_SETSIZE; ++c)
            CPU_SET(int(c), &set);
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p)
            break;
    }
    return set;
}

// The variable's value, or `fallback` when it is unset or empty.
inline const char *envOr(const char *name, const char *fallback)
{
    const char *v = getenv(name);
    return v && *v ? v : fallback;
}

// CPU seconds so far of a process or thread: user and kernel, and user alone (0 when unreadable).
struct CpuTimes {
    double all = 0, user = 0;
};

// From /proc/PID/stat, or /proc/PID/task/TID/stat for one thread (`tid` >= 0).
inline CpuTimes cpuTimes(long pid, long tid = -1)
{
    char path[96];
    if (tid >= 0)
        std::snprintf(path, sizeof path, "/proc/%ld/task/%ld/stat", pid, tid);
    else
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return {};
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char *p = std::strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return {};
    const double tick = double(sysconf(_SC_CLK_TCK));
    return {double(utime + stime) / tick, double(utime) / tick};
}

// utime + stime of process `pid` so far, in seconds (0 when it cannot be read).
inline double cpuSeconds(long pid) { return cpuTimes(pid).all; }

// Peak resident memory (VmHWM) of process `pid`, in KiB (0 when it cannot be read).
inline long peakResidentKib(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

// The median of a figure's rounds with the lowest and highest.
struct Spread {
    double median, low, high;
};

inline Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return {0, 0, 0};
    return {v[v.size() / 2], v.front(), v.back()};
}

// Opens a serial device (a virtual port) in raw mode, as a serial program would: all 256 byte
// values through, no echo. `flags` are added to O_RDWR | O_NOCTTY | O_CLOEXEC. -1 on failure.
inline int openRawSerial(const char *path, int flags = 0)
{
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0)
        return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

#ifdef QT_CORE_LIB
#include <QByteArray>
#include <QList>
#include <map>

// dtusim's `--summary kv` output as a map of key to value.
inline std::map<QByteArray, QByteArray> simSummary(const QByteArray &out)
{
    std::map<QByteArray, QByteArray> kv;
    for (const QByteArray &line : out.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            kv[line.left(eq)] = line.mid(eq + 1);
    }
    return kv;
}
#endif
