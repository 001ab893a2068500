/*
 * Plays one DTU on a non-blocking socket: it registers with the center, sends status packets and
 * user data, and answers what comes in. Control enters through on_event for socket readiness and
 * on_timer for due times, and both drive one state machine that sets wake_, status_at_ and
 * data_at_. update_deadline reduces these to a single time and queues it; a popped entry has to
 * pass take_timer before on_timer is called. Packets leave through send, which for TCP parks what
 * the kernel doesn't take in out_ until flush. start_at comes first, finish last.
 */
#include "dtu.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace sim {

namespace {
constexpr int64_t kSecond = 1000000000;
constexpr size_t kMaxOut = 256 * 1024;  // TCP backlog before user data generation waits
constexpr unsigned kRegisterTries = 3;  // unanswered registrations on one TCP connection

int64_t ns(double seconds) { return int64_t(seconds * 1e9); }
}  // namespace

int64_t now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * kSecond + ts.tv_nsec;
}

Dtu::Dtu(const Options &opt, Stats &stats, TimerQueue &timers, int epoll_fd, unsigned index)
    : opt_(opt), stats_(stats), timers_(timers), epoll_fd_(epoll_fd), index_(index), held_(opt.sync_start)
{
    char id[16];
    const uint64_t number = opt.first_id + index;
    // The id is the number padded to eleven digits: first_id 100 and index 5 give 00000000105.
    std::snprintf(id, sizeof id, "%011llu", static_cast<unsigned long long>(number));
    id_ = id;
    params_ = default_params(id_, opt.host, opt.port, opt.tcp);
    // Set after the defaults, so the options have the last word.
    for (const auto &item : opt.params)
        params_.set(item.tag, item.value);
    if (opt.device == Device::Modbus) {
        // The bridge's grouping: DTU number G serves slaves (G-1)*N+1 .. G*N.
        const uint64_t first = number == 0 ? 0 : (number - 1) * opt.group_size + 1;
        // With a group size of 4, DTU number 3 starts at slave 9 and serves 9 to 12. A first
        // address above 255 is passed as 0, and DTU number 0 gets an empty group.
        bus_ = std::make_unique<ModbusBus>(first > 255 ? 0 : unsigned(first), number == 0 ? 0 : opt.group_size,
                                           opt.registers);
    }
}

// Entries in the timer queue point at this object and aren't removed here, so none may be used
// once it is gone.
Dtu::~Dtu() { close_socket(); }

void Dtu::log(const std::string &text) const
{
    if (opt_.verbosity != Verbosity::Quiet)
        log_line(id_, text);
}

// Only arms the timer: the state is Down with wake_ set, the same as waiting to reconnect, and
// on_timer then calls open.
void Dtu::start_at(int64_t at_ns)
{
    state_ = State::Down;
    wake_ = at_ns;
    update_deadline();
}

void Dtu::open(int64_t now)
{
    fd_ = ::socket(AF_INET, (opt_.tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        log(std::string("socket: ") + std::strerror(errno));
        ++stats_.connect_failures;
        go_down(now, opt_.reconnect_delay);
        return;
    }
    if (opt_.tcp) {
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(opt_.port);
    inet_pton(AF_INET, opt_.host.c_str(), &to.sin_addr);
    // On UDP this sends nothing but fixes the peer, so plain send and recv work, datagrams from
    // other senders are filtered out, and the socket gets the local address that getsockname
    // reports.
    const int rc = ::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (rc < 0 && errno != EINPROGRESS) {
        // Unless verbose, only the first failure in the stats is logged, or every retry would
        // repeat the line.
        if (stats_.connect_failures++ == 0 || opt_.verbosity == Verbosity::Verbose)
            log(std::string("connect: ") + std::strerror(errno));
        close_socket();
        go_down(now, opt_.reconnect_delay);
        return;
    }
    epoll_event ev{};
    // A connect under way reports its outcome, good or bad, as writability.
    ev.events = EPOLLIN | (rc < 0 ? uint32_t(EPOLLOUT) : 0u);
    ev.data.ptr = this;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd_, &ev);
    watching_write_ = rc < 0;
    if (rc < 0) {
        state_ = State::Connecting;
        // The registration timeout also limits how long the connect may take.
        wake_ = now + ns(opt_.register_timeout);
        update_deadline();
    } else {
        connected(now);
    }
}

// May be called with no socket open. Unsent bytes and a half-read packet belong to the old
// connection and are dropped; pending_ and answers_ survive it.
void Dtu::close_socket()
{
    if (fd_ < 0)
        return;
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd_, nullptr);
    ::close(fd_);
    fd_ = -1;
    watching_write_ = false;
    out_.clear();
    reader_.clear();
}

