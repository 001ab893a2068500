/*
 * Keeps numbered lines in a deque of blocks. Appending fills the last block and opens another once
 * that one holds kBlockLines lines, so all blocks before the last are full and a line number leads
 * to its block by division. first_ and end_ bound what is kept: trimming moves first_ and then
 * frees the blocks that lie wholly before it, so the front block may still hold lines that no
 * longer count. Text is decoded from the bytes on each read.
 */
#include "console/linestore.h"

#include <algorithm>

namespace dcrelay {

LineStore::LineStore(qsizetype maxLines) : maxLines_(std::max<qsizetype>(0, maxLines)) {}

void LineStore::setMaxLines(qsizetype maxLines)
{
    maxLines_ = std::max<qsizetype>(0, maxLines);
    if (maxLines_ > 0 && size() > maxLines_)
        dropTo(end_ - maxLines_);
}

void LineStore::append(QByteArrayView utf8)
{
    if (blocks_.empty() || qsizetype(blocks_.back().ends.size()) == kBlockLines) {
        if (!blocks_.empty()) {
            blocks_.back().bytes.squeeze(); // full: it only shrinks from here
        }
        Block b;
        b.first = end_;
        b.ends.reserve(kBlockLines);
        blocks_.push_back(std::move(b));
    }
    Block &b = blocks_.back();
    b.bytes.append(utf8.data(), utf8.size());
    b.ends.push_back(uint32_t(b.bytes.size()));
    ++end_;
    if (maxLines_ > 0 && size() > maxLines_)
        dropTo(end_ - maxLines_);
}

void LineStore::appendText(QByteArrayView text)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r')
            continue;
        append(text.sliced(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // What follows the last break is a line even when empty, so an empty text appends one empty
    // line.
    append(text.sliced(start));
}

void LineStore::clear()
{
    blocks_.clear();
    // end_ is not reset, so numbers given out before are not used again.
    first_ = end_;
}

void LineStore::dropTo(int64_t newFirst)
{
    first_ = std::min(newFirst, end_);
    while (!blocks_.empty() && blocks_.front().first + int64_t(blocks_.front().ends.size()) <= first_)
        blocks_.pop_front();
}

const LineStore::Block &LineStore::blockOf(int64_t n) const
{
    return blocks_[size_t((n - blocks_.front().first) / kBlockLines)];
}

QByteArrayView LineStore::bytes(int64_t n) const
{
    const Block &b = blockOf(n);
    const size_t i = size_t(n - b.first);
    const uint32_t from = i == 0 ? 0 : b.ends[i - 1];
    return QByteArrayView(b.bytes.constData() + from, qsizetype(b.ends[i] - from));
}

LinePos LineStore::clamp(LinePos p) const
{
    if (isEmpty())
        return {end_, 0};
    if (p.line < first_)
        return {first_, 0};
    if (p.line >= end_)
        return {end_ - 1, text(end_ - 1).size()};
    return {p.line, std::clamp<qsizetype>(p.offset, 0, text(p.line).size())};
}

QString LineStore::text(LinePos from, LinePos to) const
{
    if (isEmpty())
        return {};
    from = clamp(from);
    to = clamp(to);
    QString out;
    for (int64_t n = from.line; n <= to.line; ++n) {
        const QString line = text(n);
        const qsizetype a = n == from.line ? from.offset : 0;
        const qsizetype b = n == to.line ? to.offset : line.size();
        if (n > from.line)
            out += QLatin1Char('\n');
        // On a single line with the offsets reversed b - a is negative; the max makes that an
        // empty piece.
        out += QStringView(line).sliced(a, std::max<qsizetype>(0, b - a));
    }
    return out;
}

QString LineStore::toPlainText() const
{
    QString out;
    for (int64_t n = first_; n < end_; ++n) {
        out += text(n);
        out += QLatin1Char('\n');
    }
    return out;
}

qsizetype LineStore::memoryBytes() const
{
    qsizetype total = 0;
    for (const Block &b : blocks_)
        total += b.bytes.capacity() + qsizetype(b.ends.capacity() * sizeof(uint32_t));
    return total;
}

} // namespace dcrelay
