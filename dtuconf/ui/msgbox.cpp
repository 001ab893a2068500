/*
 * Shows a message through a replaceable handler, or in a modal QMessageBox while none is set.
 * Either way the caller waits for the answer.
 */
#include "msgbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace dtuconf {

namespace {

MsgAnswer box(const QString &text, const QString &title, MsgButtons buttons)
{
    QMessageBox m(buttons == MsgButtons::YesNo ? QMessageBox::Question : QMessageBox::Information, title, text,
                  buttons == MsgButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                  QApplication::activeWindow());
    // exec() runs its own event loop, so timers and session signals still arrive while the box is
    // open.
    m.setWindowModality(Qt::ApplicationModal);
    m.setTextFormat(Qt::PlainText); // texts carry paths and system errors, never markup
    // The window is Chinese; so are its buttons, whatever the system's language.
    if (QAbstractButton *b = m.button(QMessageBox::Ok))
        b->setText(QStringLiteral("确定"));
    // button() returns null for a button the box lacks, hence the tests.
    if (QAbstractButton *b = m.button(QMessageBox::Yes))
        b->setText(QStringLiteral("是"));
    if (QAbstractButton *b = m.button(QMessageBox::No))
        b->setText(QStringLiteral("否"));
    const int r = m.exec();
    if (buttons == MsgButtons::Ok)
        return MsgAnswer::Ok;
    // Whatever is not an explicit Yes, such as closing the box, counts as No.
    return r == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
}

// Built on first use, so it does not depend on the initialisation order of other statics.
MessageHandler &handler()
{
    static MessageHandler h;
    return h;
}

} // namespace

MsgAnswer showMessage(const QString &text, const QString &title, MsgButtons buttons)
{
    if (handler())
        return handler()(text, title, buttons);
    return box(text, title, buttons);
}

MessageHandler setMessageHandler(MessageHandler h)
{
    // Moved out before the slot is overwritten, so the caller can put it back later.
    MessageHandler old = std::move(handler());
    handler() = std::move(h);
    return old;
}

} // namespace dtuconf
