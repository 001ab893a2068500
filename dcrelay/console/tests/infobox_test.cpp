// The information box on the offscreen platform: what it shows, keeps, lets the operator select and
// copy, and where it stays while lines stream in.
#include "consolefixture.h"

#include "console/ui/infobox.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLibraryInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>
#include <memory>

using namespace dcrelay;
using namespace dcrelay::test;

namespace {

struct Box {
    InfoBox box;
    explicit Box(int width = 500, int height = 200)
    {
        box.resize(width, height);
        box.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // as the window has it
        QPalette pal = box.palette();
        pal.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xE1));
        pal.setColor(QPalette::Text, QColor(0, 0, 0x80));
        box.setPalette(pal);
        box.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
    }
    QWidget *view() const { return box.viewport(); }
    // Lets the box take what was appended into its view (and lay out its scroll bar).
    void settle() const
    {
        EXPECT_TRUE(waitFor([&] {
            QCoreApplication::sendPostedEvents();
            return !box.hasPendingLines();
        }));
    }
    int64_t newest() const { return box.lines().end() - 1; }
    // Whether anything but the background is painted inside `r` of the viewport.
    bool inkIn(QRect r) const
    {
        const QImage image = view()->grab().toImage();
        const QRgb base = QColor(0xFF, 0xFF, 0xE1).rgb();
        for (int y = std::max(0, r.top()); y <= std::min(image.height() - 1, r.bottom()); ++y)
            for (int x = std::max(0, r.left()); x <= std::min(image.width() - 1, r.right()); ++x)
                if (image.pixel(x, y) != base)
                    return true;
        return false;
    }
    // Whether line `n` is on the viewport whole.
    bool whole(int64_t n) const
    {
        const QRect r = box.lineRect(n);
        return !r.isEmpty() && r.top() >= 0 && r.bottom() < view()->height();
    }
    // Left-drag on the viewport from `a` to `b`.
    void drag(QPoint a, QPoint b, Qt::KeyboardModifiers mods = {}) const
    {
        QTest::mousePress(view(), Qt::LeftButton, mods, a);
        QTest::mouseMove(view(), b);
        QTest::mouseRelease(view(), Qt::LeftButton, mods, b);
    }
};

QString numbered(int from, int to)
{
    QString out;
    for (int i = from; i < to; ++i)
        out += QStringLiteral("line %1\n").arg(i);
    return out;
}

} // namespace

TEST(InfoBox, ShowsLinesInOrderWithTheNewestWholeAtTheBottom)
{
    Box b;
    b.box.append(QStringLiteral("server sucess"));
    b.box.appendUtf8(QByteArrayView("Event Time:2024-03-01 08:00:05, Receive Data DTU ID:13900000001  Receive Data Len:2"));
    b.box.append(QStringLiteral("无法写入日志 /home/数据/data: 磁盘已满\r\nsecond part"));
    EXPECT_EQ(b.box.toPlainText().toStdString(),
              "server sucess\n"
              "Event Time:2024-03-01 08:00:05, Receive Data DTU ID:13900000001  Receive Data Len:2\n"
              "无法写入日志 /home/数据/data: 磁盘已满\n"
              "second part\n");
    b.settle();
    // Few lines start at the top; each one is painted.
    EXPECT_LT(b.box.lineRect(b.box.lines().first()).top(), 10);
    for (int64_t n = b.box.lines().first(); n < b.box.lines().end(); ++n)
        EXPECT_TRUE(b.whole(n) && b.inkIn(b.box.lineRect(n))) << n;
    // Past what the box holds at once, one line at a time and in a batch: the newest ends whole at
    // the bottom, nothing is painted below it.
    for (int round = 0; round < 2; ++round) {
        if (round == 0)
            for (int i = 0; i < 60; ++i)
                b.box.append(QStringLiteral("line %1").arg(i));
        else
            b.box.append(numbered(60, 70).chopped(1));
        b.settle();
        const QRect newest = b.box.lineRect(b.newest());
        EXPECT_TRUE(b.whole(b.newest())) << round;
        EXPECT_TRUE(b.inkIn(newest)) << round;
        // ... and is the last line that fits: no room for one more below it.
        EXPECT_GT(newest.bottom() + b.box.fontMetrics().lineSpacing() + 4, b.view()->height() - 1) << round;
        EXPECT_FALSE(b.inkIn(QRect(0, newest.bottom() + 1, b.view()->width(), b.view()->height()))) << round;
        EXPECT_EQ(b.box.lines().text(b.newest()), round == 0 ? QStringLiteral("line 59") : QStringLiteral("line 69"));
    }
}

