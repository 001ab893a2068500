#include "console/ui/infobox.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <climits>

namespace dcrelay {

namespace {

constexpr int kMargin = 4;           // around the text, as a text document has it (pixels)
constexpr int kAutoScrollMs = 50;    // a line per tick while a selection is dragged past an edge

} // namespace

InfoBox::InfoBox(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // lines wrap
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { refresh(false); });
}

InfoBox::~InfoBox() = default;

void InfoBox::setMaxLines(qsizetype maxLines)
{
    lines_.setMaxLines(maxLines);
    scheduleRefresh();
}

void InfoBox::appendUtf8(QByteArrayView text)
{
    lines_.appendText(text);
    scheduleRefresh();
}

void InfoBox::clear()
{
    lines_.clear();
    forgetLayouts();
    anchor_ = cursor_ = {lines_.end(), 0};
    follow_ = true;
    refresh();
}

bool InfoBox::hasSelection() const
{
    return !lines_.isEmpty() && lines_.clamp(anchor_) != lines_.clamp(cursor_);
}

QString InfoBox::selectedText() const
{
    if (!hasSelection())
        return {};
    return lines_.text(std::min(anchor_, cursor_), std::max(anchor_, cursor_));
}

void InfoBox::selectAll()
{
    if (lines_.isEmpty())
        return;
    anchor_ = {lines_.first(), 0};
    cursor_ = lines_.clamp({lines_.end(), 0});
    viewport()->update();
}

void InfoBox::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

QRect InfoBox::lineRect(int64_t n) const
{
    for (const Placed &p : placement())
        if (p.line == n)
            return QRect(kMargin, p.top, viewport()->width() - 2 * kMargin, p.height);
    return {};
}

QTextLayout &InfoBox::layout(int64_t n) const
{
    std::unique_ptr<QTextLayout> &slot = layouts_[n];
    if (slot)
        return *slot;
    slot = std::make_unique<QTextLayout>(lines_.text(n), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    slot->setTextOption(option);
    slot->setCacheEnabled(true);
    const int spacing = fontMetrics().lineSpacing();
    const int width = std::max(1, viewport()->width() - 2 * kMargin);
    slot->beginLayout();
    for (int y = 0;; y += spacing) {
        QTextLine line = slot->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
    }
    slot->endLayout();
    return *slot;
}

int InfoBox::heightOf(int64_t n) const
{
    return std::max(1, layout(n).lineCount()) * fontMetrics().lineSpacing();
}

void InfoBox::forgetLayouts()
{
    layouts_.clear();
}

int64_t InfoBox::fitAtEnd() const
{
    const int room = viewport()->height() - 2 * kMargin;
    int64_t fit = 0;
    int used = 0;
    for (int64_t n = lines_.end() - 1; n >= lines_.first(); --n) {
        const int h = heightOf(n);
        if (fit > 0 && used + h > room)
            break;
        used += h;
        ++fit;
    }
    return fit;
}

std::vector<InfoBox::Placed> InfoBox::placement() const
{
    std::vector<Placed> out;
    // Following, the newest lines that fit whole, from the top: the newest one is never cut.
    const int64_t top = follow_ ? lines_.end() - fitAtEnd() : std::max(top_, lines_.first());
    const int height = viewport()->height();
    int y = kMargin;
    for (int64_t n = top; n < lines_.end() && y < height; ++n) {
        const int h = heightOf(n);
        out.push_back({n, y, h});
        y += h;
    }
    return out;
}

void InfoBox::scheduleRefresh()
{
    if (refreshTimer_.isActive())
        return;
    const qint64 since = refreshed_.isValid() ? refreshed_.elapsed() : kRefreshMs;
    refreshTimer_.start(int(std::max<qint64>(0, kRefreshMs - since)));
}

void InfoBox::refresh(bool repaint)
{
    const int64_t shownTop = follow_ ? -1 : top_;
    refreshTimer_.stop();
    refreshed_.start();
    // The scroll bar's end shows the newest lines that fit whole.
    const int64_t fit = fitAtEnd();
    const int last = int(std::min<int64_t>(lines_.size() - fit, INT_MAX));
    const int value = follow_ ? last : int(std::clamp<int64_t>(top_ - lines_.first(), 0, last));
    QScrollBar *bar = verticalScrollBar();
    adjusting_ = true;
    bar->setRange(0, last);
    bar->setPageStep(int(std::max<int64_t>(1, fit)));
    bar->setValue(value);
    adjusting_ = false;
    top_ = lines_.first() + value;
    follow_ = value == last;
    // Keep the layouts of the lines in sight and of the newest ones; the rest are made again if needed.
    const int64_t keep = 2 * fit + 16;
    if (qsizetype(layouts_.size()) > 2 * keep + 64) {
        for (auto it = layouts_.begin(); it != layouts_.end();) {
            const int64_t n = it->first;
            const bool wanted = n >= lines_.end() - keep || (!follow_ && n >= top_ && n < top_ + keep);
            it = wanted && n >= lines_.first() ? std::next(it) : layouts_.erase(it);
        }
    }
    // Scrolled up, lines that come below the view change only the scroll bar.
    if (repaint || follow_ || top_ != shownTop)
        viewport()->update();
}

void InfoBox::setScroll(int value)
{
    verticalScrollBar()->setValue(value);
}

void InfoBox::scrollContentsBy(int, int)
{
    if (!adjusting_) {
        const QScrollBar *bar = verticalScrollBar();
        follow_ = bar->value() == bar->maximum();
        top_ = lines_.first() + bar->value();
    }
    viewport()->update();
}

void InfoBox::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const bool selected = hasSelection();
    const LinePos from = lines_.clamp(std::min(anchor_, cursor_));
    const LinePos to = lines_.clamp(std::max(anchor_, cursor_));
    QTextCharFormat highlight;
    highlight.setBackground(palette().brush(QPalette::Highlight));
    highlight.setForeground(palette().brush(QPalette::HighlightedText));
    for (const Placed &p : placement()) {
        QTextLayout &l = layout(p.line);
        QList<QTextLayout::FormatRange> ranges;
        if (selected && p.line >= from.line && p.line <= to.line) {
            const qsizetype a = p.line == from.line ? from.offset : 0;
            const qsizetype b = p.line == to.line ? to.offset : l.text().size();
            if (b > a)
                ranges.append({int(a), int(b - a), highlight});
        }
        l.draw(&painter, QPointF(kMargin, p.top), ranges);
    }
}

