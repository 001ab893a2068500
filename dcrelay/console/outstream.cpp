#include "console/outstream.h"

#include <atomic>

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace dcrelay {

namespace {
std::atomic<uint64_t> droppedLines{0};
} // namespace

uint64_t OutStream::droppedTotal() { return droppedLines.load(std::memory_order_relaxed); }

OutStream::OutStream(int fd, qsizetype limit, QObject *parent) : QObject(parent), fd_(fd), limit_(limit)
{
    savedFlags_ = fcntl(fd_, F_GETFL);
    if (savedFlags_ < 0)
        closed_ = true; // nothing open there
    else if (!(savedFlags_ & O_NONBLOCK))
        fcntl(fd_, F_SETFL, savedFlags_ | O_NONBLOCK);
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(0);
    connect(&flushTimer_, &QTimer::timeout, this, &OutStream::flush);
}

OutStream::~OutStream()
{
    // The descriptor is shared with whoever started us (a shell's terminal): hand it back as it was.
    if (savedFlags_ >= 0 && !(savedFlags_ & O_NONBLOCK))
        fcntl(fd_, F_SETFL, savedFlags_);
}

void OutStream::writeLine(QByteArrayView line)
{
    if (closed_)
        return;
    if (buffer_.size() + line.size() + 1 > limit_) {
        ++dropped_;
        droppedLines.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (dropped_ > 0) {
        buffer_ += "dcrelay: " + QByteArray::number(dropped_) + " lines not printed: the output was not being read\n";
        dropped_ = 0;
    }
    buffer_.append(line.data(), line.size());
    buffer_ += '\n';
    if (!flushTimer_.isActive() && !(writable_ && writable_->isEnabled()))
        flushTimer_.start();
}

void OutStream::flush()
{
    qsizetype done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.constData() + done, size_t(buffer_.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!writable_) {
                writable_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
                connect(writable_, &QSocketNotifier::activated, this, &OutStream::flush);
            }
            writable_->setEnabled(true);
            buffer_.remove(0, done);
            return;
        }
        // The reader is gone (EPIPE) or the file cannot take more: stop printing, keep serving.
        closed_ = true;
        break;
    }
    buffer_.clear();
    if (writable_)
        writable_->setEnabled(false);
}

void OutStream::drainFor(int ms)
{
    flush();
    while (!closed_ && !buffer_.isEmpty() && ms > 0) {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 50) < 0 && errno != EINTR)
            break;
        ms -= 50;
        flush();
    }
}

} // namespace dcrelay
