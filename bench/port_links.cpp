// port_links: what consoles killed at random moments leave in their ports folder.
//
//   port_links [--rounds N] [--seed S]
//
// A console (dcrelay --headless, links in a ports folder given with --ports, as the service runs)
// with up to three ports COM5..COM7 is killed with SIGKILL at a random moment of its first 2.5 s.
// While it is down, half the time a port of its table is deleted with `dcrelay ports delete` (of
// those, half without --ports, as an operator who forgets it would), otherwise a deleted one is
// added back; then the console starts again. 1.5 s later the links of the folder that no live
// console serves are counted: those are dangling, and one day name another program's terminal.
// After the last round the console quits cleanly and what is left in the folder is counted.
// Run from the build's bin/ folder (dcrelay beside it).
#include "benchutil.h"
#include "freeport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string binDir, home, ports;

pid_t spawn(const std::vector<std::string> &argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execArgv(argv);
    }
    return pid;
}

int run(const std::vector<std::string> &argv)
{
    int status = 0;
    const pid_t pid = spawn(argv);
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t startConsole()
{
    return spawn({binDir + "/dcrelay", "--headless", "--home", home, "--ports", ports});
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Whether a live process holds `lock` (taking it for an instant when nobody does).
bool lockHeld(const std::string &lock)
{
    const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

std::vector<std::string> entries()
{
    std::vector<std::string> names;
    if (DIR *d = opendir(ports.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Links COMn that no live console serves.
int danglingLinks()
{
    int n = 0;
    for (const std::string &name : entries()) {
        struct stat st{};
        const std::string path = ports + "/" + name;
        if (name.rfind("COM", 0) == 0 && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
            !lockHeld(path + ".lock"))
            ++n;
    }
    return n;
}

double cpuSelf()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    const BenchArgs args(argc, argv, "usage: bench_port_links [--rounds N (50)] [--seed S (a random one)]");
    args.onlyOptions({"--rounds", "--seed"});
    const int rounds = int(args.option("--rounds", 50, 1));
    const unsigned seed = unsigned(args.option("--seed", double(std::random_device{}()), 0));
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    self[len > 0 ? len : 0] = 0;
    binDir = std::string(self).substr(0, std::string(self).rfind('/'));
    char tmpl[] = "/tmp/port_links.XXXXXX";
    home = mkdtemp(tmpl);
    ports = home + "/run";
    mkdir((home + "/data").c_str(), 0755);
    FILE *ini = std::fopen((home + "/SysConf.ini").c_str(), "w");
    std::fprintf(ini, "[Service_Param]\r\nService_Port=%d\r\nService_Type=UDP\r\n", freeLoopbackPort());
    std::fclose(ini);

    const std::vector<std::string> all{"COM5", "COM6", "COM7"};
    std::vector<std::string> table;
    for (const std::string &name : all)
        if (run({binDir + "/dcrelay", "ports", "add", name, "--home", home}) == 0)
            table.push_back(name);
    std::mt19937 random(seed);
    int dangling = 0, roundsWithDangling = 0, deletes = 0, deletesElsewhere = 0;
    pid_t console = startConsole();
    for (int round = 0; round < rounds; ++round) {
        sleepMs(int(random() % 2500));
        kill(console, SIGKILL);
        waitpid(console, nullptr, 0);
        if (!table.empty() && random() % 2 == 0) {
            const size_t at = random() % table.size();
            const bool toldPorts = random() % 2 == 0;
            std::vector<std::string> cmd{binDir + "/dcrelay", "ports", "delete", table[at], "--home", home};
            if (toldPorts)
                cmd.insert(cmd.end(), {"--ports", ports});
            if (run(cmd) == 0) {
                table.erase(table.begin() + long(at));
                ++deletes;
                deletesElsewhere += !toldPorts;
            }
        } else if (table.size() < all.size()) {
            for (const std::string &name : all)
                if (std::find(table.begin(), table.end(), name) == table.end() &&
                    run({binDir + "/dcrelay", "ports", "add", name, "--home", home, "--ports", ports}) == 0) {
                    table.push_back(name);
                    break;
                }
        }
        console = startConsole();
        sleepMs(1500);
        const int n = danglingLinks();
        dangling += n;
        roundsWithDangling += n > 0;
    }
    kill(console, SIGTERM);
    int status = 0;
    waitpid(console, &status, 0);
    const size_t left = entries().size();

    std::printf("port_links: %d rounds (seed %u), %d port deletions (%d without --ports)\n", rounds, seed, deletes,
                deletesElsewhere);
    std::printf("  dangling links 1.5 s after a restart: %d in all, in %d rounds (goal 0)\n", dangling,
                roundsWithDangling);
    std::printf("  left in the ports folder after a clean quit: %zu (exit %d)\n", left,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("  client CPU: %.2f s\n", cpuSelf());
    run({"/bin/rm", "-rf", home});
    return 0;
}
