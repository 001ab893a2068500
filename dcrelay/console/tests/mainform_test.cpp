// MainForm on the offscreen platform: what the operator sees and can do, over the real library.
// With MAINFORM_SHOTS=DIR and QT_QPA_PLATFORM=xcb under xvfb-run it also saves a screenshot of the
// window with a ticked information box, Chinese lines and a selection in it.
#include "consolefixture.h"
#include "dtupeer.h"

#include "assembly.h"
#include "console/ui/infobox.h"
#include "console/ui/mainform.h"
#include "remotecfg/exchange.h"
#include "window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QAbstractButton>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QHeaderView>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <functional>
#include <gtest/gtest.h>
#include <cstring>
#include <memory>

using namespace dcrelay;
using namespace dcrelay::test;

namespace {

struct Window {
    TestHome home;
    BoxRecorder boxes;
    uint16_t port = freePort();
    std::unique_ptr<Console> console;
    std::unique_ptr<Features> features; // goes first
    std::unique_ptr<MainForm> form;

    // `more` is added to SysConf.ini.
    explicit Window(const BridgeTables *tables = nullptr, QByteArray type = "UDP", const QByteArray &more = {})
    {
        home.writeSettings(QByteArray::number(port), type);
        if (!more.isEmpty()) {
            QFile ini(home.dir.filePath(QStringLiteral("SysConf.ini")));
            ini.open(QIODevice::Append);
            ini.write(more);
        }
        if (tables) {
            QFile p(home.dir.filePath(QString::fromLatin1(kPortsFile)));
            p.open(QIODevice::WriteOnly);
            p.write(reinterpret_cast<const char *>(tables->port_table), sizeof tables->port_table);
            QFile m(home.dir.filePath(QString::fromLatin1(kModulesFile)));
            m.open(QIODevice::WriteOnly);
            m.write(reinterpret_cast<const char *>(tables->module_table), sizeof tables->module_table);
        }
        Console::Options o;
        o.home = home.path();
        console = std::make_unique<Console>(o);
        features = attachFeatures(*console);
        form = std::make_unique<MainForm>(*console, *features->remote);
        form->show();
    }
    template <typename T> T *child(const char *name) const { return form->findChild<T *>(QString::fromLatin1(name)); }
    QString panel(int i) const { return child<QLabel>(QStringLiteral("StatusBar1_panel%1").arg(i).toLatin1())->text(); }
    QStringList topLevel() const
    {
        QStringList out;
        auto *tree = child<QTreeWidget>("TreeView1");
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            out << tree->topLevelItem(i)->text(0);
        return out;
    }
    QTreeWidgetItem *node(const QString &top, const QString &text) const
    {
        auto *tree = child<QTreeWidget>("TreeView1");
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *t = tree->topLevelItem(i);
            if (t->text(0) != top)
                continue;
            for (int j = 0; j < t->childCount(); ++j)
                if (t->child(j)->text(0) == text)
                    return t->child(j);
        }
        return nullptr;
    }
    void click(QTreeWidgetItem *item) const { emit child<QTreeWidget>("TreeView1")->itemClicked(item, 0); }
};

// Runs `act` and returns the object name of the modal dialog it opened (closed again at once).
QString modalOpenedBy(const std::function<void()> &act)
{
    QString seen;
    QTimer::singleShot(0, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        seen = modal ? modal->objectName() : QString();
        if (auto *d = qobject_cast<QDialog *>(modal))
            d->reject();
    });
    act();
    return seen;
}

} // namespace