void InfoBox::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    const int width = viewport()->width();
    if (width != wrapWidth_) {
        wrapWidth_ = width;
        forgetLayouts();
    }
    refresh();
}

void InfoBox::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        forgetLayouts();
        refresh();
    }
}

LinePos InfoBox::positionAt(QPoint point) const
{
    const std::vector<Placed> placed = placement();
    if (placed.empty())
        return {lines_.end(), 0};
    if (point.y() < placed.front().top)
        return {placed.front().line, 0};
    const int spacing = fontMetrics().lineSpacing();
    for (const Placed &p : placed) {
        if (point.y() >= p.top + p.height)
            continue;
        QTextLayout &l = layout(p.line);
        const int row = std::clamp((point.y() - p.top) / spacing, 0, std::max(0, l.lineCount() - 1));
        if (l.lineCount() == 0)
            return {p.line, 0};
        return {p.line, l.lineAt(row).xToCursor(point.x() - kMargin)};
    }
    return {placed.back().line, layout(placed.back().line).text().size()};
}

void InfoBox::extendSelection(QPoint point)
{
    cursor_ = positionAt(point);
    viewport()->update();
}

void InfoBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const LinePos at = positionAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor_ = at;
    cursor_ = at;
    selecting_ = true;
    viewport()->update();
}

void InfoBox::mouseMoveEvent(QMouseEvent *event)
{
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    dragAt_ = event->position().toPoint();
    extendSelection(dragAt_);
    if (dragAt_.y() < 0 || dragAt_.y() >= viewport()->height())
        autoScroll_.start(kAutoScrollMs, this);
    else
        autoScroll_.stop();
}

void InfoBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !selecting_)
        return;
    selecting_ = false;
    autoScroll_.stop();
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void InfoBox::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != autoScroll_.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    verticalScrollBar()->triggerAction(dragAt_.y() < 0 ? QAbstractSlider::SliderSingleStepSub
                                                       : QAbstractSlider::SliderSingleStepAdd);
    extendSelection(dragAt_);
}

void InfoBox::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Home: setScroll(0); return;
    case Qt::Key_End: setScroll(verticalScrollBar()->maximum()); return;
    default: QAbstractScrollArea::keyPressEvent(event);
    }
}

void InfoBox::contextMenuEvent(QContextMenuEvent *event)
{
    // The entries and words of a read-only text box's menu, in the loaded translation.
    auto entry = [](const char *text, QKeySequence::StandardKey key) {
        return QCoreApplication::translate("QWidgetTextControl", text) + QLatin1Char('\t') +
               QKeySequence(key).toString(QKeySequence::NativeText);
    };
    QMenu menu(this);
    menu.addAction(entry("&Copy", QKeySequence::Copy), this, &InfoBox::copy)->setEnabled(hasSelection());
    menu.addSeparator();
    menu.addAction(entry("Select All", QKeySequence::SelectAll), this, &InfoBox::selectAll)->setEnabled(!lines_.isEmpty());
    menu.exec(event->globalPos());
}

} // namespace dcrelay
