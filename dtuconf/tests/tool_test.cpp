// The whole tool on the offscreen platform: Form3 and Form4 driven through their widgets against
// dtusim on a pseudo-terminal; messages recorded through the message service.
#include "form3.h"
#include "form4.h"
#include "frames.h"
#include "msgbox.h"
#include "session.h"
#include "simfactory.h"
#include "simprocess.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QProcess>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextCursor>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

using namespace dtuconf;

namespace {

struct Message {
    QString text;
    QString title;
};

// Drives the real windows with mouse and key events. Message boxes do not open: the handler
// records them and answers at once, so a click that leads to a message returns instead of blocking
// the test.
class ToolTest : public testing::Test {
protected:
    void SetUp() override
    {
        setMessageHandler([this](const QString &text, const QString &title, MsgButtons b) {
            messages.push_back({text, title});
            // The message is recorded before the hook runs, so the hook may already look at
            // `messages`.
            if (onMessage)
                onMessage(text);
            // `answer` counts for yes/no questions; a plain message gets Ok.
            return b == MsgButtons::YesNo ? answer : MsgAnswer::Ok;
        });
        // simArgs() is called here and not in a constructor, so the override of a derived fixture
        // takes effect.
        ASSERT_TRUE(sim.start(simArgs()));
    }

    // Options of the simulated DTU.
    virtual QStringList simArgs() const { return {}; }

    void TearDown() override
    {
        // The form holds a reference to the session and must go first. The handler captures `this`
        // and is removed last, before the fixture itself disappears.
        form.reset();
        session.reset();
        setMessageHandler({});
    }

    // Shows the main window and waits for the port dialog it opens. The dialog lists `ports`; without
    // them, the simulator's current pseudo-terminal each time it opens.
    void startTool(const QStringList &ports = {})
    {
        // A second call replaces the session, so an earlier form must have been reset by then.
        session = std::make_unique<DtuSession>();
        if (ports.isEmpty())
            form = std::make_unique<Form3>(*session, Form3::PortLister([this] { return QStringList{sim.ptyPath()}; }));
        else
            form = std::make_unique<Form3>(*session, ports);
        form->show();
        // The dialog is opened through the event loop, so it may not exist yet when show()
        // returns.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() && dialog()->isVisible(); }, 5000));
        EXPECT_FALSE(tabs()->isVisible());
    }

    // Looked up afresh on each call. Null means that the dialog is gone, which the tests use as
    // the sign that connecting has finished.
    Form4 *dialog() const { return form->findChild<Form4 *>("Form4"); }
    QTabWidget *tabs() const { return form->findChild<QTabWidget *>("SSTab1"); }

    // A missing widget is reported with its name and null is returned, so the name must exist
    // wherever the result is used directly.
    template <class T> T *w(const QString &name)
    {
        T *p = form->findChild<T *>(name);
        if (!p)
            ADD_FAILURE() << "no widget " << name.toStdString();
        return p;
    }

    // Returns the text as the user sees it, whatever kind of widget holds it. An unknown name
    // gives a text that no expected value equals, so the comparison fails and shows the name.
    QString shown(const QString &name)
    {
        QObject *o = form->findChild<QObject *>(name);
        if (auto *e = qobject_cast<QLineEdit *>(o))
            return e->text();
        if (auto *c = qobject_cast<QComboBox *>(o))
            return c->currentText();
        if (auto *l = qobject_cast<QLabel *>(o))
            return l->text();
        return "<no field " + name + ">";
    }

    // Check boxes and option buttons take a click on their indicator, at the left end.
    void click(QWidget *b)
    {
        const bool indicator = qobject_cast<QCheckBox *>(b) || qobject_cast<QRadioButton *>(b);
        QTest::mouseClick(b, Qt::LeftButton, {}, indicator ? QPoint(6, b->height() / 2) : b->rect().center());
    }
    void click(const QString &name) { click(w<QWidget>(name)); }

    // Sends real key events, so key filters and range checks run as they do for a user. The old
    // text of a line edit is selected first and is replaced by the first key that is accepted.
    void type(const QString &name, const QString &keys)
    {
        QWidget *e = w<QWidget>(name);
        if (auto *l = qobject_cast<QLineEdit *>(e))
            l->selectAll();
        QTest::keyClicks(e, keys);
    }

    // Messages are not removed when found, so a text recorded earlier satisfies this at once. Use
    // count() where the same message is expected again.
    bool waitMessage(const QString &text, int ms = 5000)
    {
        return QTest::qWaitFor(
            [&] {
                for (const Message &m : messages)
                    if (m.text == text)
                        return true;
                return false;
            },
            ms);
    }

    int count(const QString &text) const
    {
        int n = 0;
        for (const Message &m : messages)
            n += m.text == text;
        return n;
    }

    // Port dialog in setup mode, "确定", the connect reply.
    void connectTool()
    {
        startTool();
        click("cmdOK");
        ASSERT_TRUE(waitMessage("计算机成功连接模块"));
        EXPECT_EQ(messages.back().title, "提示");
        // The dialog closes after the message has been answered, so its end has to be waited for.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog(); }, 5000));
        EXPECT_TRUE(tabs()->isVisible());
        EXPECT_EQ(tabs()->currentIndex(), 0);
        EXPECT_TRUE(session->parameterMode());
    }