TEST(MainForm, LayoutMenusAndToolbarFollowTheServiceState)
{
    Window w;
    EXPECT_EQ(w.form->windowTitle(), QStringLiteral("KX系列数据中心转发软件"));
    EXPECT_FALSE(w.form->windowFlags() & Qt::WindowMaximizeButtonHint);
    for (const char *name : {"TreeView1", "ListView1", "txtInfo", "chkHexShow", "Toolbar1", "StatusBar1"})
        EXPECT_NE(w.form->findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(w.child<QCheckBox>("chkHexShow")->text(), QStringLiteral("显示调试信息"));
    EXPECT_FALSE(w.child<QCheckBox>("chkHexShow")->isChecked());
    EXPECT_EQ(w.child<QAction>("miStartServer")->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_EQ(w.child<QAction>("miStopServer")->shortcut(), QKeySequence(QStringLiteral("Ctrl+T")));
    EXPECT_FALSE(w.child<QAction>("miOffLine")->isVisible());
    QMenu *dtu = w.child<QMenu>("miShowView");
    EXPECT_EQ(dtu->title(), QStringLiteral("DTU管理(&V)"));
    EXPECT_TRUE(dtu->menuAction()->isVisible());
    QStringList captions;
    for (QAction *a : w.child<QToolBar>("Toolbar1")->actions())
        captions << (a->isSeparator() ? QStringLiteral("|") : a->text());
    EXPECT_EQ(captions, (QStringList{QStringLiteral("启动服务"), QStringLiteral("停止服务"), QStringLiteral("分离终端"),
                                     QStringLiteral("清空"), QStringLiteral("|"), QStringLiteral("退出")}));
    EXPECT_EQ(w.panel(1), QStringLiteral("服务状态"));

    struct State {
        const char *step;
        QString panel;
        bool running;
    };
    const State states[] = {{"load", QStringLiteral("停止"), false},
                            {"start", QStringLiteral("启动"), true},
                            {"stop", QStringLiteral("停止"), false}};
    for (const State &s : states) {
        if (std::string(s.step) == "start")
            w.child<QAction>("miStartServer")->trigger();
        else if (std::string(s.step) == "stop")
            w.form->toolButton(2)->trigger();
        EXPECT_EQ(w.panel(2), s.panel) << s.step;
        EXPECT_EQ(w.form->toolButton(1)->isEnabled(), !s.running) << s.step;
        EXPECT_EQ(w.form->toolButton(2)->isEnabled(), s.running) << s.step;
        EXPECT_EQ(w.form->toolButton(3)->isEnabled(), s.running) << s.step;
        EXPECT_EQ(w.child<QAction>("miStartServer")->isEnabled(), !s.running) << s.step;
        EXPECT_EQ(w.child<QAction>("miStopServer")->isEnabled(), s.running) << s.step;
        EXPECT_EQ(w.child<QMenu>("miShowView")->menuAction()->isEnabled(), s.running) << s.step;
        EXPECT_EQ(w.console->timerNotMsg().isActive(), s.running) << s.step;
    }
    EXPECT_TRUE(w.boxes.boxes.empty());
}

TEST(MainForm, MenuEntriesOpenTheirDialogs)
{
    Window w;
    struct Entry {
        const char *action;
        const char *dialog;
    };
    for (const Entry &e : {Entry{"miSetting", "FSetting"}, Entry{"miAbout", "FAbout"}, Entry{"miHelpContent", "FAbout"}})
        EXPECT_EQ(modalOpenedBy([&] { w.child<QAction>(e.action)->trigger(); }), QString::fromLatin1(e.dialog)) << e.action;
    // Double-clicks on the status bar: panel 4 opens the About box, panel 3 switches the clock.
    EXPECT_EQ(modalOpenedBy([&] { QTest::mouseDClick(w.child<QLabel>("StatusBar1_panel4"), Qt::LeftButton); }),
              QStringLiteral("FAbout"));
    w.console->setClockRunning(true);
    QTest::mouseDClick(w.child<QLabel>("StatusBar1_panel3"), Qt::LeftButton);
    EXPECT_FALSE(w.console->timerNowTime().isActive());
    EXPECT_TRUE(w.panel(3).isEmpty());
    QTest::mouseDClick(w.child<QLabel>("StatusBar1_panel3"), Qt::LeftButton);
    EXPECT_TRUE(w.console->timerNowTime().isActive());
    // Never larger than at load.
    EXPECT_EQ(w.form->maximumSize(), w.form->size());
}

TEST(MainForm, CloseBoxIsRefusedAndQuitAsksFirst)
{
    Window w;
    w.form->close();
    EXPECT_TRUE(w.form->isVisible());
    w.boxes.answer = MsgAnswer::No;
    w.form->toolButton(7)->trigger();
    ASSERT_EQ(w.boxes.boxes.size(), 1u);
    EXPECT_EQ(w.boxes.boxes[0].text, QStringLiteral("确定要退出吗？"));
    EXPECT_EQ(w.boxes.boxes[0].title, QStringLiteral("确认"));
    EXPECT_TRUE(w.form->isVisible());
    w.boxes.answer = MsgAnswer::Yes;
    w.child<QAction>("miQuit")->trigger();
    EXPECT_TRUE(waitFor([&] { return !w.form->isVisible(); }, 10000));
}

TEST(MainForm, TreeAndListShowThePortTable)
{
    BridgeTables t;
    t.port_table[0] = {5, custom1, 1, 3, 2, 4};
    t.port_table[2] = {5, siemens_modbus, 0, 0, 0, 8}; // a second entry on port 5 is never shown
    t.port_table[4] = {7, terminal_binding, 2, 9, 9, 1};
    t.module_table[0].port_number = 7;
    std::memcpy(t.module_table[0].dtu_id, "13900000007", 11);
    std::memcpy(t.module_table[0].phone_number, "13800000007", 11);
    t.module_table[3].port_number = 5;
    std::memcpy(t.module_table[3].dtu_id, "13900000005", 11);
    Window w(&t);
    w.console->load();
    QStringList expected{QStringLiteral("数据中心"), QStringLiteral("COM5"), QStringLiteral("COM未定义"),
                         QStringLiteral("COM5"), QStringLiteral("COM未定义"), QStringLiteral("COM7")};
    for (int i = 0; i < 6; ++i)
        expected << QStringLiteral("COM未定义");
    EXPECT_EQ(w.topLevel(), expected);
    auto *tree = w.child<QTreeWidget>("TreeView1");
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 3);
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 2);
    EXPECT_EQ(tree->topLevelItem(2)->childCount(), 0);
    EXPECT_EQ(tree->topLevelItem(5)->data(0, Qt::UserRole).toString(), QStringLiteral("rot4"));
    EXPECT_EQ(tree->topLevelItem(5)->child(1)->data(0, Qt::UserRole).toString(), QStringLiteral("rot42"));

    const ListModel &list = w.console->views().list;
    struct Click {
        QString top, node;
        int view;
        QStringList header;
        QList<QStringList> rows;
    };
    const QStringList moduleHeader{QStringLiteral("串口编号"), QStringLiteral("DTU终端地址"), QStringLiteral("DTU终端电话号码")};
    const QStringList portHeader{QStringLiteral("串口编号"), QStringLiteral("通信协议"), QStringLiteral("地址类型"),
                                 QStringLiteral("地址开始位置"), QStringLiteral("地址长度"), QStringLiteral("组内最大数")};
    const Click clicks[] = {
        {QStringLiteral("COM5"), QStringLiteral("串口信息"), 2, portHeader,
         {{"5", QStringLiteral("自定义 1型"), "HEX", "3", "2", "4"}}},
        {QStringLiteral("COM7"), QStringLiteral("串口信息"), 2, portHeader, {{"7", QStringLiteral("终端绑定"), "", "", "", "1"}}},
        {QStringLiteral("COM7"), QStringLiteral("模块信息"), 3, moduleHeader, {{"7", "13900000007", "13800000007"}}},
        {QStringLiteral("数据中心"), QStringLiteral("所有模块"), 1, moduleHeader,
         {{"7", "13900000007", "13800000007"}, {"5", "13900000005", ""}}},
    };
    for (const Click &c : clicks) {
        QTreeWidgetItem *item = w.node(c.top, c.node);
        ASSERT_NE(item, nullptr);
        w.click(item);
        EXPECT_EQ(w.console->views().view_mode, c.view);
        QStringList header;
        for (const auto &col : list.columns())
            header << col.title;
        EXPECT_EQ(header, c.header);
        EXPECT_EQ(list.rows(), c.rows) << c.node.toStdString();
    }
    // A top-level click changes nothing; outside the on-line view a row cannot be taken off line.
    w.click(tree->topLevelItem(1));
    EXPECT_EQ(w.console->views().view_mode, 1);
    emit w.child<QTreeView>("ListView1")->doubleClicked(list.index(0, 0));
    EXPECT_TRUE(w.boxes.boxes.empty());
    EXPECT_EQ(list.rows().size(), 2);
}

