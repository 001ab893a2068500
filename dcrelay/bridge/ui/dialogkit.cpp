#include "bridge/ui/dialogkit.h"

#include "bridge/bridgeedit.h"
#include "platform/msgbox.h"

#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>

namespace dcrelay {

namespace {

// Tab and the keys that type nothing (arrows, Home) are not characters: they pass.
bool typesCharacter(const QKeyEvent *key)
{
    return !key->text().isEmpty() && key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab;
}

class KeyRule : public QObject {
public:
    KeyRule(QObject *parent, bool numeric) : QObject(parent), numeric_(numeric) {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::InputMethod) // typed through an input method: code 256 or more
            return true;
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if (!typesCharacter(key))
            return false;
        if (!numeric_)
            return true;
        for (QChar c : key->text())
            if (!NumKeyFilter(c.unicode()))
                return true;
        return false;
    }

private:
    bool numeric_;
};

// Centres the dialog on its parent window as it is shown.
class Centring : public QObject {
public:
    explicit Centring(QDialog *dialog) : QObject(dialog), dialog_(dialog) {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            dialog_->adjustSize();
            if (QWidget *parent = dialog_->parentWidget() ? dialog_->parentWidget()->window() : nullptr)
                dialog_->move(parent->frameGeometry().center() - dialog_->rect().center());
        }
        return false;
    }

private:
    QDialog *dialog_;
};

} // namespace

bool NumKeyFilter(int code)
{
    if (code >= 256)
        return false;
    return code == 8 || (code >= '0' && code <= '9') || (code >= 127 && code <= 255);
}

void useNumKeyFilter(QLineEdit *box, int maxDigits)
{
    box->setMaxLength(maxDigits);
    box->setAttribute(Qt::WA_InputMethodEnabled, false);
    box->installEventFilter(new KeyRule(box, true));
}

void swallowKeys(QComboBox *combo) { combo->installEventFilter(new KeyRule(combo, false)); }

void setDialogForm(QDialog *dialog, bool inTaskbar)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (!inTaskbar)
        flags |= Qt::Tool;
    dialog->setWindowFlags(flags);
    dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
    dialog->installEventFilter(new Centring(dialog));
}

void closeConsoleOnSuccess(QDialog *dialog, const BridgeDialogContext &context, const EditResult &result)
{
    if (!result.ok) {
        if (!result.text.isEmpty())
            showMessage(result.text, result.title, MsgIcon::Information, MsgButtons::Ok);
        return;
    }
    showMessage(result.text, QString::fromUtf8(kTitleInfo), MsgIcon::Information, MsgButtons::Ok);
    context.closeConsole();
    dialog->accept();
}

} // namespace dcrelay