    // Port dialog in data mode: no probe, the terminal tab at once.
    void connectData()
    {
        startTool();
        click("optData");
        click("cmdOK");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog(); }, 5000));
        EXPECT_TRUE(tabs()->isVisible());
        EXPECT_EQ(tabs()->currentIndex(), 2);
        EXPECT_FALSE(session->parameterMode());
    }

    void queryAndWait()
    {
        // The click sets the version label back to asterisks before any reply comes. The version
        // showing again therefore proves a fresh reply, and the helper can be used several times
        // in one test.
        click("Command1(1)");
        EXPECT_EQ(shown("Label2"), "****");
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown("Label2") == "DTU-SIM V1.0"; }, 5000));
    }

    QString received() { return w<QPlainTextEdit>("Text10")->toPlainText(); }

    SimProcess sim;
    std::unique_ptr<DtuSession> session;
    std::unique_ptr<Form3> form;
    std::vector<Message> messages;
    // Tests that want a question refused set this to No before the click.
    MsgAnswer answer = MsgAnswer::Yes;
    std::function<void(const QString &)> onMessage; // runs while the box would be open
};

TEST_F(ToolTest, ConnectAndQueryFillsEveryField)
{
    connectTool();
    EXPECT_TRUE(sim.waitLine("probe"));
    queryAndWait();
    for (const auto &[name, text] : kSimFactoryFields)
        EXPECT_EQ(shown(name), QString::fromUtf8(text)) << name;
    // The walk reported no fault: a broken reply would have brought this message.
    EXPECT_EQ(count("出错了"), 0);
    // Switching tabs changes no field.
    tabs()->setCurrentIndex(1);
    tabs()->setCurrentIndex(0);
    EXPECT_EQ(shown("Text3(0)"), "dtu.example.com");
}

TEST_F(ToolTest, EditAndSetChangeTheSimulator)
{
    connectTool();
    queryAndWait();

    // A short identifier is refused with a message, and nothing goes out.
    click("Check1(10)");
    // The number must have 11 characters; "123" has 3.
    type("Text8(2)", "123");
    click("Command1(0)");
    ASSERT_TRUE(waitMessage("DTU编号必须是11个字符"));
    // A second click unticks the box, so the refused number does not block the set below.
    click("Check1(10)");

    click("Check1(8)");
    type("Text8(0)", "99");
    tabs()->setCurrentIndex(1);
    click("Check1(19)");
    type("Text3(2)", "user1");
    click("Check1(41)");
    w<QComboBox>("Combo16")->setCurrentText("SMS");
    // Boxes ticked on either tab go out in one set: one from the first tab and two from this one
    // give "applied 3".
    click("Command2(0)");
    ASSERT_TRUE(waitMessage("模块参数设置成功"));
    // The typed 99 is 0063 as a two-byte number, and "user1" goes out as its character codes.
    EXPECT_TRUE(sim.waitLine("set 12 0063"));
    EXPECT_TRUE(sim.waitLine("set 02 7573657231"));
    EXPECT_TRUE(sim.waitLine("set 33 01"));
    EXPECT_TRUE(sim.waitLine("applied 3"));

    click("Command2(1)");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("Text8(0)") == "99"; }, 5000));
    EXPECT_EQ(shown("Text3(2)"), "user1");
    EXPECT_EQ(shown("Combo16"), "SMS");
    // The refused 123 was left in this field. The factory number shows that the query filled it
    // anew and that the refused set did not reach the simulator.
    EXPECT_EQ(shown("Text8(2)"), "13912345678");
}

TEST_F(ToolTest, FactoryResetAsksFirst)
{
    connectTool();
    answer = MsgAnswer::No;
    click("Command1(2)");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, "恢复出厂设置，将丢失以前设置的内容");
    EXPECT_EQ(messages.back().title, "你确定吗？");
    // The query serves as a fence: the simulator works in order, so once it has answered, the line
    // of a reset sent earlier would be there as well.
    queryAndWait();
    EXPECT_TRUE(sim.lines().contains("query"));
    EXPECT_FALSE(sim.lines().contains("reset"));

    answer = MsgAnswer::Yes;
    // An edit that was not sent, to see below whether the reset touches the fields.
    type("Text8(0)", "7");
    click("Command1(2)");
    ASSERT_TRUE(waitMessage("成功恢复出厂设置"));
    EXPECT_TRUE(sim.waitLine("reset"));
    EXPECT_EQ(shown("Text8(0)"), "7"); // fields are not re-read
}

