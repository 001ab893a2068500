// Form4, the port dialog shown at start: pick a port and a mode; in setup mode it probes the DTU
// every second and stays open until the connect reply arrives (the main window closes it then).
#pragma once

#include "session.h"

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace dtuconf {

class Form4 : public QDialog {
    Q_OBJECT
public:
    Form4(DtuSession &session, const QStringList &ports, QWidget *parent = nullptr);

    // No close box and no Escape: the dialog ends by "确定" in data mode, by the connect reply or by
    // "取消".
    void reject() override {}

signals:
    // "取消": the port is closed; the program ends.
    void cancelled();

private:
    void onOk();
    void onCancel();
    void updateMode();

    DtuSession &session_;
    QComboBox *port_;
    QComboBox *baud_;
    QComboBox *dataBits_;
    QComboBox *parity_;
    QComboBox *stopBits_;
    QLabel *lineLabels_[4];
    QRadioButton *setup_;
    QRadioButton *data_;
    QPushButton *ok_;
    QPushButton *cancel_;
};

} // namespace dtuconf
