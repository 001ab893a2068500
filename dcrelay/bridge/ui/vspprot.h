// VspProt, "虚拟串口对应模块设置": maps DTUs (modules) to virtual ports. Changes reach the live
// tables at once, so routing uses them for the next frame; "取消" writes the file and closes.
#pragma once

#include "bridge/ui/dialogkit.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QTreeWidget;

namespace dcrelay {

class VspProt : public QDialog {
    Q_OBJECT
public:
    VspProt(BridgeDialogContext context, QWidget *parent = nullptr);

    // Lists the modules of the port chosen in Combo1.
    void display_ctom();

public slots:
    // Only "取消" closes the dialog (Escape does nothing).
    void reject() override {}

private:
    void onButton(int index);

    BridgeDialogContext context_;
    QComboBox *Combo1;
    QLineEdit *Text1[2];
    QTreeWidget *ListView1;
};

} // namespace dcrelay
