#include "console/ui/mainform.h"

#include "bridge/ui/debugform.h"
#include "bridge/ui/delport.h"
#include "bridge/ui/vsport.h"
#include "bridge/ui/vspprot.h"

#include "console/ui/fabout.h"
#include "console/ui/fsetting.h"
#include "console/ui/infobox.h"
#include "common/settings.h"
#include "remotecfg/ui/fremotecfg.h"
#include "platform/msgbox.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QScreen>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace dcrelay {

namespace {

constexpr double kTwipsPerPixel = 15.0;
constexpr int kTreeWidth = 160; // the tree of views, in pixels

} // namespace

namespace {

QMessageBox::Icon boxIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// The buttons in Chinese whatever translation is loaded.
void nameButtons(QMessageBox &box)
{
    if (QAbstractButton *b = box.button(QMessageBox::Ok))
        b->setText(QStringLiteral("确定"));
    if (QAbstractButton *b = box.button(QMessageBox::Yes))
        b->setText(QStringLiteral("是"));
    if (QAbstractButton *b = box.button(QMessageBox::No))
        b->setText(QStringLiteral("否"));
}

} // namespace

MsgAnswer windowMessage(QWidget *parent, const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons)
{
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(boxIcon(icon));
    if (buttons == MsgButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        nameButtons(box);
        return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    nameButtons(box);
    box.exec();
    return MsgAnswer::Ok;
}

void windowPostedMessage(QWidget *parent, const QString &text, const QString &title, MsgIcon icon)
{
    // A DTU sending replies in a loop must not pile up boxes: one per distinct text while open.
    static QSet<QString> open;
    const QString key = title + QLatin1Char('\n') + text;
    if (open.contains(key))
        return;
    open.insert(key);
    // Over a modal dialog that is open (the remote configuration), or it could not be closed.
    if (QWidget *modal = QApplication::activeModalWidget())
        parent = modal;
    auto *box = new QMessageBox(boxIcon(icon), title, text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("postedMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    nameButtons(*box);
    QObject::connect(box, &QObject::destroyed, [key] { open.remove(key); });
    box->show();
}

MainForm::MainForm(Console &console, remote::RemoteExchange &remote, QWidget *parent)
    : QMainWindow(parent), console_(console), remote_(remote)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("KX系列数据中心转发软件"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("TreeView1"));
    tree_->setHeaderHidden(true);

    list_ = new QTreeView(this);
    list_->setObjectName(QStringLiteral("ListView1"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setModel(&console_.views().list);
    list_->viewport()->installEventFilter(this);

    txtInfo_ = new InfoBox(this);
    txtInfo_->setObjectName(QStringLiteral("txtInfo"));
    txtInfo_->setMaxLines(infoMaxLines(console_.home()));
    txtInfo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pal = txtInfo_->palette();
    pal.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xE1));
    pal.setColor(QPalette::Text, pal.color(QPalette::Highlight));
    txtInfo_->setPalette(pal);
    txtInfo_->viewport()->installEventFilter(this);

    chkHexShow_ = new QCheckBox(QStringLiteral("显示调试信息"), this);
    chkHexShow_->setObjectName(QStringLiteral("chkHexShow"));
    connect(chkHexShow_, &QCheckBox::toggled, this, [this](bool on) { console_.setShowDebug(on); });
    console_.setShowDebug(false);

    auto *right = new QSplitter(Qt::Vertical, this);
    right->addWidget(list_);
    auto *bottom = new QWidget(right);
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addWidget(txtInfo_);
    bottomLayout->addWidget(chkHexShow_);
    right->addWidget(bottom);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(tree_);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    setCentralWidget(split);

    remote_.beep = [] { QApplication::beep(); };
    buildMenus();
    buildToolbar();
    buildStatusBar();
    applyColumnWidths();
    // Wide enough at load for every column of the on-line list: the window cannot grow later.
    int listWidth = 2 * list_->frameWidth() + list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    for (const ListModel::Column &c : Views::onlineColumns())
        listWidth += columnWidth(c);
    split->setSizes({kTreeWidth, listWidth});
    resize(std::max(900, kTreeWidth + split->handleWidth() + listWidth), 620);

    connect(&console_.views().list, &QAbstractItemModel::modelReset, this, &MainForm::applyColumnWidths);
    connect(&console_, &Console::loaded, this, &MainForm::buildTree);
    // The lines come as bytes: a line costs the box its bytes, and the screen only what is in sight.
    console_.setLineSink([this](QByteArrayView line) { txtInfo_->appendUtf8(line); });
    connect(&console_, &Console::problemReported, txtInfo_, [this](const QString &text) { txtInfo_->append(text); });
    connect(&console_, &Console::runningChanged, this, &MainForm::showRunning);
    connect(&console_, &Console::clockTicked, this, [this](const QString &t) { panels_[2]->setText(t); });
    connect(&console_, &Console::finished, this, [this] {
        ending_ = true;
        close();
    });
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        console_.views().NodeClick(item->text(0), item->parent() ? item->parent()->text(0) : QString());
    });
    connect(list_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex &index) { console_.views().takeOffLine(index.row()); });
    connect(&console_.views(), &Views::debugDialogRequested, this, [this] { DebugForm(bridgeDialogs(), this).exec(); });
    showRunning(false);
}

