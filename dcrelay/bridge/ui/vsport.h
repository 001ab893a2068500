// VsPort, "新建虚拟串口": creates a virtual port entry, then closes the console (the ports are made
// only at start-up). Control arrays of the form are named by index: Text1(0) is "Text1_0",
// Command1(2) is "Command1_2"; the same in every bridge dialog.
#pragma once

#include "bridge/ui/dialogkit.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;

namespace dcrelay {

class VsPort : public QDialog {
    Q_OBJECT
public:
    VsPort(BridgeDialogContext context, QWidget *parent = nullptr);

private:
    void applyProtocol(); // the address rows only for the custom protocols
    void create();

    BridgeDialogContext context_;
    QComboBox *Combo1, *Combo2, *Combo3;
    QLineEdit *Text1[3];
    QLabel *addressLabels_[3];
};

} // namespace dcrelay
