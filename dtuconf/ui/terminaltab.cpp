#include "terminaltab.h"

#include "msgbox.h"
#include "terminal.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

namespace dtuconf {

namespace {

template <class W> W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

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
    check15_ = named(new QCheckBox(QStringLiteral("HEX显示"), this), "Check15");
    text11_ = named(new QPlainTextEdit(this), "Text11");
    text11_->installEventFilter(this);
    text11_->setAttribute(Qt::WA_InputMethodEnabled, false); // only 8-bit characters can be sent
    check16_ = named(new QCheckBox(QStringLiteral("HEX发送"), this), "Check16");
    label8_ = named(new QLabel(this), "Label8");
    command4_ = named(new QPushButton(QStringLiteral("单次发送"), this), "Command4");
    check17_ = named(new QCheckBox(QStringLiteral("连续发送"), this), "Check17");
    text12_ = named(new QLineEdit(QStringLiteral("6000"), this), "Text12");
    text12_->setMaxLength(5);
    text12_->setMaximumWidth(80);
    timer5_ = new QTimer(this);
    timer5_->setObjectName(QStringLiteral("Timer5"));

    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("接收区"), this), 0, 0);
    grid->addWidget(check15_, 0, 1);
    grid->addWidget(text10_, 1, 0, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("发送区"), this), 2, 0);
    grid->addWidget(check16_, 2, 1);
    grid->addWidget(label8_, 2, 2);
    grid->addWidget(text11_, 3, 0, 1, 4);
    auto *sendRow = new QHBoxLayout;
    sendRow->addWidget(command4_);
    sendRow->addWidget(check17_);
    sendRow->addWidget(text12_);
    sendRow->addWidget(new QLabel(QStringLiteral("ms"), this));
    sendRow->addStretch();
    grid->addLayout(sendRow, 4, 0, 1, 4);

    connect(check15_, &QCheckBox::clicked, this, [this] {
        check15_->setText(check15_->isChecked() ? QStringLiteral("ASC显示") : QStringLiteral("HEX显示"));
        text10_->clear();
    });
    connect(check16_, &QCheckBox::clicked, this, [this] {
        check16_->setText(check16_->isChecked() ? QStringLiteral("ASC发送") : QStringLiteral("HEX发送"));
        text11_->clear();
        updateCount();
    });
    connect(text11_, &QPlainTextEdit::textChanged, this, &TerminalTab::updateCount);
    connect(command4_, &QPushButton::clicked, this, &TerminalTab::singleSend);
    connect(check17_, &QCheckBox::toggled, this, &TerminalTab::onRepeatToggled);
    connect(timer5_, &QTimer::timeout, this, &TerminalTab::onRepeatTick);
}

bool TerminalTab::asciiSend() const { return check16_->isChecked(); }

void TerminalTab::showReceived(const QByteArray &bytes)
{
    append_at_end(text10_, received_text(bytes, check15_->isChecked()));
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
    session_.send(asciiSend() ? *ascii_send_bytes(text) : hex_send_bytes(text));
    return true;
}

void TerminalTab::onRepeatToggled()
{
    timer5_->stop();
    if (check17_->isChecked()) {
        text12_->setEnabled(false);
        timer5_->start(10);
    } else {
        text12_->setEnabled(true);
    }
}

void TerminalTab::onRepeatTick()
{
    timer5_->stop();
    const int period = repeat_period(text12_->text());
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

bool TerminalTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != text11_ || event->type() != QEvent::KeyPress)
        return false;
    auto *k = static_cast<QKeyEvent *>(event);
    if (k->text().isEmpty() || (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    const QChar typed = k->text().at(0);
    if (typed.unicode() >= 256)
        return true;
    if (asciiSend())
        return false;
    if (k->key() == Qt::Key_Backspace || typed.unicode() == 0x7F)
        return false; // editing keys work as in any editor; a space put back would stick at a pair
    const QString before = text11_->toPlainText();
    const QString after = hex_send_after_key(before, typed);
    if (after != before)
        append_at_end(text11_, after.mid(before.size()));
    return true;
}

} // namespace dtuconf
