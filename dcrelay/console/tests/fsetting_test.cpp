// The settings dialog on the offscreen platform, checked against the bytes of SysConf.ini.
#include "console/ui/fsetting.h"

#include "boxlog.h"
#include "filebytes.h"
#include "platform/autostart.h"
#include "platform/localip.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace dcrelay;

namespace {

class Dialog : public ::testing::Test {
protected:
    void SetUp() override { qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); }

    QString ini() const { return home.filePath("SysConf.ini"); }

    // Opens the dialog over `folder` as the main window would, shown but not blocking.
    FSetting *open(const QString &folder)
    {
        // The previous dialog is destroyed by this assignment, so widget pointers fetched before a
        // second open() must be fetched again through child().
        dialog = std::make_unique<FSetting>(folder);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog.get();
    }
    template <typename W>
    W *child(const char *name)
    {
        // Looks at any depth below the dialog and matches type as well as object name, so the
        // names of the controls are part of what these tests fix.
        W *w = dialog->findChild<W *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void click(const char *button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    // Space on a focused check box or option button, as a keyboard user picks it.
    void pick(const char *button)
    {
        // The common base class lets one helper serve both kinds. Space selects an option button
        // but toggles a check box, so a second pick of the same check box clears it.
        QAbstractButton *b = child<QAbstractButton>(button);
        b->setFocus();
        QTest::keyClick(b, Qt::Key_Space);
    }
    // Types every character as a key press with that text (Qt Test's keyClicks takes ASCII only).
    static void type(QWidget *w, const QString &text)
    {
        // The key code is unknown, so the widget can judge a character by its text alone, one at a
        // time.
        for (QChar c : text)
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

    // Members are destroyed in reverse order, so both folders outlive the dialog that works in
    // them.
    QTemporaryDir home, config;
    std::unique_ptr<FSetting> dialog;
    BoxLog log;
    // An alias of the log's own list, so clearing it empties the log. It must stay declared after
    // `log`, from which it is initialised.
    QStringList &boxes = log.boxes;
};

TEST_F(Dialog, LooksAsTheOperatorExpects)
{
    open(home.path());
    EXPECT_EQ(dialog->objectName(), "FSetting");
    EXPECT_EQ(dialog->windowTitle(), "设置通信参数");
    // The mask joins the close, minimise and maximise bits, so any one of them being set fails the
    // check.
    EXPECT_FALSE(dialog->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());

    QStringList labels;
    // Hidden labels are skipped. The comparison below includes order, which is that of the child
    // widgets and not their position on screen.
    for (const QLabel *l : dialog->findChildren<QLabel *>())
        if (l->isVisible())
            labels << l->text();
    EXPECT_EQ(labels, QStringList({"IP地址", "端口号", "(0-65535)", "DTU刷新间隔", "(秒钟)"}));
    EXPECT_EQ(child<QGroupBox>("Frame1")->title(), "数据中心参数");
    EXPECT_EQ(child<QRadioButton>("optUDP")->text(), "UDP");
    EXPECT_EQ(child<QRadioButton>("optTCP")->text(), "TCP");
    EXPECT_EQ(child<QCheckBox>("Check1")->text(), "随系统启动");
    EXPECT_EQ(child<QPushButton>("cmdOK")->text(), "确定");
    EXPECT_EQ(child<QPushButton>("cmdCancel")->text(), "取消");
    EXPECT_TRUE(child<QComboBox>("cboIP")->isEditable());
    EXPECT_EQ(child<QComboBox>("cboIP")->count(), 0);
    EXPECT_FALSE(child<QComboBox>("cboRefreshTI")->isEditable());

    QStringList refresh;
    for (int i = 0; i < child<QComboBox>("cboRefreshTI")->count(); ++i)
        refresh << child<QComboBox>("cboRefreshTI")->itemText(i);
    EXPECT_EQ(refresh, QStringList({"0", "10", "20", "30", "60", "120", "180", "300", "600"}));

    // the registration interval is there, but out of the operator's sight
    QGroupBox *frame2 = child<QGroupBox>("Frame2");
    EXPECT_EQ(frame2->title(), "终端注册时间间隔");
    EXPECT_FALSE(frame2->isVisible());
    EXPECT_FALSE(child<QComboBox>("cboLoginTI")->isVisible());
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(Dialog, AbsentFileShowsDefaultsAndOkWritesThem)
{
    open(home.path());
    EXPECT_EQ(child<QComboBox>("cboIP")->currentText(), GetLocalIP());
    EXPECT_EQ(child<QLineEdit>("txtPort")->text(), "5002");
    EXPECT_TRUE(child<QRadioButton>("optUDP")->isChecked());
    EXPECT_EQ(child<QComboBox>("cboRefreshTI")->currentText(), "30");
    EXPECT_EQ(child<QComboBox>("cboLoginTI")->currentText(), "3");
    EXPECT_FALSE(child<QCheckBox>("Check1")->isChecked());
    // Showing the defaults must not create the file; that waits for the OK button.
    EXPECT_FALSE(QFile::exists(ini()));

    click("cmdOK");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(fileBytes(ini()), ("[Service_Param]\nService_IP=" + GetLocalIP() +
                                 "\nService_Port=5002\nService_Type=UDP\nLogin_Time_Interval=3\n"
                                 "Refresh_Time_Interval=30\n")
                                    .toUtf8());
    EXPECT_FALSE(QFile::exists(autostartPath()));
}

TEST_F(Dialog, OkKeepsTheFilesOtherContentAndTheHiddenValue)
{
    // Service_IP and Refresh_Time_Interval are left out, and one key is in lower case, to show how
    // a partial file is completed.
    const QByteArray before = "; written by hand\n[Other]\nkeep = me\n\n[Service_Param]\nService_Port=5003\n"
                              "service_type=tcp\nLogin_Time_Interval=7\n";
    putFile(ini(), before);
    open(home.path());
    EXPECT_TRUE(child<QComboBox>("cboIP")->currentText().isEmpty()); // a port without an address
    EXPECT_TRUE(child<QRadioButton>("optTCP")->isChecked());          // "tcp" is TCP
    click("cmdOK");
    // Present keys keep their place and spelling while the value changes (tcp becomes TCP).
    // Missing keys are added at the end of the section, the address as an empty value rather than
    // the local one.
    EXPECT_EQ(fileBytes(ini()), "; written by hand\n[Other]\nkeep = me\n\n[Service_Param]\nService_Port=5003\n"
                                "service_type=TCP\nLogin_Time_Interval=7\nService_IP=\nRefresh_Time_Interval=30\n");
}

TEST_F(Dialog, OperatorsChangesReachTheFile)
{
    open(home.path());
    QComboBox *ip = child<QComboBox>("cboIP");
    ip->clearEditText();
    // The blanks around the address must be gone in the saved file.
    QTest::keyClicks(ip, " 10.0.0.7 ");
    QLineEdit *port = child<QLineEdit>("txtPort");
    // With the old port selected, the first digit typed replaces it; otherwise 65535 would be
    // mixed with 5002 and cut at five digits.
    port->selectAll();
    QTest::keyClicks(port, "65535");
    pick("optTCP");
    child<QComboBox>("cboRefreshTI")->setCurrentText("600");
    pick("Check1");
    click("cmdOK");

    EXPECT_EQ(fileBytes(ini()), "[Service_Param]\nService_IP=10.0.0.7\nService_Port=65535\nService_Type=TCP\n"
                                "Login_Time_Interval=3\nRefresh_Time_Interval=600\n");
    // The registered program is the running one, here the test binary itself.
    EXPECT_EQ(GetRegString(), QCoreApplication::applicationFilePath());

    // opening again shows what was saved; clearing the tick removes the entry
    open(home.path());
    EXPECT_EQ(child<QComboBox>("cboIP")->currentText(), "10.0.0.7");
    EXPECT_TRUE(child<QRadioButton>("optTCP")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("Check1")->isChecked());
    pick("Check1");
    click("cmdOK");
    EXPECT_FALSE(QFile::exists(autostartPath()));
}

TEST_F(Dialog, CancelWritesNothing)
{
    const QByteArray before = "[Service_Param]\nService_Port=5002\n";
    putFile(ini(), before);
    // The entry names a program other than the test binary, so rewriting it would change its
    // bytes, just as removing it would.
    SetAutoStart(true, "/usr/bin/dcrelay");
    const QByteArray entry = fileBytes(autostartPath());
    open(home.path());
    QTest::keyClicks(child<QLineEdit>("txtPort"), "1");
    pick("optTCP");
    pick("Check1");
    click("cmdCancel");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(fileBytes(ini()), before);
    EXPECT_EQ(fileBytes(autostartPath()), entry);
}

TEST_F(Dialog, PortTakesDigitsOnly)
{
    // Characters are filtered one by one: in "12ab3" the 1 and 2 stay, a and b are dropped, and 3
    // still gets in, giving 123. Input stops at five digits, so 1234567 ends as 12345.
    const std::pair<const char *, const char *> table[] = {
        {"12ab3", "123"}, {"5 0-0.2", "5002"}, {"1234567", "12345"}, {"中文80", "80"}, {"", ""}};
    open(home.path());
    QLineEdit *port = child<QLineEdit>("txtPort");
    for (const auto &[typed, shown] : table) {
        port->clear();
        type(port, QString::fromUtf8(typed));
        EXPECT_EQ(port->text(), shown) << typed;
    }
    port->setText("5002");
    // Moves the cursor to the end without selecting, so Backspace takes one digit. The digit
    // filter must let editing keys through.
    port->end(false);
    QTest::keyClick(port, Qt::Key_Backspace);
    EXPECT_EQ(port->text(), "500");
}

// The label says "(0-65535)"; what the service cannot use is refused, the dialog stays open with what
// was typed and the file keeps the old port.
TEST_F(Dialog, PortOutsideTheRangeIsRefusedByName)
{
    const QByteArray before = "[Service_Param]\nService_Port=5002\nService_Type=UDP\n";
    putFile(ini(), before);
    open(home.path());
    QLineEdit *port = child<QLineEdit>("txtPort");
    // 70000 and 99999 fit the five digits the field accepts, so the range can be checked only on
    // OK. Zero is refused although the label includes it, and so is an empty field.
    for (const char *typed : {"70000", "99999", "0", ""}) {
        port->selectAll();
        // Empties the field explicitly, because typing the empty case would leave the previous
        // port in place.
        QTest::keyClick(port, Qt::Key_Backspace);
        QTest::keyClicks(port, typed);
        click("cmdOK");
        EXPECT_TRUE(dialog->isVisible()) << typed;
        EXPECT_EQ(port->text(), typed);
        EXPECT_EQ(boxes, QStringList{"提示: 端口号必须是1到65535之间的整数"}) << typed;
        boxes.clear();
    }
    EXPECT_EQ(fileBytes(ini()), before);
}

TEST_F(Dialog, FailedWriteKeepsTheDialogOpen)
{
    // A folder with the file's name makes the write fail even for root, whom file permissions
    // would not stop.
    QDir(home.path()).mkdir("SysConf.ini");
    open(home.path());
    click("cmdOK");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(boxes, QStringList{"提示: 写INI文件错误"});
}

TEST_F(Dialog, NoFolderSaysSo)
{
    open(QString());
    EXPECT_EQ(boxes, QStringList{"提示: 无法获取当前执行目录"});
    EXPECT_EQ(child<QComboBox>("cboRefreshTI")->currentText(), "30");
    click("cmdOK");
    EXPECT_TRUE(dialog->isVisible());
    // One message came from opening the dialog and the second from the refused OK.
    EXPECT_EQ(boxes.size(), 2);
}

} // namespace

int main(int argc, char **argv)
{
    // A platform chosen by the caller is kept. Both variables must be set before QApplication is
    // constructed, which is when Qt loads its platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config; // no test touches the user's own autostart folder
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
