#include "remotecfg/ui/selparam.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace dcrelay::remote {

SelParam::SelParam(const RemoteFields &fields, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SelParam"));
    setWindowTitle(QStringLiteral("已选择的参数"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("lvSelParam"));
    list_->setRootIsDecorated(false);
    list_->setColumnCount(2);
    list_->setHeaderLabels({QStringLiteral("参数项"), QStringLiteral("值")});
    list_->setColumnWidth(0, 180);
    list_->header()->setStretchLastSection(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QList<ReviewRow> rows = reviewRows(fields);
    for (const ReviewRow &r : rows)
        new QTreeWidgetItem(list_, {r.label, r.value});

    ok_ = new QPushButton(QStringLiteral("确定"), this);
    ok_->setObjectName(QStringLiteral("cmdOK"));
    ok_->setEnabled(!rows.isEmpty());
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons);
    resize(340, 400);
}

} // namespace dcrelay::remote