TEST(InfoBox, AFullBoxDropsItsOldestLinesAndKeepsTheRestInOrder)
{
    struct Case {
        qsizetype limit;
        int appended;
        int firstKept;
    };
    // Below, at and past a block of the store, and no limit.
    const Case cases[] = {{5, 12, 7}, {1000, 2500, 1500}, {LineStore::kBlockLines, 3 * LineStore::kBlockLines + 5,
                                                           2 * LineStore::kBlockLines + 5},
                          {0, 9000, 0}};
    for (const Case &c : cases) {
        Box b;
        b.box.setMaxLines(c.limit);
        for (int i = 0; i < c.appended; ++i)
            b.box.appendUtf8(QByteArray("line ") + QByteArray::number(i));
        EXPECT_EQ(b.box.toPlainText(), numbered(c.firstKept, c.appended)) << c.limit;
        b.settle();
        EXPECT_TRUE(b.whole(b.newest())) << c.limit;
        EXPECT_EQ(b.box.verticalScrollBar()->value(), b.box.verticalScrollBar()->maximum()) << c.limit;
    }
    // A lower limit set later drops at once; clearing empties the box and it fills again.
    Box b;
    b.box.append(numbered(0, 10).chopped(1));
    b.box.setMaxLines(3);
    EXPECT_EQ(b.box.toPlainText(), numbered(7, 10));
    b.box.clear();
    EXPECT_EQ(b.box.toPlainText(), QString());
    b.settle();
    EXPECT_FALSE(b.inkIn(b.view()->rect()));
    b.box.append(QStringLiteral("after"));
    EXPECT_EQ(b.box.toPlainText(), QStringLiteral("after\n"));
}

TEST(InfoBox, TheOperatorSelectsAndCopiesWhatIsShown)
{
    Box b(600, 300);
    const QString chinese = QStringLiteral("服务器启动失败 端口 5002 已被占用");
    b.box.append(QStringLiteral("first line\n") + chinese + QStringLiteral("\nthird line\nfourth"));
    b.settle();
    const int64_t first = b.box.lines().first();
    const QRect l0 = b.box.lineRect(first), l1 = b.box.lineRect(first + 1), l2 = b.box.lineRect(first + 2);
    // From the start of the first line to past the end of the third: whole lines, as shown.
    b.drag(QPoint(1, l0.center().y()), QPoint(b.view()->width() - 2, l2.center().y()));
    EXPECT_EQ(b.box.selectedText(), QStringLiteral("first line\n") + chinese + QStringLiteral("\nthird line"));
    QTest::keyClick(&b.box, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), b.box.selectedText());
    // The selection is painted in the highlight colour, and a click takes it away.
    const QImage selected = b.view()->grab(l1).toImage();
    EXPECT_TRUE(selected.pixelColor(l1.width() / 4, l1.height() / 2) == b.box.palette().color(QPalette::Highlight) ||
                selected.pixelColor(l1.width() / 4, 1) == b.box.palette().color(QPalette::Highlight));
    QTest::mouseClick(b.view(), Qt::LeftButton, {}, QPoint(1, l0.center().y()));
    EXPECT_FALSE(b.box.hasSelection());
    EXPECT_NE(b.view()->grab(l1).toImage(), selected);
    // One Chinese line alone, and Shift+click extending it to the next.
    b.drag(QPoint(1, l1.center().y()), QPoint(b.view()->width() - 2, l1.center().y()));
    EXPECT_EQ(b.box.selectedText(), chinese);
    QTest::mouseClick(b.view(), Qt::LeftButton, Qt::ShiftModifier, QPoint(b.view()->width() - 2, l2.center().y()));
    EXPECT_EQ(b.box.selectedText(), chinese + QStringLiteral("\nthird line"));
    // New lines, and the oldest dropped, leave the selected text as it was while it is kept.
    b.box.append(numbered(0, 50).chopped(1));
    EXPECT_EQ(b.box.selectedText(), chinese + QStringLiteral("\nthird line"));
    b.box.setMaxLines(b.box.lines().size() - 2); // the first line and the Chinese one go
    EXPECT_EQ(b.box.selectedText(), QStringLiteral("third line"));
    // Ctrl+A takes every line.
    QTest::keyClick(&b.box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&b.box, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text() + QLatin1Char('\n'), b.box.toPlainText());
    b.box.clear();
    EXPECT_FALSE(b.box.hasSelection());
}

