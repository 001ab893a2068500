// Output that never holds up the console: stdout or stderr written through a bounded buffer
// (outbuffer.h), without blocking, once per event-loop pass, and again whenever the descriptor
// becomes writable after a stall.
#pragma once

#include "console/outbuffer.h"

#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace dcrelay {

class OutStream : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kDefaultLimit = OutBuffer::kDefaultLimit;

    // Writes to `fd`, which is switched to non-blocking until this object goes.
    explicit OutStream(int fd, qsizetype limit = kDefaultLimit, QObject *parent = nullptr);
    ~OutStream() override;

    // Queues one line (the newline is added) and arms a write for the end of this loop pass.
    void writeLine(QByteArrayView line);
    // Writes what the descriptor takes now, without waiting; the rest when it is writable again.
    void flush();
    // Waits up to `ms` for the buffer to go out (at exit).
    void drainFor(int ms) { buffer_.drainFor(ms); }

    qsizetype pending() const { return buffer_.pending(); }
    // Lines every stream of the process has dropped since start.
    static uint64_t droppedTotal() { return OutBuffer::droppedTotal(); }
    bool closed() const { return buffer_.closed(); }

private:
    OutBuffer buffer_;
    QTimer flushTimer_;
    QSocketNotifier *writable_ = nullptr;
};

} // namespace dcrelay
