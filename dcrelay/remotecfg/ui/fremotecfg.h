// FRemoteCfg, the remote configuration dialog: six tabs of parameter rows (a selection box chk<name>
// and its field txt<name>), the DTU list, the timeout and the four buttons. A view over the
// RemoteExchange's state: every edit goes into its fields at once, and whatever the logic changes
// is shown again. Closing the dialog drops that state.
#pragma once

#include "remotecfg/exchange.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QRadioButton;
class QStackedWidget;
class QTabBar;

namespace dcrelay::remote {

class FRemoteCfg : public QDialog {
    Q_OBJECT
public:
    explicit FRemoteCfg(RemoteExchange &exchange, QWidget *parent = nullptr);
    ~FRemoteCfg() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildTab1();
    QWidget *buildTab2();
    QWidget *buildTab3();
    QWidget *buildTab4();
    QWidget *buildTab5();
    QWidget *buildTab6();
    QWidget *buildBottom();
    void addRow(QGridLayout *grid, int row, int column, const char *name);
    QCheckBox *addSelectAll(int tab, QWidget *parent);
    QComboBox *addList(QGridLayout *grid, int row, const char *label, const char *name, const char *const *entries,
                       int count);
    void showFields();
    void showDtuList();

    RemoteExchange &exchange_;
    bool showing_ = false; // showFields is writing the widgets: their signals are not edits
    QTabBar *tabs_ = nullptr;
    QStackedWidget *panels_ = nullptr;
    QCheckBox *chk_[kItemCount] = {};
    QLineEdit *txt_[kItemCount] = {};
    QComboBox *cbo_[kItemCount] = {}; // cboTransferType, cboProtocol
    QComboBox *serial_[5] = {};       // cboBaudRate, cboDataBits, cboStopBit, cboParityBit, cboFlowCtl
    QCheckBox *selectAll_[6] = {};
    QRadioButton *optGPRS_ = nullptr, *optCDMA_ = nullptr;
    QComboBox *cboSelectDTU_ = nullptr;
    QCheckBox *chkOverTime_ = nullptr;
    QLineEdit *txtOverTime_ = nullptr;
};

} // namespace dcrelay::remote
