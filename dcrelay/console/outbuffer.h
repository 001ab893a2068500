// The bounded buffer behind the console's stdout and stderr, for one thread: lines are queued and
// written without blocking. When the reader stalls and the buffer is full, lines are dropped and
// counted; the count is said once, in the stream, when lines are taken again. A reader that went
// away (EPIPE) stops the printing only. OutStream drives one from the event loop, the log writer
// from its own thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

namespace dcrelay {

class OutBuffer {
public:
    // Default bound: about 15,000 event lines.
    static constexpr qsizetype kDefaultLimit = 1024 * 1024;

    // Writes to `fd`, which is switched to non-blocking until this object goes.
    explicit OutBuffer(int fd, qsizetype limit = kDefaultLimit);
    ~OutBuffer();
    OutBuffer(const OutBuffer &) = delete;
    OutBuffer &operator=(const OutBuffer &) = delete;

    // Queues one line (the newline is added), or drops and counts it when the buffer is full.
    void writeLine(QByteArrayView line);
    // Writes what the descriptor takes now. Returns true when bytes are left for when it is
    // writable again.
    bool flush();
    // Waits up to `ms` for the buffer to go out (at exit).
    void drainFor(int ms);

    int fd() const { return fd_; }
    qsizetype pending() const { return buffer_.size(); }
    bool closed() const { return closed_; }
    // Lines every stream of the process has dropped since start.
    static uint64_t droppedTotal();

private:
    int fd_;
    int savedFlags_ = -1;
    qsizetype limit_;
    QByteArray buffer_;
    qint64 dropped_ = 0;
    bool closed_ = false;
};

} // namespace dcrelay
