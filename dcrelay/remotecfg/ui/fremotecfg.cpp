#include "remotecfg/ui/fremotecfg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTabBar>
#include <QVBoxLayout>
#include <cmath>
#include <functional>
#include <iterator>

#include "common/printable.h"
#include "remotecfg/ui/selparam.h"

namespace dcrelay::remote {

namespace {

// Numeric boxes: digits only, at most this many.
struct Limit {
    const char *name;
    int maxLength;
};
const Limit kLimits[] = {
    {"Debug", 1},        {"TerminalType", 1}, {"CallType", 1},   {"PSeperator", 3}, {"HeartbeatLen", 3},
    {"MaxPLen", 4},      {"LocalPort", 5},    {"OnlineTI", 5},   {"ReconnectTI", 5}, {"LastPTI", 5},
    {"PrimaryPort", 5},  {"DNCheckTI", 5},    {"BackupPort", 5}, {"CallTI", 5},     {"OfflineTI", 5},
    {"TCPAliveTI", 5},   {"PPPAliveTI", 5},
};

// Password boxes show one "*" per character, whatever the style's own mask character is.
class StarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ret) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// The DTU list is read again each time it drops down.
class DtuCombo : public QComboBox {
public:
    std::function<void()> aboutToShow;
    using QComboBox::QComboBox;
    void showPopup() override
    {
        if (aboutToShow)
            aboutToShow();
        QComboBox::showPopup();
    }
};

void digitsOnly(QLineEdit *edit, int maxLength)
{
    edit->setMaxLength(maxLength);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
}

// Black or white, whichever stands out more from `background`: at least 4.6:1 (WCAG's contrast
// ratio) on any colour, where the window's own base colour on the grey gives about 1.9:1.
QColor readableOn(const QColor &background)
{
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const double l = 0.2126 * channel(background.redF()) + 0.7152 * channel(background.greenF()) +
                     0.0722 * channel(background.blueF());
    return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? QColor(Qt::black) : QColor(Qt::white);
}

// A disabled field is drawn on the system's grey-text colour; the value a query put there stays
// legible on it.
void greyWhenDisabled(QWidget *w)
{
    QPalette pal = w->palette();
    const QColor grey = pal.color(QPalette::Disabled, QPalette::Text);
    pal.setColor(QPalette::Disabled, QPalette::Base, grey);
    pal.setColor(QPalette::Disabled, QPalette::Button, grey);
    pal.setColor(QPalette::Disabled, QPalette::Text, readableOn(grey));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, readableOn(grey));
    w->setPalette(pal);
}

void makeRed(QWidget *w)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    pal.setColor(QPalette::ButtonText, Qt::red);
    w->setPalette(pal);
}

QString utf8(const char *s) { return QString::fromUtf8(s); }

} // namespace

FRemoteCfg::FRemoteCfg(RemoteExchange &exchange, QWidget *parent) : QDialog(parent), exchange_(exchange)
{
    setObjectName(QStringLiteral("FRemoteCfg"));
    setWindowTitle(QStringLiteral("DTU远程参数设置"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    exchange_.ensureState();

    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("TabStrip1"));
    tabs_->setExpanding(false);
    panels_ = new QStackedWidget(this);
    const char *captions[6] = {"移动服务设置", "DTU设置", "数据中心设置", "串口设置", "特殊设置", "其他信息"};
    // Braces build them left to right: in the tabs' order.
    QWidget *const panels[6] = {buildTab1(), buildTab2(), buildTab3(), buildTab4(), buildTab5(), buildTab6()};
    for (int k = 0; k < 6; ++k) {
        tabs_->addTab(utf8(captions[k]));
        QWidget *panel = panels[k];
        panel->setObjectName(QStringLiteral("Frame%1").arg(k + 1));
        panels_->addWidget(panel);
    }
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (index < 0 || index == panels_->currentIndex())
            return;
        panels_->setCurrentIndex(index);
        exchange_.setCurrentTab(index);
    });

    // Fields that are not a row's: the dial mode, the select-all boxes, the serial lists.
    connect(optGPRS_, &QRadioButton::clicked, this, [this] {
        setDialMode(exchange_.fields(), DialMode::Gprs);
        showFields();
    });
    connect(optCDMA_, &QRadioButton::clicked, this, [this] {
        setDialMode(exchange_.fields(), DialMode::Cdma);
        showFields();
    });

    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setSpacing(0);
    layout->addWidget(tabs_);
    auto *frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->addWidget(panels_);
    layout->addWidget(frame);
    layout->addSpacing(8);
    layout->addWidget(buildBottom());

    exchange_.review = [this](const RemoteFields &f) {
        SelParam review(f, this);
        return review.exec() == QDialog::Accepted;
    };
    connect(&exchange_, &RemoteExchange::fieldsChanged, this, &FRemoteCfg::showFields);
    connect(&exchange_, &RemoteExchange::dtuListChanged, this, &FRemoteCfg::showDtuList);
    tabs_->setCurrentIndex(exchange_.currentTab());
    panels_->setCurrentIndex(exchange_.currentTab());
    showFields();
    showDtuList();
}

