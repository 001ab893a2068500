// The information box (txtInfo): a read-only view of the console's lines that lays out and paints
// only the lines in sight, so that a full box of 100,000 lines costs what is new and visible. Lines
// wrap at the box's width; the operator scrolls, selects with the mouse (Shift+click extends),
// copies (Ctrl+C, the context menu), selects all (Ctrl+A). It keeps the newest line in view while it
// is scrolled to its end; scrolled up, it stays on the lines shown until they are dropped.
#pragma once

#include "console/linestore.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <unordered_map>
#include <vector>

class QTextLayout;

namespace dcrelay {

class InfoBox : public QAbstractScrollArea {
    Q_OBJECT
public:
    // New lines reach the screen at most this often (milliseconds): a burst is laid out once.
    static constexpr int kRefreshMs = 50;

    explicit InfoBox(QWidget *parent = nullptr);
    ~InfoBox() override;

    // At most this many lines are kept, the oldest dropped (0: no limit).
    void setMaxLines(qsizetype maxLines);
    // Appends `text` as one or more lines, split at its line breaks.
    void appendUtf8(QByteArrayView text);
    void append(const QString &text) { appendUtf8(text.toUtf8()); }
    void clear();

    const LineStore &lines() const { return lines_; }
    // Every line, each followed by '\n'.
    QString toPlainText() const { return lines_.toPlainText(); }
    bool hasSelection() const;
    QString selectedText() const;
    void selectAll();
    // The selection to the clipboard.
    void copy() const;
    // Where line `n` (as lines() numbers it) is on the viewport; empty when it is not in sight.
    QRect lineRect(int64_t n) const;
    // It is scrolled to its end, so new lines are brought into view.
    bool followsEnd() const { return follow_; }
    // Lines were appended that the view does not take in yet (it does within kRefreshMs).
    bool hasPendingLines() const { return refreshTimer_.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    struct Placed {
        int64_t line;
        int top;
        int height;
    };
    // The lines in sight, top to bottom.
    std::vector<Placed> placement() const;
    // How many of the newest lines fit whole (at least one).
    int64_t fitAtEnd() const;
    QTextLayout &layout(int64_t n) const;
    int heightOf(int64_t n) const;
    void forgetLayouts();
    void scheduleRefresh();
    // Brings the scroll bar to the lines and the view to the end when it follows; `repaint` false
    // leaves a view that shows the same lines as it is.
    void refresh(bool repaint = true);
    LinePos positionAt(QPoint point) const;
    void extendSelection(QPoint point);
    void setScroll(int value);

    LineStore lines_;
    LinePos anchor_, cursor_; // the selection, from anchor_ to cursor_ (equal: none)
    int64_t top_ = 0;         // the line at the top while not following
    bool follow_ = true;
    bool adjusting_ = false;  // the scroll bar is being set by the box, not by the operator
    bool selecting_ = false;
    QPoint dragAt_;
    QBasicTimer autoScroll_;
    QTimer refreshTimer_;
    QElapsedTimer refreshed_;
    int wrapWidth_ = -1;
    mutable std::unordered_map<int64_t, std::unique_ptr<QTextLayout>> layouts_;
};

} // namespace dcrelay