// The common way back to Down: only wake_ stays armed, so nothing but the reconnect, a release or
// a delayed answer can set the deadline.
void Dtu::go_down(int64_t now, double delay_s)
{
    close_socket();
    state_ = State::Down;
    wake_ = now + ns(delay_s);
    status_at_ = data_at_ = INT64_MAX;
    update_deadline();
}

void Dtu::connected(int64_t now)
{
    // Tries are counted per connection; send_registration, which repeats them, must not reset
    // this.
    unanswered_ = 0;
    if (opt_.tcp) {
        ++stats_.connects;
        if (opt_.verbosity == Verbosity::Verbose)
            log("connected");
    }
    send_registration(now);
}

void Dtu::send_registration(int64_t now)
{
    uint32_t ip = opt_.terminal_ip;
    uint16_t port = opt_.terminal_port;
    // Without a configured terminal address the socket's own is reported, which needs the socket
    // connected by now.
    if (!opt_.terminal_set) {
        sockaddr_in self{};
        socklen_t len = sizeof self;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&self), &len);
        ip = ntohl(self.sin_addr.s_addr);
        port = ntohs(self.sin_port);
    }
    const uint8_t payload[6] = {uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip),
                                uint8_t(port >> 8), uint8_t(port)};
    send(kRegister, payload, sizeof payload);
    state_ = State::Registering;
    wake_ = now + ns(opt_.register_timeout);
    status_at_ = data_at_ = INT64_MAX;
    update_deadline();
}

// epoll is level-triggered here, so write interest left on with nothing queued would wake the loop
// again and again. watching_write_ saves the system call when nothing changes.
void Dtu::watch(bool write)
{
    if (fd_ < 0 || write == watching_write_)
        return;
    epoll_event ev{};
    ev.events = EPOLLIN | (write ? uint32_t(EPOLLOUT) : 0u);
    ev.data.ptr = this;
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd_, &ev);
    watching_write_ = write;
}

void Dtu::on_event(uint32_t events, int64_t now)
{
    // An earlier call may have closed the socket while an event for it was still waiting to be
    // handled.
    if (fd_ < 0)
        return;
    if (state_ == State::Connecting) {
        if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
            return;
        int err = 0;
        socklen_t len = sizeof err;
        // Readiness alone doesn't tell success from failure; SO_ERROR does.
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err) {
            if (stats_.connect_failures++ == 0 || opt_.verbosity == Verbosity::Verbose)
                log(std::string("connect: ") + std::strerror(err));
            go_down(now, opt_.reconnect_delay);
            return;
        }
        // Must come before connected: its registration may find the kernel's buffer full and ask
        // for write events again.
        watch(false);
        connected(now);
        return;
    }
    if (events & EPOLLOUT)
        flush();
    // Errors and hang-ups take the read path too, where recv returns the cause.
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
        if (opt_.tcp)
            read_stream(now);
        else
            read_datagrams(now);
    }
}

void Dtu::read_stream(int64_t now)
{
    uint8_t buf[65536];
    // At most 16 reads of 64 KiB, 1 MiB, per event, so that one busy connection can't hold up the
    // others; epoll reports what is left again.
    for (int reads = 0; reads < 16 && fd_ >= 0; ++reads) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            ++stats_.disconnects;
            log(n == 0 ? "connection closed by the center" : std::string("connection lost: ") + std::strerror(errno));
            go_down(now, opt_.reconnect_delay);
            return;
        }
        reader_.feed(buf, size_t(n));
        const uint8_t *p = nullptr;
        size_t len = 0;
        Fault fault = Fault::None;
        for (;;) {
            const auto r = reader_.next(p, len, fault);
            if (r == StreamReader::NeedMore)
                break;
            if (r == StreamReader::Malformed) {
                malformed(fault, nullptr, 0);
                continue;
            }
            const Fault f = check_packet(p, len, id_);
            if (f != Fault::None) {
                malformed(f, p, len);
                continue;
            }
            // Handling may send, close or reopen; the packet stays valid until the next reader call.
            packet(p, len, now);
            // A disconnect command has closed the socket and cleared reader_, so neither loop may
            // go on.
            if (fd_ < 0 || state_ == State::Down)
                return;
        }
    }
}

