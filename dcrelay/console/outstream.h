// Output that never holds up the console: stdout and stderr are written through a bounded buffer,
// without blocking, once per event-loop pass. When the reader stalls and the buffer is full, lines
// are dropped and counted; the count is said once, in the stream, when lines are taken again. A
// reader that went away (EPIPE) stops the printing only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace dcrelay {

class OutStream : public QObject {
    Q_OBJECT
public:
    // Default bound: about 15,000 event lines.
    static constexpr qsizetype kDefaultLimit = 1024 * 1024;

    // Writes to `fd`, which is switched to non-blocking until this object goes.
    explicit OutStream(int fd, qsizetype limit = kDefaultLimit, QObject *parent = nullptr);
    ~OutStream() override;

    // Queues one line (the newline is added) and arms a write for the end of this loop pass.
    void writeLine(QByteArrayView line);
    // Writes what the descriptor takes now, without waiting; the rest when it is writable again.
    void flush();
    // Waits up to `ms` for the buffer to go out (at exit).
    void drainFor(int ms);

    qsizetype pending() const { return buffer_.size(); }
    // Lines every stream of the process has dropped since start.
    static uint64_t droppedTotal();
    bool closed() const { return closed_; }

private:
    int fd_;
    int savedFlags_ = -1;
    qsizetype limit_;
    QByteArray buffer_;
    qint64 dropped_ = 0;
    bool closed_ = false;
    QTimer flushTimer_;
    QSocketNotifier *writable_ = nullptr;
};

} // namespace dcrelay
