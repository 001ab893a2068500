#include "msgbox.h"

#include <QCoreApplication>
#include <QList>
#include <QTimer>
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

void throughMessageHandler(const QString &text, const QString &title, MsgIcon icon)
{
    showMessage(text, title, icon, MsgButtons::Ok);
}

PostHandler &currentPostHandler()
{
    static PostHandler handler = throughMessageHandler;
    return handler;
}

struct Posted {
    QString text, title;
    MsgIcon icon;
};

QList<Posted> &queue()
{
    static QList<Posted> posted;
    return posted;
}

bool deliveryArmed = false;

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

void postMessage(const QString &text, const QString &title, MsgIcon icon)
{
    queue().append({text, title, icon});
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        deliverPostedMessages();
        return;
    }
    if (!deliveryArmed) {
        deliveryArmed = true;
        QTimer::singleShot(0, app, [] { deliverPostedMessages(); });
    }
}

PostHandler setPostHandler(PostHandler handler)
{
    PostHandler previous = currentPostHandler();
    currentPostHandler() = handler ? std::move(handler) : PostHandler(throughMessageHandler);
    return previous;
}

void deliverPostedMessages()
{
    deliveryArmed = false;
    // A handler may post again (or run a loop that does): take the queue as it is now.
    const QList<Posted> boxes = std::exchange(queue(), {});
    for (const Posted &b : boxes)
        currentPostHandler()(b.text, b.title, b.icon);
}

} // namespace dcrelay