void Dtu::read_datagrams(int64_t now)
{
    uint8_t buf[2048];
    for (int reads = 0; reads < 64 && fd_ >= 0; ++reads) {
        // MSG_TRUNC makes recv return the datagram's full length even when buf holds less, which
        // is how an oversized one is noticed below.
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_TRUNC);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR && opt_.verbosity == Verbosity::Verbose)
                log(std::string("receive: ") + std::strerror(errno));  // e.g. ICMP port unreachable
            stats_.refused += errno == ECONNREFUSED;
            // Other errors only use up one of the 64 reads; there is no connection to lose, so the
            // state stays as it is.
            if (errno == EAGAIN)
                return;
            continue;
        }
        if (size_t(n) > sizeof buf) {
            malformed(Fault::TooLong, nullptr, 0);
            continue;
        }
        const Fault f = check_packet(buf, size_t(n), id_);
        if (f != Fault::None)
            malformed(f, buf, size_t(n));
        else
            packet(buf, size_t(n), now);
    }
}

void Dtu::malformed(Fault fault, const uint8_t *p, size_t n)
{
    ++stats_.malformed;
    std::string text = std::string("malformed packet from the center: ") + fault_text(fault);
    if (n)
        text += ": " + hex(p, n);
    log(text);
}

// Expects a packet that check_packet has passed, since type, payload and length are taken without
// further checks.
void Dtu::packet(const uint8_t *p, size_t n, int64_t now)
{
    const uint8_t type = p[1];
    const uint8_t *payload = p + kHeaderLen;
    const size_t plen = n - kMinPacket;
    ++stats_.received[type];
    if (opt_.verbosity == Verbosity::Verbose)
        log("< " + hex(p, n));
    const char *name = packet_name(type);
    if (!name) {
        ++stats_.unknown;
        char t[64];
        std::snprintf(t, sizeof t, "packet of unknown type 0x%02X, %zu bytes", type, n);
        log(t);
        return;
    }
    // These three are left out here: user data and parameter updates log lines of their own, and
    // acknowledgements show only in verbose output.
    if (type != kDataAck && type != kCenterData && type != kParamUpdate)
        log(name);

    switch (type) {
    case kRegisterReply:
        // A repeated reply while Online must not restart the timers. After a reconnect the DTU
        // comes Online again, but registered counts it once.
        if (state_ != State::Online) {
            if (!ever_registered_)
                ++stats_.registered;
            ever_registered_ = true;
            state_ = State::Online;
            wake_ = INT64_MAX;
            status_at_ = opt_.status_interval > 0 ? now + ns(opt_.status_interval) : INT64_MAX;
            data_at_ = now;
            try_send_data(now);
        }
        break;
    case kLogoffCommand:
        // The socket stays open; on_timer registers again on it once wake_ is reached.
        state_ = State::LoggedOff;
        wake_ = now + ns(opt_.relogin_delay);
        status_at_ = data_at_ = INT64_MAX;
        break;
    case kDisconnectPpp:
        if (opt_.tcp) {
            ++stats_.disconnects;
            go_down(now, opt_.relogin_delay);
            return;
        }
        // UDP has no connection to drop, so this amounts to a logoff.
        state_ = State::LoggedOff;
        wake_ = now + ns(opt_.relogin_delay);
        status_at_ = data_at_ = INT64_MAX;
        break;
    case kDataAck:
        if (pending_.empty()) {
            ++stats_.unexpected_acks;
        } else {
            // The acknowledgement is matched with the oldest pending send, whatever its content.
            // The clock is read afresh because the send times are too.
            stats_.add_latency(now_ns() - pending_.front());
            pending_.pop_front();
            --stats_.in_flight;
            ++stats_.acks;
            stats_.last_ack_ns = now;
        }
        // The freed window slot can be used at once, without waiting for a timer.
        try_send_data(now);
        break;
    case kStopSending:
        paused_ = true;
        break;
    case kStartSending:
        paused_ = false;
        // The schedule starts anew, so packets missed during the pause aren't made up for.
        data_at_ = now;
        try_send_data(now);
        break;
    case kCenterData: {
        stats_.data_bytes_received += plen;
        if (opt_.verbosity != Verbosity::Quiet) {
            std::string t = "user data, " + std::to_string(plen) + " bytes";
            if (plen)
                t += ": " + hex(payload, plen);  // whole: tests read the bytes back from here
            log(t);
        }
        user_data_from_center(payload, plen, now);
        break;
    }
    case kParamQuery: {
        ++stats_.param_queries;
        if (opt_.no_query_reply) {
            log("parameter query left unanswered");
            break;
        }
        ParamSet shown;
        for (const auto &item : params_.items())
            if (std::find(opt_.omit_tags.begin(), opt_.omit_tags.end(), item.tag) == opt_.omit_tags.end())
                shown.set(item.tag, item.value);
        std::vector<uint8_t> items;
        const size_t fitted = shown.encode(items, kMaxDtuPayload);
        if (fitted < shown.items().size())
            log("parameter reply holds only the first " + std::to_string(fitted) + " items (1007 bytes)");
        answer(kParamReply, std::move(items), now);
        break;
    }
    case kParamUpdate: {
        size_t applied = 0;
        if (!params_.apply(payload, plen, &applied)) {
            malformed(Fault::ParamItems, p, n);  // nothing applied, no answer
            break;
        }
        ++stats_.param_updates;
        // An item is a tag, a length and a value, and the length counts all three: 6 means four
        // value bytes. The walk relies on apply having accepted the payload, as a length of 0
        // would never advance.
        if (opt_.verbosity != Verbosity::Quiet)
            for (size_t off = 0; off < plen; off += payload[off + 1])
                log("param " + std::to_string(payload[off]) + " = " + hex(payload + off + 2, payload[off + 1] - 2u));
        log("parameter update: " + std::to_string(applied) + " items applied" +
            (opt_.no_update_reply ? ", left unanswered" : ""));
        if (!opt_.no_update_reply)
            answer(kParamUpdated, {}, now);
        break;
    }
    default:  // unsupported-type reply, flush, phone card: logged and counted above
        break;
    }
    update_deadline();
}

