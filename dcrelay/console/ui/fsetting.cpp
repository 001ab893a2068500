#include "fsetting.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace dcrelay {

namespace {

template <typename W>
W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Chooses `text`; a value that is not one of the choices is added so that OK keeps it.
void choose(QComboBox *box, const QString &text)
{
    int i = box->findText(text, Qt::MatchExactly);
    if (i < 0) {
        box->addItem(text);
        i = box->count() - 1;
    }
    box->setCurrentIndex(i);
}

} // namespace

FSetting::FSetting(const QString &folder, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      folder_(folder)
{
    setObjectName(QStringLiteral("FSetting"));
    setWindowTitle(QStringLiteral("设置通信参数"));
    setFont(QFont(QStringLiteral("宋体"), 9));

    auto *Frame1 = named(new QGroupBox(QStringLiteral("数据中心参数"), this), "Frame1");
    cboIP = named(new QComboBox(Frame1), "cboIP");
    cboIP->setEditable(true);
    txtPort = named(new QLineEdit(Frame1), "txtPort");
    txtPort->setMaxLength(5);
    // Pasted text obeys the same rule as typed keys.
    txtPort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), txtPort));
    txtPort->installEventFilter(this);
    optUDP = named(new QRadioButton(QStringLiteral("UDP"), Frame1), "optUDP");
    optTCP = named(new QRadioButton(QStringLiteral("TCP"), Frame1), "optTCP");
    auto *transport = new QButtonGroup(this);
    transport->addButton(optUDP);
    transport->addButton(optTCP);
    cboRefreshTI = named(new QComboBox(Frame1), "cboRefreshTI");
    cboRefreshTI->addItems(refreshChoices());
    Check1 = named(new QCheckBox(QStringLiteral("随系统启动"), Frame1), "Check1");

    auto *grid = new QGridLayout(Frame1);
    grid->addWidget(new QLabel(QStringLiteral("IP地址"), Frame1), 0, 0);
    grid->addWidget(cboIP, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("端口号"), Frame1), 1, 0);
    grid->addWidget(txtPort, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("(0-65535)"), Frame1), 1, 2);
    grid->addWidget(optUDP, 2, 1);
    grid->addWidget(optTCP, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("DTU刷新间隔"), Frame1), 3, 0);
    grid->addWidget(cboRefreshTI, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("(秒钟)"), Frame1), 3, 2);
    grid->addWidget(Check1, 4, 1, 1, 2);

    cmdOK = named(new QPushButton(QStringLiteral("确定"), this), "cmdOK");
    cmdOK->setDefault(true);
    cmdCancel = named(new QPushButton(QStringLiteral("取消"), this), "cmdCancel");
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);

    // Outside the layout and hidden: the operator never sees it, but its value is loaded and saved.
    Frame2 = named(new QGroupBox(QStringLiteral("终端注册时间间隔"), this), "Frame2");
    cboLoginTI = named(new QComboBox(Frame2), "cboLoginTI");
    cboLoginTI->addItems(loginChoices());
    auto *loginRow = new QHBoxLayout(Frame2);
    loginRow->addWidget(cboLoginTI);
    loginRow->addWidget(new QLabel(QStringLiteral("(分钟)"), Frame2));
    Frame2->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Frame1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(cmdOK, &QPushButton::clicked, this, &FSetting::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    showForm(loadSettingsForm(folder_));
}

void FSetting::showForm(const SettingsForm &form)
{
    cboIP->setEditText(form.ip);
    txtPort->setText(form.port);
    (form.tcp ? optTCP : optUDP)->setChecked(true);
    choose(cboLoginTI, form.loginTI);
    choose(cboRefreshTI, form.refreshTI);
    Check1->setChecked(form.autoStart);
}

SettingsForm FSetting::form() const
{
    SettingsForm form;
    form.ip = cboIP->currentText();
    form.port = txtPort->text();
    form.tcp = optTCP->isChecked();
    form.loginTI = cboLoginTI->currentText();
    form.refreshTI = cboRefreshTI->currentText();
    form.autoStart = Check1->isChecked();
    return form;
}

void FSetting::cmdOK_Click()
{
    if (saveSettingsForm(folder_, form()))
        accept();
}

bool FSetting::eventFilter(QObject *watched, QEvent *event)
{
    // txtPort takes the digits and backspace; other printable keys are swallowed.
    if (watched == txtPort && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent *>(event)->text();
        for (QChar c : text)
            if (!(c >= u'0' && c <= u'9') && c != u'\b' && c.isPrint())
                return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace dcrelay
