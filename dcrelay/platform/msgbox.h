// The one message service of the console: every box the console raises goes through here, so that
// the window shows a QMessageBox, --headless prints to stderr and tests record texts and answer.
//
// Two ways in. showMessage() waits for the answer: only commands the operator gave (menus, dialogs,
// the start command) use it. postMessage() never waits: whatever runs inside the drain, a socket
// event or a port event posts its box, which is shown once that handler has returned and stays open
// without stopping the event loop, so DTUs go on being answered while it is on screen.
#pragma once

#include <QString>
#include <functional>

namespace dcrelay {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, YesNo };
enum class MsgAnswer { Ok, Yes, No };

using MessageHandler =
    std::function<MsgAnswer(const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons)>;
// Shows a posted box without waiting for it to be closed.
using PostHandler = std::function<void(const QString &text, const QString &title, MsgIcon icon)>;

// Shows a box through the current handler and returns the answer. The default handler (and the
// headless one) writes "title: text" to stderr and answers Ok or Yes.
MsgAnswer showMessage(const QString &text, const QString &title, MsgIcon icon = MsgIcon::Information,
                      MsgButtons buttons = MsgButtons::Ok);

// Replaces the handler; an empty function restores the default. Returns the previous handler.
MessageHandler setMessageHandler(MessageHandler handler);

// Queues an OK box and returns at once. Queued boxes are handed to the post handler, in order, from
// the event loop (a zero-delay timer of the application), never from inside the caller. Without an
// application object the box is handed over at once.
void postMessage(const QString &text, const QString &title, MsgIcon icon = MsgIcon::Information);

// Replaces the post handler; an empty function restores the default, which passes the box to the
// current message handler (so that tests recording boxes see posted ones too). Returns the previous.
PostHandler setPostHandler(PostHandler handler);

// Hands every queued box to the post handler now (the event loop does it by itself).
void deliverPostedMessages();

} // namespace dcrelay
