// The four bridge dialogs on the offscreen platform, over a console core and its real files: the
// operator's refusals, the changes they make, and two of them end to end with dtusim.
#include "assembly.h"
#include "bridge/bridgeedit.h"
#include "bridge/ui/debugform.h"
#include "bridge/ui/dialogkit.h"
#include "bridge/ui/delport.h"
#include "bridge/ui/vsport.h"
#include "bridge/ui/vspprot.h"
#include "bridgerig.h"
#include "console/ui/mainform.h"
#include "filebytes.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <functional>

using namespace dcrelay;
using namespace bridgetest;

namespace {

// Tells Desk::dialog() which dialog to build, so a row of a case table can name a dialog before
// the console it needs exists.
enum Kind { kVsPort, kDelPort, kVspProt, kDebugForm };

// What the main window hands a bridge dialog.
BridgeDialogContext dialogContext(Console &console)
{
    // The closing callback keeps a reference to the console, so a dialog built from this context
    // must be gone before the console is.
    return {console.tables(), console.home(), console.bridge(), [&console] { console.Close_Prog(); }};
}

// A stopped console over a home of its own, with every box recorded ("title|text") and answered.
struct Desk {
    // Declared first and so destroyed last: the folder outlives the console that works in it.
    QTemporaryDir home;
    // Only the seed. open() writes it to the files and the console loads its own tables from
    // those, so port() and module() must be called before open().
    BridgeTables tables;
    std::unique_ptr<Console> console;
    std::unique_ptr<Features> features; // goes first
    QStringList boxes;
    MsgAnswer answer = MsgAnswer::No; // to a Yes/No question

