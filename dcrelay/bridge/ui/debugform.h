// DebugForm, "调试模块": binds the bridge to one port and one DTU for a test. The binding holds
// from a good "开始调试" until the dialog closes, however it closes.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace dcrelay {

class Console;

class DebugForm : public QDialog {
    Q_OBJECT
public:
    DebugForm(Console &console, QWidget *parent = nullptr);
    ~DebugForm() override; // the binding goes with the dialog

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void start();
    void unbind();

    Console &console_;
    QComboBox *Combo1;
    QLineEdit *Text1;
    QPushButton *start_;
};

} // namespace dcrelay
