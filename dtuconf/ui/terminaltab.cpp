/*
 * Builds the terminal tab and runs both directions of its traffic: received bytes become text
 * appended to a read-only area, and the send area's text is checked, turned into bytes and handed
 * to the session. One check box per direction picks characters or hexadecimal. In hexadecimal
 * sending, key presses meet eventFilter first, and whatever changes the document then reaches
 * onSendTextChanged, which regroups it and refreshes the byte count. Repeated sending is a timer
 * that re-arms itself and goes through the same singleSend as the button, so refusal() stands
 * before every conversion to bytes.
 */
#include "terminaltab.h"

#include "msgbox.h"
#include "terminal.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace dtuconf {

namespace {

template <class W> W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Moving the cursor to the end first drops a selection, which insertPlainText would otherwise
// replace. On the send area the insertion also sets off textChanged.
void append_at_end(QPlainTextEdit *e, const QString &s)
{
    e->moveCursor(QTextCursor::End);
    e->insertPlainText(s);
}

} // namespace

TerminalTab::TerminalTab(DtuSession &session, QWidget *parent) : QWidget(parent), session_(session)
{
    setObjectName(QStringLiteral("TabTerminal"));
    text10_ = named(new QPlainTextEdit(this), "Text10");
    text10_->setReadOnly(true);
    // The two areas take what room the parameter tabs leave; they do not set the window's height.
    text10_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // With the vertical policy Ignored the size hint has no say, so this minimum is what keeps the
    // area from collapsing.
    text10_->setMinimumHeight(80);
    check15_ = named(new QCheckBox(QStringLiteral("HEX显示"), this), "Check15");
    text11_ = named(new QPlainTextEdit(this), "Text11");
    text11_->installEventFilter(this);
    text11_->setAttribute(Qt::WA_InputMethodEnabled, false); // only 8-bit characters can be sent
    text11_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    text11_->setMinimumHeight(60);
    check16_ = named(new QCheckBox(QStringLiteral("HEX发送"), this), "Check16");
    label8_ = named(new QLabel(this), "Label8");
    command4_ = named(new QPushButton(QStringLiteral("单次发送"), this), "Command4");
    check17_ = named(new QCheckBox(QStringLiteral("连续发送"), this), "Check17");
    text12_ = named(new QLineEdit(QStringLiteral("6000"), this), "Text12");
    text12_->setMaxLength(5);
    text12_->setMaximumWidth(80);
    timer5_ = new QTimer(this);
    timer5_->setObjectName(QStringLiteral("Timer5"));

    // Each caption sits right beside the check box it explains.
    auto *v = new QVBoxLayout(this);
    auto *receiveRow = new QHBoxLayout;
    receiveRow->addWidget(new QLabel(QStringLiteral("接收区"), this));
    receiveRow->addSpacing(12);
    receiveRow->addWidget(check15_);
    receiveRow->addStretch();
    v->addLayout(receiveRow);
    v->addWidget(text10_, 3);
    auto *sendHead = new QHBoxLayout;
    sendHead->addWidget(new QLabel(QStringLiteral("发送区"), this));
    sendHead->addSpacing(12);
    sendHead->addWidget(check16_);
    sendHead->addSpacing(24);
    sendHead->addWidget(label8_);
    sendHead->addStretch();
    v->addLayout(sendHead);
    v->addWidget(text11_, 2);
    auto *sendRow = new QHBoxLayout;
    sendRow->addWidget(command4_);
    sendRow->addSpacing(12);
    sendRow->addWidget(check17_);
    sendRow->addWidget(text12_);
    sendRow->addWidget(new QLabel(QStringLiteral("毫秒"), this));
    sendRow->addStretch();
    v->addLayout(sendRow);

    // The text on show was rendered in the old mode and its bytes are not kept here, so the area
    // is emptied rather than converted.
    connect(check15_, &QCheckBox::clicked, this, [this] {
        check15_->setText(check15_->isChecked() ? QStringLiteral("ASC显示") : QStringLiteral("HEX显示"));
        text10_->clear();
    });
    // Checked means characters, as asciiSend() reads it. The box already has its new state when
    // clear() runs, so onSendTextChanged works in the new mode.
    connect(check16_, &QCheckBox::clicked, this, [this] {
        check16_->setText(check16_->isChecked() ? QStringLiteral("ASC发送") : QStringLiteral("HEX发送"));
        text11_->clear();
        updateCount();
    });
    connect(text11_, &QPlainTextEdit::textChanged, this, &TerminalTab::onSendTextChanged);
    connect(command4_, &QPushButton::clicked, this, &TerminalTab::singleSend);
    // Unlike clicked, toggled also fires when onRepeatTick unchecks the box in code, so the timer
    // and the period field follow either way.
    connect(check17_, &QCheckBox::toggled, this, &TerminalTab::onRepeatToggled);
    connect(timer5_, &QTimer::timeout, this, &TerminalTab::onRepeatTick);
}

bool TerminalTab::asciiSend() const { return check16_->isChecked(); }

