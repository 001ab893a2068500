// The console's writer thread: the daily log and, headless, stdout. The console's thread, which
// answers the DTUs, adds lines to a batch and hands the batch over once per drain or loop pass;
// this thread makes the packet lines' text, writes the batch to the day's file in one write and
// prints what is to be printed, in the order the lines were added. So the two work at once.
//
// The queue is bounded: when the writer falls behind by kQueueLimit bytes of batches, the hand-off
// waits for it. No line is dropped here (stdout has a bound of its own, outbuffer.h); what is
// queued and not yet written is at most that much. What the writer has to say back (the log's
// problems, the lines it logged for whoever taps them) comes to the console's thread as News.
#pragma once

#include "common/eventlog.h"
#include "console/outbuffer.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dcrelay {

class LogWriter {
public:
    // Where a line goes.
    enum Flag : uint8_t { Log = 1, Print = 2 };
    // The packet lines, by what follows the time.
    enum class Packet : uint8_t { UserData, Register, LogOff };
    // Batches waiting for the writer, in bytes (a packet line takes 24): about 0.2 s of 400,000
    // packets a second.
    static constexpr size_t kQueueLimit = 2 * 1024 * 1024;
    // After a batch the writer looks for the next kBusyLooks times, every kBusyLookMs, before it
    // sleeps until woken: under load a batch waits at most that long, and costs its hand-off no
    // system call.
    static constexpr int kBusyLooks = 3;
    static constexpr int kBusyLookMs = 1;
    // Emptied batches kept for their memory: enough for the drains of one busy look (a batch of
    // a few dozen packets every ~70 µs), each at most kSpareBytes, so that a batch does not grow
    // from nothing allocation by allocation. At most 512 KiB.
    static constexpr size_t kSpares = 32;
    static constexpr size_t kSpareBytes = 16 * 1024;

    // What the writer tells the console's thread: a problem of the log (onProblem's sentence), or
    // lines that went to the log (back to back, line i ending at ends[i]).
    struct News {
        QString problem;
        QByteArray lines;
        std::vector<qsizetype> ends;
    };

    explicit LogWriter(const QString &home);
    // stop(0).
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    // Lines flagged Print go to `fd` (through an OutBuffer); without it they are not printed.
    // Call before the first line.
    void setPrintFd(int fd);
    bool printing() const { return out_ != nullptr; }

    // The rest is called on one thread, the console's, unless it says otherwise.
    // The time (UTC seconds) at which the lines added from now on are written: it picks the day's
    // file and the once-a-second look at it.
    void setNow(int64_t now);
    // Adds a line (without its line end).
    void text(QByteArrayView line, uint8_t flags);
    // Adds the line of a packet record, made by the writer (appendPacketLine): `rawId` is the
    // record's 11 identifier bytes.
    void packet(Packet what, const char *rawId, uint32_t receiveTime, int32_t length, uint8_t flags);
    bool hasLines() const { return lines_ > 0; }

    // Hands the batch to the writer (nothing when it holds no line). With `tap`, the lines of
    // it that go to the log come back as News. Waits while the writer is kQueueLimit behind.
    void submit(bool tap);
    // submit(tap), then waits until every line handed over is written.
    void sync(bool tap);
    // What the writer has told since the last call, in order.
    std::vector<News> takeNews();
    // Called on the writer's thread when news come and none were waiting.
    std::function<void()> onNews;

    // Log batches that could not be written (whole or in part) since start.
    uint64_t failures() const { return failures_.load(std::memory_order_relaxed); }

    // Writes everything handed over, gives stdout up to `drainMs` milliseconds to take what it
    // holds, and ends the thread. Lines added later are lost.
    void stop(int drainMs);

private:
    struct Batch {
        std::vector<char> bytes;
        bool tap = false;
    };
    void handOver(bool tap, bool wakeAlways);
    void wake();
    void run();
    // Writer's thread: the lines of one batch into the log's batch and stdout.
    void write(const Batch &batch, News &tapped);
    const QByteArray &timeBytes(uint32_t utcSeconds);

    // Console's thread.
    Batch batch_;
    int64_t batchNow_ = INT64_MIN;
    int lines_ = 0;
    uint64_t submitted_ = 0;

    // Shared, under mutex_.
    std::mutex mutex_;
    std::condition_variable written_;
    std::vector<Batch> queue_;
    std::vector<std::vector<char>> spare_; // emptied batches, for their memory
    size_t queued_ = 0;
    uint64_t done_ = 0;
    std::vector<News> news_;
    bool sleeping_ = false;
    bool stop_ = false;
    int drainMs_ = 0;

    // Writer's thread (out_ and log_ are handed to it).
    std::unique_ptr<OutBuffer> out_;
    EventLog log_;
    int64_t now_ = 0;
    std::vector<QString> problems_;
    QByteArray line_;
    uint32_t timeSecond_[2] = {UINT32_MAX, UINT32_MAX};
    QByteArray timeText_[2];
    std::atomic<uint64_t> failures_{0};

    int wake_ = -1; // eventfd: a batch came, or stop
    std::thread thread_;
};

} // namespace dcrelay