FRemoteCfg::~FRemoteCfg() { exchange_.review = nullptr; }

void FRemoteCfg::addRow(QGridLayout *grid, int row, int column, const char *name)
{
    const int i = itemIndexByName(name);
    const ParamItem &p = kItems[i];
    auto *chk = new QCheckBox(utf8(p.label));
    chk->setObjectName(QStringLiteral("chk") + QLatin1String(name));
    if (p.red)
        makeRed(chk);
    chk_[i] = chk;
    QWidget *field;
    if (p.encoding == Encoding::Choice) {
        auto *cbo = new QComboBox;
        cbo->setObjectName(QStringLiteral("cbo") + QLatin1String(name));
        const char *const *entries = p.tag == 24 ? kTransferTypes : kProtocols;
        for (int k = 0; k < 2; ++k)
            cbo->addItem(utf8(entries[k]));
        connect(cbo, &QComboBox::activated, this, [this, i](int index) {
            exchange_.fields().item[i].index = index;
        });
        cbo_[i] = cbo;
        field = cbo;
    } else {
        auto *txt = new QLineEdit;
        txt->setObjectName(QStringLiteral("txt") + QLatin1String(name));
        for (const Limit &l : kLimits)
            if (qstrcmp(l.name, name) == 0)
                digitsOnly(txt, l.maxLength);
        if (p.tag == 3 || p.tag == 0) {
            auto *style = new StarStyle(QStyleFactory::create(QApplication::style()->name()));
            style->setParent(txt);
            txt->setStyle(style);
            txt->setEchoMode(QLineEdit::Password);
        }
        connect(txt, &QLineEdit::textChanged, this, [this, i](const QString &t) {
            if (!showing_)
                exchange_.fields().item[i].text = t;
        });
        txt_[i] = txt;
        field = txt;
    }
    field->setMinimumWidth(150);
    greyWhenDisabled(field);
    if (p.tag == 0)
        chk->setToolTip(QStringLiteral("SIM PIN 没有参数标识，DTU 不能通过网络设置它"));
    connect(chk, &QCheckBox::clicked, this, [this, i](bool on) {
        exchange_.fields().item[i].selected = on;
        showFields();
    });
    grid->addWidget(chk, row, column);
    grid->addWidget(field, row, column + 1);
}

QCheckBox *FRemoteCfg::addSelectAll(int tab, QWidget *parent)
{
    auto *box = new QCheckBox(QStringLiteral("全选"), parent);
    box->setObjectName(QStringLiteral("chkSelectAll%1").arg(tab));
    selectAll_[tab - 1] = box;
    connect(box, &QCheckBox::clicked, this, [this, tab](bool on) {
        selectAll(exchange_.fields(), tab, on);
        showFields();
    });
    return box;
}

