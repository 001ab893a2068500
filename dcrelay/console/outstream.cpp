/*
 * Turns queued lines into writes: the first line arms a zero-interval timer, later ones in that
 * loop pass share its flush. After a stall a write notifier, made on first need, takes over until
 * the buffer is empty.
 */
#include "console/outstream.h"

#include <QSocketNotifier>

namespace dcrelay {

OutStream::OutStream(int fd, qsizetype limit, QObject *parent) : QObject(parent), buffer_(fd, limit)
{
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(0);
    connect(&flushTimer_, &QTimer::timeout, this, &OutStream::flush);
}

OutStream::~OutStream() = default;

void OutStream::writeLine(QByteArrayView line)
{
    if (buffer_.closed())
        return;
    buffer_.writeLine(line);
    if (!flushTimer_.isActive() && !(writable_ && writable_->isEnabled()))
        flushTimer_.start();
}

void OutStream::flush()
{
    const bool left = buffer_.flush();
    if (left && !writable_) {
        writable_ = new QSocketNotifier(buffer_.fd(), QSocketNotifier::Write, this);
        connect(writable_, &QSocketNotifier::activated, this, &OutStream::flush);
    }
    // Left enabled with nothing to send, it would fire continually on a writable descriptor.
    if (writable_)
        writable_->setEnabled(left);
}

} // namespace dcrelay