TEST_F(ToolTest, StartStateAndEmptyListsSendNothing)
{
    connectData();
    // The lists start without a selection, so a ticked box beside one has nothing to send.
    for (int i = 2; i <= 18; ++i)
        EXPECT_EQ(shown(QString("Combo%1").arg(i)), "") << i;
    EXPECT_EQ(shown("Combo1(0)"), "");
    EXPECT_EQ(shown("Label2"), "****");
    EXPECT_EQ(w<QCheckBox>("Check1(37)")->text(), "Zentrova协议");
    for (int i = 0; i < 47; ++i)
        EXPECT_FALSE(w<QCheckBox>(QString("Check1(%1)").arg(i))->isChecked()) << i;

    tabs()->setCurrentIndex(0);
    for (const char *c : {"Check1(0)", "Check1(45)", "Check1(4)", "Check1(11)", "Check1(17)"})
        click(c);
    click("Command1(0)");
    click("Command1(1)");
    ASSERT_TRUE(sim.waitLine("query"));
    // Empty lists are passed over without a complaint.
    EXPECT_TRUE(messages.empty());
}

TEST_F(ToolTest, TerminalHexAndAsciiBothWays)
{
    connectData();
    auto *send = w<QPlainTextEdit>("Text11");
    // The x is dropped, the digits are put in upper case and grouped in pairs, and each full pair
    // gets a blank behind it: six digits make three bytes.
    QTest::keyClicks(send, "31x320d");
    EXPECT_EQ(send->toPlainText(), "31 32 0D ");
    EXPECT_EQ(shown("Label8"), "发送的字节数：3");
    click("Command4");
    EXPECT_TRUE(sim.waitLine("data 3"));
    // The simulator echoes the bytes. A new reply starts on a new line, hence the \n in front.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received() == "\n31 32 0D "; }, 5000)) << received().toStdString();

    auto *display = w<QCheckBox>("Check15");
    click(display);
    EXPECT_EQ(display->text(), "ASC显示");
    // Changing the display mode empties the receive area, so one area does not mix both notations.
    EXPECT_EQ(received(), "");
    auto *mode = w<QCheckBox>("Check16");
    click(mode);
    EXPECT_EQ(mode->text(), "ASC发送");
    // The send text is dropped as well, because its hex pairs would mean something else as
    // characters.
    EXPECT_EQ(send->toPlainText(), "");
    EXPECT_EQ(shown("Label8"), "发送的字节数：0");
    QTest::keyClicks(send, "hi!");
    EXPECT_EQ(shown("Label8"), "发送的字节数：3");
    click("Command4");
    EXPECT_TRUE(sim.waitLine("data 3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received() == "\nhi!"; }, 5000)) << received().toStdString();
    // The data mode connection was made without probing.
    EXPECT_FALSE(sim.lines().contains("probe"));

    // A lone digit in hexadecimal mode is refused.
    click(mode);
    // One digit is half a byte, so there is nothing whole to send; the text stays for correction.
    QTest::keyClicks(send, "A");
    EXPECT_EQ(send->toPlainText(), "A");
    click("Command4");
    ASSERT_TRUE(waitMessage("发送数据长度不正确"));
    EXPECT_EQ(messages.back().title, "注意");
}

TEST_F(ToolTest, TerminalRepeats)
{
    connectData();
    // Switches sending to characters, so "ping" below means four bytes and not hex digits.
    click("Check16");
    QTest::keyClicks(w<QPlainTextEdit>("Text11"), "ping");
    type("Text12", "50");
    auto *repeat = w<QCheckBox>("Check17");
    auto *period = w<QLineEdit>("Text12");
    auto *timer = form->findChild<QTimer *>("Timer5");
    ASSERT_TRUE(timer);
    // The period's unit, right beside it, in the window's language.
    QLabel *unit = nullptr;
    // Looks for the nearest label to the right of the field whose middle lies within 10 pixels of
    // the field's own middle.
    for (QLabel *l : period->parentWidget()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        if (qAbs(l->geometry().center().y() - period->geometry().center().y()) < 10 && l->x() > period->x() &&
            (!unit || l->x() < unit->x()))
            unit = l;
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->text(), "毫秒");
    click(repeat);
    // The period is locked while the repetition runs and is given back when it ends.
    EXPECT_FALSE(period->isEnabled());
    // Sends may reach the simulator together; count the bytes it took.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int bytes = 0;
            for (const QString &l : sim.lines())
                if (l.startsWith("data "))
                    bytes += l.mid(5).toInt();
            // "ping" has 4 bytes, so 12 bytes stand for three sends however they were grouped on
            // arrival. lines() does not consume, so the sum starts from the beginning on each
            // poll.
            return bytes >= 12;
        },
        5000));
    click(repeat);
    EXPECT_TRUE(period->isEnabled());
    EXPECT_FALSE(timer->isActive());

    // A period above 65535 ms is held at 65535.
    type("Text12", "99999");
    click(repeat);
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer->interval() == 65535; }, 5000));
    click(repeat);

    // An empty send text ends the repetition with a message.
    w<QPlainTextEdit>("Text11")->clear();
    type("Text12", "50");
    click(repeat);
    ASSERT_TRUE(waitMessage("发送数据长度不正确"));
    EXPECT_FALSE(repeat->isChecked());
    EXPECT_TRUE(period->isEnabled());
    EXPECT_FALSE(timer->isActive());
    // The message came once: the timer was stopped before another tick could repeat it.
    EXPECT_EQ(count("发送数据长度不正确"), 1);

    // A period of 0 sends once and then stops silently, the box still ticked.
    QTest::keyClicks(w<QPlainTextEdit>("Text11"), "z");
    type("Text12", "0");
    click(repeat);
    // waitLine() passes over the "ping" lines still in the list and finds the single byte "z".
    ASSERT_TRUE(sim.waitLine("data 1"));
    EXPECT_FALSE(timer->isActive());
    EXPECT_TRUE(repeat->isChecked());
    EXPECT_EQ(count("发送数据长度不正确"), 1);
}