QWidget *FRemoteCfg::buildTab1()
{
    auto *panel = new QWidget;
    auto *grid = new QGridLayout(panel);
    optGPRS_ = new QRadioButton(QStringLiteral("GPRS"), panel);
    optGPRS_->setObjectName(QStringLiteral("optGPRS"));
    optCDMA_ = new QRadioButton(QStringLiteral("CDMA"), panel);
    optCDMA_->setObjectName(QStringLiteral("optCDMA"));
    auto *modes = new QHBoxLayout;
    modes->addWidget(optGPRS_);
    modes->addWidget(optCDMA_);
    modes->addStretch(1);
    grid->addLayout(modes, 0, 0, 1, 2);
    int row = 1;
    for (const char *name : {"SrvCode", "PPPUserName", "PPPLoginKey", "AccessName", "SIMPIN"})
        addRow(grid, row++, 0, name);
    grid->addWidget(addSelectAll(1, panel), 1, 2, Qt::AlignTop);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(row, 1);
    return panel;
}

QWidget *FRemoteCfg::buildTab2()
{
    auto *panel = new QWidget;
    auto *grid = new QGridLayout(panel);
    int row = 0;
    for (const char *name :
         {"DTUID", "LocalPort", "MaxPLen", "PSeperator", "Debug", "ReconnectTI", "OnlineTI", "LastPTI"})
        addRow(grid, row++, 0, name);
    grid->addWidget(addSelectAll(2, panel), 0, 2, Qt::AlignTop);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(row, 1);
    return panel;
}

QWidget *FRemoteCfg::buildTab3()
{
    auto *panel = new QWidget;
    auto *outer = new QGridLayout(panel);
    auto *primary = new QGroupBox(panel);
    auto *g1 = new QGridLayout(primary);
    int row = 0;
    for (const char *name : {"PrimaryIP", "PrimaryPort", "DN", "DNSIP", "DNCheckTI"})
        addRow(g1, row++, 0, name);
    auto *backup = new QGroupBox(panel);
    auto *g2 = new QGridLayout(backup);
    row = 0;
    for (const char *name : {"BackupIP", "BackupPort"})
        addRow(g2, row++, 0, name);
    // Both groups' fields line up.
    g1->setColumnMinimumWidth(0, 130);
    g2->setColumnMinimumWidth(0, 130);
    outer->addWidget(primary, 0, 0);
    outer->addWidget(backup, 1, 0);
    outer->addWidget(addSelectAll(3, panel), 0, 1, Qt::AlignTop);
    outer->setColumnStretch(2, 1);
    outer->setRowStretch(2, 1);
    return panel;
}

QComboBox *FRemoteCfg::addList(QGridLayout *grid, int row, const char *label, const char *name,
                               const char *const *entries, int count)
{
    auto *cbo = new QComboBox;
    cbo->setObjectName(QLatin1String(name));
    for (int k = 0; k < count; ++k)
        cbo->addItem(utf8(entries[k]));
    cbo->setMinimumWidth(150);
    greyWhenDisabled(cbo);
    grid->addWidget(new QLabel(utf8(label)), row, 0);
    grid->addWidget(cbo, row, 1);
    return cbo;
}