TEST(MainForm, TakingADtuOffLineAsksThenSendsTheLogOff)
{
    struct Case {
        MsgAnswer answer;
        bool rightButton; // a right-button press does what a double-click does
        int logOffs;
        int rowsAfter;
    };
    for (const Case &c : {Case{MsgAnswer::No, false, 0, 1}, Case{MsgAnswer::Yes, false, 1, 0},
                          Case{MsgAnswer::Yes, true, 1, 0}}) {
        Window w(nullptr, "TCP");
        w.console->startService();
        DtuPeer dtu(true, w.port, "13900000003");
        dtu.registerSelf();
        const ListModel &list = w.console->views().list;
        ASSERT_TRUE(waitFor([&] { return list.rows().size() == 1; }));
        auto *view = w.child<QTreeView>("ListView1");
        view->setCurrentIndex(list.index(0, 0));
        w.boxes.answer = c.answer;
        if (c.rightButton) {
            QTest::qWait(0); // lay the rows out
            QTest::mousePress(view->viewport(), Qt::RightButton, {}, view->visualRect(list.index(0, 0)).center());
        } else {
            emit view->doubleClicked(list.index(0, 0));
        }
        ASSERT_EQ(w.boxes.boxes.size(), 1u);
        EXPECT_EQ(w.boxes.boxes[0].text, QStringLiteral("确定使13900000003下线吗？"));
        EXPECT_EQ(list.rows().size(), c.rowsAfter);
        if (c.logOffs)
            EXPECT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x82) == 1; }));
        else
            EXPECT_EQ((dtu.poll(), dtu.count(0x82)), 0);
    }
}