MainForm::~MainForm()
{
    console_.setLineSink({}); // the console may outlive the box
}

QAction *MainForm::toolButton(int tag) const
{
    for (QAction *a : toolbar_->actions())
        if (!a->isSeparator() && a->data().toInt() == tag)
            return a;
    return nullptr;
}

void MainForm::buildMenus()
{
    struct Entry {
        const char *name;
        const char *text;
        const char *shortcut;
        std::function<void()> action;
    };
    auto addMenu = [this](const char *name, const QString &title, const QList<Entry> &entries) {
        QMenu *menu = menuBar()->addMenu(title);
        menu->setObjectName(QString::fromLatin1(name));
        for (const Entry &e : entries) {
            QAction *a = menu->addAction(QString::fromUtf8(e.text));
            a->setObjectName(QString::fromLatin1(e.name));
            if (e.shortcut)
                a->setShortcut(QKeySequence(QString::fromLatin1(e.shortcut)));
            if (e.action)
                connect(a, &QAction::triggered, this, e.action);
        }
        return menu;
    };
    auto clear = [this] { txtInfo_->clear(); };
    addMenu("miService", QStringLiteral("服务控制(&C)"),
            {{"miStartServer", "启动服务(&S)", "Ctrl+S", [this] { console_.startService(); }},
             {"miStopServer", "停止服务(&T)", "Ctrl+T", [this] { console_.stopService(); }},
             {"miOffLine", "分离终端(&O)", nullptr, {}},
             {"miClear", "清空信息(&R)", nullptr, clear},
             {"miQuit", "退出(&Q)", nullptr, [this] { console_.quit(true); }}});
    addMenu("miSet", QStringLiteral("系统设置(&S)"),
            {{"miSetting", "数据中心参数", nullptr,
              [this] {
                  FSetting dialog(console_.home(), this);
                  dialog.exec();
              }},
             {"vsp_set", "新建虚拟串口", nullptr, [this] { VsPort(bridgeDialogs(), this).exec(); }},
             {"del_virtualcom", "删除虚拟串口", nullptr, [this] { DelPort(bridgeDialogs(), this).exec(); }},
             {"vsptomodule", "虚拟串口对应模块", nullptr, [this] { VspProt(bridgeDialogs(), this).exec(); }}});
    // Available while the service runs: the dialog talks to on-line DTUs.
    miShowView_ = addMenu("miShowView", QStringLiteral("DTU管理(&V)"),
                          {{"RemoteCfg", "远程参数设置", nullptr, [this] {
                                remote::FRemoteCfg dialog(remote_, this);
                                dialog.exec();
                            }}});
    addMenu("miHelp", QStringLiteral("帮助(&H)"),
            {{"miHelpContent", "帮助(&H)", nullptr, [this] { showAbout(); }},
             {"miAbout", "关于(&A)", nullptr, [this] { showAbout(); }}});

    miStartServer_ = findChild<QAction *>(QStringLiteral("miStartServer"));
    miStopServer_ = findChild<QAction *>(QStringLiteral("miStopServer"));
    miOffLine_ = findChild<QAction *>(QStringLiteral("miOffLine"));
    miOffLine_->setVisible(false);
}

