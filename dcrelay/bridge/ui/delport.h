// DelPort, "删除虚拟串口": deletes a virtual port entry (and, when asked, its modules), then closes
// the console. Its combo box is the one that takes typed text; only a listed name is accepted.
#pragma once

#include <QDialog>

class QComboBox;

namespace dcrelay {

class Console;

class DelPort : public QDialog {
    Q_OBJECT
public:
    DelPort(Console &console, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void remove();

    Console &console_;
    QComboBox *Combo1;
};

} // namespace dcrelay