    // The handler answers at once, so a refusal or a question does not hold up the test waiting
    // for an operator. It captures this, which ties it to the lifetime of the Desk.
    Desk()
    {
        setMessageHandler([this](const QString &text, const QString &title, MsgIcon, MsgButtons buttons) {
            boxes << title + "|" + text;
            return buttons == MsgButtons::YesNo ? answer : MsgAnswer::Ok;
        });
    }
    // The features go before the console they were attached to. The handler is cleared last, so a
    // box raised during the teardown still finds a live Desk, and none can reach a dead one
    // afterwards.
    ~Desk()
    {
        features.reset();
        console.reset();
        setMessageHandler({});
    }
    // Fills record i, a table index and not the COM number. The defaults give an ordinary valid
    // port, so a case spells out only what matters to it.
    void port(int i, int number, uint8_t protocol = siemens_modbus, uint8_t group = 1)
    {
        tables.port_table[i] = port_entry{uint8_t(number), protocol, 0, 1, 1, group};
    }
    // Copies exactly 11 characters with no terminating zero, so id must hold at least that many.
    // The telephone number is left as the table has it.
    void module(int i, int portNumber, const char *id)
    {
        tables.module_table[i].port_number = uint8_t(portNumber);
        std::memcpy(tables.module_table[i].dtu_id, id, 11);
    }
    // Writes the files and loads them into a console, as its window load would.
    void open()
    {
        ASSERT_TRUE(savePorts(tables, home.path()) && saveModules(tables, home.path()));
        console = std::make_unique<Console>(Console::Options{home.path(), portsDir(), {}, {}});
        features = attachFeatures(*console);
        loadTables(console->tables(), home.path());
    }
    QString portsDir() const { return home.path() + "/ports"; }
    // Both files in one value, so a single comparison notices a write to either of them.
    QByteArray files() const
    {
        return fileBytes(home.path() + "/" + kPortsFile) + "|" + fileBytes(home.path() + "/" + kModulesFile);
    }
    // Shown with show() and not run modally, so the test goes on and drives the widgets itself.
    // Tests keep the result in a local declared after the Desk, which makes the dialog go before
    // the console.
    std::unique_ptr<QDialog> dialog(Kind kind)
    {
        std::unique_ptr<QDialog> d;
        switch (kind) {
        case kVsPort: d = std::make_unique<VsPort>(dialogContext(*console)); break;
        case kDelPort: d = std::make_unique<DelPort>(dialogContext(*console)); break;
        case kVspProt: d = std::make_unique<VspProt>(dialogContext(*console)); break;
        case kDebugForm: d = std::make_unique<DebugForm>(dialogContext(*console)); break;
        }
        d->show();
        return d;
    }
};

// EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. The
// message names the widget that was not found.
template <class W> W *child(QDialog *d, const char *name)
{
    W *w = d->findChild<W *>(QString::fromLatin1(name));
    EXPECT_TRUE(w) << name;
    return w;
}
// Stands for an operator's choice: setCurrentIndex() does not emit activated(), so that is sent by
// hand for handlers that listen to it. A text not in the list gives index -1, and the comparison
// then stops the helper before the signal.
void pick(QDialog *d, const char *combo, const QString &text)
{
    QComboBox *c = child<QComboBox>(d, combo);
    c->setCurrentIndex(c->findText(text));
    ASSERT_EQ(c->currentText(), text);
    emit c->activated(c->currentIndex());
}
// setText() sends no key events and so goes round the key filter. That lets the cases enter values
// directly; the typing rules are tested in KeysAndWindowForm.
void type(QDialog *d, const char *box, const QString &text) { child<QLineEdit>(d, box)->setText(text); }
// QPushButton::click() does nothing on a disabled button, so a dialog that wrongly disables one
// fails in the checks that follow.
void click(QDialog *d, const char *button) { child<QPushButton>(d, button)->click(); }

// Every row runs on a Desk of its own: setup seeds the tables, act works the widgets, and
// afterwards the boxes must match exactly while the dialog, the files, the live tables and the
// debug binding are as before.
TEST(BridgeDialogs, RefusalsSayWhyAndChangeNothing)
{
    const QString info = "提示|";
    struct Case {
        const char *what;
        Kind kind;
        std::function<void(Desk &)> setup;
        std::function<void(QDialog *)> act;
        QStringList boxes;
    } cases[] = {
        {"all eleven ports used", kVsPort, [](Desk &d) { for (int i = 0; i < 11; ++i) d.port(i, i + 1); },
         [](QDialog *w) { pick(w, "Combo1", "COM20"); click(w, "Command1_0"); },
         {"dcrelay|系统的虚拟串口已经使用完了，请删除部分资源"}},
        {"port already there", kVsPort, [](Desk &d) { d.port(3, 5); },
         [](QDialog *w) { pick(w, "Combo1", "COM5"); click(w, "Command1_0"); },
         {info + "系统的虚拟串口已经存在，请选择其他串口"}},
        {"group size empty", kVsPort, [](Desk &) {},
         [](QDialog *w) { type(w, "Text1_2", ""); click(w, "Command1_0"); }, {info + "请选择组内模块最大数量"}},
        {"group size 0 never forwards", kVsPort, [](Desk &) {},
         [](QDialog *w) { pick(w, "Combo2", "西门子 MODBUS"); type(w, "Text1_2", "0"); click(w, "Command1_0"); },
         {info + "组内最大数不能为 0"}},
        {"custom address start 0", kVsPort, [](Desk &) {},
         [](QDialog *w) { pick(w, "Combo2", "自定义 1型"); type(w, "Text1_0", "0"); click(w, "Command1_0"); },
         {info + "地址开始位置不能为 0"}},
        {"custom address length 0", kVsPort, [](Desk &) {},
         [](QDialog *w) { pick(w, "Combo2", "自定义 2型"); type(w, "Text1_1", "0"); click(w, "Command1_0"); },
         {info + "地址长度不能为 0"}},
        {"delete with nothing chosen", kDelPort, [](Desk &d) { d.port(0, 5); },
         [](QDialog *w) { click(w, "Command1_0"); }, {info + "请选择虚拟串口编号"}},
        {"delete typed text without a number", kDelPort, [](Desk &d) { d.port(0, 5); },
         [](QDialog *w) { child<QComboBox>(w, "Combo1")->setEditText("abc"); click(w, "Command1_0"); },
         {info + "请选择虚拟串口编号"}},
        {"delete a port not listed", kDelPort, [](Desk &d) { d.port(0, 5); },
         [](QDialog *w) { child<QComboBox>(w, "Combo1")->setEditText("COM9"); click(w, "Command1_0"); },
         {info + "请选择虚拟串口编号"}},
        {"DTU number of 10 digits, every button", kVspProt, [](Desk &d) { d.port(0, 5); },
         [](QDialog *w) {
             pick(w, "Combo1", "COM5");
             type(w, "Text1_0", "0000000001");
             // Command1_2 is the button that saves and closes. It refuses a short number too,
             // which gives three equal boxes and leaves the dialog open.
             for (const char *b : {"Command1_0", "Command1_1", "Command1_2"})
                 click(w, b);
         },
         {info + "DTU 编号的位数不够，请重新输入", info + "DTU 编号的位数不够，请重新输入",
          info + "DTU 编号的位数不够，请重新输入"}},
        {"new module with no port chosen", kVspProt, [](Desk &d) { d.port(0, 5); },
         [](QDialog *w) { click(w, "Command1_0"); }, {info + "请选择虚拟串口编号"}},
        {"module already on another port", kVspProt, [](Desk &d) { d.port(0, 5); d.port(1, 6); d.module(0, 5, "00000000001"); },
         [](QDialog *w) { pick(w, "Combo1", "COM6"); click(w, "Command1_0"); },
         {info + "该地址已经存在，请重新输入DTU编号"}},
        {"delete an unknown module", kVspProt, [](Desk &d) { d.port(0, 5); },
         [](QDialog *w) { type(w, "Text1_0", "00000000009"); click(w, "Command1_1"); },
         {info + "没有从数据库中找到该终端"}},
        {"module table full", kVspProt,
         [](Desk &d) {
             d.port(0, 5);
             // Takes every record, so the new mapping finds none free. The temporary QByteArray
             // lives until the end of the full expression, so the pointer is valid while module()
             // copies from it.
             for (int i = 0; i < kModuleCount; ++i)
                 d.module(i, 5, idOf(100 + i).toLatin1().constData());
         },
         [](QDialog *w) { pick(w, "Combo1", "COM5"); click(w, "Command1_0"); },
         {info + "模块表已满（201 个），请先删除部分模块"}},
        {"debug with no port", kDebugForm, [](Desk &d) { d.port(0, 5); },
         [](QDialog *w) { type(w, "Text1", "00000000001"); click(w, "Command1_0"); },
         {info + "串口选择不正确或者地址长度不够11位"}},
        {"debug with 10 digits", kDebugForm, [](Desk &d) { d.port(0, 5); },
         [](QDialog *w) { pick(w, "Combo1", "COM5"); type(w, "Text1", "0000000001"); click(w, "Command1_0"); },
         {info + "串口选择不正确或者地址长度不够11位"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Desk desk;
        c.setup(desk);
        desk.open();
        const QByteArray before = desk.files();
        // The live tables are compared as well as the files, because a dialog can change the
        // tables without saving: VspProt does so on each edit.
        const QByteArray tablesBefore = portsToBytes(desk.console->tables()) + modulesToBytes(desk.console->tables());
        auto dialog = desk.dialog(c.kind);
        c.act(dialog.get());
        // The whole list is compared, so a second box after the refusal fails the case too.
        EXPECT_EQ(desk.boxes, c.boxes);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(desk.files(), before);
        EXPECT_EQ(portsToBytes(desk.console->tables()) + modulesToBytes(desk.console->tables()), tablesBefore);
        EXPECT_FALSE(desk.console->bridge().debugBinding().active);
    }
}

TEST(BridgeDialogs, NewAndDeletedPortsAreSavedAndCloseTheConsole)
{
    {
        SCOPED_TRACE("VsPort");
        Desk desk;
        desk.open();
        // The spy must be connected before the click that starts the closing.
        QSignalSpy finished(desk.console.get(), &Console::finished);
        auto w = desk.dialog(kVsPort);
        pick(w.get(), "Combo1", "COM7");
        pick(w.get(), "Combo2", "西门子 MODBUS");
        // The address rows are off for a built-in protocol; their values are stored all the same.
        EXPECT_FALSE(child<QComboBox>(w.get(), "Combo3")->isEnabled());
        EXPECT_FALSE(child<QLineEdit>(w.get(), "Text1_0")->isEnabled());
        EXPECT_TRUE(child<QLineEdit>(w.get(), "Text1_2")->isEnabled());
        type(w.get(), "Text1_2", "8");
        click(w.get(), "Command1_0");
        EXPECT_EQ(desk.boxes, QStringList{"提示|虚拟串口新建成功，程序即将关闭"});
        // The first record: 07 is COM7, 02 the chosen protocol, 00 01 01 the values of the
        // switched-off address rows and 08 the typed group size. The length is given because a
        // zero byte would end a plain string.
        EXPECT_EQ(fileBytes(desk.home.path() + "/" + kPortsFile).left(6), QByteArray("\x07\x02\x00\x01\x01\x08", 6));
        EXPECT_FALSE(w->isVisible());
        // wait() counts only signals that arrive while it runs, so this holds the dialog to
        // finishing through the event loop, after the click has returned.
        EXPECT_TRUE(finished.wait(2000));
    }
    // The answer decides only about the modules; the port is deleted either way. COM3 and its
    // module are there to show that nothing of another port is touched.
    for (bool withModules : {false, true}) {
        SCOPED_TRACE(withModules ? "DelPort, modules too" : "DelPort, modules kept");
        Desk desk;
        desk.port(0, 3);
        desk.port(1, 5, custom1);
        desk.module(4, 5, "00000000001");
        desk.module(5, 3, "00000000002");
        desk.answer = withModules ? MsgAnswer::Yes : MsgAnswer::No;
        desk.open();
        auto w = desk.dialog(kDelPort);
        EXPECT_EQ(child<QComboBox>(w.get(), "Combo1")->count(), 2);
        child<QComboBox>(w.get(), "Combo1")->setEditText("COM5");
        click(w.get(), "Command1_0");
        EXPECT_EQ(desk.boxes, (QStringList{"提示|你需要删除该串口对应的所有模块吗？", "提示|虚拟串口删除成功，程序即将关闭"}));
        BridgeTables saved;
        loadTables(saved, desk.home.path());
        // The protocol code stays in the freed record, as the file has always kept it.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&saved.port_table[1]), 6), QByteArray("\x00\xC8\x00\x00\x00\x00", 6));
        EXPECT_EQ(saved.port_table[0].port_number, 3);
        EXPECT_EQ(saved.module_table[4].port_number, withModules ? 0 : 5);
        EXPECT_EQ(moduleId(saved.module_table[4]), withModules ? QString() : QString("00000000001"));
        EXPECT_EQ(saved.module_table[5].port_number, 3);
    }
}

TEST(BridgeDialogs, FailedSaveSaysWhichFileAndKeepsTheDialog)
{
    Desk desk;
    desk.port(0, 5);
    desk.open();
    // A folder where the file should be: the rename over it fails.
    const QString ports = desk.home.path() + "/" + kPortsFile, modules = desk.home.path() + "/" + kModulesFile;
    for (const QString &f : {ports, modules}) {
        ASSERT_TRUE(QFile::remove(f));
        // Creating the subfolder also creates the folder under the file's own name, and keeps it
        // from being empty.
        ASSERT_TRUE(QDir().mkpath(f + "/keep"));
    }
    // Compared again at the end: VsPort must take its new port out of the live table after the
    // failed save, or the tables would differ.
    const QByteArray before = portsToBytes(desk.console->tables()) + modulesToBytes(desk.console->tables());
    QSignalSpy finished(desk.console.get(), &Console::finished);
    {
        auto w = desk.dialog(kVsPort);
        pick(w.get(), "Combo1", "COM6");
        click(w.get(), "Command1_0");
        ASSERT_EQ(desk.boxes.size(), 1);
        EXPECT_TRUE(desk.boxes[0].contains(kPortsFile)) << desk.boxes[0].toStdString();
        EXPECT_TRUE(w->isVisible());
    }
    desk.boxes.clear();
    {
        auto w = desk.dialog(kVspProt);
        pick(w.get(), "Combo1", "COM5");
        click(w.get(), "Command1_0");
        // The first click only edits the live table, so it raises no box. The single box expected
        // below comes from this one, which tries to save.
        click(w.get(), "Command1_2");
        ASSERT_EQ(desk.boxes.size(), 1);
        EXPECT_TRUE(desk.boxes[0].contains(kModulesFile)) << desk.boxes[0].toStdString();
        EXPECT_TRUE(w->isVisible());
        click(w.get(), "Command1_1"); // the mapping just made goes again: the tables are as before
    }
    EXPECT_EQ(portsToBytes(desk.console->tables()) + modulesToBytes(desk.console->tables()), before);
    // A failed save must not close the console. As the closing comes through the event loop, the
    // test has to wait a while before it can say that none came.
    EXPECT_FALSE(finished.wait(300));
}

TEST(BridgeDialogs, ModuleMappingEditsTheLiveTableAndSavesOnCancel)
{
    Desk desk;
    desk.port(0, 5);
    desk.port(1, 6);
    desk.module(0, 5, "00000000001");
    desk.module(1, 0, "00000000003"); // a free entry that still holds an identifier names no DTU
    desk.open();
    auto w = desk.dialog(kVspProt);
    // No port is chosen beforehand, so an operator cannot map a module to the first port by
    // accident.
    EXPECT_EQ(child<QComboBox>(w.get(), "Combo1")->currentIndex(), -1);
    EXPECT_EQ(child<QLineEdit>(w.get(), "Text1_0")->text(), "00000000001");
    pick(w.get(), "Combo1", "COM6");
    // The first number equals the one left in free record 1 and must not count as a duplicate; it
    // goes into that record. The second then takes record 2.
    for (const char *id : {"00000000003", "00000000004"}) {
        type(w.get(), "Text1_0", id);
        type(w.get(), "Text1_1", "139");
        click(w.get(), "Command1_0");
    }
    EXPECT_TRUE(desk.boxes.isEmpty()) << desk.boxes.join('\n').toStdString();
    auto *list = child<QTreeWidget>(w.get(), "ListView1");
    // Three modules are mapped by now, but the list shows only the two of the chosen COM6. The one
    // on COM5 is left out.
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "6");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "00000000003");
    EXPECT_EQ(list->topLevelItem(1)->text(2), "139");
    // The live table changed at once; the file only on "取消".
    EXPECT_EQ(desk.console->tables().module_table[1].port_number, 6);
    // A record in the file is 23 bytes, so offset 23 is the port number of record 1. It is still
    // 0, although the live table already says 6.
    EXPECT_EQ(fileBytes(desk.home.path() + "/" + kModulesFile).at(23), '\0');

    // A click on a row copies it into the boxes; "删除" of a module on another port removes it all the same.
    list->itemClicked(list->topLevelItem(1), 0);
    EXPECT_EQ(child<QLineEdit>(w.get(), "Text1_0")->text(), "00000000004");
    type(w.get(), "Text1_0", "00000000001");
    click(w.get(), "Command1_1");
    EXPECT_EQ(desk.console->tables().module_table[0].port_number, 0);
    click(w.get(), "Command1_2");
    EXPECT_FALSE(w->isVisible());
    BridgeTables saved;
    loadTables(saved, desk.home.path());
    EXPECT_EQ(saved.module_table[0].port_number, 0);
    // One port byte, 11 characters of identifier and 11 of telephone number make 23. The literal
    // is split after \x06 because the digits that follow would otherwise be read as part of the
    // hex escape.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&saved.module_table[2]), 23),
              QByteArray("\x06" "00000000004" "139\0\0\0\0\0\0\0\0", 23)); // the telephone number zero-padded
}

