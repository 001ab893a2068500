// SelParam, the review window of a set: the selected parameters and their values, confirmed with
// "确定" or not with "取消" (also Esc and the close box).
#pragma once

#include "remotecfg/remotefields.h"

#include <QDialog>

class QPushButton;
class QTreeWidget;

namespace dcrelay::remote {

class SelParam : public QDialog {
    Q_OBJECT
public:
    // Builds its rows from `fields` (reviewRows); "确定" is disabled when there is none.
    explicit SelParam(const RemoteFields &fields, QWidget *parent = nullptr);

private:
    QTreeWidget *list_ = nullptr;
    QPushButton *ok_ = nullptr;
};

} // namespace dcrelay::remote
