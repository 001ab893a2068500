#include "console/logwriter.h"

#include "common/timetext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace dcrelay {

namespace {

// A batch is a run of entries, each a kind byte and its fields.
enum Kind : char { kNow, kText, kPacket };
constexpr size_t kNowSize = 1 + 8;
constexpr size_t kTextHead = 1 + 1 + 4;                   // kind, flags, size, then the bytes
constexpr size_t kPacketSize = 1 + 1 + 1 + 11 + 4 + 4;    // kind, flags, what, id, time, length

const char *const kPacketWhat[] = {", Receive Data DTU ID:", ", Register Data DTU ID:", ", Log Off DTU ID:"};

char *grow(std::vector<char> &bytes, size_t n)
{
    const size_t at = bytes.size();
    bytes.resize(at + n);
    return bytes.data() + at;
}

template <class T> T read(const char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

LogWriter::LogWriter(const QString &home) : log_(home)
{
    wake_ = eventfd(0, EFD_CLOEXEC);
    log_.onProblem = [this](const QString &sentence) { problems_.push_back(sentence); };
    thread_ = std::thread([this] {
        // Told apart from the console's thread in top -H, ps -L and a profile.
        pthread_setname_np(pthread_self(), "dcrelay log");
        run();
    });
}

LogWriter::~LogWriter() { stop(0); }

void LogWriter::setPrintFd(int fd)
{
    std::lock_guard lock(mutex_);
    out_ = std::make_unique<OutBuffer>(fd);
}

void LogWriter::setNow(int64_t now)
{
    if (now == batchNow_)
        return;
    batchNow_ = now;
    char *p = grow(batch_.bytes, kNowSize);
    p[0] = kNow;
    std::memcpy(p + 1, &now, 8);
}

void LogWriter::text(QByteArrayView line, uint8_t flags)
{
    const uint32_t size = uint32_t(line.size());
    char *p = grow(batch_.bytes, kTextHead + size);
    p[0] = kText;
    p[1] = char(flags);
    std::memcpy(p + 2, &size, 4);
    std::memcpy(p + kTextHead, line.data(), size);
    ++lines_;
}

void LogWriter::packet(Packet what, const char *rawId, uint32_t receiveTime, int32_t length, uint8_t flags)
{
    char *p = grow(batch_.bytes, kPacketSize);
    p[0] = kPacket;
    p[1] = char(flags);
    p[2] = char(what);
    std::memcpy(p + 3, rawId, 11);
    std::memcpy(p + 14, &receiveTime, 4);
    std::memcpy(p + 18, &length, 4);
    ++lines_;
}

void LogWriter::submit(bool tap) { handOver(tap, false); }

void LogWriter::handOver(bool tap, bool wakeAlways)
{
    if (!thread_.joinable())
        return;
    if (lines_ == 0) {
        if (wakeAlways)
            wake();
        return;
    }
    batch_.tap = tap;
    const size_t size = batch_.bytes.size();
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        // Bounded: a writer that falls behind holds up the drain, never drops a line.
        written_.wait(lock, [&] { return queued_ < kQueueLimit || stop_; });
        queue_.push_back(std::move(batch_));
        queued_ += size;
        batch_ = Batch();
        if (!spare_.empty()) {
            batch_.bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        // The next batch is likely as big as this one.
        batch_.bytes.reserve(std::min(size, kSpareBytes));
        wake = std::exchange(sleeping_, false) || wakeAlways;
    }
    ++submitted_;
    lines_ = 0;
    // The time goes with the next batch again: the writer may have moved on with another.
    batchNow_ = INT64_MIN;
    if (wake)
        this->wake();
}

void LogWriter::wake()
{
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void LogWriter::sync(bool tap)
{
    // Waited for: the writer is woken whatever it is doing.
    handOver(tap, true);
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return done_ >= submitted_ || !thread_.joinable(); });
}

std::vector<LogWriter::News> LogWriter::takeNews()
{
    std::lock_guard lock(mutex_);
    return std::exchange(news_, {});
}

void LogWriter::stop(int drainMs)
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        drainMs_ = drainMs;
    }
    wake();
    thread_.join();
    written_.notify_all();
    ::close(wake_);
    wake_ = -1;
    out_.reset();
}