// Names other consoles serve in the same folder are not offered; a stale link's name and our own are.
TEST(BridgeDialogs, FreeNamesLeaveOutOtherConsolesPorts)
{
    Desk desk;
    desk.port(0, 4);
    desk.open();
    VirtualPort other(0, desk.portsDir());
    ASSERT_TRUE(other.create_port("COM2"));
    ASSERT_TRUE(QFile::link("/dev/pts/4090", desk.portsDir() + "/COM1"));
    // A plain file under a port's name counts as taken too, although no console serves it.
    QFile file(desk.portsDir() + "/COM3");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(desk.console->bridge().createPorts());
    // The second argument lists our own names. COM4 exists in the folder by now and is left out
    // for that reason, COM1 because its link leads nowhere.
    EXPECT_EQ(ListSystemPorts(desk.portsDir(), {"COM4"}), (QStringList{"COM2", "COM3"}));

    auto w = desk.dialog(kVsPort);
    QStringList offered;
    auto *combo = child<QComboBox>(w.get(), "Combo1");
    for (int i = 0; i < combo->count(); ++i)
        offered << combo->itemText(i);
    EXPECT_EQ(offered.mid(0, 3), (QStringList{"COM1", "COM4", "COM5"}));
    // COM1 to COM255, the numbers a non-zero byte can hold, less COM2 and COM3.
    EXPECT_EQ(offered.size(), 253);
    EXPECT_EQ(combo->currentText(), "COM1");
}

