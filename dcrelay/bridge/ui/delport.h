// DelPort, "删除虚拟串口": deletes a virtual port entry (and, when asked, its modules), then closes
// the console. Its combo box is the one that takes typed text; only a listed name is accepted.
#pragma once

#include "bridge/ui/dialogkit.h"

#include <QDialog>

class QComboBox;

namespace dcrelay {

class DelPort : public QDialog {
    Q_OBJECT
public:
    DelPort(BridgeDialogContext context, QWidget *parent = nullptr);

private:
    void remove();

    BridgeDialogContext context_;
    QComboBox *Combo1;
};

} // namespace dcrelay
