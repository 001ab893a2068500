// The information box's lines as bytes (UTF-8), the oldest dropped past a limit. A line costs its
// bytes and four more: about 90 bytes an event line, where a text document spends about 470.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <deque>
#include <vector>

namespace dcrelay {

// A place in the lines: a line number (as LineStore numbers them) and an offset in that line's
// text, in UTF-16 units as QString counts them.
struct LinePos {
    int64_t line = 0;
    qsizetype offset = 0;
    friend auto operator<=>(const LinePos &, const LinePos &) = default;
};

class LineStore {
public:
    // Lines are kept in blocks of this many, so that dropping the oldest frees memory a block at a
    // time and never moves the others.
    static constexpr qsizetype kBlockLines = 4096;

    // `maxLines` 0: no limit.
    explicit LineStore(qsizetype maxLines = 0);

    // Drops the oldest lines at once when more are kept.
    void setMaxLines(qsizetype maxLines);
    qsizetype maxLines() const { return maxLines_; }

    // Appends one line; `utf8` holds no line break.
    void append(QByteArrayView utf8);
    // Appends `text` as lines split at "\n", "\r\n" and "\r" ("a\n" is "a" and an empty line).
    void appendText(QByteArrayView text);
    void clear();

    // Lines are numbered from the first one ever appended: first() is the oldest kept, end() one
    // past the newest. Numbers stay with their line while older ones are dropped.
    int64_t first() const { return first_; }
    int64_t end() const { return end_; }
    qsizetype size() const { return qsizetype(end_ - first_); }
    bool isEmpty() const { return end_ == first_; }

    // first() <= n < end(). The view is valid until the next append or clear.
    QByteArrayView bytes(int64_t n) const;
    QString text(int64_t n) const { return QString::fromUtf8(bytes(n)); }
    // The text from `from` to `to` (from <= to), lines joined by '\n'; places outside the kept
    // lines are taken as the nearest kept place.
    QString text(LinePos from, LinePos to) const;
    // Every line, each followed by '\n'.
    QString toPlainText() const;
    // The nearest kept place to `p`.
    LinePos clamp(LinePos p) const;

    // Bytes held for the lines (their text and the index).
    qsizetype memoryBytes() const;

private:
    struct Block {
        int64_t first = 0;        // number of its first line
        QByteArray bytes;         // its lines back to back
        std::vector<uint32_t> ends; // line i ends at ends[i]
    };
    const Block &blockOf(int64_t n) const;
    void dropTo(int64_t newFirst);

    qsizetype maxLines_;
    std::deque<Block> blocks_;
    int64_t first_ = 0;
    int64_t end_ = 0;
};

} // namespace dcrelay
