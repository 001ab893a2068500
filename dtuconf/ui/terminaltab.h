// The "数据通信" tab: shows what arrives while the link carries terminal data and sends the send
// area's text as characters or hexadecimal bytes, once or repeatedly.
#pragma once

#include "session.h"

#include <QTimer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace dtuconf {

class TerminalTab : public QWidget {
    Q_OBJECT
public:
    explicit TerminalTab(DtuSession &session, QWidget *parent = nullptr);

    // Appends received bytes to the receive area; a new reply starts on a new line, a piece that
    // `continues` the previous one does not.
    void showReceived(const QByteArray &bytes, bool continues = false);

    // Command4 "单次发送"; false when the text was refused.
    bool singleSend();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool asciiSend() const;
    QString refusal(const QString &text) const;
    void onRepeatToggled();
    void onRepeatTick();
    void updateCount();
    void onSendTextChanged();
    bool deleteAcrossSeparator(bool backwards);

    DtuSession &session_;
    QPlainTextEdit *text10_;
    QCheckBox *check15_;
    QPlainTextEdit *text11_;
    QCheckBox *check16_;
    QLabel *label8_;
    QPushButton *command4_;
    QCheckBox *check17_;
    QLineEdit *text12_;
    QTimer *timer5_;
    bool regrouping_ = false;
};

} // namespace dtuconf