TEST(BridgeDialogs, DeletingAPortAProgramHoldsIsRefused)
{
    Desk desk;
    desk.port(0, 5);
    desk.open();
    ASSERT_TRUE(desk.console->bridge().createPorts());
    QSerialPort client;
    client.setPortName(desk.portsDir() + "/COM5");
    ASSERT_TRUE(client.open(QIODevice::ReadWrite));
    // portInUse() takes the table index, here 0, and not the COM number. The bridge notices the
    // client only as events are processed, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk.console->bridge().portInUse(0); }, 5000));
    const QByteArray before = desk.files();
    auto w = desk.dialog(kDelPort);
    pick(w.get(), "Combo1", "COM5");
    click(w.get(), "Command1_0");
    // The refusal comes before the question about the modules, so it is the only box.
    EXPECT_EQ(desk.boxes, QStringList{"提示|请关闭 COM5 串口编号"});
    EXPECT_EQ(desk.files(), before);
    EXPECT_EQ(desk.console->tables().port_table[0].port_number, 5);
}

// The dialogs' key rules: numeric boxes take digits and backspace only, the combo boxes no typing
// (but DelPort's), and no window has a close box.
TEST(BridgeDialogs, KeysAndWindowForm)
{
    EXPECT_TRUE(NumKeyFilter('7'));
    EXPECT_TRUE(NumKeyFilter(8));
    EXPECT_TRUE(NumKeyFilter(200));
    EXPECT_FALSE(NumKeyFilter('a'));
    EXPECT_FALSE(NumKeyFilter(' '));
    EXPECT_FALSE(NumKeyFilter(0x4E2D)); // 中

    Desk desk;
    desk.port(0, 5);
    desk.open();
    auto w = desk.dialog(kVsPort);
    auto *group = child<QLineEdit>(w.get(), "Text1_2");
    group->setFocus();
    group->clear();
    // The letters are dropped by the key filter and the 3 by the length limit, which leaves "12".
    QTest::keyClicks(group, "1a2b3");
    EXPECT_EQ(group->text(), "12"); // two digits at most
    QTest::keyClick(group, Qt::Key_Backspace);
    EXPECT_EQ(group->text(), "1");
    auto *protocol = child<QComboBox>(w.get(), "Combo2");
    // A combo box without an edit field normally jumps to an entry as one types. The index must
    // stay at 0.
    QTest::keyClicks(protocol, "x");
    EXPECT_EQ(protocol->currentIndex(), 0);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinMaxButtonsHint);
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());

    auto d = desk.dialog(kDelPort);
    auto *combo = child<QComboBox>(d.get(), "Combo1");
    QTest::keyClicks(combo, "COM5");
    EXPECT_EQ(combo->currentText(), "COM5");
}

