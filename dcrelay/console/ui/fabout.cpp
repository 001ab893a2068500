#include "console/ui/fabout.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace dcrelay {

FAbout::FAbout(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FAbout"));
    setWindowTitle(QStringLiteral("关于"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("数据中心转发程序"), this));
    layout->addWidget(new QLabel(QStringLiteral("时间：2012-01-12"), this));
    layout->addWidget(new QLabel(QStringLiteral("dcrelay developers"), this));
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace dcrelay