void Dtu::answer(uint8_t type, std::vector<uint8_t> payload, int64_t now)
{
    if (opt_.reply_delay <= 0) {
        send(type, payload.data(), payload.size());
        return;
    }
    // The delay is the same for all answers, so appending keeps the queue earliest first, as
    // send_due_answers expects.
    answers_.push_back({now + ns(opt_.reply_delay), type, std::move(payload)});
}

void Dtu::send_due_answers(int64_t now)
{
    while (!answers_.empty() && answers_.front().at <= now) {
        const Answer a = std::move(answers_.front());
        answers_.pop_front();
        send(a.type, a.payload.data(), a.payload.size());
    }
}

void Dtu::user_data_from_center(const uint8_t *payload, size_t n, int64_t now)
{
    switch (opt_.device) {
    case Device::Echo:
        ++stats_.echoed;
        send_user_data(payload, n);
        break;
    case Device::Modbus: {
        std::vector<std::vector<uint8_t>> answers;
        // The bus keeps running totals, so only what this call adds goes into the stats.
        const auto before = bus_->counters;
        bus_->feed(payload, n, now, answers);
        stats_.modbus_requests += bus_->counters.requests - before.requests;
        stats_.modbus_exceptions += bus_->counters.exceptions - before.exceptions;
        stats_.modbus_bad_crc += bus_->counters.bad_crc - before.bad_crc;
        stats_.modbus_foreign += bus_->counters.foreign - before.foreign;
        if (bus_->counters.bad_crc != before.bad_crc)
            log("modbus request with a wrong CRC ignored");
        for (const auto &a : answers)
            send_user_data(a.data(), a.size());
        break;
    }
    case Device::None:
        break;
    }
}