// The three menu entries and the tree's "DTU 调试" node open their dialogs, modal and centred over the
// window.
TEST(BridgeDialogs, MenuAndTreeOpenTheDialogs)
{
    Desk desk;
    desk.port(0, 5);
    desk.open();
    MainForm form(*desk.console, *desk.features->remote);
    form.show();
    // Desk loads the tables itself and does not run the window load, so the signal is sent by
    // hand.
    emit desk.console->loaded(); // the window load builds the tree
    struct Case {
        const char *action; // nullptr: the tree node
        const char *dialog;
        const char *caption;
    } cases[] = {
        {"vsp_set", "VsPort", "新建虚拟串口"},
        {"del_virtualcom", "DelPort", "删除虚拟串口"},
        {"vsptomodule", "VspProt", "虚拟串口对应模块设置"},
        {nullptr, "DebugForm", "调试模块"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dialog);
        QString seen, caption;
        QPoint centre;
        // Queued before the dialog is opened, because trigger() or itemClicked() returns only when
        // the modal dialog has closed. The timer fires inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            // The values are copied out here because the dialog may no longer exist when the
            // checks run.
            seen = modal->objectName();
            caption = modal->windowTitle();
            centre = modal->pos() + modal->rect().center();
            // VspProt closes only by its "取消", as the operator would.
            if (auto *cancel = modal->findChild<QPushButton *>(seen == "VspProt" ? "Command1_2" : "Command1_1"))
                cancel->click();
            // If the button did not close the dialog, reject() does, so that the test fails in its
            // checks and does not hang in the modal loop.
            if (modal->isVisible())
                static_cast<QDialog *>(modal)->reject();
        });
        if (c.action)
            form.findChild<QAction *>(c.action)->trigger();
        else {
            auto *tree = form.findChild<QTreeWidget *>("TreeView1");
            const QList<QTreeWidgetItem *> nodes = tree->findItems("DTU 调试", Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_EQ(nodes.size(), 1);
            emit tree->itemClicked(nodes[0], 0);
        }
        EXPECT_EQ(seen, c.dialog);
        EXPECT_EQ(caption, c.caption);
        // Within the few pixels a size hint settles by once the dialog is shown.
        EXPECT_LE((centre - form.frameGeometry().center()).manhattanLength(), 3) << centre.x() << "," << centre.y();
    }
}

