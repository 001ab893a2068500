/*
 * Keeps the newest event lines in a fixed ring under one mutex; the sequence number modulo
 * kCapacity picks the slot, so add() overwrites the oldest lines and after() copies out those
 * still held.
 */
#include "http/eventring.h"

namespace dcrelay {

void EventRing::add(const QByteArray &bytes, const std::vector<qsizetype> &ends)
{
    // A batch longer than the ring: only its last kCapacity lines can still be read.
    const size_t skip = ends.size() > size_t(kCapacity) ? ends.size() - kCapacity : 0;
    std::lock_guard lock(mutex_);
    // Skipped lines use up their numbers too, so a reader can see the gap.
    next_ += skip;
    for (size_t i = skip; i < ends.size(); ++i)
        lines_[next_++ % kCapacity] = {bytes, i == 0 ? 0 : ends[i - 1], ends[i]};
}

QList<EventRing::Line> EventRing::after(uint64_t since, uint64_t *last) const
{
    std::lock_guard lock(mutex_);
    *last = next_ - 1;
    const uint64_t oldest = next_ > kCapacity ? next_ - kCapacity : 1;
    const uint64_t first = std::max(since + 1, oldest);
    QList<Line> out;
    out.reserve(next_ > first ? qsizetype(next_ - first) : 0);
    for (uint64_t seq = first; seq < next_; ++seq) {
        const Held &h = lines_[seq % kCapacity];
        out.append({seq, h.bytes, h.begin, h.end});
    }
    return out;
}

} // namespace dcrelay