TEST(InfoBox, ScrolledUpItStaysOnItsLinesWhileNewOnesCome)
{
    Box b;
    b.box.setMaxLines(500);
    b.box.append(numbered(0, 300).chopped(1));
    b.settle();
    ASSERT_TRUE(b.box.followsEnd());
    QTest::keyClick(&b.box, Qt::Key_PageUp);
    QTest::keyClick(&b.box, Qt::Key_PageUp);
    EXPECT_FALSE(b.box.followsEnd());
    b.settle();
    const int64_t top = b.box.lines().first() + b.box.verticalScrollBar()->value();
    const QRect topRect = b.box.lineRect(top);
    ASSERT_FALSE(topRect.isEmpty());
    const QImage before = b.view()->grab().toImage();
    b.box.append(numbered(300, 400).chopped(1));
    b.settle();
    EXPECT_EQ(b.box.lineRect(top), topRect);
    EXPECT_EQ(b.view()->grab().toImage(), before);
    // Lines dropped from above move the view only once its own lines go.
    b.box.append(numbered(400, 700).chopped(1)); // keeps 200..699
    b.settle();
    EXPECT_EQ(b.box.lines().first(), 200);
    EXPECT_EQ(b.box.verticalScrollBar()->value(), std::max<int64_t>(0, top - 200));
    // End follows the newest line again.
    QTest::keyClick(&b.box, Qt::Key_End);
    EXPECT_TRUE(b.box.followsEnd());
    b.box.append(QStringLiteral("newest"));
    b.settle();
    EXPECT_TRUE(b.whole(b.newest()));
    EXPECT_EQ(b.box.lines().text(b.newest()), QStringLiteral("newest"));
}

TEST(InfoBox, ALongLineWrapsAndIsShownWhole)
{
    Box b(260, 160);
    const QString longLine = QStringLiteral("Event Time:2024-03-01 08:00:05, Duplicate DTU ID:13912345678  Old Address:10.0.0.7:5001  "
                                            "New Address:10.0.0.9:6002 重复的终端");
    b.box.append(numbered(0, 20) + longLine);
    b.settle();
    const QRect r = b.box.lineRect(b.newest());
    EXPECT_GE(r.height(), 3 * b.box.fontMetrics().lineSpacing());
    EXPECT_TRUE(b.whole(b.newest()));
    EXPECT_TRUE(b.inkIn(QRect(r.left(), r.bottom() - b.box.fontMetrics().lineSpacing(), r.width(), b.box.fontMetrics().lineSpacing())));
    // The line's rows select as one line: from its second row to its end.
    const int spacing = b.box.fontMetrics().lineSpacing();
    b.drag(QPoint(1, r.top() + spacing + spacing / 2), QPoint(b.view()->width() - 2, r.bottom() - 2));
    const QString selected = b.box.selectedText();
    EXPECT_FALSE(selected.isEmpty());
    EXPECT_TRUE(longLine.endsWith(selected) && selected.size() < longLine.size()) << selected.toStdString();
    // Narrower or wider, the newest line stays whole.
    for (int width : {180, 600}) {
        b.box.resize(width, 160);
        b.settle();
        EXPECT_TRUE(b.whole(b.newest())) << width;
    }
}

// The context menu is a read-only text box's, in the language Qt's texts are loaded in.
TEST(InfoBox, TheContextMenuIsATextBoxsMenu)
{
    QTranslator chinese;
    ASSERT_TRUE(chinese.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    QApplication::installTranslator(&chinese);
    auto entries = [](const QMenu *menu) {
        QStringList out;
        for (const QAction *a : menu->actions())
            if (a->isVisible())
                out << (a->isSeparator() ? QStringLiteral("|")
                                         : a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)")));
        return out;
    };
    QPlainTextEdit plain;
    plain.setReadOnly(true);
    plain.setPlainText(QStringLiteral("one\ntwo"));
    Box b;
    b.box.append(QStringLiteral("one\ntwo"));
    b.settle();
    for (bool selected : {false, true}) {
        if (selected) {
            plain.selectAll();
            b.box.selectAll();
        }
        const std::unique_ptr<QMenu> expected(plain.createStandardContextMenu());
        QStringList shown;
        QTimer::singleShot(0, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                shown = entries(menu);
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), b.view()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(b.view(), &event);
        EXPECT_EQ(shown.join(QLatin1Char(' ')).toStdString(), entries(expected.get()).join(QLatin1Char(' ')).toStdString())
            << selected;
        EXPECT_FALSE(shown.join(' ').contains(QStringLiteral("Copy"))) << shown.join(' ').toStdString();
    }
    QApplication::removeTranslator(&chinese);
}