// A DTU mapped in VspProt gets the very next frame; the debug binding holds both ways while the
// dialog stays open after a good start, and ends when it closes, however it closes.
TEST(BridgeDialogs, MappingAndDebugBindingReachDtusimAtOnce)
{
    Rig rig;
    rig.port(0, 5, terminal_binding);
    rig.port(1, 6, terminal_binding);
    rig.module(0, 6, 1);
    ASSERT_TRUE(rig.start(2));
    ASSERT_TRUE(rig.startSim(3, 1));
    const QByteArray first = bytes({0x01, 0x02, 0x03}), second = bytes({0x04, 0x05}), third = bytes({0x06});

    {
        VspProt mapping(dialogContext(*rig.console));
        mapping.show();
        pick(&mapping, "Combo1", "COM5");
        type(&mapping, "Text1_0", idOf(2));
        click(&mapping, "Command1_0");
        // Sent while the dialog is still open and nothing has been saved, so the routing must come
        // from the live table. The answer repeats the frame and returns on COM5.
        ASSERT_TRUE(rig.writeFrame(5, first));
        EXPECT_EQ(rig.readPort(5, int(first.size())), first);
        EXPECT_EQ(rig.received(2), QList<QByteArray>{first});
        EXPECT_TRUE(mapping.isVisible());
    }

    // The second pass destroys the dialog without a click on its button, and the binding must end
    // all the same.
    for (bool viaCancel : {true, false}) {
        SCOPED_TRACE(viaCancel ? "closed with 取消" : "closed with the program");
        auto debug = std::make_unique<DebugForm>(dialogContext(*rig.console));
        debug->show();
        pick(debug.get(), "Combo1", "COM5");
        type(debug.get(), "Text1", idOf(3));
        click(debug.get(), "Command1_0");
        EXPECT_FALSE(child<QPushButton>(debug.get(), "Command1_0")->isEnabled());
        // A frame on COM6 goes to DTU 3 and its answer to COM5, the bound port.
        const int before = int(rig.received(3).size());
        // readPort() returns all that has arrived on the port so far, so the old length is cut
        // off. The first pass starts with 3 bytes and waits for 5, the second starts with 5 and
        // waits for 7.
        const int back = int(rig.readPort(5, 0).size());
        ASSERT_TRUE(rig.writeFrame(6, second));
        EXPECT_EQ(rig.readPort(5, back + int(second.size())).mid(back), second);
        EXPECT_EQ(rig.received(3).mid(before), QList<QByteArray>{second});
        if (viaCancel)
            click(debug.get(), "Command1_1");
        debug.reset();
        EXPECT_FALSE(rig.console->bridge().debugBinding().active);
    }
    // Unbound again: COM6 goes to its own DTU 1.
    ASSERT_TRUE(rig.writeFrame(6, third));
    EXPECT_EQ(rig.readPort(6, int(third.size())), third);
    // The only frame DTU 1 has received: those sent on COM6 during the two bindings went to DTU 3
    // and not to both.
    EXPECT_EQ(rig.received(1), QList<QByteArray>{third});
}

