// Records every message box as "title: text" and answers it, while in scope.
#pragma once

#include "platform/msgbox.h"

#include <QStringList>

struct BoxLog {
    QStringList boxes;
    dcrelay::MessageHandler previous;
    BoxLog()
    {
        previous = dcrelay::setMessageHandler(
            [this](const QString &text, const QString &title, dcrelay::MsgIcon, dcrelay::MsgButtons buttons) {
                boxes << title + ": " + text;
                return buttons == dcrelay::MsgButtons::YesNo ? dcrelay::MsgAnswer::Yes : dcrelay::MsgAnswer::Ok;
            });
    }
    ~BoxLog() { dcrelay::setMessageHandler(previous); }
};
