/*
 * Lets the user choose port, speed and mode, then opens the session's link with them. In data mode
 * a successful open ends the dialog at once; in setup mode it starts probing and leaves the dialog
 * open for its owner to accept. The OK button is disabled from a successful open until the probes
 * run out or the link is lost, which allows another try.
 */
#include "form4.h"

#include "msgbox.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace dtuconf {

namespace {

// With no entries, index 0 selects nothing and currentText() is empty, which is how a machine
// without ports reaches onOk.
QComboBox *list(QWidget *parent, const char *name, const QStringList &entries, int selected)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->addItems(entries);
    c->setCurrentIndex(selected);
    return c;
}

// What the user is told when a port cannot be opened: the system's error, and the way out of a
// permission error.
QString open_failure_text(const SerialPort &port)
{
    // Without a port name there is no system error worth quoting, so the text says how to get a
    // port instead.
    if (port.port().isEmpty())
        return QStringLiteral("没有可用的串口：请接好串口设备，或用 --port 指定串口设备的路径");
    QString text = QStringLiteral("无法打开串口 ") + port.openError();
    if (port.openDenied())
        text += QStringLiteral("\n当前用户没有使用该串口的权限：请把用户加入 dialout 组"
                               "（sudo usermod -aG dialout $USER），然后重新登录");
    return text;
}

} // namespace

// CustomizeWindowHint drops the default title bar buttons, and WindowTitleHint brings back just
// the title.
Form4::Form4(DtuSession &session, const QStringList &ports, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), session_(session)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("DTU串口选择"));

    port_ = list(this, "cboPort", ports, 0);
    port_->setSizeAdjustPolicy(QComboBox::AdjustToContents); // a device path shows whole
    // Index 3, counted from 0, preselects 9600bps. The session receives the entry's text, suffix
    // included.
    baud_ = list(this, "cboBaud",
                 {"1200bps", "2400bps", "4800bps", "9600bps", "19200bps", "38400bps", "57600bps", "115200bps"}, 3);
    // Shown for the data mode but not applied: the PC side always runs 8 data bits, no parity, 1 stop bit.
    dataBits_ = list(this, "cboDataBits", {"8BIT", "9BIT"}, 0);
    parity_ = list(this, "cboParity", {"None", "Odd", "Even"}, 0);
    stopBits_ = list(this, "cboStopBits", {"1Bit", "2Bit"}, 0);

    auto *grid = new QGridLayout;
    const char *captions[] = {"串口号", "波特率", "数据位", "校验位", "停止位"};
    // Captions and lists are paired by position, so both arrays must keep the same order and
    // length.
    QComboBox *lists[] = {port_, baud_, dataBits_, parity_, stopBits_};
    for (int i = 0; i < 5; ++i) {
        auto *label = new QLabel(QString::fromUtf8(captions[i]), this);
        // The port's label is left out because it stays enabled in both modes. Rows 1 to 4 fill
        // lineLabels_[0] to lineLabels_[3].
        if (i > 0)
            lineLabels_[i - 1] = label;
        grid->addWidget(label, i, 0);
        grid->addWidget(lists[i], i, 1);
    }

    setup_ = new QRadioButton(QStringLiteral("设置参数"), this);
    setup_->setObjectName(QStringLiteral("optSetup"));
    data_ = new QRadioButton(QStringLiteral("数据通信"), this);
    data_->setObjectName(QStringLiteral("optData"));
    setup_->setChecked(true);
    auto *modes = new QHBoxLayout;
    modes->addWidget(setup_);
    modes->addWidget(data_);

    ok_ = new QPushButton(QStringLiteral("确定"), this);
    ok_->setObjectName(QStringLiteral("cmdOK"));
    // A dialog's buttons are auto-default otherwise, and Enter in a list could press one.
    ok_->setAutoDefault(false);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_->setObjectName(QStringLiteral("cmdCancel"));
    cancel_->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);

    auto *top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(modes);
    top->addLayout(buttons);
    // Ties the dialog to its size hint: the user cannot resize it, and it grows with a long device
    // path.
    top->setSizeConstraint(QLayout::SetFixedSize);

    // The two radio buttons exclude each other, so this one toggles on every change of mode and
    // one connection is enough.
    connect(setup_, &QRadioButton::toggled, this, &Form4::updateMode);
    connect(ok_, &QPushButton::clicked, this, &Form4::onOk);
    connect(cancel_, &QPushButton::clicked, this, &Form4::onCancel);
    connect(&session_, &DtuSession::probesExhausted, this, [this] { ok_->setEnabled(true); });
    connect(&session_, &DtuSession::linkLost, this, [this] { ok_->setEnabled(true); });
    // setup_ was checked before the signal was connected, so the initial state has to be applied
    // by hand.
    updateMode();
}

void Form4::updateMode()
{
    const bool dataMode = data_->isChecked();
    for (QWidget *w : {static_cast<QWidget *>(baud_), static_cast<QWidget *>(dataBits_),
                       static_cast<QWidget *>(parity_), static_cast<QWidget *>(stopBits_)})
        w->setEnabled(dataMode);
    for (QLabel *l : lineLabels_)
        l->setEnabled(dataMode);
}

void Form4::onOk()
{
    // Ends probing left from an earlier attempt before the link is opened again.
    session_.stopProbing();
    // The baud entry counts in both modes, also while its list is disabled.
    const SerialPort::OpenResult r = session_.openLink(port_->currentText(), baud_->currentText());
    // Both failure branches return with the OK button still enabled, so another port can be chosen
    // at once.
    if (r == SerialPort::OpenResult::InUse) {
        showMessage(QStringLiteral("串口已经打开"), QStringLiteral("提示"));
        return;
    }
    if (r != SerialPort::OpenResult::Opened) {
        showMessage(open_failure_text(session_.port()), QStringLiteral("提示"));
        return;
    }
    ok_->setEnabled(false);
    if (setup_->isChecked()) {
        session_.setStartTab(0);
        session_.startProbing();
    } else {
        // Set before accept(), because the main window reads the start tab while accept() is still
        // running. Tab 2 is the data terminal; setup mode uses tab 0, the general parameters.
        session_.setStartTab(2);
        accept();
    }
}

// The dialog does not close itself here; the receiver of cancelled() ends the program.
void Form4::onCancel()
{
    session_.stopProbing();
    session_.closeLink();
    emit cancelled();
}

} // namespace dtuconf
