#include "replay.h"

#include "frame.h"
#include "stats.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <queue>
#include <ctime>
#include <tuple>

namespace sim {

namespace {

int64_t mono_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The center's own answers: what a DTU waits for before it goes on.
bool is_answer(uint8_t type) { return type == kRegisterReply || type == kUnsupportedReply || type == kDataAck; }

std::string ip_text(uint32_t ip)
{
    char b[INET_ADDRSTRLEN];
    const in_addr a{htonl(ip)};
    inet_ntop(AF_INET, &a, b, sizeof b);
    return b;
}

struct Event {
    int64_t time_us;
    bool up;
    std::vector<uint8_t> bytes;
    // Downlink: consumed by an arrival (matched or differed), and when (monotonic ns).
    bool consumed = false;
    int64_t arrived_ns = 0;
};

// One captured DTU end.
struct End {
    bool tcp = false;
    uint32_t ip = 0;
    uint16_t port = 0;
    std::string id;            // identifier of its first frame, for the log
    std::vector<Event> events;
    size_t next_up = 0;        // index of the next uplink event (events.size(): none left)
    size_t first_down = 0;     // first downlink not yet consumed
    int fd = -1;
    bool connecting = false, closed = false, done = false;
    int64_t due_ns = INT64_MAX;  // when the next uplink goes (or when waiting for its cause ends)
    int64_t last_ns = 0;         // when the last event of ours was due: the end waits answer_timeout past it
    int64_t sent_ns = 0;         // when the last frame went
    StreamReader reader;

    void advance_up()
    {
        while (next_up < events.size() && !events[next_up].up)
            ++next_up;
    }
};

using Timer = std::pair<int64_t, End *>;

class Player {
public:
    Player(const ReplayOptions &opt, ReplayResult &res) : opt_(opt), res_(res) {}
    ~Player()
    {
        for (auto &e : ends_)
            if (e->fd >= 0)
                close(e->fd);
        if (epfd_ >= 0)
            close(epfd_);
    }

    bool load(const CaptureContents &capture, std::string &error)
    {
        std::map<std::tuple<bool, uint32_t, uint16_t>, End *> by_key;
        std::set<std::string> ids;
        uint16_t center_port = 0;
        for (const CapturedFrame &f : capture.frames) {
            End *&e = by_key[{f.tcp, f.dtu_ip, f.dtu_port}];
            if (!e) {
                ends_.push_back(std::make_unique<End>());
                e = ends_.back().get();
                e->tcp = f.tcp;
                e->ip = f.dtu_ip;
                e->port = f.dtu_port;
                e->id.assign(reinterpret_cast<const char *>(f.bytes.data()) + 4, kIdLen);
                if (!center_port)
                    center_port = f.center_port;
            }
            e->events.push_back(Event{f.time_us, f.from_dtu, f.bytes});
        }
        // --dtu: only the ends that carried one of those identifiers.
        if (!opt_.dtus.empty()) {
            std::erase_if(ends_, [&](const std::unique_ptr<End> &e) {
                return std::none_of(e->events.begin(), e->events.end(), [&](const Event &ev) {
                    return opt_.dtus.count(std::string(reinterpret_cast<const char *>(ev.bytes.data()) + 4, kIdLen));
                });
            });
        }
        std::erase_if(ends_, [](const std::unique_ptr<End> &e) {
            return std::none_of(e->events.begin(), e->events.end(), [](const Event &ev) { return ev.up; });
        });
        if (ends_.empty()) {
            error = capture.frames.empty() ? "the capture holds no DTU frame" : "no DTU of the capture to play";
            return false;
        }
        base_us_ = INT64_MAX;
        for (auto &e : ends_) {
            base_us_ = std::min(base_us_, e->events.front().time_us);
            for (const Event &ev : e->events) {
                if (!ev.up) {
                    ++res_.captured;
                } else {
                    ids.insert(std::string(reinterpret_cast<const char *>(ev.bytes.data()) + 4, kIdLen));
                }
            }
        }
        res_.ends = ends_.size();
        res_.dtus = ids.size();
        port_ = opt_.port ? uint16_t(opt_.port) : center_port;
        return true;
    }

