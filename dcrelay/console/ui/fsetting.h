// FSetting, the dialog that edits SysConf.ini and the start-with-the-system entry. A thin view
// over settings.h: it fills its controls from loadSettingsForm and writes with saveSettingsForm.
#pragma once

#include "common/settings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace dcrelay {

class FSetting : public QDialog {
    Q_OBJECT
public:
    // Loads the settings of `folder`/SysConf.ini into the controls (an empty folder shows
    // "无法获取当前执行目录" and keeps the defaults). Open it modally with exec(); cmdOK accepts
    // once everything is written, cmdCancel rejects and writes nothing.
    explicit FSetting(const QString &folder, QWidget *parent = nullptr);

    // The controls' current state.
    SettingsForm form() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void cmdOK_Click();
    void showForm(const SettingsForm &form);

    QString folder_;
    QComboBox *cboIP;
    QLineEdit *txtPort;
    QRadioButton *optUDP;
    QRadioButton *optTCP;
    QComboBox *cboRefreshTI;
    QCheckBox *Check1;
    QPushButton *cmdOK;
    QPushButton *cmdCancel;
    QGroupBox *Frame2; // the registration interval, kept out of sight
    QComboBox *cboLoginTI;
};

} // namespace dcrelay
