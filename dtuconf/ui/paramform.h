// The two parameter tabs of Form3: every selector and field, their key filters and typing checks,
// and the copy between the widgets and a ParamFields.
#pragma once

#include "paramfields.h"

#include <QObject>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace dtuconf {

class ParamForm : public QObject {
    Q_OBJECT
public:
    explicit ParamForm(QObject *parent = nullptr);

    // The pages "普通参数" and "高级参数", built once; the tab control takes ownership.
    QWidget *generalPage() const { return general_; }
    QWidget *advancedPage() const { return advanced_; }

    // "设置参数", "查询参数", "出厂设置" on tab 0 (Command1) and the first two again on tab 1 (Command2).
    QPushButton *command1(int i) const { return command1_[i]; }
    QPushButton *command2(int i) const { return command2_[i]; }

    ParamFields fields() const;
    void showFields(const ParamFields &f);
    void clearFields();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeField(FieldRef f, QWidget *parent);
    void onTextChanged(FieldRef f, QLineEdit *edit);

    QWidget *general_;
    QWidget *advanced_;
    QLineEdit *text1_[12] = {};
    QLineEdit *text2_[3] = {};
    QLineEdit *text3_[6] = {};
    QLineEdit *text4_[7] = {};
    QLineEdit *text8_[10] = {};
    QComboBox *combo1_[4] = {};
    QComboBox *combo_[19] = {};
    QCheckBox *check1_[kSelectorCount] = {};
    QLabel *label2_ = nullptr;
    QPushButton *command1_[3] = {};
    QPushButton *command2_[2] = {};
};

} // namespace dtuconf
