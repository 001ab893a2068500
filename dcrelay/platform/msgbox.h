// The one message service of the console: every box the console raises goes through here, so that
// the window shows a QMessageBox, --headless prints to stderr and tests record texts and answer.
#pragma once

#include <QString>
#include <functional>

namespace dcrelay {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, YesNo };
enum class MsgAnswer { Ok, Yes, No };

using MessageHandler =
    std::function<MsgAnswer(const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons)>;

// Shows a box through the current handler and returns the answer. The default handler (and the
// headless one) writes "title: text" to stderr and answers Ok or Yes.
MsgAnswer showMessage(const QString &text, const QString &title, MsgIcon icon = MsgIcon::Information,
                      MsgButtons buttons = MsgButtons::Ok);

// Replaces the handler; an empty function restores the default. Returns the previous handler.
MessageHandler setMessageHandler(MessageHandler handler);

} // namespace dcrelay
