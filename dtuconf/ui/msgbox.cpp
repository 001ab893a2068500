#include "msgbox.h"

#include <QApplication>
#include <QMessageBox>

namespace dtuconf {

namespace {

MsgAnswer box(const QString &text, const QString &title, MsgButtons buttons)
{
    QMessageBox m(buttons == MsgButtons::YesNo ? QMessageBox::Question : QMessageBox::Information, title, text,
                  buttons == MsgButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                  QApplication::activeWindow());
    m.setWindowModality(Qt::ApplicationModal);
    const int r = m.exec();
    if (buttons == MsgButtons::Ok)
        return MsgAnswer::Ok;
    return r == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
}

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
    MessageHandler old = std::move(handler());
    handler() = std::move(h);
    return old;
}

} // namespace dtuconf