void MainForm::buildToolbar()
{
    toolbar_ = addToolBar(QStringLiteral("Toolbar1"));
    toolbar_->setObjectName(QStringLiteral("Toolbar1"));
    toolbar_->setMovable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    struct Button {
        const char *text;
        int tag;
    };
    static const Button kButtons[] = {{"启动服务", 1}, {"停止服务", 2}, {"分离终端", 3}, {"清空", 5}, {nullptr, 0}, {"退出", 7}};
    for (const Button &b : kButtons) {
        if (!b.text) {
            toolbar_->addSeparator();
            continue;
        }
        QAction *a = toolbar_->addAction(QString::fromUtf8(b.text));
        a->setData(b.tag);
    }
    connect(toolbar_, &QToolBar::actionTriggered, this, [this](QAction *a) {
        switch (a->data().toInt()) {
        case 1: console_.startService(); break;
        case 2: console_.stopService(); break;
        case 5: txtInfo_->clear(); break;
        case 7: console_.quit(true); break;
        default: break; // 3: detaching a terminal does nothing
        }
    });
}

void MainForm::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    const QString texts[4] = {QStringLiteral("服务状态"), QStringLiteral("停止"), QString(), QStringLiteral("dcrelay")};
    for (int i = 0; i < 4; ++i) {
        panels_[i] = new QLabel(texts[i], bar);
        panels_[i]->setObjectName(QStringLiteral("StatusBar1_panel%1").arg(i + 1));
        panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panels_[i]->setMinimumWidth(i == 2 ? 150 : 80);
        panels_[i]->installEventFilter(this);
        bar->addPermanentWidget(panels_[i], i == 2 ? 1 : 0);
    }
}

void MainForm::buildTree()
{
    tree_->clear();
    QHash<QString, QTreeWidgetItem *> byKey;
    for (const TreeNode &n : console_.views().Refresh_TreeView()) {
        QTreeWidgetItem *parent = byKey.value(n.parentKey);
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
        item->setText(0, n.text);
        item->setData(0, Qt::UserRole, n.key);
        byKey.insert(n.key, item);
    }
    tree_->expandAll();
}

int MainForm::columnWidth(const ListModel::Column &column) const
{
    // Room for the header's margins and sort arrow, and for a cell's margins.
    const int headerPad = 2 * list_->style()->pixelMetric(QStyle::PM_HeaderMargin) + 12;
    const int cellPad = 2 * list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
    int width = int(column.twips / kTwipsPerPixel + 0.5);
    width = std::max(width, list_->header()->fontMetrics().horizontalAdvance(column.title) + headerPad);
    if (!column.sample.isEmpty())
        width = std::max(width, list_->fontMetrics().horizontalAdvance(column.sample) + cellPad);
    return width;
}

void MainForm::applyColumnWidths()
{
    const auto &columns = console_.views().list.columns();
    for (int i = 0; i < columns.size(); ++i)
        list_->setColumnWidth(i, columnWidth(columns[i]));
}

void MainForm::showRunning(bool running)
{
    panels_[1]->setText(running ? QStringLiteral("启动") : QStringLiteral("停止"));
    toolButton(1)->setEnabled(!running);
    toolButton(2)->setEnabled(running);
    toolButton(3)->setEnabled(running);
    miStartServer_->setEnabled(!running);
    miStopServer_->setEnabled(running);
    miOffLine_->setEnabled(running);
    miShowView_->menuAction()->setEnabled(running);
}

void MainForm::toggleClock()
{
    const QTimer &clock = console_.timerNowTime();
    console_.setClockRunning(!clock.isActive());
    panels_[2]->clear();
    panels_[2]->setFrameShadow(clock.isActive() ? QFrame::Sunken : QFrame::Raised);
}

void MainForm::showAbout()
{
    FAbout about(this);
    about.exec();
}

BridgeDialogContext MainForm::bridgeDialogs()
{
    return {console_.tables(), console_.home(), console_.bridge(), [this] { console_.Close_Prog(); }};
}

void MainForm::closeEvent(QCloseEvent *event)
{
    // Only quit and Close_Prog end the program.
    if (ending_)
        event->accept();
    else
        event->ignore();
}

void MainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (sizeFixed_)
        return;
    sizeFixed_ = true;
    // Smaller is allowed, never larger than at load.
    setMaximumSize(size());
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool MainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == txtInfo_->viewport()) {
            txtInfo_->clear();
            return true;
        }
        if (watched == panels_[2]) {
            toggleClock();
            return true;
        }
        if (watched == panels_[3]) {
            showAbout();
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress && watched == list_->viewport()) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::RightButton) {
            const QModelIndex at = list_->indexAt(mouse->position().toPoint());
            if (at.isValid())
                list_->setCurrentIndex(at);
            const QModelIndex current = list_->currentIndex();
            if (current.isValid() && list_->selectionModel()->isSelected(current))
                console_.views().takeOffLine(current.row());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace dcrelay