void LogWriter::run()
{
    std::vector<Batch> work;
    int idle = 0; // looks that found no batch since the last one
    for (;;) {
        std::unique_lock lock(mutex_);
        if (queue_.empty() && !stop_) {
            // While batches come, look again in a moment rather than be woken for each one: the
            // drain then hands over without a system call. Idle, sleep until woken.
            const bool busy = idle < kBusyLooks;
            sleeping_ = !busy;
            ++idle;
            const bool waitOut = out_ && out_->pending() > 0 && !out_->closed();
            lock.unlock();
            // Also awake when a stalled stdout takes bytes again.
            pollfd p[2] = {{wake_, POLLIN, 0}, {waitOut ? out_->fd() : -1, POLLOUT, 0}};
            if (::poll(p, 2, busy ? kBusyLookMs : -1) < 0 && errno != EINTR)
                p[0].revents = POLLIN;
            if (p[0].revents) {
                uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
            }
            if (p[1].revents)
                out_->flush();
            continue;
        }
        const bool stopping = stop_;
        work.swap(queue_);
        lock.unlock();
        idle = 0;

        News tapped;
        size_t bytes = 0;
        for (const Batch &b : work) {
            write(b, tapped);
            bytes += b.bytes.size();
        }
        // Every line taken, in one write to the log and one to stdout.
        log_.flush(now_);
        if (out_)
            out_->flush();
        failures_.store(log_.failures(), std::memory_order_relaxed);

        lock.lock();
        const bool told = !news_.empty();
        for (QString &p : problems_)
            news_.push_back(News{std::move(p), {}, {}});
        problems_.clear();
        if (!tapped.ends.empty())
            news_.push_back(std::move(tapped));
        const bool tell = !told && !news_.empty();
        queued_ -= bytes;
        done_ += work.size();
        for (Batch &b : work) {
            b.bytes.clear();
            if (spare_.size() < kSpares && b.bytes.capacity() <= kSpareBytes)
                spare_.push_back(std::move(b.bytes));
        }
        work.clear();
        lock.unlock();
        written_.notify_all();
        if (tell && onNews)
            onNews();
        if (stopping)
            break;
    }
    if (out_)
        out_->drainFor(drainMs_);
}

const QByteArray &LogWriter::timeBytes(uint32_t utcSeconds)
{
    for (int i = 0; i < 2; ++i)
        if (timeSecond_[i] == utcSeconds)
            return timeText_[i];
    // Receive times move on second by second; the one before stays for the stragglers.
    timeSecond_[1] = timeSecond_[0];
    timeText_[1] = std::move(timeText_[0]);
    timeSecond_[0] = utcSeconds;
    timeText_[0] = timeText(utcSeconds).toLatin1();
    return timeText_[0];
}

void LogWriter::write(const Batch &batch, News &tapped)
{
    const char *p = batch.bytes.data(), *end = p + batch.bytes.size();
    while (p < end) {
        uint8_t flags;
        QByteArrayView line;
        if (*p == kNow) {
            now_ = read<int64_t>(p + 1);
            p += kNowSize;
            continue;
        }
        if (*p == kText) {
            flags = uint8_t(p[1]);
            const uint32_t size = read<uint32_t>(p + 2);
            line = QByteArrayView(p + kTextHead, size);
            p += kTextHead + size;
        } else {
            flags = uint8_t(p[1]);
            line_.resize(0);
            appendPacketLine(line_, timeBytes(read<uint32_t>(p + 14)), kPacketWhat[uint8_t(p[2])], p + 3,
                             read<int32_t>(p + 18));
            line = QByteArrayView(line_);
            p += kPacketSize;
        }
        if (flags & Log) {
            log_.append(line, now_);
            if (batch.tap) {
                tapped.lines += line;
                tapped.ends.push_back(tapped.lines.size());
            }
        }
        if ((flags & Print) && out_)
            out_->writeLine(line);
    }
}

} // namespace dcrelay
