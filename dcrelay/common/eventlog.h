// The daily log: one file per local day, <home>/data/yyyy-MM-ddMsg.txt, one event line per CR LF.
//
// Lines are collected and written per batch: one write for the whole batch, so every line is in
// the kernel once flush() returns. The day's file stays open between batches; at most once a
// second (by the time the caller gives) the log looks whether the file was moved or deleted, and
// then starts a new one: a file moved away gets no line written after that second.
// A line is in the file whole or not at all: after a short write the file is cut back to the end
// of the last whole line. Lines that could not be written are dropped, never retried. The folder
// is never created here; without it nothing is logged, and onProblem says so once with the
// folder's path. The caller says what time it is (UTC seconds), so that the log keeps no clock
// and may be written from any one thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace dcrelay {

// An event line: "Event Time:", the time as lines show it (timetext.h), then what happened (`ending`,
// such as ", Receive Data DTU ID:..."). The one format of the daily log, the box and headless stdout.
QString eventLine(const QString &time, const QString &ending);
// The same begun as bytes, for the line of every packet: the caller appends what happened.
QByteArray eventLineStart(QByteArrayView time);
// The line of a packet from a DTU: "Event Time:" `time` `what` the identifier's 11 bytes (up to a
// zero byte, escaped as printable.h says) "  Receive Data Len:" `length`, appended to `out`.
void appendPacketLine(QByteArray &out, QByteArrayView time, const char *what, const char *rawId, int length);

class EventLog {
public:
    explicit EventLog(const QString &home) : home_(home) {}
    ~EventLog();
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    // Adds one line (without its CR LF) to the batch, for the file of the day of `now`. A line of
    // another day first writes the batch of the day before.
    void append(QByteArrayView line, int64_t now);
    // Writes the batch; `now` is when. Returns false when lines were lost.
    bool flush(int64_t now);

    // Batches that could not be written (whole or in part) since start.
    uint64_t failures() const { return failures_; }

    // Told once when writing starts to fail (the file and the system's error), and once when a
    // write works again after failures.
    std::function<void(const QString &sentence)> onProblem;

private:
    const QByteArray &pathFor(int64_t now);
    // The open file for batchPath_, opened again when the day changed or the file was moved; -1
    // (with errno) when it cannot be opened, kNotAFile when a FIFO, a device or the like is there.
    int fileFor(int64_t now);
    static constexpr int kNotAFile = -2;
    void closeFile();

    QString home_;
    QByteArray batch_;
    QByteArray batchPath_;
    bool failing_ = false;
    uint64_t failures_ = 0;
    // The local date is worked out once a second.
    int64_t pathSecond_ = -1;
    QByteArray path_;
    // The day's file, kept open: its path, its identity and when the path was last looked at.
    int fd_ = -1;
    QByteArray fdPath_;
    dev_t fdDev_ = 0;
    ino_t fdIno_ = 0;
    int64_t checkedSecond_ = -1;
    QByteArray lineEnd_; // what the file, as opened, lacks of its last line's CR LF
};

} // namespace dcrelay