// Counts the packet as sent before the kernel takes it. A failed UDP send is counted as an error
// and not repeated.
void Dtu::send(uint8_t type, const uint8_t *payload, size_t n)
{
    if (fd_ < 0) {
        ++stats_.send_errors;
        return;
    }
    scratch_.clear();
    build_packet(scratch_, type, id_, payload, n);
    ++stats_.sent[type];
    if (opt_.verbosity == Verbosity::Verbose)
        log("> " + hex(scratch_.data(), scratch_.size()));
    if (!opt_.tcp) {
        if (::send(fd_, scratch_.data(), scratch_.size(), MSG_NOSIGNAL) < 0)
            ++stats_.send_errors;
        return;
    }
    // Bytes may go straight to the kernel only while nothing is queued; otherwise they would
    // overtake the backlog and break the stream.
    if (out_.empty()) {
        const ssize_t w = ::send(fd_, scratch_.data(), scratch_.size(), MSG_NOSIGNAL);
        if (w == ssize_t(scratch_.size()))
            return;
        if (w < 0 && errno != EAGAIN) {
            ++stats_.send_errors;  // the read side sees the connection go
            return;
        }
        // Only the tail is kept: if 10 of 30 bytes were taken, 20 are queued.
        out_.insert(out_.end(), scratch_.begin() + (w > 0 ? w : 0), scratch_.end());
    } else {
        out_.insert(out_.end(), scratch_.begin(), scratch_.end());
    }
    watch(true);
}

void Dtu::flush()
{
    while (!out_.empty()) {
        const ssize_t w = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
        if (w <= 0) {
            // After a hard error the backlog can't be delivered; emptying it also turns write
            // events off below.
            if (w < 0 && errno != EAGAIN)
                out_.clear();
            break;
        }
        out_.erase(out_.begin(), out_.begin() + w);
    }
    watch(!out_.empty());
}

void Dtu::send_user_data(const uint8_t *payload, size_t n)
{
    if (n > kMaxDtuPayload) {
        log("user data of " + std::to_string(n) + " bytes cut to 1007");
        n = kMaxDtuPayload;
    }
    // Stamped before the send, on the clock of now rather than the batch's: a process switched out
    // right after the send, or an acknowledgement read later in the same batch, would measure 0.
    pending_.push_back(now_ns());
    // If this fails, the entry in pending_ stays and expire later counts it as lost.
    send(kUserData, payload, n);
    ++stats_.in_flight;
}

// Sends until the count, the window, the TCP backlog or the rate says stop. At rate 0 there is no
// schedule, and the other limits alone end the loop.
void Dtu::try_send_data(int64_t now)
{
    if (state_ != State::Online || paused_ || stopping_ || held_ || !opt_.sends_data())
        return;
    const int64_t period = opt_.rate > 0 ? ns(1.0 / opt_.rate) : 0;
    if (period && data_at_ < now - kSecond)
        data_at_ = now;  // after a stall, no burst of more than a second's worth
    uint8_t payload[kMaxDtuPayload];
    for (;;) {
        if (opt_.count_data && data_seq_ >= opt_.count_data)
            break;
        if (opt_.window && pending_.size() >= opt_.window)
            break;
        if (out_.size() > kMaxOut)
            break;
        if (period) {
            if (data_at_ > now)
                break;
            // Steps from the planned time, not from now, so late calls catch up: at 50 per second,
            // a call 65 ms late sends four packets and the next is due in 15 ms.
            data_at_ += period;
        }
        // Each packet starts one letter further on, so neighbouring packets differ: ABC is
        // followed by BCD.
        for (unsigned i = 0; i < opt_.size; ++i)
            payload[i] = uint8_t('A' + (data_seq_ + i) % 26);
        ++data_seq_;
        if (!stats_.data_sent)
            stats_.first_data_ns = now;
        ++stats_.data_sent;
        stats_.data_bytes_sent += opt_.size;
        send_user_data(payload, opt_.size);
        if (fd_ < 0)
            break;
    }
}