TEST_F(ToolTest, KeyFiltersAndRangeMessages)
{
    connectData();
    // Each row gives the keys typed into an emptied field, the text that must remain and the
    // message expected, "" for none. Two outcomes differ: 123 in Text8(5) is cut to 12 by the
    // field's length, while 32 fits but exceeds 31, so it is reset to 0 with a message.
    const struct {
        const char *field;
        const char *keys;
        const char *text;
        const char *message;
    } cases[] = {
        {"Text8(0)", "a", "A", ""},
        {"Text8(1)", "x", "", ""},
        {"Text8(2)", "139abc", "139ABC", ""},
        {"Text8(5)", "123", "12", ""},
        {"Text8(5)", "32", "0", "最小信号强度不能大于 31"},
        {"Text8(3)", "1024", "1024", ""},
        {"Text8(3)", "1025", "0", "数据包的最大包长不能大于 1024"},
        {"Text8(0)", "65536", "0", "心跳时间不能大于 65535"},
        {"Text8(1)", "256", "0", "最大注册次数不能大于 255"},
        {"Text2(0)", "123456", "12345", ""},
        {"Text2(1)", "65536", "0", "数据内容不符合端口号地址规则"},
        {"Text1(0)", "256", "0", "数据内容不符合IP地址规则"},
        {"Text1(1)", "1a.2", "12", ""},
        {"Text4(1)", "0102", "01:02:", ""},
        {"Text4(0)", "0d", "0D:", ""},
        {"Text3(0)", "ab.c\u00e9", "ab.c", ""},
    };
    for (const auto &c : cases) {
        auto *e = w<QLineEdit>(c.field);
        e->clear();
        // Cleared for each row, so the size check below means exactly one message for the whole
        // typing.
        messages.clear();
        // Keys go in one at a time, so the range check meets each intermediate value: 102 passes
        // in Text8(3), and the 5 that makes it 1025 brings the message.
        for (QChar k : QString::fromUtf8(c.keys)) {
            if (k.unicode() < 128)
                QTest::keyClick(e, char(k.unicode()));
            else // QTest maps only ASCII to keys; send the typed text itself
                QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(k), Qt::NoModifier);
        }
        EXPECT_EQ(e->text(), QString::fromUtf8(c.text)) << c.field << " " << c.keys;
        if (*c.message) {
            ASSERT_EQ(messages.size(), 1u) << c.field;
            EXPECT_EQ(messages[0].text, QString::fromUtf8(c.message));
            EXPECT_EQ(messages[0].title, "提示");
        } else {
            // The streamed part is evaluated only on failure, when messages[0] exists.
            EXPECT_TRUE(messages.empty()) << c.field << " " << messages[0].text.toStdString();
        }
    }

    // Deleting the colon after a pair puts it back at once.
    auto *hexField = w<QLineEdit>("Text4(1)");
    // The field is used again after the table: its row had left "01:02:" with a colon at the end.
    QTest::keyClick(hexField, Qt::Key_Backspace);
    EXPECT_EQ(hexField->text(), "01:02:");

    // Drop-down lists take no typing, except the three that accept free text.
    QTest::keyClicks(w<QComboBox>("Combo2"), "d");
    EXPECT_EQ(shown("Combo2"), "");
    QTest::keyClicks(w<QComboBox>("Combo14")->lineEdit(), "XY");
    EXPECT_EQ(shown("Combo14"), "XY");

    // Tab and Delete are no typed characters: focus moves on, Delete deletes.
    form->activateWindow();
    // Focus needs an active window, and a widget on a hidden tab cannot take it, so both are
    // arranged before the focus checks.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    tabs()->setCurrentIndex(0);
    auto *octet = w<QLineEdit>("Text1(0)");
    octet->setText("12");
    octet->setFocus();
    // With the cursor in front of "12", Delete takes the 1 and leaves "2".
    octet->home(false);
    // The event carries the character 7F as its text, so a key filter that judged by the text
    // alone would treat Delete as typed input.
    QTest::sendKeyEvent(QTest::Click, octet, Qt::Key_Delete, QString(QChar(0x7F)), Qt::NoModifier);
    EXPECT_EQ(octet->text(), "2");
    QTest::keyClick(octet, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w<QLineEdit>("Text1(1)"));
    auto *list = w<QComboBox>("Combo2");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Tab);
    // The list swallows typed letters but must let Tab through, or keyboard users would be stuck
    // in it.
    EXPECT_NE(QApplication::focusWidget(), list);
}

