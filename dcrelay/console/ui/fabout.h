// The About box FAbout.
#pragma once

#include <QDialog>

namespace dcrelay {

class FAbout : public QDialog {
    Q_OBJECT
public:
    explicit FAbout(QWidget *parent = nullptr);
};

} // namespace dcrelay
