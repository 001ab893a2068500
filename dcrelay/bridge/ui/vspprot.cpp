/*
 * Builds the dialog that ties DTU numbers and phone numbers to virtual ports, and runs its three
 * buttons through one handler. Choosing a port in Combo1 fills ListView1 from the live tables, and
 * clicking a row copies its number and phone back into the two fields. onButton() checks the
 * number, lets addModule() or deleteModule() change the tables, then rebuilds the list; the third
 * button saves them and closes.
 */
#include "bridge/ui/vspprot.h"

#include "bridge/bridgeedit.h"
#include "bridge/ui/dialogkit.h"
#include "common/printable.h"
#include "platform/msgbox.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace dcrelay {

namespace {

const char *const kSamplePhone = "13912345678";

} // namespace

VspProt::VspProt(BridgeDialogContext context, QWidget *parent) : QDialog(parent), context_(std::move(context))
{
    setObjectName(QStringLiteral("VspProt"));
    setWindowTitle(QStringLiteral("虚拟串口对应模块设置"));
    Combo1 = new QComboBox(this);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->addItems(usedPortNames(context_.tables));
    // addItems() on an empty combo box selects its first entry, so the selection is cleared after
    // it: no port is chosen until the user picks one.
    Combo1->setCurrentIndex(-1);
    swallowKeys(Combo1);
    const char *initial[2] = {"00000000001", kSamplePhone};
    for (int i = 0; i < 2; ++i) {
        Text1[i] = new QLineEdit(QString::fromLatin1(initial[i]), this);
        Text1[i]->setObjectName(QStringLiteral("Text1_%1").arg(i));
        useNumKeyFilter(Text1[i], 11);
    }
    auto *fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("虚拟串口编号"), this), 0, 0);
    fields->addWidget(Combo1, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("DTU 编号"), this), 0, 2);
    fields->addWidget(Text1[0], 0, 3);
    fields->addWidget(new QLabel(QStringLiteral("DTU 电话号码"), this), 0, 4);
    fields->addWidget(Text1[1], 0, 5);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    const char *texts[3] = {"新建", "删除", "取消"};
    for (int i = 0; i < 3; ++i) {
        auto *b = new QPushButton(QString::fromUtf8(texts[i]), this);
        b->setObjectName(QStringLiteral("Command1_%1").arg(i));
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter in a text field
        // would then press one of them.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, i] { onButton(i); });
        buttons->addWidget(b);
    }

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setRootIsDecorated(false);
    ListView1->setHeaderLabels({QStringLiteral("虚拟串口编号"), QStringLiteral("模块地址"), QStringLiteral("电话号码")});
    // Wide enough for the headers and for 11 digits in the font in use.
    const QFontMetrics fm(ListView1->font());
    for (int c = 0; c < 3; ++c)
        ListView1->setColumnWidth(
            c, qMax(fm.horizontalAdvance(ListView1->headerItem()->text(c)), fm.horizontalAdvance(QStringLiteral("00000000000"))) +
                   3 * fm.averageCharWidth());
    ListView1->setMinimumWidth(ListView1->columnWidth(0) * 3 + 4 * fm.averageCharWidth());
    ListView1->setMinimumHeight(12 * fm.height());
    // Columns 1 and 2 must stay the DTU number and the phone, in the order display_ctom() fills
    // them.
    connect(ListView1, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        Text1[0]->setText(item->text(1));
        Text1[1]->setText(item->text(2));
    });
    // activated comes only from the user's choice, not from setCurrentIndex(), and also when the
    // same port is picked again, which then rereads the tables.
    connect(Combo1, &QComboBox::activated, this, &VspProt::display_ctom);

    auto *top = new QVBoxLayout(this);
    top->addLayout(fields);
    top->addLayout(buttons);
    top->addWidget(ListView1);
    setDialogForm(this, true);
}

void VspProt::display_ctom()
{
    // clear() deletes the old items; each new item is owned by the list through its parent
    // argument.
    ListView1->clear();
    for (const ModuleRow &row : modulesOf(context_.tables, Combo1->currentText()))
        new QTreeWidgetItem(ListView1, {QString::number(row.port), printableText(row.dtuId), printableText(row.phone)});
}

void VspProt::onButton(int index)
{
    const QString id = Text1[0]->text();
    // r first holds the result of the check and is then replaced by that of the add or delete, so
    // the one message below serves both.
    EditResult r = checkModuleId(id);
    if (r.ok) {
        switch (index) {
        case 0: r = addModule(context_.tables, Combo1->currentText(), id, Text1[1]->text()); break;
        case 1: r = deleteModule(context_.tables, id); break;
        default:
            // done() is called directly because reject() is overridden to do nothing.
            if (saveModules(context_.tables, context_.home))
                done(QDialog::Accepted);
            return; // a failed save has said which file; the dialog stays
        }
    }
    // A failure without a text stays silent here.
    if (!r.ok && !r.text.isEmpty())
        showMessage(r.text, r.title, MsgIcon::Information, MsgButtons::Ok);
    // A delete rebuilds the list whether or not it worked, an add only when it did.
    if (index < 2 && (r.ok || index == 1))
        display_ctom();
}

} // namespace dcrelay
