#include "msgbox.h"

#include <cstdio>

namespace dcrelay {

namespace {

MsgAnswer stderrHandler(const QString &text, const QString &title, MsgIcon, MsgButtons buttons)
{
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);
    return buttons == MsgButtons::YesNo ? MsgAnswer::Yes : MsgAnswer::Ok;
}

MessageHandler &currentHandler()
{
    static MessageHandler handler = stderrHandler;
    return handler;
}

} // namespace

MsgAnswer showMessage(const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons)
{
    return currentHandler()(text, title, icon, buttons);
}

MessageHandler setMessageHandler(MessageHandler handler)
{
    MessageHandler previous = currentHandler();
    currentHandler() = handler ? std::move(handler) : MessageHandler(stderrHandler);
    return previous;
}

} // namespace dcrelay