TEST_F(ToolTest, PortHeldByAnotherProgram)
{
    // A fixed list is given, so the dialog offers the very port that is locked below.
    startTool({sim.ptyPath()});
    const int fd = ::open(sim.ptyPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // The test's own descriptor with an exclusive lock plays the other program.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    click("cmdOK");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "串口已经打开");
    EXPECT_EQ(messages[0].title, "提示");
    EXPECT_TRUE(w<QPushButton>("cmdOK")->isEnabled());
    EXPECT_TRUE(dialog()->isVisible());
    ::close(fd);
    // The lock went with the descriptor, and the same dialog now connects without being reopened.
    click("cmdOK");
    EXPECT_TRUE(waitMessage("计算机成功连接模块"));
}

TEST_F(ToolTest, ProbeGivesUpAfterSixteen)
{
    // A line with nobody answering: our own pseudo-terminal.
    const int master = openRawPtyMaster();
    ASSERT_GE(master, 0);
    startTool({QString::fromLocal8Bit(ptsname(master))});
    // The session exists only after startTool(), and the period has to be set before the click
    // that starts the probing.
    session->setProbePeriod(10);
    click("cmdOK");
    auto *ok = w<QPushButton>("cmdOK");
    // The button is locked while probes go out; its release is the sign that probing has ended.
    EXPECT_FALSE(ok->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ok->isEnabled(); }, 10000));
    EXPECT_EQ(session->probeCount(), 16);
    // Giving up leaves the link open and shows no message.
    EXPECT_TRUE(session->isOpen());
    EXPECT_TRUE(dialog()->isVisible());
    EXPECT_TRUE(messages.empty());

    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            pollfd pf{master, POLLIN, 0};
            char buf[256];
            // A timeout of 0 makes poll() a plain question whether bytes are there, so the loop
            // drains the master without blocking in read().
            while (::poll(&pf, 1, 0) > 0) {
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, int(n));
            }
            // Sixteen probe frames of 4 bytes make 64. The result of the wait is ignored because
            // the comparison below shows what is missing.
            return got.size() >= 64;
        },
        5000);
    EXPECT_EQ(got.toHex(' '), probe_frame().repeated(16).toHex(' '));
    ::close(master);
}

TEST_F(ToolTest, LateConnectReplyAndHelpTabRouting)
{
    connectTool();
    // The second settings tab keeps parameter mode on; the help tab below switches it off.
    tabs()->setCurrentIndex(1);
    EXPECT_TRUE(session->parameterMode());
    // A connect reply that arrives after the connection is treated like the first: the message
    // comes a second time and the first tab is shown again.
    session->send(probe_frame());
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("计算机成功连接模块") == 2; }, 5000));
    EXPECT_EQ(tabs()->currentIndex(), 0);

    // Bytes that arrive while the help tab is shown are terminal data.
    tabs()->setCurrentIndex(3);
    EXPECT_FALSE(session->parameterMode());
    // The simulator echoes the text, which appears in the receive area as hex, the display's
    // starting mode.
    session->send("hello");
    ASSERT_TRUE(QTest::qWaitFor([&] { return received() == "\n68 65 6C 6C 6F "; }, 5000))
        << received().toStdString();
}

TEST_F(ToolTest, PortDialogChoices)
{
    // Ports that cannot be opened: "确定" says why, once, and the dialog stays.
    const auto refusal = [&](const QString &port) {
        // An empty port name still makes a list of one entry, so startTool() takes the fixed list
        // and not the simulator's port.
        startTool({port});
        click("cmdOK");
        EXPECT_FALSE(session->isOpen());
        EXPECT_TRUE(w<QPushButton>("cmdOK")->isEnabled());
        // An ASSERT cannot be used in a lambda that returns a value. A wrong number of messages is
        // put into the returned text instead, and the caller's comparison reports it.
        const QString text = messages.size() == 1 && messages[0].title == "提示"
                                 ? messages[0].text
                                 : QString("<%1 messages>").arg(messages.size());
        // The form must be gone before the next startTool() replaces the session it refers to.
        form.reset();
        messages.clear();
        return text;
    };
    // No port at all: the list holds one empty name.
    EXPECT_EQ(refusal(""), "没有可用的串口：请接好串口设备，或用 --port 指定串口设备的路径");
    EXPECT_EQ(refusal("/dev/no-such-tty"), "无法打开串口 /dev/no-such-tty: No such file or directory");
    // A device the user may not open: the error and the dialout group. Root may open anything.
    if (::geteuid() != 0) {
        QTemporaryDir dir;
        const QString path = dir.filePath("ttyDENIED");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        // With all permissions removed, opening the file fails with "Permission denied" for an
        // ordinary user.
        ASSERT_TRUE(f.setPermissions({}));
        const QString text = refusal(path);
        EXPECT_TRUE(text.startsWith("无法打开串口 " + path + ": Permission denied\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("dialout")) << text.toStdString();
    }

    // The baud rate picked in data mode still counts in setup mode, where its list is disabled.
    startTool({sim.ptyPath()});
    auto *baud = w<QComboBox>("cboBaud");
    EXPECT_EQ(baud->currentText(), "9600bps");
    EXPECT_FALSE(baud->isEnabled());
    click("optData");
    EXPECT_TRUE(baud->isEnabled());
    baud->setCurrentText("115200bps");
    // Going back to setup mode disables the list but keeps the choice, which the settings string
    // below confirms.
    click("optSetup");
    EXPECT_FALSE(baud->isEnabled());
    click("cmdOK");
    EXPECT_EQ(session->port().settings(), "115200,n,8,1");
    EXPECT_TRUE(waitMessage("计算机成功连接模块"));
}

TEST_F(ToolTest, PulledPortIsToldOnceAndThePortDialogComesBack)
{
    connectData();
    // Kept now, because ptyPath() gives the new path once the simulator has been restarted.
    const QString old = sim.ptyPath();
    // Starts the new simulator at the moment the box would be open, so the port list built
    // afterwards already contains its path.
    onMessage = [&](const QString &) { ASSERT_TRUE(sim.start()); };
    sim.stop(); // the far end goes away, as a pulled USB adapter does
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() && dialog()->isVisible(); }, 5000));
    EXPECT_FALSE(session->isOpen());
    // Switched off before the next message, which would otherwise start yet another simulator.
    onMessage = {};
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "串口已断开（设备被拔出或关闭）：" + old + ": the line hung up\n请重新选择串口");
    EXPECT_EQ(messages[0].title, "提示");

    // The device was plugged in again (here: a new simulator) before the box was answered; the dialog
    // opens it without a restart.
    EXPECT_EQ(w<QComboBox>("cboPort")->currentText(), sim.ptyPath());
    EXPECT_TRUE(w<QPushButton>("cmdOK")->isEnabled());
    click("cmdOK");
    EXPECT_TRUE(waitMessage("计算机成功连接模块"));
    EXPECT_EQ(count("计算机成功连接模块"), 1);
    // Two in all: the hang-up told once and the new connection.
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(ToolTest, CancelEndsTheProgram)
{
    startTool({sim.ptyPath()});
    // The form asks for the end by a signal, so the test can count it without its own process
    // ending.
    QSignalSpy quit(form.get(), &Form3::quitRequested);
    click("cmdCancel");
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(session->isOpen());
}