QWidget *FRemoteCfg::buildTab4()
{
    auto *panel = new QWidget;
    auto *layout = new QVBoxLayout(panel);
    const int i = itemIndex(18);
    auto *chk = new QCheckBox(utf8(kItems[i].label), panel);
    chk->setObjectName(QStringLiteral("chkSelect"));
    chk_[i] = chk;
    connect(chk, &QCheckBox::clicked, this, [this, i](bool on) {
        exchange_.fields().item[i].selected = on;
        showFields();
    });
    layout->addWidget(chk, 0, Qt::AlignLeft);
    auto *group = new QGroupBox(panel);
    auto *grid = new QGridLayout(group);
    serial_[0] = addList(grid, 0, "波特率", "cboBaudRate", kBaudRates, int(std::size(kBaudRates)));
    serial_[0]->setEditable(true);
    serial_[1] = addList(grid, 1, "数据位", "cboDataBits", kDataBits, int(std::size(kDataBits)));
    serial_[2] = addList(grid, 2, "停止位", "cboStopBit", kStopBits, int(std::size(kStopBits)));
    serial_[3] = addList(grid, 3, "校验位", "cboParityBit", kParities, int(std::size(kParities)));
    serial_[4] = addList(grid, 4, "流控制", "cboFlowCtl", kFlows, int(std::size(kFlows)));
    connect(serial_[0], &QComboBox::editTextChanged, this, [this](const QString &t) {
        if (!showing_)
            exchange_.fields().serial.baud = t;
    });
    int SerialChoice::*members[4] = {&SerialChoice::dataBits, &SerialChoice::stopBits, &SerialChoice::parity,
                                     &SerialChoice::flow};
    for (int k = 0; k < 4; ++k)
        connect(serial_[k + 1], &QComboBox::activated, this,
                [this, m = members[k]](int index) { exchange_.fields().serial.*m = index; });
    layout->addWidget(group, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return panel;
}

QWidget *FRemoteCfg::buildTab5()
{
    auto *panel = new QWidget;
    auto *grid = new QGridLayout(panel);
    int row = 0;
    for (const char *name : {"TerminalType", "CallType", "CallTI", "OfflineTI", "DSCID", "TransferType"})
        addRow(grid, row++, 0, name);
    row = 0;
    for (const char *name : {"Protocol", "TCPAliveTI", "PPPAliveTI", "HeartbeatLen", "HeartbeatData"})
        addRow(grid, row++, 2, name);
    grid->addWidget(addSelectAll(5, panel), row, 2);
    grid->setColumnMinimumWidth(1, 150);
    grid->setHorizontalSpacing(12);
    grid->setRowStretch(6, 1);
    return panel;
}

QWidget *FRemoteCfg::buildTab6()
{
    auto *panel = new QWidget;
    auto *grid = new QGridLayout(panel);
    struct Box {
        const char *label, *name;
    };
    const Box boxes[] = {{"DTU序列号", "DTUSN"},          {"DTU型号描述", "DTUType"},
                         {"DTU程序版本", "SoftwareVer"},  {"DTU硬件平台版本", "HardwareVer"},
                         {"DTU软件生成日期", "SoftwareDate"}, {"DTU生产商LOGO", "Logo"}};
    int row = 0;
    for (const Box &b : boxes) {
        auto *txt = new QLineEdit(panel);
        txt->setObjectName(QStringLiteral("txt") + QLatin1String(b.name));
        txt->setReadOnly(true);
        txt->setMinimumWidth(260);
        QPalette pal = txt->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Window));
        txt->setPalette(pal);
        const int i = itemIndexByName(b.name);
        if (i >= 0)
            txt_[i] = txt;
        grid->addWidget(new QLabel(utf8(b.label), panel), row, 0);
        grid->addWidget(txt, row++, 1);
    }
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(row, 1);
    return panel;
}

QWidget *FRemoteCfg::buildBottom()
{
    auto *bottom = new QWidget(this);
    auto *grid = new QGridLayout(bottom);
    grid->setContentsMargins(0, 0, 0, 0);
    auto *combo = new DtuCombo(bottom);
    combo->setObjectName(QStringLiteral("cboSelectDTU"));
    combo->setMinimumWidth(130);
    combo->aboutToShow = [this] { exchange_.refreshDtuList(); };
    connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        exchange_.setSelection(combo->itemData(index).toString());
    });
    cboSelectDTU_ = combo;
    chkOverTime_ = new QCheckBox(QStringLiteral("超时设置"), bottom);
    chkOverTime_->setObjectName(QStringLiteral("chkOverTime"));
    connect(chkOverTime_, &QCheckBox::clicked, this, [this](bool on) { exchange_.fields().overTime = on; });
    txtOverTime_ = new QLineEdit(bottom);
    txtOverTime_->setObjectName(QStringLiteral("txtOverTime"));
    txtOverTime_->setFixedWidth(60);
    digitsOnly(txtOverTime_, 5);
    connect(txtOverTime_, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (!showing_)
            exchange_.fields().overTimeText = t;
    });

    auto *row1 = new QHBoxLayout;
    row1->addWidget(new QLabel(QStringLiteral("选择DTU"), bottom));
    row1->addWidget(combo);
    row1->addSpacing(12);
    row1->addWidget(chkOverTime_);
    row1->addWidget(txtOverTime_);
    row1->addWidget(new QLabel(QStringLiteral("秒"), bottom));
    row1->addStretch(1);
    struct Button {
        const char *name, *text;
        std::function<void()> action;
    };
    const Button buttons[] = {
        {"cmdQuery", "查询", [this] { exchange_.query(); }},
        {"cmdSetup", "设置", [this] { exchange_.set(); }},
        {"cmdDefault", "默认",
         [this] {
             applyDefaults(exchange_.fields());
             showFields();
         }},
        {"cmdReboot", "重启", [this] { exchange_.reboot(); }},
    };
    for (const Button &b : buttons) {
        auto *button = new QPushButton(utf8(b.text), bottom);
        button->setObjectName(QLatin1String(b.name));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, b.action);
        row1->addWidget(button);
    }
    auto *red = new QLabel(QStringLiteral("红色"), bottom);
    makeRed(red);
    auto *note = new QHBoxLayout;
    note->setSpacing(0);
    note->addStretch(1);
    note->addWidget(red);
    note->addWidget(new QLabel(QStringLiteral("的参数项请谨慎修改"), bottom));
    grid->addLayout(row1, 0, 0);
    grid->addLayout(note, 1, 0);
    return bottom;
}