void TerminalTab::showReceived(const QByteArray &bytes, bool continues)
{
    QString text = received_text(bytes, check15_->isChecked());
    if (continues)
        text.remove(0, 2); // the burst goes on: no line break that was never received
    append_at_end(text10_, text);
}

// Hexadecimal mode keeps the text in pairs after every edit, whatever made it (typing, deleting,
// pasting, cutting).
void TerminalTab::onSendTextChanged()
{
    // setPlainText below emits textChanged and re-enters this method; the flag makes that inner
    // call refresh the count without regrouping again.
    if (!regrouping_ && !asciiSend()) {
        const QString text = text11_->toPlainText();
        const QString grouped = hex_send_regroup(text);
        // Text already in pairs is not rewritten, because setPlainText resets the caret and the
        // undo history.
        if (grouped != text) {
            const int caret = hex_send_caret(text, text11_->textCursor().position());
            regrouping_ = true;
            text11_->setPlainText(grouped);
            QTextCursor c = text11_->textCursor();
            // The caret may lie beyond the end of the regrouped text, so it is clamped to a
            // position that exists.
            c.setPosition(std::min<int>(caret, int(grouped.size())));
            text11_->setTextCursor(c);
            regrouping_ = false;
        }
    }
    updateCount();
}

// Backspace just after a separator (or Delete just before one) takes the separator and the digit
// beyond it, so the edit is not undone by the re-grouping. False when the key is left to the editor.
bool TerminalTab::deleteAcrossSeparator(bool backwards)
{
    QTextCursor c = text11_->textCursor();
    if (c.hasSelection())
        return false;
    const QString text = text11_->toPlainText();
    const int p = c.position();
    const int sep = backwards ? p - 1 : p;
    if (sep < 0 || sep >= text.size() || text[sep] != QLatin1Char(' '))
        return false;
    // With "12 34" and the caret at 3, Backspace finds the separator at 2 and removes positions 1
    // to 3, leaving "134". With the caret at 2, Delete removes 2 to 4, leaving "124". The removal
    // emits textChanged, which restores the pairs.
    const int from = backwards ? std::max(0, sep - 1) : sep;
    const int to = backwards ? sep + 1 : std::min<int>(int(text.size()), sep + 2);
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    return true;
}

void TerminalTab::updateCount()
{
    label8_->setText(byte_count_text(text11_->toPlainText(), asciiSend()));
}

// The refusal a send text meets, or empty when it can go out.
QString TerminalTab::refusal(const QString &text) const
{
    if (!send_text_ok(text, asciiSend()))
        return QStringLiteral("发送数据长度不正确");
    if (asciiSend() && !ascii_send_bytes(text))
        return QStringLiteral("发送数据含有不能按单字节发送的字符");
    return {};
}

bool TerminalTab::singleSend()
{
    const QString text = text11_->toPlainText();
    const QString why = refusal(text);
    if (!why.isEmpty()) {
        showMessage(why, QStringLiteral("注意"));
        return false;
    }
    // The dereference holds because refusal() has just found that ascii_send_bytes gives a value
    // for this same text and mode.
    session_.send(asciiSend() ? *ascii_send_bytes(text) : hex_send_bytes(text));
    return true;
}

void TerminalTab::onRepeatToggled()
{
    timer5_->stop();
    if (check17_->isChecked()) {
        text12_->setEnabled(false);
        // The first send comes from the event loop about 10 ms after the box is checked;
        // onRepeatTick then switches to the entered period.
        timer5_->start(10);
    } else {
        text12_->setEnabled(true);
    }
}

void TerminalTab::onRepeatTick()
{
    timer5_->stop();
    const int period = repeat_period(text12_->text());
    // Re-arming before the send counts the period from this tick, not from the end of the send.
    if (period > 0)
        timer5_->start(period);
    const QString why = refusal(text11_->toPlainText());
    if (!why.isEmpty()) {
        // Stop first: the box runs a nested event loop in which the timer would fire again.
        check17_->setChecked(false);
        showMessage(why, QStringLiteral("注意"));
        return;
    }
    singleSend();
}

// Returning true swallows the key and false leaves it to the editor. Only key presses in the send
// area are filtered; pasted text is dealt with in onSendTextChanged.
bool TerminalTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != text11_ || event->type() != QEvent::KeyPress)
        return false;
    auto *k = static_cast<QKeyEvent *>(event);
    // Ctrl and Alt combinations pass through so that the editor's shortcuts, such as copy and
    // paste, keep working.
    if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    if (!asciiSend() && (k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete))
        return deleteAcrossSeparator(k->key() == Qt::Key_Backspace);
    // Keys without text, such as the arrows, go to the editor.
    if (k->text().isEmpty())
        return false;
    const QChar typed = k->text().at(0);
    if (typed.unicode() >= 256)
        return true;
    if (asciiSend())
        return false;
    const QString before = text11_->toPlainText();
    const QString after = hex_send_after_key(before, typed);
    // The key's effect lands at the end of the text wherever the caret stands. mid() takes just
    // the added tail, so this relies on hex_send_after_key extending the text and not altering
    // what is there.
    if (after != before)
        append_at_end(text11_, after.mid(before.size()));
    return true;
}

} // namespace dtuconf