// A DTU whose values are longer or larger than what the technician may type, and which writes its
// serial settings item as set frames do.
class LongReplyTest : public ToolTest {
protected:
    // The name has 42 characters and is filled up with x to 45.
    static QString domain() { return QString("a-very-long-domain-name.center.example.com").leftJustified(45, 'x'); }
    static QString user() { return QString("ppp-user-name-25-chars-xy"); }
    QStringList simArgs() const override
    {
        // Typing limits these fields to 31, 1024 and 11 characters; the simulator is given 100,
        // 10000 and a number of 13 digits.
        return {"--param", "0x35=u8:100", "--param", "0x06=u16:10000", "--param", "0x0F=text:" + domain(),
                "--param", "0x02=text:" + user(), "--param", "0x2F=text:1391234567890", "--serial-reply-length", "8"};
    }
};

TEST_F(LongReplyTest, ValuesReachTheirFieldsWholeAndGoBackUnchanged)
{
    connectTool();
    // Drops the connect message, so the emptiness check below sees just what the query causes.
    messages.clear();
    queryAndWait(); // the version comes after item 0x0B: the walk went past it
    EXPECT_EQ(shown("Combo1(0)"), "9600bps");
    EXPECT_EQ(shown("Combo1(3)"), "1BIT");
    EXPECT_EQ(shown("Text8(5)"), "100");
    EXPECT_EQ(shown("Text8(3)"), "10000");
    EXPECT_EQ(shown("Text3(0)"), domain());
    EXPECT_EQ(shown("Text3(2)"), user());
    EXPECT_EQ(shown("Text8(2)"), "1391234567890");
    auto *id = w<QLineEdit>("Text8(2)");
    // Whole in view: the text and the frame and margins of a line edit (about 10 px).
    EXPECT_LE(id->fontMetrics().horizontalAdvance("1391234567890") + 10, id->width());
    EXPECT_TRUE(messages.empty()) << messages[0].text.toStdString(); // no range message, no "出错了"

    // An identifier the set frame would cut is refused, and nothing goes out.
    click("Check1(10)");
    // The number came from the DTU itself, but with 13 characters it is refused in the same way as
    // a short one.
    click("Command1(0)");
    ASSERT_TRUE(waitMessage("DTU编号必须是11个字符"));
    click("Check1(10)");

    for (const char *c : {"Check1(0)", "Check1(3)", "Check1(14)", "Check1(18)"})
        click(c);
    tabs()->setCurrentIndex(1);
    click("Check1(19)");
    click("Command2(0)");
    ASSERT_TRUE(waitMessage("模块参数设置成功"));
    // Writes a text as the simulator prints item values: two upper-case hex digits for each
    // character.
    const auto hexOf = [](const QString &t) { return QString::fromLatin1(t.toLatin1().toHex().toUpper()); };
    // The values above the typing limits go back as they came: 10000 is 2710 and 100 is 64. The
    // lines are waited for in the order of sending, since waitLine() consumes what stands before a
    // match.
    for (const QString &line : QStringList{"set 0B 0000258008010000", "set 0F " + hexOf(domain()), "set 06 2710",
                                           "set 35 64", "set 02 " + hexOf(user()), "applied 5"})
        EXPECT_TRUE(sim.waitLine(line, 2000)) << line.toStdString() << " in " << sim.lines().join('|').toStdString();
    // Still the one refusal from above; the second set was not stopped.
    EXPECT_EQ(count("DTU编号必须是11个字符"), 1);

    // Typing still meets the limits: the field check fires for what the technician types.
    tabs()->setCurrentIndex(0);
    // 32 is less than the 100 the field just held, yet it is refused because it was typed.
    type("Text8(5)", "32");
    ASSERT_TRUE(waitMessage("最小信号强度不能大于 31"));
    EXPECT_EQ(shown("Text8(5)"), "0");
}

