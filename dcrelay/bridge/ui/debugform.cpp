#include "bridge/ui/debugform.h"

#include "bridge/bridgeedit.h"
#include "bridge/routing.h"
#include "bridge/ui/dialogkit.h"
#include "platform/msgbox.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace dcrelay {

DebugForm::DebugForm(BridgeDialogContext context, QWidget *parent) : QDialog(parent), context_(std::move(context))
{
    setObjectName(QStringLiteral("DebugForm"));
    setWindowTitle(QStringLiteral("调试模块"));
    Combo1 = new QComboBox(this);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->addItems(usedPortNames(context_.tables));
    Combo1->setCurrentIndex(-1);
    swallowKeys(Combo1);
    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    useNumKeyFilter(Text1, 11);
    auto *fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("虚拟串口"), this), 0, 0);
    fields->addWidget(Combo1, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("模块地址"), this), 1, 0);
    fields->addWidget(Text1, 1, 1);

    start_ = new QPushButton(QStringLiteral("开始调试"), this);
    start_->setObjectName(QStringLiteral("Command1_0"));
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("Command1_1"));
    start_->setAutoDefault(false);
    cancel->setAutoDefault(false);
    connect(start_, &QPushButton::clicked, this, &DebugForm::start);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(start_);
    buttons->addWidget(cancel);
    auto *top = new QVBoxLayout(this);
    top->addLayout(fields);
    top->addLayout(buttons);
    setDialogForm(this, false);
}

DebugForm::~DebugForm() { unbind(); }

void DebugForm::done(int result)
{
    unbind();
    QDialog::done(result);
}

void DebugForm::unbind()
{
    DebugBinding binding = context_.bridge.debugBinding();
    binding.active = false;
    context_.bridge.setDebugBinding(binding);
}

void DebugForm::start()
{
    const EditResult r = checkDebugStart(context_.tables, Combo1->currentText(), Text1->text());
    if (!r.ok) {
        showMessage(r.text, r.title, MsgIcon::Information, MsgButtons::Ok);
        return;
    }
    context_.bridge.setDebugBinding(DebugBinding{true, uint16_t(portNumberOf(Combo1->currentText())), Text1->text()});
    start_->setEnabled(false);
}

} // namespace dcrelay
