// The last event lines for the page, shared between the console's thread (which adds them as they
// are logged) and the HTTP server's thread (which reads them). Each line has a sequence number, so a
// page asks only for what came after the last one it has.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <mutex>
#include <vector>

namespace dcrelay {

class EventRing {
public:
    static constexpr int kCapacity = 500;

    struct Line {
        uint64_t seq = 0;   // 1, 2, ...
        QByteArray batch;   // shared with the ring, not copied
        qsizetype begin = 0, end = 0;
        // UTF-8, as the log has it.
        QByteArrayView text() const { return QByteArrayView(batch).sliced(begin, end - begin); }
    };

    // Lines held back to back in `bytes`, line i ending at ends[i]: the ring keeps `bytes` (shared,
    // not copied), and so do the lines it hands out.
    void add(const QByteArray &bytes, const std::vector<qsizetype> &ends);
    // The lines after `since` still held, oldest first; `*last` is the newest sequence number.
    QList<Line> after(uint64_t since, uint64_t *last) const;

private:
    mutable std::mutex mutex_;
    struct Held {
        QByteArray bytes; // the batch the line is in
        qsizetype begin = 0, end = 0;
    };
    std::vector<Held> lines_ = std::vector<Held>(kCapacity);
    uint64_t next_ = 1; // the sequence number of the next line
};

} // namespace dcrelay
