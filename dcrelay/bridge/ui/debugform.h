// DebugForm, "调试模块": binds the bridge to one port and one DTU for a test. The binding holds
// from a good "开始调试" until the dialog closes, however it closes.
#pragma once

#include "bridge/ui/dialogkit.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace dcrelay {

class DebugForm : public QDialog {
    Q_OBJECT
public:
    DebugForm(BridgeDialogContext context, QWidget *parent = nullptr);
    ~DebugForm() override; // the binding goes with the dialog

    void done(int result) override;

private:
    void start();
    void unbind();

    BridgeDialogContext context_;
    QComboBox *Combo1;
    QLineEdit *Text1;
    QPushButton *start_;
};

} // namespace dcrelay
