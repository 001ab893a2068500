// One simulated DTU: its socket, its registration state machine, its timers, and the device and
// parameter set behind it. The run's event loop (net_main.cpp) owns the epoll set and calls in.
#pragma once

#include "frame.h"
#include "modbus.h"
#include "options.h"
#include "params.h"
#include "stats.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <queue>
#include <string>
#include <vector>

namespace sim {

// Monotonic clock, nanoseconds.
int64_t now_ns();

class Dtu;

// When each DTU wants its on_timer call: earliest first. A DTU may have stale entries in it; take_timer
// tells them apart.
using TimerEntry = std::pair<int64_t, Dtu *>;
using TimerQueue = std::priority_queue<TimerEntry, std::vector<TimerEntry>, std::greater<>>;

class Dtu {
public:
    Dtu(const Options &opt, Stats &stats, TimerQueue &timers, int epoll_fd, unsigned index);
    ~Dtu();
    Dtu(const Dtu &) = delete;
    Dtu &operator=(const Dtu &) = delete;

    const std::string &id() const { return id_; }

    // Opens the socket and starts registering at `at_ns`.
    void start_at(int64_t at_ns);

    // epoll reported `events` on our socket.
    void on_event(uint32_t events, int64_t now);

    // Does whatever is due; call when now >= deadline().
    void on_timer(int64_t now);
    int64_t deadline() const { return deadline_; }
    // An entry (at, this) came off the timer queue: true when on_timer is due now.
    bool take_timer(int64_t at);

    // Counts user data unacknowledged for --ack-timeout as lost.
    void expire(int64_t now);

    bool online() const { return state_ == State::Online; }

    // --sync-start: every DTU is registered, user data may flow from `at_ns` on.
    void release(int64_t at_ns);

    // Stops generating user data (the run is ending; acknowledgements may still come).
    void stop_sending(int64_t now);

    // The run ends: optionally log off, then close. Adds what is still pending to the stats.
    void finish(bool logoff);

    const ModbusBus *bus() const { return bus_.get(); }

private:
    // Down: no socket (not started, or waiting to reconnect at wake_). Connecting: TCP connect under
    // way. Registering: 0x01 sent, waiting for 0x81 until wake_. Online: registered. LoggedOff: told
    // to log off, registering again at wake_.
    enum class State { Down, Connecting, Registering, Online, LoggedOff };

    void open(int64_t now);
    void close_socket();
    void go_down(int64_t now, double delay_s);
    void connected(int64_t now);
    void send_registration(int64_t now);
    void read_stream(int64_t now);
    void read_datagrams(int64_t now);
    void packet(const uint8_t *p, size_t n, int64_t now);
    void malformed(Fault fault, const uint8_t *p, size_t n);
    void user_data_from_center(const uint8_t *payload, size_t n, int64_t now);
    void send(uint8_t type, const uint8_t *payload, size_t n);
    void send_user_data(const uint8_t *payload, size_t n);
    // A parameter answer: sent now, or --reply-delay later.
    void answer(uint8_t type, std::vector<uint8_t> payload, int64_t now);
    void send_due_answers(int64_t now);
    void flush();
    void try_send_data(int64_t now);
    void update_deadline();
    void watch(bool write);
    void log(const std::string &text) const;

    const Options &opt_;
    Stats &stats_;
    TimerQueue &timers_;
    const int epoll_fd_;
    const unsigned index_;
    std::string id_;
    ParamSet params_;
    std::unique_ptr<ModbusBus> bus_;

    State state_ = State::Down;
    int fd_ = -1;
    bool watching_write_ = false;
    StreamReader reader_;
    std::vector<uint8_t> out_;  // TCP bytes the kernel has not taken yet
    std::vector<uint8_t> scratch_;

    int64_t wake_ = INT64_MAX;  // Down / Connecting / Registering / LoggedOff: next step
    int64_t status_at_ = INT64_MAX;
    int64_t data_at_ = INT64_MAX;
    int64_t deadline_ = INT64_MAX;
    int64_t scheduled_ = INT64_MAX;  // earliest entry of ours still in the timer queue
    bool ever_registered_ = false;
    bool paused_ = false;    // 0x87 until 0x88
    bool stopping_ = false;  // no more user data: the run is ending
    bool held_;              // --sync-start: no user data until every DTU is registered
    int64_t release_at_ = INT64_MAX;
    uint64_t data_seq_ = 0;
    unsigned unanswered_ = 0;  // registrations sent on this connection without a reply
    std::deque<int64_t> pending_;  // send times of 0x09 packets waiting for 0x85, oldest first
    struct Answer {
        int64_t at;
        uint8_t type;
        std::vector<uint8_t> payload;
    };
    std::deque<Answer> answers_;  // delayed parameter answers, earliest first
};

}  // namespace sim