TEST_F(ToolTest, HexSendTextCountAndBytesAgree)
{
    connectData();
    auto *send = w<QPlainTextEdit>("Text11");
    const auto backspace = [&] { QTest::keyClick(send, Qt::Key_Backspace); };
    const auto del = [&] { QTest::sendKeyEvent(QTest::Click, send, Qt::Key_Delete, QString(QChar(0x7F)), Qt::NoModifier); };
    const auto home = [&] { send->moveCursor(QTextCursor::Start); };
    // Returns an edit to be run later. `text` is captured by value because the parameter is gone
    // by the time the edit runs.
    const auto paste = [&](const char *text) {
        return std::function<void()>([&, text] {
            QApplication::clipboard()->setText(QString::fromLatin1(text));
            send->moveCursor(QTextCursor::End);
            send->paste();
        });
    };
    const auto keys = [&](const char *k) { return std::function<void()>([&, k] { QTest::keyClicks(send, k); }); };
    // The count and the bytes sent take in full pairs only: "AC D" counts as 1 and sends AC. In
    // the backspace case "AB " loses its blank and the B together, leaving "A", and typing CD then
    // gives "AC D".
    const struct {
        const char *name;
        std::vector<std::function<void()>> edits;
        const char *text;
        int count;
        const char *wire; // as the receive area shows the echo
    } cases[] = {
        {"pairs", {keys("abcd")}, "AB CD ", 2, "AB CD "},
        {"backspace over a separator takes the digit", {keys("AB"), backspace, keys("CD")}, "AC D", 1, "AC "},
        {"backspace over a digit", {keys("AB1"), backspace}, "AB ", 1, "AB "},
        {"delete at the start re-groups", {keys("ABCD"), home, del}, "BC D", 1, "BC "},
        {"delete before a separator", {keys("AB12"), home, [&] { send->moveCursor(QTextCursor::NextCharacter);
                                                                   send->moveCursor(QTextCursor::NextCharacter); },
                                        del}, "AB 2", 1, "AB "},
        {"paste with other separators", {paste("de ad,be:ef\n01")}, "DE AD BE EF 01 ", 5, "DE AD BE EF 01 "},
        {"paste after typing", {keys("1"), paste("23 4")}, "12 34 ", 2, "12 34 "},
    };
    for (const auto &c : cases) {
        send->clear();
        // The receive area collects replies, so it is emptied to compare the echo of one case
        // alone.
        w<QPlainTextEdit>("Text10")->clear();
        for (const auto &edit : c.edits)
            edit();
        EXPECT_EQ(send->toPlainText(), c.text) << c.name;
        EXPECT_EQ(shown("Label8"), QString("发送的字节数：%1").arg(c.count)) << c.name;
        click("Command4");
        EXPECT_TRUE(sim.waitLine(QString("data %1").arg(c.count))) << c.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return received() == QString("\n") + c.wire; }, 5000))
            << c.name << ": " << received().toStdString();
    }
}

TEST_F(ToolTest, EnterSendsCarriageReturnAndLineFeed)
{
    connectData();
    click("Check16"); // character mode
    auto *send = w<QPlainTextEdit>("Text11");
    QTest::keyClicks(send, "AT");
    QTest::keyClick(send, Qt::Key_Return);
    QTest::keyClicks(send, "I");
    EXPECT_EQ(shown("Label8"), "发送的字节数：5");
    click("Command4");
    EXPECT_TRUE(sim.waitLine("data 5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received() == "\n41 54 0D 0A 49 "; }, 5000)) << received().toStdString();
}

TEST_F(ToolTest, TerminalShowsAWholeBurst)
{
    connectData();
    QByteArray burst(20000, '\0');
    for (int i = 0; i < burst.size(); ++i)
        burst[i] = char(i % 251);
    // One line break stands at the front of the whole burst, because pieces that continue a reply
    // do not start a new line.
    QString expected = "\n";
    // The cast to an unsigned byte matters: values above 127 may be negative as char and would
    // print as long hex numbers.
    for (char b : burst)
        expected += QString("%1 ").arg(uint8_t(b), 2, 16, QChar('0')).toUpper();
    session->send(burst); // the simulator echoes it in one burst
    ASSERT_TRUE(QTest::qWaitFor([&] { return received().size() >= expected.size() && session->replyLength() == 0; },
                                10000));
    EXPECT_EQ(received().size(), expected.size());
    // Compared as a plain truth value, so a failure does not print two texts of 60001 characters.
    EXPECT_TRUE(received() == expected);
}

TEST_F(ToolTest, MessageBoxButtonsAreChinese)
{
    setMessageHandler({}); // the real boxes
    QStringList seen;
    // Must be called before showMessage(), which blocks: the timer fires inside the box's own
    // event loop and clicks from there. `which` is captured by value because this call has
    // returned by then.
    auto answer = [&](QMessageBox::StandardButton which) {
        QTimer::singleShot(0, [&, which] {
            (void)QTest::qWaitFor([] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); }, 5000);
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            for (QAbstractButton *b : box->buttons())
                seen << b->text();
            // The click ends the modal box and lets the blocked showMessage() return the answer.
            box->button(which)->click();
        });
    };
    answer(QMessageBox::No);
    EXPECT_EQ(showMessage("恢复出厂设置，将丢失以前设置的内容", "你确定吗？", MsgButtons::YesNo), MsgAnswer::No);
    answer(QMessageBox::Ok);
    EXPECT_EQ(showMessage("计算机成功连接模块", "提示"), MsgAnswer::Ok);
    // The order of buttons depends on the platform, so the texts are sorted before they are
    // compared.
    seen.sort();
    EXPECT_EQ(seen, QStringList({"否", "是", "确定"}));
}

