#include "console/outbuffer.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace dcrelay {

namespace {
std::atomic<uint64_t> droppedLines{0};
} // namespace

uint64_t OutBuffer::droppedTotal() { return droppedLines.load(std::memory_order_relaxed); }

OutBuffer::OutBuffer(int fd, qsizetype limit) : fd_(fd), limit_(limit)
{
    savedFlags_ = fcntl(fd_, F_GETFL);
    if (savedFlags_ < 0)
        closed_ = true; // nothing open there
    else if (!(savedFlags_ & O_NONBLOCK))
        fcntl(fd_, F_SETFL, savedFlags_ | O_NONBLOCK);
}

OutBuffer::~OutBuffer()
{
    // The descriptor is shared with whoever started us (a shell's terminal): hand it back as it was.
    if (savedFlags_ >= 0 && !(savedFlags_ & O_NONBLOCK))
        fcntl(fd_, F_SETFL, savedFlags_);
}

void OutBuffer::writeLine(QByteArrayView line)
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
}

bool OutBuffer::flush()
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
            buffer_.remove(0, done);
            return true;
        }
        // The reader is gone (EPIPE) or the file cannot take more: stop printing, keep serving.
        closed_ = true;
        break;
    }
    // Kept, not freed: the next pass fills it again.
    buffer_.resize(0);
    return false;
}

void OutBuffer::drainFor(int ms)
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
