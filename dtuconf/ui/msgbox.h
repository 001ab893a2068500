// The one message service of the setup tool: every box goes through here, so that the window shows a
// QMessageBox and tests record the texts and answer without a person.
#pragma once

#include <QString>
#include <functional>

namespace dtuconf {

enum class MsgButtons { Ok, YesNo };
enum class MsgAnswer { Ok, Yes, No };

using MessageHandler = std::function<MsgAnswer(const QString &text, const QString &title, MsgButtons buttons)>;

// Shows a modal box through the current handler and returns the answer.
MsgAnswer showMessage(const QString &text, const QString &title, MsgButtons buttons = MsgButtons::Ok);

// Replaces the handler; an empty function restores the QMessageBox one. Returns the previous handler.
MessageHandler setMessageHandler(MessageHandler handler);

} // namespace dtuconf