TEST_F(ToolTest, ShortFieldsFitTheirDigitsAndNothingIsCut)
{
    connectTool();
    queryAndWait();
    for (const char *name : {"Text1(0)", "Text2(0)", "Text8(1)", "Text8(5)", "Text4(0)"}) {
        auto *e = w<QLineEdit>(name);
        // The width of as many zeros as the field accepts characters. The field must hold them but
        // be at most four digits and 20 pixels wider.
        const int digits = e->fontMetrics().horizontalAdvance(QString(e->maxLength(), '0'));
        EXPECT_GE(e->width(), digits) << name;
        EXPECT_LE(e->width(), digits + 4 * e->fontMetrics().horizontalAdvance('0') + 20) << name;
    }
    // Buttons right below the last row; the version box shows its text whole.
    auto *version = w<QLabel>("Label2");
    EXPECT_LT(w<QPushButton>("Command1(0)")->y() - version->geometry().bottom(), 30);
    EXPECT_GE(version->height(), version->sizeHint().height());
    // The size hint follows the text shown, so this check needs the queried version in the label.
    EXPECT_GE(version->width(), version->sizeHint().width()) << "DTU-SIM V1.0 shows whole";
    tabs()->setCurrentIndex(1);
    EXPECT_LT(w<QPushButton>("Command2(0)")->y() - w<QComboBox>("Combo17")->geometry().bottom(), 30);
    // Each check box of the terminal sits beside its caption.
    tabs()->setCurrentIndex(2);
    for (const char *name : {"Check15", "Check16"}) {
        auto *box = w<QCheckBox>(name);
        // Stays at 10000 when no label is found on the left, which then fails the check below.
        int nearest = 10000;
        for (QLabel *l : box->parentWidget()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
            if (qAbs(l->y() - box->y()) < 10 && l->x() < box->x())
                nearest = std::min(nearest, box->x() - l->geometry().right());
        EXPECT_LT(nearest, 40) << name;
    }
}

TEST(CommandLine, AnsweredWithoutADisplay)
{
    // Starts from the real environment without its display variables, so the outcome does not
    // depend on whether the tests run in a desktop session.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(v);
    // Exit codes: 0 for an answered option, 2 for a bad command line, 1 when there is no usable
    // display.
    const struct {
        QStringList args;
        int code;
        const char *out; // start of stdout, or of stderr for a failure
        const char *display = nullptr;
    } cases[] = {
        {{"--help"}, 0, "Usage: dtuconf [options]"},
        {{"-h"}, 0, "Usage: dtuconf [options]"},
        {{"--version"}, 0, "dtuconf "},
        {{"--bogus"}, 2, "dtuconf: Unknown option 'bogus'."},
        {{"extra"}, 2, "dtuconf: unexpected argument extra"},
        {{}, 1, "dtuconf: no display"},
        {{"--port", "/dev/ttyUSB0"}, 1, "dtuconf: no display"},
        // Named but not there (a stale DISPLAY): said last, after Qt's own warnings, not an abort.
        {{}, 1, "dtuconf: cannot open the display :9999; run it in a desktop session or with ssh -X\n", ":9999"},
    };
    for (const auto &c : cases) {
        QProcess p;
        QProcessEnvironment with_display = env;
        if (c.display)
            with_display.insert("DISPLAY", c.display);
        p.setProcessEnvironment(with_display);
        p.start(DTUCONF_PATH, c.args);
        ASSERT_TRUE(p.waitForFinished(10000)) << c.args.join(' ').toStdString();
        // The program has to end by itself with a code; an abort would count as a crash here.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.code) << c.args.join(' ').toStdString();
        const QString text = QString::fromUtf8(c.code == 0 ? p.readAllStandardOutput() : p.readAllStandardError());
        // With a display named, Qt writes its own warnings first, so the tool's message is looked
        // for at the end; otherwise it must come first.
        EXPECT_TRUE(c.display ? text.endsWith(c.out) : text.startsWith(c.out))
            << c.args.join(' ').toStdString() << ": " << text.toStdString();
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is made, which picks the platform plugin. A value already
    // set is kept, so the tests can also be watched on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