void FRemoteCfg::showFields()
{
    showing_ = true;
    const RemoteFields &f = exchange_.fields();
    for (int i = 0; i < kItemCount; ++i) {
        const ParamItem &p = kItems[i];
        const ItemField &field = f.item[i];
        if (chk_[i]) {
            chk_[i]->setChecked(field.selected);
            chk_[i]->setEnabled(p.tag != 0 && (p.tag != 4 || f.accessNameBoxEnabled));
        }
        if (txt_[i]) {
            if (txt_[i]->text() != field.text)
                txt_[i]->setText(field.text);
            if (p.hasBox)
                txt_[i]->setEnabled(fieldEnabled(f, i));
        }
        if (cbo_[i]) {
            cbo_[i]->setCurrentIndex(field.index);
            cbo_[i]->setEnabled(fieldEnabled(f, i));
        }
    }
    const SerialChoice &s = f.serial;
    serial_[0]->setCurrentIndex(serial_[0]->findText(s.baud));
    serial_[0]->setEditText(s.baud);
    const int indexes[4] = {s.dataBits, s.stopBits, s.parity, s.flow};
    for (int k = 0; k < 4; ++k)
        serial_[k + 1]->setCurrentIndex(indexes[k]);
    const bool serialOn = f.item[itemIndex(18)].selected;
    for (QComboBox *c : serial_)
        c->setEnabled(serialOn);
    optGPRS_->setAutoExclusive(false);
    optCDMA_->setAutoExclusive(false);
    optGPRS_->setChecked(f.gprs);
    optCDMA_->setChecked(f.cdma);
    optGPRS_->setAutoExclusive(true);
    optCDMA_->setAutoExclusive(true);
    for (int k = 0; k < 6; ++k)
        if (selectAll_[k])
            selectAll_[k]->setChecked(f.selectAll[k]);
    chkOverTime_->setChecked(f.overTime);
    if (txtOverTime_->text() != f.overTimeText)
        txtOverTime_->setText(f.overTimeText);
    showing_ = false;
}

void FRemoteCfg::showDtuList()
{
    showing_ = true;
    cboSelectDTU_->clear();
    // Shown escaped, kept as received: the selection names the DTU to the library.
    for (const QString &id : exchange_.dtuList())
        cboSelectDTU_->addItem(printableText(id), id);
    cboSelectDTU_->setCurrentIndex(int(exchange_.dtuList().indexOf(exchange_.selection())));
    showing_ = false;
}

void FRemoteCfg::closeEvent(QCloseEvent *event)
{
    exchange_.destroyState();
    QDialog::closeEvent(event);
}

void FRemoteCfg::keyPressEvent(QKeyEvent *event)
{
    // The dialog has no close button: Esc does not close it.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace dcrelay::remote
