// dtusim --serial PATH|pty [options]: one DTU on a serial line for the setup tool.
// With "pty" it makes its own pseudo-terminal and prints "pty <slave path>" first. Every event is one
// line on stdout (see serial_dtu.h), so that tests and users can follow what the DTU did.
#include "modes.h"
#include "params.h"
#include "serial_dtu.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kQuietMs = 500; // a frame still incomplete after this long is dropped

speed_t speed_for(long baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
    }
}

// Raw 8-bit line: no echo, no CR/LF mapping, no flow control.
bool make_raw(int fd, speed_t speed)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (speed) {
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

const char kSerialUsage[] = R"(usage: dtusim --serial PATH|pty [options]

Plays one DTU on a serial line for the setup tool: answers the connect probe (DD 10), a query (DD 12)
with every item of its parameter set, a set frame (DD 11) item by item, the factory reset (DD 18), and
echoes every other byte. With "pty" it makes a pseudo-terminal of its own and prints "pty PATH" first.
One line per event on stdout: probe, query, set TT VALUE, applied N, reset, rejected WHY, data N.

  --baud N               line speed of PATH: 1200, 2400, 4800, 9600 (default), 19200, 38400, 57600
                         or 115200
  --param TAG=VALUE      one item of the parameter set (repeatable, after --params): TAG as 15 or 0x0F,
                         VALUE as u8:N, u16:N, ip:A.B.C.D, hex:0A0B..., text:STRING or a bare STRING;
                         the factory reset keeps it
  --params FILE          lines of TAG=VALUE ('#' starts a comment line)
  --serial-reply-length N  length byte of item 0x0B in query replies: 10 (default) or 8, as set
                         frames carry it (the item is 10 bytes long either way)
  -h, --help             this text
  --version              the program's version

Exit status: 0 when the line closes; 1 when the line cannot be opened or fails; 2 for bad options.
)";

int usage_error(const std::string &why)
{
    std::fprintf(stderr, "dtusim: %s (see dtusim --serial pty --help)\n", why.c_str());
    return 2;
}

bool write_all(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd pf{fd, POLLOUT, 0};
                ::poll(&pf, 1, 1000);
                continue;
            }
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

int run_serial(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kSerialUsage, stdout);
            return 0;
        }
    std::string path;
    long baud = 9600;
    long replyLength = 10;
    std::vector<sim::ParamItem> fileItems, items;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool valued = a == "--serial" || a == "--baud" || a == "--param" || a == "--params" ||
                            a == "--serial-reply-length";
        if (!valued)
            return usage_error("unknown option or argument: " + a);
        if (i + 1 >= argc)
            return usage_error("missing value for " + a);
        const char *v = argv[++i];
        std::string error;
        if (a == "--serial") {
            path = v;
        } else if (a == "--baud") {
            baud = std::strtol(v, nullptr, 10);
            if (!speed_for(baud))
                return usage_error(std::string("bad value for --baud: ") + v);
        } else if (a == "--serial-reply-length") {
            replyLength = std::strtol(v, nullptr, 10);
            if (replyLength != 8 && replyLength != 10)
                return usage_error(std::string("bad value for --serial-reply-length: ") + v);
        } else if (a == "--params") {
            if (!sim::load_param_file(v, fileItems, error))
                return usage_error(error);
        } else {
            sim::ParamItem item;
            if (!sim::parse_param(v, item, error))
                return usage_error(error);
            items.push_back(std::move(item));
        }
    }
    if (path.empty())
        return usage_error("--serial needs PATH or pty");
    const speed_t speed = speed_for(baud);

    sersim::SerialDtu dtu;
    for (const auto *list : {&fileItems, &items})
        for (const sim::ParamItem &item : *list)
            dtu.setParam(item.tag, item.value);
    dtu.setSerialReplyLength(uint8_t(replyLength));

    int fd = -1;
    int slaveKeep = -1;
    if (path == "pty") {
        fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
            std::perror("dtusim: pseudo-terminal");
            return 1;
        }
        const char *slave = ptsname(fd);
        // Keep one slave descriptor of our own: the master then never sees a hang-up between two
        // clients, and settings of the line stay raw for the next one.
        slaveKeep = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slaveKeep < 0 || !make_raw(slaveKeep, speed) || !make_raw(fd, 0)) {
            std::perror("dtusim: pseudo-terminal settings");
            return 1;
        }
        std::printf("pty %s\n", slave);
    } else {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || !make_raw(fd, speed)) {
            std::fprintf(stderr, "dtusim: %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
        std::printf("serial %s %ld\n", path.c_str(), baud);
    }
    std::fflush(stdout);

    std::vector<std::string> log;
    uint8_t buf[4096];
    while (true) {
        pollfd pf{fd, POLLIN, 0};
        const int r = ::poll(&pf, 1, dtu.pending() ? kQuietMs : -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            std::perror("dtusim: poll");
            return 1;
        }
        sersim::Bytes out;
        if (r == 0) {
            dtu.idle(log);
        } else {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                std::fprintf(stderr, "dtusim: line closed\n");
                return n == 0 ? 0 : 1;
            }
            out = dtu.feed(buf, size_t(n), log);
        }
        // Events are told before the answer leaves, so whoever has the answer can read them.
        for (const std::string &line : log)
            std::printf("%s\n", line.c_str());
        log.clear();
        std::fflush(stdout);
        if (!out.empty() && !write_all(fd, out.data(), out.size())) {
            std::perror("dtusim: write");
            return 1;
        }
    }
    (void)slaveKeep;
}
