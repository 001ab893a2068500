// What the four bridge dialogs share: what they use of the console, the key rules of their boxes,
// and their window form (fixed size, no minimise, maximise or close box, centred on the main window).
#pragma once

#include <QString>
#include <functional>

class QComboBox;
class QDialog;
class QLineEdit;
class QWidget;

namespace dcrelay {

class Bridge;
struct BridgeTables;
struct EditResult;

// The tables and the folder of their files, the running bridge, and the console's close after a saved
// edit (the ports are made anew only at start-up). All must outlive the dialog.
struct BridgeDialogContext {
    BridgeTables &tables;
    QString home;
    Bridge &bridge;
    std::function<void()> closeConsole;
};

// Whether a typed character code passes a numeric box: codes of 256 or more never; then only
// backspace (8), "0".."9" (48..57) and 127..255.
bool NumKeyFilter(int code);

// `box` takes only what NumKeyFilter passes (focus keys still move on), at most `maxDigits`.
void useNumKeyFilter(QLineEdit *box, int maxDigits);
// `combo` swallows every typed character: its entries are picked from the list only.
void swallowKeys(QComboBox *combo);

// Fixed size, title bar only, centred on its parent window each time it is shown; `inTaskbar` false
// keeps it off the task bar. Call once the layout is set.
void setDialogForm(QDialog *dialog, bool inTaskbar);

// Shows a refusal (the dialog stays), or the success text, then closes the console and the dialog:
// the end of VsPort and DelPort.
void closeConsoleOnSuccess(QDialog *dialog, const BridgeDialogContext &context, const EditResult &result);

} // namespace dcrelay