void Dtu::expire(int64_t now)
{
    const int64_t limit = ns(opt_.ack_timeout);
    bool freed = false;
    // Send times are in order, so the first entry still within the limit ends the search.
    while (!pending_.empty() && now - pending_.front() >= limit) {
        pending_.pop_front();
        --stats_.in_flight;
        ++stats_.lost;
        freed = true;
    }
    if (freed)
        try_send_data(now);
}

void Dtu::on_timer(int64_t now)
{
    send_due_answers(now);
    // Done before the switch, so an Online DTU can send its first data in this same call.
    if (held_ && now >= release_at_) {
        held_ = false;
        data_at_ = now;
    }
    switch (state_) {
    case State::Down:
        if (now >= wake_)
            open(now);
        break;
    case State::Connecting:
        if (now >= wake_) {
            ++stats_.connect_failures;
            log("connect timed out");
            go_down(now, opt_.reconnect_delay);
        }
        break;
    case State::Registering:
        // The counter moves only when a TCP registration has timed out, so the third one
        // reconnects. UDP registers again on the same socket without limit.
        if (now >= wake_ && opt_.tcp && ++unanswered_ >= kRegisterTries) {
            // The center may never have taken the connection (a full accept queue): start afresh.
            log("no registration reply: connecting again");
            ++stats_.disconnects;
            go_down(now, opt_.reconnect_delay);
        } else if (now >= wake_) {
            log("no registration reply: registering again");
            send_registration(now);
        }
        break;
    case State::LoggedOff:
        if (now >= wake_)
            send_registration(now);
        break;
    case State::Online:
        if (now >= status_at_) {
            send(opt_.status_type, nullptr, 0);
            status_at_ += ns(opt_.status_interval);
            // When more than a whole interval late, the schedule restarts from now rather than
            // sending the missed packets in a row.
            if (status_at_ <= now)
                status_at_ = now + ns(opt_.status_interval);
        }
        try_send_data(now);
        break;
    }
    update_deadline();
}

void Dtu::update_deadline()
{
    int64_t d = INT64_MAX;
    if (state_ == State::Online) {
        d = status_at_;
        // Mirrors the limits in try_send_data. A due data_at_ that can't be acted on would make
        // the timer fire without pause; a full window is reopened by an acknowledgement instead.
        const bool can_send = !paused_ && !stopping_ && !held_ && opt_.rate > 0 &&
                              !(opt_.count_data && data_seq_ >= opt_.count_data) &&
                              !(opt_.window && pending_.size() >= opt_.window) && out_.size() <= kMaxOut;
        if (can_send)
            d = std::min(d, data_at_);
    } else {
        d = wake_;
    }
    if (held_)
        d = std::min(d, release_at_);
    if (!answers_.empty())
        d = std::min(d, answers_.front().at);
    deadline_ = d;
    // The queue can't drop or change entries, so one is pushed only when the deadline moves
    // earlier. A later deadline waits for the existing entry, and take_timer then requeues it.
    if (d < scheduled_) {
        scheduled_ = d;
        timers_.push({d, this});
    }
}

// With 50 queued and the deadline since moved to 80, the entry for 50 pushes one for 80 and
// returns false. After true, on_timer must follow, since no current entry is left in the queue.
bool Dtu::take_timer(int64_t at)
{
    if (at != scheduled_)
        return false;  // superseded by an earlier request
    scheduled_ = INT64_MAX;
    if (deadline_ > at)
        update_deadline();  // the deadline moved later meanwhile
    return deadline_ <= at;
}

// held_ stays set until on_timer sees this time, so the data starts from there.
void Dtu::release(int64_t at)
{
    release_at_ = at;
    update_deadline();
}

void Dtu::stop_sending(int64_t)
{
    stopping_ = true;
    update_deadline();
}

void Dtu::finish(bool logoff)
{
    if (logoff && state_ == State::Online) {
        send(kLogoff, nullptr, 0);
        // One last try for queued bytes; whatever the kernel still refuses is dropped by the
        // close.
        flush();
    }
    // What is unanswered at the end moves from in_flight to pending and isn't counted as lost.
    stats_.pending += pending_.size();
    stats_.in_flight -= pending_.size();
    pending_.clear();
    close_socket();
    state_ = State::Down;
    // With no wake time, Down is final unless start_at is called again.
    wake_ = INT64_MAX;
    update_deadline();
}

}  // namespace sim