// With no module mapped, the console skips the routing of DTU data altogether: a debug binding
// or the first mapping made while it runs must route the very next packets.
TEST(BridgeDialogs, TheFirstBindingOrMappingOfAnEmptyTableRoutesAtOnce)
{
    Rig rig;
    rig.port(0, 5, terminal_binding);
    ASSERT_TRUE(rig.start(1));
    ASSERT_TRUE(rig.startSim(2, 1));
    const QByteArray viaBinding = bytes({0x11, 0x12, 0x13}), viaMapping = bytes({0x21, 0x22});
    {
        DebugForm debug(dialogContext(*rig.console));
        debug.show();
        pick(&debug, "Combo1", "COM5");
        type(&debug, "Text1", idOf(2));
        click(&debug, "Command1_0");
        ASSERT_TRUE(rig.writeFrame(5, viaBinding));
        EXPECT_EQ(rig.readPort(5, int(viaBinding.size())), viaBinding);
        EXPECT_EQ(rig.received(2), QList<QByteArray>{viaBinding});
        click(&debug, "Command1_1");
    }
    // The binding must be gone first, or it could carry the next frame and hide a mapping that
    // does not route.
    ASSERT_FALSE(rig.console->bridge().debugBinding().active);
    VspProt mapping(dialogContext(*rig.console));
    mapping.show();
    pick(&mapping, "Combo1", "COM5");
    // Another DTU than the one bound before, so a leftover of the binding cannot pass for the new
    // mapping.
    type(&mapping, "Text1_0", idOf(1));
    click(&mapping, "Command1_0");
    ASSERT_TRUE(rig.writeFrame(5, viaMapping));
    EXPECT_EQ(rig.readPort(5, int(viaBinding.size() + viaMapping.size())), viaBinding + viaMapping);
    EXPECT_EQ(rig.received(1), QList<QByteArray>{viaMapping});
}

} // namespace