// The program's window as main() runs it: the box begins with what the console says, not with
// the diagnostic of which home it runs on (that goes to stderr).
TEST(MainForm, TheWindowsInformationBoxOpensWithTheServiceStart)
{
    TestHome home;
    const uint16_t port = freePort();
    home.writeSettings(QByteArray::number(port), "UDP");
    Console::Options o;
    o.home = home.path();
    QString shown;
    QTimer::singleShot(0, [&] {
        InfoBox *txt = nullptr;
        const bool started = waitFor([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *form = qobject_cast<MainForm *>(top))
                    txt = form->findChild<InfoBox *>(QStringLiteral("txtInfo"));
            return txt && txt->toPlainText().contains(QStringLiteral("server sucess"));
        });
        EXPECT_TRUE(started);
        if (txt)
            shown = txt->toPlainText();
        ::raise(SIGTERM); // the quit path, as for the program
    });
    EXPECT_EQ(runWindow(o, QStringLiteral("dcrelay: home ") + home.path() + QStringLiteral(" (--home)")), 0);
    EXPECT_EQ(shown.toStdString(), "server sucess\n");
    EXPECT_TRUE(home.logs().endsWith(", Data Center Closed\r\n"));
}

// What keeps the window from starting (another console on its home) is said in the window's words.
TEST(MainForm, AStartRefusalIsABoxInChinese)
{
    QString title, text;
    QStringList buttons;
    QTimer::singleShot(0, [&] {
        QMessageBox *box = nullptr;
        EXPECT_TRUE(waitFor([&] { return (box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())); }));
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        for (QAbstractButton *b : box->buttons())
            buttons << b->text().remove(u'&');
        box->accept();
    });
    showStartRefusal(QStringLiteral("另一个数据中心程序正在使用此目录（进程 12）：\n/x"));
    EXPECT_EQ(title.toStdString(), "提示");
    EXPECT_EQ(text.toStdString(), "另一个数据中心程序正在使用此目录（进程 12）：\n/x");
    EXPECT_EQ(buttons.join(' ').toStdString(), "确定");
}

TEST(MainForm, InformationBoxShowsEventsOnlyWhileTicked)
{
    Window w(nullptr, "UDP");
    auto *txt = w.child<InfoBox>("txtInfo");
    w.console->startService();
    EXPECT_EQ(txt->toPlainText(), QStringLiteral("server sucess\n"));
    DtuPeer a(false, w.port, "13900000001");
    a.registerSelf();
    ASSERT_TRUE(waitFor([&] { a.poll(); return a.count(0x81) == 1; }));
    QTest::qWait(0);
    EXPECT_EQ(txt->toPlainText(), QStringLiteral("server sucess\n"));
    w.child<QCheckBox>("chkHexShow")->setChecked(true);
    a.send(0x09, {1, 2});
    ASSERT_TRUE(waitFor([&] { return txt->toPlainText().contains(QStringLiteral("Receive Data Len:2")); }));
    EXPECT_TRUE(txt->toPlainText().contains(QStringLiteral(", Receive Data DTU ID:13900000001  Receive Data Len:2\n")));
    EXPECT_FALSE(txt->toPlainText().contains(QStringLiteral("Register")));
    QTest::mouseDClick(txt->viewport(), Qt::LeftButton);
    EXPECT_TRUE(txt->toPlainText().isEmpty());
    // The menu entry and the toolbar's clear button empty it too.
    for (QAction *clear : {w.child<QAction>("miClear"), w.form->toolButton(5)}) {
        w.console->addtext(QStringLiteral("x"));
        ASSERT_FALSE(txt->toPlainText().isEmpty());
        clear->trigger();
        EXPECT_TRUE(txt->toPlainText().isEmpty());
    }
    w.console->flushLog();
    EXPECT_TRUE(w.home.logs().contains("Register Data DTU ID:13900000001"));
}