    bool run(std::string &error)
    {
        epfd_ = epoll_create1(EPOLL_CLOEXEC);
        if (epfd_ < 0 || inet_pton(AF_INET, opt_.host.c_str(), &center_.sin_addr) != 1) {
            error = "bad --host " + opt_.host;
            return false;
        }
        center_.sin_family = AF_INET;
        center_.sin_port = htons(port_);
        if (!opt_.quiet) {
            char t[200];
            std::snprintf(t, sizeof t, "dtusim: replaying %zu DTU end%s of %s to %s:%u at speed %g", ends_.size(),
                          ends_.size() == 1 ? "" : "s", opt_.file.c_str(), opt_.host.c_str(), port_, opt_.speed);
            log_line("", t);
        }
        t0_ = mono_ns();
        for (auto &e : ends_) {
            e->advance_up();
            e->due_ns = at(e->events.front().time_us);  // the socket opens with its first event
            e->last_ns = at(e->events.back().time_us);
            timers_.push({e->due_ns, e.get()});
        }
        epoll_event events[256];
        while (done_ < ends_.size()) {
            int64_t now = mono_ns();
            while (!timers_.empty() && timers_.top().first <= now) {
                const auto [when, e] = timers_.top();
                timers_.pop();
                if (when != e->due_ns || e->done)
                    continue;
                step(*e, now);
            }
            const int64_t next = timers_.empty() ? now + 100000000 : timers_.top().first;
            const int64_t wait = std::clamp<int64_t>(next - now, 0, 100000000);
            const timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
            const int n = epoll_pwait2(epfd_, events, 256, &ts, nullptr);
            now = mono_ns();
            for (int i = 0; i < n; ++i) {
                End &e = *static_cast<End *>(events[i].data.ptr);
                if (e.done)
                    continue;
                if (e.connecting && (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
                    connected(e, now);
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                    readable(e, now);
            }
        }
        for (auto &e : ends_)
            for (const Event &ev : e->events)
                if (!ev.up && !ev.consumed) {
                    ++res_.missing;
                    ++res_.missing_by_type[ev.bytes[1]];
                }
        res_.elapsed_s = double(mono_ns() - t0_) / 1e9;
        return true;
    }

private:
    int64_t at(int64_t time_us) const { return t0_ + int64_t(double(time_us - base_us_) * 1000.0 / opt_.speed); }
    int64_t timeout_ns() const { return int64_t(opt_.answer_timeout * 1e9); }

    void schedule(End &e, int64_t when)
    {
        e.due_ns = when;
        timers_.push({when, &e});
    }

    void log(const End &e, const std::string &text) const
    {
        if (!opt_.quiet)
            log_line(e.id, text);
    }

    bool open(End &e)
    {
        e.fd = socket(AF_INET, (e.tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (e.fd < 0)
            return false;
        epoll_event ev{};
        ev.events = EPOLLIN | (e.tcp ? EPOLLOUT : 0u);
        ev.data.ptr = &e;
        epoll_ctl(epfd_, EPOLL_CTL_ADD, e.fd, &ev);
        const int r = connect(e.fd, reinterpret_cast<const sockaddr *>(&center_), sizeof center_);
        if (r != 0 && errno != EINPROGRESS)
            return false;
        e.connecting = e.tcp && r != 0;
        if (opt_.verbose)
            log(e, std::string("plays ") + (e.tcp ? "TCP " : "UDP ") + ip_text(e.ip) + ":" + std::to_string(e.port));
        return true;
    }

    void connected(End &e, int64_t now)
    {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(e.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        e.connecting = false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &e;
        epoll_ctl(epfd_, EPOLL_CTL_MOD, e.fd, &ev);
        if (err) {
            ++res_.connect_failures;
            log(e, std::string("connect failed: ") + std::strerror(err));
            e.closed = true;
        }
        step(e, now);
    }

    // When the next uplink of `e` goes, or that the end is finished.
    void step(End &e, int64_t now)
    {
        if (e.fd < 0 && !e.closed && !open(e)) {
            ++res_.connect_failures;
            log(e, std::string("cannot reach the center: ") + std::strerror(errno));
            e.closed = true;
        }
        if (e.connecting)
            return;  // connected() steps on
        while (e.next_up < e.events.size() && !e.closed) {
            const size_t i = e.next_up;
            const Event &ev = e.events[i];
            int64_t due = at(ev.time_us);
            // A frame that followed one of the center's own answers waits for it to come.
            if (i > 0 && !e.events[i - 1].up && is_answer(e.events[i - 1].bytes[1])) {
                const Event &cause = e.events[i - 1];
                if (cause.consumed)
                    due = cause.arrived_ns + int64_t(double(ev.time_us - cause.time_us) * 1000.0 / opt_.speed);
                else if (now < due + timeout_ns()) {
                    schedule(e, due + timeout_ns()); // or sooner, when the answer comes
                    return;
                } else {
                    ++res_.late;
                }
            }
            if (due > now) {
                schedule(e, due);
                return;
            }
            send(e, ev.bytes);
            e.sent_ns = now;
            ++e.next_up;
            e.advance_up();
        }
        // Nothing left to send: wait for what the center still owes, at most the timeout past the
        // last captured event and the last frame sent.
        const bool owed = std::any_of(e.events.begin() + long(e.first_down), e.events.end(),
                                      [](const Event &ev) { return !ev.up && !ev.consumed; });
        if (!owed || e.closed) {
            finish(e);
            return;
        }
        const int64_t deadline = std::max(e.last_ns, e.sent_ns) + timeout_ns();
        if (now < deadline) {
            if (e.due_ns != deadline)
                schedule(e, deadline);
            return;
        }
        finish(e);
    }

    void finish(End &e)
    {
        if (e.done)
            return;
        ++done_;
        e.done = true;
        e.due_ns = INT64_MAX;
        if (e.fd >= 0) {
            epoll_ctl(epfd_, EPOLL_CTL_DEL, e.fd, nullptr);
            close(e.fd);
            e.fd = -1;
        }
    }

    void send(End &e, const std::vector<uint8_t> &bytes)
    {
        const ssize_t n = ::send(e.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n != ssize_t(bytes.size())) {
            ++res_.send_errors;  // a TCP stream that takes part of a frame is broken for the rest
            if (e.tcp)
                e.closed = true;
            return;
        }
        ++res_.sent[bytes[1]];
        if (opt_.verbose)
            log(e, "sent " + hex(bytes.data(), bytes.size()));
    }

    void readable(End &e, int64_t now)
    {
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = recv(e.fd, buf, sizeof buf, 0);
            if (n > 0) {
                if (!e.tcp) {
                    StreamReader r;
                    r.feed(buf, size_t(n));
                    frames(e, r, now);
                } else {
                    e.reader.feed(buf, size_t(n));
                    frames(e, e.reader, now);
                }
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (e.tcp) {
                    e.closed = true;
                    epoll_ctl(epfd_, EPOLL_CTL_DEL, e.fd, nullptr);
                    step(e, now);
                }
            }
            return;
        }
    }

    void frames(End &e, StreamReader &r, int64_t now)
    {
        const uint8_t *pkt;
        size_t len;
        Fault fault;
        for (;;) {
            const StreamReader::Result res = r.next(pkt, len, fault);
            if (res == StreamReader::NeedMore)
                break;
            if (res == StreamReader::Malformed) {
                ++res_.extra;
                continue;
            }
            arrived(e, std::vector<uint8_t>(pkt, pkt + len), now);
        }
    }

    // Matches a frame from the center against the captured ones still owed, in order.
    void arrived(End &e, const std::vector<uint8_t> &bytes, int64_t now)
    {
        if (opt_.verbose)
            log(e, "received " + hex(bytes.data(), bytes.size()));
        constexpr size_t kLookAhead = 16;  // owed frames a center may answer out of their captured order
        size_t seen = 0;
        Event *same_type = nullptr;
        for (size_t i = e.first_down; i < e.events.size() && seen < kLookAhead; ++i) {
            Event &ev = e.events[i];
            if (ev.up || ev.consumed)
                continue;
            ++seen;
            if (ev.bytes == bytes) {
                consume(e, ev, now);
                ++res_.matched;
                return;
            }
            if (!same_type && ev.bytes[1] == bytes[1])
                same_type = &ev;
        }
        if (same_type) {
            consume(e, *same_type, now);
            ++res_.differed;
            ++res_.differed_by_type[bytes[1]];
            log(e, "differs from the capture: " + hex(bytes.data(), bytes.size()) + " (captured " +
                       hex(same_type->bytes.data(), same_type->bytes.size()) + ")");
        } else {
            ++res_.extra;
            ++res_.extra_by_type[bytes[1]];
            log(e, "not in the capture: " + hex(bytes.data(), bytes.size()));
        }
    }

    void consume(End &e, Event &ev, int64_t now)
    {
        ev.consumed = true;
        ev.arrived_ns = now;
        while (e.first_down < e.events.size() && (e.events[e.first_down].up || e.events[e.first_down].consumed))
            ++e.first_down;
        // The frame waiting for this answer may go now.
        if (!e.done && e.next_up < e.events.size() && e.next_up > 0 && &e.events[e.next_up - 1] == &ev)
            step(e, now);
        else if (!e.done && e.next_up >= e.events.size())
            step(e, now);
    }

    const ReplayOptions &opt_;
    ReplayResult &res_;
    std::vector<std::unique_ptr<End>> ends_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    int epfd_ = -1;
    sockaddr_in center_{};
    uint16_t port_ = 0;
    int64_t base_us_ = 0, t0_ = 0;
    size_t done_ = 0;  // ends finished
};

}  // namespace

bool replay(const ReplayOptions &opt, const CaptureContents &capture, ReplayResult &result, std::string &error)
{
    result = ReplayResult{};
    Player player(opt, result);
    return player.load(capture, error) && player.run(error);
}

}  // namespace sim
