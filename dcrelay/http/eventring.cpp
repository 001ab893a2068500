#include "http/eventring.h"

namespace dcrelay {

void EventRing::add(const QByteArray &line)
{
    std::lock_guard lock(mutex_);
    lines_[next_ % kCapacity] = line; // shares the log's bytes; no copy
    ++next_;
}

QList<EventRing::Line> EventRing::after(uint64_t since, uint64_t *last) const
{
    std::lock_guard lock(mutex_);
    *last = next_ - 1;
    const uint64_t oldest = next_ > kCapacity ? next_ - kCapacity : 1;
    QList<Line> out;
    for (uint64_t seq = std::max(since + 1, oldest); seq < next_; ++seq)
        out.append({seq, lines_[seq % kCapacity]});
    return out;
}

} // namespace dcrelay