// Under load every line shown reaches the box, in the log's order, the oldest dropped past the
// limit; the log keeps every one.
TEST(MainForm, ATickedBoxHoldsTheNewestOfTheLogsLinesInOrder)
{
    Window w(nullptr, "UDP", "[Console]\r\nInfo_Max_Lines=500\r\n");
    auto *txt = w.child<InfoBox>("txtInfo");
    w.child<QCheckBox>("chkHexShow")->setChecked(true);
    w.console->startService();
    DtuFleet fleet(false, w.port, 40, 13900000100);
    fleet.registerAll();
    ASSERT_TRUE(waitFor([&] { return fleet.all(0x81, 1); }, 30000));
    for (int round = 0; round < 20; ++round)
        fleet.sendAll(0x09, {uint8_t(round), 1, 2, 3});
    ASSERT_TRUE(waitFor([&] { return fleet.all(0x85, 20); }, 30000));
    QTest::qWait(0);
    w.console->flushLog();
    QStringList logged;
    for (const QByteArray &line : w.home.logs().split('\n'))
        if (line.contains(" DTU ID:"))
            logged << QString::fromLatin1(line.chopped(1));
    ASSERT_EQ(logged.size(), 40 + 40 * 20);
    const QStringList shown = txt->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(shown, logged.mid(logged.size() - 500));
}

TEST(MainForm, TheNewestLineOfTheInformationBoxIsShownWhole)
{
    Window w(nullptr, "UDP");
    auto *txt = w.child<InfoBox>("txtInfo");
    w.console->startService();
    // One line at a time and a drain's batch, past what the box shows at once.
    for (int i = 0; i < 60; ++i)
        w.console->addtext(QStringLiteral("line %1").arg(i));
    for (int round = 0; round < 2; ++round) {
        const int64_t newest = txt->lines().end() - 1;
        ASSERT_EQ(txt->lines().text(newest), round == 0 ? QStringLiteral("line 59") : QStringLiteral("batch 9"));
        ASSERT_TRUE(waitFor([&] { return !txt->hasPendingLines(); }));
        const QRect line = txt->lineRect(newest);
        EXPECT_GE(line.top(), 0) << round;
        EXPECT_LE(line.bottom(), txt->viewport()->height()) << round;
        QString batch;
        for (int i = 0; i < 10; ++i)
            batch += QStringLiteral("batch %1").arg(i) + (i < 9 ? QStringLiteral("\n") : QString());
        w.console->addtext(batch);
    }
}

TEST(MainForm, AParameterReplyBoxStaysOpenWhileDtusAreAnswered)
{
    Window w(nullptr, "UDP");
    setPostHandler([&w](const QString &text, const QString &title, MsgIcon icon) {
        windowPostedMessage(w.form.get(), text, title, icon);
    });
    w.console->startService();
    DtuFleet fleet(false, w.port, 200, 2000);
    fleet.registerAll();
    ASSERT_TRUE(waitFor([&] { return fleet.all(0x81, 1); }, 30000));
    auto openBoxes = [&] {
        QList<QMessageBox *> out;
        for (QMessageBox *b : w.form->findChildren<QMessageBox *>(QStringLiteral("postedMessage")))
            if (b->isVisible())
                out << b;
        return out;
    };
    // Three update replies to a set give one box; it stays open without a nested loop.
    remote::RemoteExchange &remote = *w.features->remote;
    remote.ensureState();
    remote.setSelection(QString::fromStdString(fleet.dtus[0]->id()));
    remote.review = [](const remote::RemoteFields &) { return true; };
    remote.set();
    for (int i = 0; i < 3; ++i)
        fleet.dtus[0]->send(0x0D);
    ASSERT_TRUE(waitFor([&] { return openBoxes().size() == 1; }));
    EXPECT_EQ(openBoxes()[0]->text(), QStringLiteral(" 参数设置成功!!!"));
    EXPECT_EQ(openBoxes()[0]->windowTitle(), QStringLiteral("提示"));
    EXPECT_EQ(openBoxes()[0]->button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    for (int round = 0; round < 3; ++round)
        fleet.sendAll(0x09, {uint8_t(round)});
    EXPECT_TRUE(waitFor([&] { return fleet.all(0x85, 3); }, 30000));
    ASSERT_EQ(openBoxes().size(), 1);
    QTest::mouseClick(openBoxes()[0]->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return openBoxes().isEmpty(); }));
    setPostHandler({});
    w.console->stopService();
}

