/*
 * Turns button clicks into frames for the shared session, and the session's signals into message
 * boxes and field values. Construction wires both directions and starts a timer that opens the
 * port dialog. The tabs stay hidden until that dialog finishes or a connect reply arrives. A
 * non-null form4_ means a dialog is open, and its finished handler clears it.
 */
#include "form3.h"

#include "form4.h"
#include "frames.h"
#include "msgbox.h"
#include "paramform.h"
#include "replywalk.h"
#include "terminaltab.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace dtuconf {

namespace {

QWidget *help_page()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabHelp"));
    auto *v = new QVBoxLayout(page);
    const char *lines[] = {
        "DTU设置与测试软件",
        "用串口线把DTU接到电脑，选择串口后按“确定”。",
        "“设置参数”：读写DTU参数；“数据通信”：收发测试数据。",
        "技术支持：请联系您的DTU供应商。",
    };
    for (const char *l : lines)
        v->addWidget(new QLabel(QString::fromUtf8(l), page));
    v->addStretch();
    return page;
}

} // namespace

// The lambda keeps its own copy of the list, so each opening of the dialog offers the same ports.
Form3::Form3(DtuSession &session, const QStringList &ports, QWidget *parent)
    : Form3(session, [ports] { return ports; }, parent)
{
}

Form3::Form3(DtuSession &session, PortLister ports, QWidget *parent)
    : QWidget(parent), session_(session), ports_(std::move(ports))
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("DTU设置与测试软件"));

    params_ = new ParamForm(this);
    terminal_ = new TerminalTab(session_);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("SSTab1"));
    // The pages and the terminal are created without a parent; addTab hands them to the tab
    // widget, which then deletes them.
    tabs_->addTab(params_->generalPage(), QStringLiteral("普通参数"));
    tabs_->addTab(params_->advancedPage(), QStringLiteral("高级参数"));
    tabs_->addTab(terminal_, QStringLiteral("数据通信"));
    tabs_->addTab(help_page(), QStringLiteral("帮助"));
    auto *v = new QVBoxLayout(this);
    v->addWidget(tabs_);
    resize(sizeHint()); // full size from the start, while the tab control is still hidden
    // A layout leaves hidden widgets out of its size hint, so the resize has to come before this.
    tabs_->hide();

    session_.setParameterMode(false);
    connect(tabs_, &QTabWidget::currentChanged, &session_, &DtuSession::tabChanged);
    // Both pages share one handler, so either button builds the frame from the fields of both
    // tabs.
    for (QPushButton *b : {params_->command1(0), params_->command2(0)})
        connect(b, &QPushButton::clicked, this, &Form3::set_para_function);
    for (QPushButton *b : {params_->command1(1), params_->command2(1)})
        connect(b, &QPushButton::clicked, this, &Form3::query);
    connect(params_->command1(2), &QPushButton::clicked, this, &Form3::factoryReset);

    connect(&session_, &DtuSession::connectReply, this, &Form3::onConnectReply);
    connect(&session_, &DtuSession::setAccepted, this,
            [] { showMessage(QStringLiteral("模块参数设置成功"), QStringLiteral("提示")); });
    connect(&session_, &DtuSession::resetDone, this,
            [] { showMessage(QStringLiteral("成功恢复出厂设置"), QStringLiteral("提示")); });
    connect(&session_, &DtuSession::queryReply, this, &Form3::onQueryReply);
    connect(&session_, &DtuSession::terminalData, terminal_, &TerminalTab::showReceived);
    // Queued: the box is not opened from inside the port's error handling.
    connect(&session_, &DtuSession::linkLost, this, &Form3::onLinkLost, Qt::QueuedConnection);

    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("Timer1"));
    timer1_->setSingleShot(true);
    timer1_->setInterval(100);
    connect(timer1_, &QTimer::timeout, this, &Form3::openPortDialog);
    timer1_->start();
}

void Form3::openPortDialog()
{
    timer1_->stop();
    // A dialog that is already open is kept. After a lost link it enables its own OK button again.
    if (form4_)
        return;
    form4_ = new Form4(session_, ports_(), this);
    form4_->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself on closing, so the pointer is dropped here. Cancelling does not
    // finish the dialog, so it does not reveal the tabs.
    connect(form4_, &QDialog::finished, this, [this] {
        form4_ = nullptr;
        showTabs();
    });
    connect(form4_, &Form4::cancelled, this, &Form3::quitRequested);
    form4_->open();
}

void Form3::showTabs()
{
    tabs_->setCurrentIndex(session_.startTab());
    // setCurrentIndex emits currentChanged only for a real change. With start tab 0 and tab 0
    // already current the session would hear nothing, so it is told directly.
    session_.tabChanged(tabs_->currentIndex());
    tabs_->show();
}

void Form3::onConnectReply()
{
    session_.stopProbing();
    // accept() runs the finished handler before it returns, which sets form4_ to null, so the
    // dialog must not be touched afterwards.
    if (form4_)
        form4_->accept();
    showTabs();
    showMessage(QStringLiteral("计算机成功连接模块"), QStringLiteral("提示"));
}

// Said once per loss; the port dialog comes back so that the adapter, once plugged in again, or
// another port can be opened without a restart.
void Form3::onLinkLost(const QString &why)
{
    showMessage(QStringLiteral("串口已断开（设备被拔出或关闭）：") + why + QStringLiteral("\n请重新选择串口"),
                QStringLiteral("提示"));
    openPortDialog();
}

void Form3::set_para_function()
{
    // The namespace is needed: unqualified, the name would find this member, which takes no
    // fields.
    const SetFrame s = dtuconf::set_para_function(params_->fields());
    if (!s.refusal.isEmpty()) {
        showMessage(s.refusal, QStringLiteral("提示"));
        return;
    }
    // With neither a refusal nor a frame, nothing is sent and nothing is said.
    if (!s.frame.isEmpty())
        session_.send(s.frame);
}

void Form3::query()
{
    // Emptied before the request, so that old values cannot pass for the DTU's answer if none
    // comes.
    params_->clearFields();
    session_.send(query_frame());
    session_.setParameterMode(true);
}

void Form3::factoryReset()
{
    if (showMessage(QStringLiteral("恢复出厂设置，将丢失以前设置的内容"), QStringLiteral("你确定吗？"),
                    MsgButtons::YesNo) != MsgAnswer::Yes)
        return;
    session_.send(factory_reset_frame());
    session_.setParameterMode(true);
}

void Form3::onQueryReply(const QByteArray &buffer)
{
    // Starts from what the form shows, so values the reply does not set stay. The result is shown
    // even on failure, before the error box.
    ParamFields f = params_->fields();
    const bool ok = apply_query_reply(reinterpret_cast<const uint8_t *>(buffer.constData()), f);
    params_->showFields(f);
    if (!ok)
        showMessage(QStringLiteral("出错了"), QStringLiteral("提示"));
}

void Form3::closeEvent(QCloseEvent *e)
{
    // Probing ends before the link closes, so that no probe is due on a closed port.
    session_.stopProbing();
    session_.closeLink();
    e->accept();
}

} // namespace dtuconf
