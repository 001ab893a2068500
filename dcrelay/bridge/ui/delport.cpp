#include "bridge/ui/delport.h"

#include "bridge/bridgeedit.h"
#include "bridge/routing.h"
#include "bridge/ui/dialogkit.h"
#include "platform/msgbox.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace dcrelay {

DelPort::DelPort(BridgeDialogContext context, QWidget *parent) : QDialog(parent), context_(std::move(context))
{
    setObjectName(QStringLiteral("DelPort"));
    setWindowTitle(QStringLiteral("删除虚拟串口"));
    Combo1 = new QComboBox(this);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setEditable(true);
    Combo1->setInsertPolicy(QComboBox::NoInsert);
    Combo1->addItems(usedPortNames(context_.tables));
    Combo1->setCurrentIndex(-1);
    Combo1->setEditText(QString());

    auto *remove = new QPushButton(QStringLiteral("删除"), this);
    remove->setObjectName(QStringLiteral("Command1_0"));
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("Command1_2"));
    remove->setAutoDefault(false);
    cancel->setAutoDefault(false);
    connect(remove, &QPushButton::clicked, this, &DelPort::remove);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *rowLayout = new QHBoxLayout;
    rowLayout->addWidget(new QLabel(QStringLiteral("虚拟串口"), this));
    rowLayout->addWidget(Combo1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(remove);
    buttons->addWidget(cancel);
    auto *top = new QVBoxLayout(this);
    top->addLayout(rowLayout);
    top->addLayout(buttons);
    setDialogForm(this, false);
}

void DelPort::remove()
{
    const QString name = Combo1->currentText().trimmed();
    const EditResult r = deletePort(
        context_.tables, context_.home, name, [this](int i) { return context_.bridge.portInUse(i); },
        [] {
            return showMessage(QStringLiteral("你需要删除该串口对应的所有模块吗？"), QString::fromUtf8(kTitleInfo),
                               MsgIcon::Question, MsgButtons::YesNo) == MsgAnswer::Yes;
        });
    closeConsoleOnSuccess(this, context_, r);
}

} // namespace dcrelay