TEST(MainForm, OnlineColumnsShowTheirHeaderAndCellsWholeAtLoadSize)
{
    Window w(nullptr, "UDP");
    w.console->startService();
    DtuPeer dtu(false, w.port, "13912345678");
    dtu.registerSelf();
    ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x81) == 1; }));
    auto *list = w.child<QTreeView>("ListView1");
    ASSERT_TRUE(waitFor([&] { return list->model()->rowCount() == 1; }));
    QTest::qWait(0);
    const QFontMetrics cells = list->fontMetrics(), headers = list->header()->fontMetrics();
    int right = 0;
    for (int c = 0; c < list->model()->columnCount(); ++c) {
        const QString header = list->model()->headerData(c, Qt::Horizontal).toString();
        const QString cell = list->model()->index(0, c).data().toString();
        EXPECT_GT(list->columnWidth(c), headers.horizontalAdvance(header)) << header.toStdString();
        EXPECT_GT(list->columnWidth(c), cells.horizontalAdvance(cell)) << cell.toStdString();
        right = list->header()->sectionViewportPosition(c) + list->columnWidth(c);
    }
    EXPECT_LE(right, list->viewport()->width()); // the gateway port column is on screen
    EXPECT_EQ(w.form->maximumSize(), w.form->size());
    w.console->stopService();
}

TEST(MainForm, AFailedStartShowsTheServiceStopped)
{
    Window w(nullptr, "UDP");
    uint16_t held = w.port;
    const int holder = holdUdpPort(&held);
    ASSERT_GE(holder, 0);
    w.console->startService();
    close(holder);
    EXPECT_EQ(w.panel(2), QStringLiteral("停止"));
    EXPECT_TRUE(w.form->toolButton(1)->isEnabled());
    EXPECT_FALSE(w.form->toolButton(2)->isEnabled());
    EXPECT_TRUE(w.child<QAction>("miStartServer")->isEnabled());
    EXPECT_FALSE(w.child<QAction>("miStopServer")->isEnabled());
    EXPECT_TRUE(w.child<InfoBox>("txtInfo")->toPlainText().startsWith(QStringLiteral("服务器启动失败")));
}

TEST(MainForm, Screenshot)
{
    const QByteArray dir = qgetenv("MAINFORM_SHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "set MAINFORM_SHOTS=DIR under xvfb-run to save a screenshot";
    Window w(nullptr, "UDP");
    w.form->move(0, 0);
    w.console->startService();
    w.child<QCheckBox>("chkHexShow")->setChecked(true);
    DtuPeer dtu(false, w.port, "13900000001");
    dtu.registerSelf();
    ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x81) == 1; }));
    for (int i = 0; i < 40; ++i)
        dtu.send(0x09, {uint8_t(i), 2, 3});
    ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x85) == 40; }));
    w.console->addtext(QStringLiteral("无法写入日志文件 /home/操作员/数据中心/data/2024-03-01Msg.txt: 磁盘已满 (No space left on device)"));
    w.console->addtext(QStringLiteral("日志文件又能写入了"));
    for (int i = 0; i < 3; ++i)
        dtu.send(0x09, {uint8_t(i)});
    ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x85) == 43; }));
    auto *txt = w.child<InfoBox>("txtInfo");
    QTest::qWait(200);
    const int64_t chinese = txt->lines().end() - 5;
    const QRect a = txt->lineRect(chinese - 2), b = txt->lineRect(chinese + 1);
    QTest::mousePress(txt->viewport(), Qt::LeftButton, {}, QPoint(1, a.center().y()));
    QTest::mouseMove(txt->viewport(), QPoint(txt->viewport()->width() / 2, b.center().y()));
    QTest::mouseRelease(txt->viewport(), Qt::LeftButton, {}, QPoint(txt->viewport()->width() / 2, b.center().y()));
    QTest::qWait(200);
    QProcess::execute(QStringLiteral("import"), {"-window", "root", QString::fromLocal8Bit(dir) + "/mainform.png"});
    w.console->stopService();
}
