#include "bridge/ui/vsport.h"

#include "bridge/bridgeedit.h"
#include "bridge/routing.h"
#include "bridge/ui/dialogkit.h"
#include "platform/msgbox.h"
#include "platform/vport.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace dcrelay {

namespace {

// The dialog texts of the protocols, in code order.
const int kProtocols[] = {qm4200, siemens_modbus, siemens_ppi, custom1, custom2, terminal_binding, address_broadcast};

// The names this console serves now: not "the system's", since they are ours.
QStringList ownNames(Bridge &bridge)
{
    QStringList names;
    for (int i = 0; i < kPortCount; ++i)
        if (bridge.port(i)->isServing())
            names << QFileInfo(bridge.port(i)->linkPath()).fileName();
    return names;
}

} // namespace

VsPort::VsPort(BridgeDialogContext context, QWidget *parent) : QDialog(parent), context_(std::move(context))
{
    setObjectName(QStringLiteral("VsPort"));
    setWindowTitle(QStringLiteral("新建虚拟串口"));
    auto *grid = new QGridLayout;
    auto row = [&](int r, const char *label, QWidget *field) {
        auto *l = new QLabel(QString::fromUtf8(label), this);
        grid->addWidget(l, r, 0);
        grid->addWidget(field, r, 1);
        return l;
    };
    Combo1 = new QComboBox(this);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->addItems(freePortNames(ListSystemPorts(context_.bridge.portsDir(), ownNames(context_.bridge))));
    Combo2 = new QComboBox(this);
    Combo2->setObjectName(QStringLiteral("Combo2"));
    for (int code : kProtocols)
        Combo2->addItem(ProtocolName(code));
    Combo3 = new QComboBox(this);
    Combo3->setObjectName(QStringLiteral("Combo3"));
    Combo3->addItems({QStringLiteral("ASC"), QStringLiteral("HEX"), QStringLiteral("BCD")});
    const int digits[3] = {2, 1, 2};
    for (int i = 0; i < 3; ++i) {
        Text1[i] = new QLineEdit(QStringLiteral("1"), this);
        Text1[i]->setObjectName(QStringLiteral("Text1_%1").arg(i));
        useNumKeyFilter(Text1[i], digits[i]);
    }
    for (QComboBox *c : {Combo1, Combo2, Combo3})
        swallowKeys(c);
    row(0, "虚拟串口", Combo1);
    row(1, "通信协议", Combo2);
    addressLabels_[0] = row(2, "地址类型", Combo3);
    addressLabels_[1] = row(3, "地址开始位置", Text1[0]);
    addressLabels_[2] = row(4, "地址长度", Text1[1]);
    row(5, "组内最大数", Text1[2]);

    auto *create = new QPushButton(QStringLiteral("新建"), this);
    create->setObjectName(QStringLiteral("Command1_0"));
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("Command1_2"));
    create->setAutoDefault(false);
    cancel->setAutoDefault(false);
    connect(create, &QPushButton::clicked, this, &VsPort::create);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(create);
    buttons->addWidget(cancel);

    auto *top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);
    setDialogForm(this, false);

    connect(Combo2, &QComboBox::currentIndexChanged, this, &VsPort::applyProtocol);
    Combo1->setCurrentIndex(0);
    Combo2->setCurrentIndex(0);
    applyProtocol();
}

void VsPort::applyProtocol()
{
    const int code = ProtocolCode(Combo2->currentText());
    const bool custom = code == custom1 || code == custom2;
    for (QWidget *w : {static_cast<QWidget *>(Combo3), static_cast<QWidget *>(Text1[0]),
                       static_cast<QWidget *>(Text1[1]), static_cast<QWidget *>(addressLabels_[0]),
                       static_cast<QWidget *>(addressLabels_[1]), static_cast<QWidget *>(addressLabels_[2])})
        w->setEnabled(custom);
}

void VsPort::create()
{
    const NewPort port{Combo1->currentText(), Combo2->currentText(), Combo3->currentText(),
                       Text1[0]->text(),      Text1[1]->text(),      Text1[2]->text()};
    const EditResult r = addPort(context_.tables, context_.home, port);
    closeConsoleOnSuccess(this, context_, r);
}

} // namespace dcrelay
