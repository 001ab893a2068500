// Form3, the main window "DTU设置与测试软件": the tab control SSTab1 with the two parameter tabs, the
// data test terminal and the help page. It opens Form4 100 ms after it is shown and routes the
// session's replies to their messages and fields.
#pragma once

#include "session.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class QTabWidget;

namespace dtuconf {

class Form4;
class ParamForm;
class TerminalTab;

class Form3 : public QWidget {
    Q_OBJECT
public:
    using PortLister = std::function<QStringList()>;
    // `ports` fills the port dialog's list each time it opens (see list_serial_ports).
    Form3(DtuSession &session, PortLister ports, QWidget *parent = nullptr);
    // A fixed list.
    Form3(DtuSession &session, const QStringList &ports, QWidget *parent = nullptr);

    ParamForm &params() { return *params_; }
    Form4 *form4() const { return form4_; }

    void set_para_function();
    void query();
    void factoryReset();

signals:
    // "取消" in the port dialog: the program ends.
    void quitRequested();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void openPortDialog();
    void showTabs();
    void onConnectReply();
    void onQueryReply(const QByteArray &buffer);
    void onLinkLost(const QString &why);

    DtuSession &session_;
    PortLister ports_;
    QTabWidget *tabs_;
    ParamForm *params_;
    TerminalTab *terminal_;
    Form4 *form4_ = nullptr;
    QTimer *timer1_;
};

} // namespace dtuconf
