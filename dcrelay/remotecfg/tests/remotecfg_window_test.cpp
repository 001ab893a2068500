// FRemoteCfg and SelParam on the offscreen platform over the console core and the real library:
// object names, the initial state, key filters, the boxes' rules, and a set through the review.
// With REMOTECFG_SHOTS=DIR and QT_QPA_PLATFORM=xcb under xvfb-run it also saves a screenshot of each
// tab and of the review.
#include "consolefixture.h"
#include "dtupeer.h"

#include "assembly.h"
#include "console/console.h"
#include "console/ui/mainform.h"
#include "remotecfg/ui/fremotecfg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

using namespace dcrelay;
using namespace dcrelay::remote;
using namespace dcrelay::test;

namespace {

// Members are declared in dependency order because C++ destroys them in reverse: the form, which
// refers to features->remote, goes before the features, the features before the console, and the
// temporary home last. Keep that order when adding a member.
struct Dialog {
    TestHome home;
    BoxRecorder boxes;
    // Chosen before the constructor body runs, then both written to the settings and handed to the
    // DtuPeer, so that console and simulated DTU meet on the same port.
    uint16_t port = freePort();
    std::unique_ptr<Console> console;
    std::unique_ptr<Features> features; // goes first
    std::unique_ptr<DtuPeer> dtu;
    std::unique_ptr<FRemoteCfg> form;

    explicit Dialog(bool withDtu = false)
    {
        // The settings have to be in the home before a Console is built on it and its service
        // started, or the port chosen above would not reach it.
        home.writeSettings(QByteArray::number(port), "UDP", "3", "0");
        Console::Options o;
        o.home = home.path();
        console = std::make_unique<Console>(o);
        features = attachFeatures(*console);
        console->startService();
        if (withDtu) {
            // Registration is completed before the form is built, so a test that passes true finds
            // the DTU already listed when the dialog opens.
            dtu = std::make_unique<DtuPeer>(false, port, "13900000001");
            dtu->registerSelf();
            // The peer is polled inside the condition, so its incoming packets are read while the
            // wait goes on. EXPECT is used because gtest's fatal assertions return from the
            // function and cannot stand in a constructor; after a timeout the form is still built.
            EXPECT_TRUE(waitFor([&] { dtu->poll(); return dtu->count(0x81) >= 1; }));
        }
        form = std::make_unique<FRemoteCfg>(*features->remote);
        form->show();
    }
    // Finds a widget at any depth below the form, including those on tabs that are not showing. A
    // missing name is recorded as a failure but still returned as null, so a caller that needs to
    // stop there has to assert on the result itself.
    template <typename T> T *child(const QString &name) const
    {
        T *w = form->findChild<T *>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    // Takes the name without its prefix: txt("LocalPort") looks up txtLocalPort, and
    // chk("LocalPort") looks up chkLocalPort.
    QLineEdit *txt(const char *name) const { return child<QLineEdit>(QStringLiteral("txt") + QLatin1String(name)); }
    QCheckBox *chk(const char *name) const { return child<QCheckBox>(QStringLiteral("chk") + QLatin1String(name)); }
};

// Runs `act`; `inside` gets the modal dialog it opened, which is closed afterwards if still open.
void withModal(const std::function<void()> &act, const std::function<void(QDialog *)> &inside)
{
    // The timer is queued before act() because act() blocks in the modal dialog's own event loop,
    // and that loop is what fires it. The lambda refers to the parameters by reference, so act
    // must really open a modal dialog for it to run before this function returns. If no QDialog is
    // active, inside receives null, which the callers assert on first.
    QTimer::singleShot(0, [&] {
        auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        inside(d);
        // A failed ASSERT in inside leaves only that lambda, with the dialog still open; rejecting
        // it here lets act() return. A dialog that inside already closed, for instance through its
        // OK button, is no longer visible and keeps its result.
        if (d && d->isVisible())
            d->reject();
    });
    act();
}

// WCAG's relative luminance and contrast ratio (1 to 21).
double luminance(QColor c)
{
    // Undoes the sRGB gamma so that the channels can be added as light. A channel of 128 is 0.502
    // and becomes about 0.216, not one half. The weights on the next line add up to 1, so white
    // gives 1 and black 0.
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// The order of the arguments does not matter, as the lighter colour is always put on top. Black on
// white gives 1.05 / 0.05 = 21 and two equal colours give 1. On a mid grey of luminance 0.216,
// black reaches about 5.3 but white only about 3.9.
double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a field shows: the colour most of its inside is painted in, and the one of its pixels that
// stands out from it most (the text's strokes).
std::pair<QColor, QColor> backgroundAndText(QWidget *w)
{
    const QImage image = w->grab().toImage();
    std::map<QRgb, int> seen;
    // Four pixels are left out on each side to keep the frame out of the count. The widget must
    // therefore be more than eight pixels wide and high, or there would be no colour to choose
    // from below.
    for (int y = 4; y < image.height() - 4; ++y)
        for (int x = 4; x < image.width() - 4; ++x)
            ++seen[image.pixel(x, y)];
    // The background is the most frequent colour, which holds as long as the text covers less of
    // the field than its ground does.
    const QColor background = std::max_element(seen.begin(), seen.end(), [](auto &a, auto &b) { return a.second < b.second; })->first;
    // Starting from the background means a field with no visible text returns the same colour
    // twice, a contrast of 1, and so fails a legibility check. Antialiased edges lie between the
    // two colours, so taking the greatest contrast picks the full strokes.
    QColor text = background;
    for (const auto &[rgb, n] : seen)
        if (contrast(QColor(rgb), background) > contrast(text, background))
            text = QColor(rgb);
    return {background, text};
}

} // namespace

// Walks the kItems table rather than a list of its own, so a new item is checked for its widgets,
// label and initial state without a change here.
TEST(FRemoteCfg, NamesAndInitialState)
{
    Dialog d;
    EXPECT_EQ(d.form->windowTitle(), QStringLiteral("DTU远程参数设置"));
    EXPECT_FALSE(d.form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    auto *tabs = d.child<QTabBar>(QStringLiteral("TabStrip1"));
    QStringList captions;
    for (int i = 0; i < tabs->count(); ++i)
        captions << tabs->tabText(i);
    EXPECT_EQ(captions, (QStringList{"移动服务设置", "DTU设置", "数据中心设置", "串口设置", "特殊设置", "其他信息"}));
    EXPECT_EQ(tabs->currentIndex(), 0);

    for (int i = 0; i < kItemCount; ++i) {
        const ParamItem &p = kItems[i];
        const QString name = QLatin1String(p.name);
        if (p.hasBox) {
            QCheckBox *box = d.child<QCheckBox>(QStringLiteral("chk") + name);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), QString::fromUtf8(p.label)) << p.name;
            EXPECT_FALSE(box->isChecked()) << p.name;
            // An item with tag 0 has a box that cannot be ticked.
            EXPECT_EQ(box->isEnabled(), p.tag != 0) << p.name;
            // Compares two booleans, so it fails both for a red label that should not be red and
            // for a missing red one.
            EXPECT_EQ(box->palette().color(QPalette::WindowText) == QColor(Qt::red), p.red) << p.name;
        }
        QWidget *field = nullptr;
        // The encoding decides which widget holds the value. A Serial item is one parameter spread
        // over several combo boxes, and its baud rate box stands for them here.
        if (p.encoding == Encoding::Choice)
            field = d.child<QComboBox>(QStringLiteral("cbo") + name);
        else if (p.encoding == Encoding::Serial)
            field = d.child<QComboBox>(QStringLiteral("cboBaudRate"));
        else
            field = d.child<QLineEdit>(QStringLiteral("txt") + name);
        ASSERT_NE(field, nullptr) << p.name;
        // An item without a box has nothing that could enable its field, so its enabled state is
        // not tested here.
        if (p.hasBox) {
            EXPECT_FALSE(field->isEnabled()) << p.name;
        }
    }
    for (const char *name : {"DTUSN", "DTUType", "SoftwareVer", "HardwareVer", "SoftwareDate", "Logo"})
        EXPECT_TRUE(d.txt(name)->isReadOnly()) << name;
    EXPECT_FALSE(d.chk("SIMPIN")->toolTip().isEmpty());
    EXPECT_TRUE(d.child<QRadioButton>(QStringLiteral("optGPRS"))->isChecked());
    EXPECT_FALSE(d.child<QRadioButton>(QStringLiteral("optCDMA"))->isChecked());
    EXPECT_EQ(d.txt("SrvCode")->text(), QStringLiteral("*99***1#"));
    EXPECT_EQ(d.txt("AccessName")->text(), QStringLiteral("CMNET"));
    EXPECT_TRUE(d.txt("LocalPort")->text().isEmpty());
    // Index -1 means no choice has been made, even though the lists are already filled.
    for (const char *name : {"cboBaudRate", "cboDataBits", "cboStopBit", "cboParityBit", "cboFlowCtl", "cboTransferType"})
        EXPECT_EQ(d.child<QComboBox>(QLatin1String(name))->currentIndex(), -1) << name;
    EXPECT_EQ(d.child<QComboBox>(QStringLiteral("cboFlowCtl"))->itemText(3), QStringLiteral("半双工(RS485)"));
    for (const char *name : {"chkSelectAll1", "chkSelectAll2", "chkSelectAll3", "chkSelectAll5", "chkOverTime"})
        EXPECT_FALSE(d.child<QCheckBox>(QLatin1String(name))->isChecked()) << name;
    for (const char *name : {"cmdQuery", "cmdSetup", "cmdDefault", "cmdReboot"})
        EXPECT_NE(d.form->findChild<QPushButton *>(QLatin1String(name)), nullptr) << name;
    // This Dialog was made without a DTU, so there is nothing to select.
    EXPECT_EQ(d.child<QComboBox>(QStringLiteral("cboSelectDTU"))->count(), 0);
    EXPECT_EQ(d.child<QLineEdit>(QStringLiteral("txtOverTime"))->maxLength(), 5);
}

// The steps build on each other in one dialog: later checks rely on the boxes ticked, the text
// typed and the CDMA choice made earlier, so they cannot be reordered freely.
TEST(FRemoteCfg, BoxesFiltersAndDialMode)
{
    Dialog d;
    auto *tabs = d.child<QTabBar>(QStringLiteral("TabStrip1"));
    // A ticked box enables its field; the service code's box never does.
    tabs->setCurrentIndex(1);
    QTest::mouseClick(d.chk("LocalPort"), Qt::LeftButton);
    EXPECT_TRUE(d.txt("LocalPort")->isEnabled());
    tabs->setCurrentIndex(0);
    QTest::mouseClick(d.chk("SrvCode"), Qt::LeftButton);
    EXPECT_TRUE(d.chk("SrvCode")->isChecked());
    EXPECT_FALSE(d.txt("SrvCode")->isEnabled());
    // Digits only, five at most; the address box is free.
    QTest::keyClicks(d.txt("LocalPort"), QStringLiteral("5a.0012"));
    // The filter works key by key: of "5a.0012" the "a" and the "." are dropped and 5, 0, 0, 1, 2
    // remain. The keys are sent straight to the widget, so it does not matter that its tab is
    // hidden by now.
    EXPECT_EQ(d.txt("LocalPort")->text(), QStringLiteral("50012"));
    // Typing reaches the shared state at once, with no separate step to apply it.
    EXPECT_EQ(d.features->remote->fields().byName("LocalPort").text, QStringLiteral("50012"));
    tabs->setCurrentIndex(2);
    QTest::mouseClick(d.chk("PrimaryIP"), Qt::LeftButton);
    QTest::keyClicks(d.txt("PrimaryIP"), QStringLiteral("10.0.0.x"));
    EXPECT_EQ(d.txt("PrimaryIP")->text(), QStringLiteral("10.0.0.x"));
    // Passwords show one "*" per character.
    tabs->setCurrentIndex(0);
    QTest::mouseClick(d.chk("PPPLoginKey"), Qt::LeftButton);
    QTest::keyClicks(d.txt("PPPLoginKey"), QStringLiteral("secret"));
    // displayText() is what the user sees; text() would return the characters typed.
    EXPECT_EQ(d.txt("PPPLoginKey")->displayText(), QStringLiteral("******"));
    // CDMA, then select all: the access point name's box stays clear and disabled.
    QTest::mouseClick(d.child<QRadioButton>(QStringLiteral("optCDMA")), Qt::LeftButton);
    // Choosing CDMA replaces the service code *99***1# from the start of the dialog and fills in a
    // user name.
    EXPECT_EQ(d.txt("SrvCode")->text(), QStringLiteral("#777"));
    EXPECT_EQ(d.txt("PPPUserName")->text(), QStringLiteral("pruv"));
    QTest::mouseClick(d.child<QCheckBox>(QStringLiteral("chkSelectAll1")), Qt::LeftButton);
    EXPECT_TRUE(d.chk("PPPUserName")->isChecked());
    EXPECT_FALSE(d.chk("AccessName")->isChecked());
    EXPECT_FALSE(d.chk("AccessName")->isEnabled());
    // Select all also passes over the SIM PIN's box, which must be ticked by itself.
    EXPECT_FALSE(d.chk("SIMPIN")->isChecked());
    // Defaults fill the fields and leave the boxes.
    QTest::mouseClick(d.child<QPushButton>(QStringLiteral("cmdDefault")), Qt::LeftButton);
    // The default overwrites the 50012 typed above.
    EXPECT_EQ(d.txt("LocalPort")->text(), QStringLiteral("5001"));
    EXPECT_EQ(d.txt("MaxPLen")->text(), QStringLiteral("256"));
    // The value was filled in while its box was clear, so the field stays disabled: having a value
    // does not select a parameter.
    EXPECT_FALSE(d.txt("MaxPLen")->isEnabled());
    EXPECT_EQ(d.child<QComboBox>(QStringLiteral("cboBaudRate"))->currentText(), QStringLiteral("57600"));
    EXPECT_EQ(d.child<QComboBox>(QStringLiteral("cboFlowCtl"))->currentText(), QStringLiteral("无"));
    // Tabs show their panel and the state remembers it.
    tabs->setCurrentIndex(3);
    EXPECT_TRUE(d.child<QComboBox>(QStringLiteral("cboBaudRate"))->isVisible());
    EXPECT_FALSE(d.txt("LocalPort")->isVisible());
    EXPECT_EQ(d.features->remote->currentTab(), 3);
    // Closing drops the state.
    d.form->close();
    // The form object still exists at this point, so it is the closing that drops the state and
    // not the destructor.
    EXPECT_FALSE(d.features->remote->hasState());
}

// A field stays disabled, on its grey, while it shows what a query read: the value must be legible.
TEST(FRemoteCfg, DisabledFieldsKeepTheGreyWithReadableText)
{
    Dialog d;
    auto *tabs = d.child<QTabBar>(QStringLiteral("TabStrip1"));
    tabs->setCurrentIndex(1);
    QLineEdit *port = d.txt("LocalPort");
    // setText() works on a disabled field, so the value can be put in without ticking the box,
    // which would enable the field and spoil the check.
    port->setText(QStringLiteral("50012"));
    tabs->setCurrentIndex(3);
    auto *baud = d.child<QComboBox>(QStringLiteral("cboBaudRate"));
    baud->setCurrentIndex(baud->findText(QStringLiteral("115200")));
    for (QWidget *field : {static_cast<QWidget *>(port), static_cast<QWidget *>(baud)}) {
        SCOPED_TRACE(field->objectName().toStdString());
        // Each field is grabbed with its own tab in front: index 1 for the port, 3 for the baud
        // rate.
        tabs->setCurrentIndex(field == port ? 1 : 3);
        ASSERT_FALSE(field->isEnabled());
        const auto [background, text] = backgroundAndText(field);
        // 4.5 is the WCAG minimum for text of normal size.
        EXPECT_GE(contrast(background, text), 4.5) << background.name().toStdString() << " " << text.name().toStdString();
        // On the system's grey-text colour, as a disabled field is drawn.
        EXPECT_EQ(background, QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    }
}

TEST(FRemoteCfg, SetThroughTheReviewAndAReplyShown)
{
    Dialog d(true);
    auto *select = d.child<QComboBox>(QStringLiteral("cboSelectDTU"));
    ASSERT_EQ(select->count(), 1);
    // The DTU is listed but not chosen for the user.
    EXPECT_EQ(select->currentIndex(), -1);
    select->setCurrentIndex(0);
    // Qt emits activated() for a user's choice and not for setCurrentIndex(), so the test sends it
    // by hand; the selection is checked right after.
    emit select->activated(0);
    EXPECT_EQ(d.features->remote->selection(), QStringLiteral("13900000001"));

    // Nothing ticked: the review offers no OK.
    withModal([&] { QTest::mouseClick(d.child<QPushButton>(QStringLiteral("cmdSetup")), Qt::LeftButton); },
              [](QDialog *review) {
                  ASSERT_NE(review, nullptr);
                  EXPECT_EQ(review->objectName(), QStringLiteral("SelParam"));
                  EXPECT_EQ(review->windowTitle(), QStringLiteral("已选择的参数"));
                  EXPECT_FALSE(review->findChild<QPushButton *>(QStringLiteral("cmdOK"))->isEnabled());
              });

    // Only the serial box: five rows, then OK sends them.
    d.child<QTabBar>(QStringLiteral("TabStrip1"))->setCurrentIndex(3);
    QTest::mouseClick(d.child<QCheckBox>(QStringLiteral("chkSelect")), Qt::LeftButton);
    // Tag 18 is the serial item. The test stops here if the tick did not reach the state, since
    // the review would then have nothing to send.
    ASSERT_TRUE(d.features->remote->fields().byTag(18).selected);
    QTest::mouseClick(d.child<QPushButton>(QStringLiteral("cmdDefault")), Qt::LeftButton);
    auto *parity = d.child<QComboBox>(QStringLiteral("cboParityBit"));
    // Parity is moved off its default so that the row and the value sent show a choice made by
    // hand as well as the defaults.
    parity->setCurrentIndex(2);
    emit parity->activated(2);
    QStringList rows;
    withModal([&] { QTest::mouseClick(d.child<QPushButton>(QStringLiteral("cmdSetup")), Qt::LeftButton); },
              [&](QDialog *review) {
                  ASSERT_NE(review, nullptr);
                  auto *list = review->findChild<QTreeWidget *>();
                  EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("参数项"));
                  for (int i = 0; i < list->topLevelItemCount(); ++i)
                      rows << list->topLevelItem(i)->text(0) + QLatin1Char('=') + list->topLevelItem(i)->text(1);
                  QTest::mouseClick(review->findChild<QPushButton *>(QStringLiteral("cmdOK")), Qt::LeftButton);
              });
    // One ticked item gives five rows. The numbers are codes and not always list positions: the
    // default flow control 无 shows as 3, although position 3 in that list is 半双工(RS485).
    EXPECT_EQ(rows, (QStringList{"波特率=57600", "数据位=8", "停止位=1", "校验位=2", "流控制=3"}));
    ASSERT_TRUE(waitFor([&] { d.dtu->poll(); return d.dtu->count(0x8D) == 1; }));
    EXPECT_EQ(d.boxes.boxes.size(), 1u);
    // The five values are joined by hyphens in the order of the rows: baud rate, data bits, stop
    // bits, parity, flow control.
    EXPECT_EQ(d.boxes.boxes[0].text, QStringLiteral("57600-8-1-2-3"));

    // A query's reply shows in the open dialog.
    QTest::mouseClick(d.child<QPushButton>(QStringLiteral("cmdQuery")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { d.dtu->poll(); return d.dtu->count(0x8B) == 1; }));
    // Each record is a tag, a length that counts the tag and length bytes too, and the value. Tag
    // 7 has length 4, so two bytes, high byte first: 0x1771 is 6001. Tag 18 has length 15 for the
    // 13 characters 19200-7-2-1-5, and tag 114 has length 6 for SN01. A changed value needs its
    // length changed with it.
    d.dtu->send(0x0B, {7, 4, 0x17, 0x71, 18, 15, '1', '9', '2', '0', '0', '-', '7', '-', '2', '-', '1', '-', '5', 114, 6, 'S', 'N', '0', '1'});
    ASSERT_TRUE(waitFor([&] { return d.txt("LocalPort")->text() == QStringLiteral("6001"); }));
    EXPECT_EQ(d.txt("DTUSN")->text(), QStringLiteral("SN01"));
    EXPECT_EQ(d.child<QComboBox>(QStringLiteral("cboBaudRate"))->currentText(), QStringLiteral("19200"));
    // In 19200-7-2-1-5 the fourth value, 1, is the parity and the fifth, 5, the flow control.
    EXPECT_EQ(parity->currentText(), QStringLiteral("奇校验"));
    EXPECT_EQ(d.child<QComboBox>(QStringLiteral("cboFlowCtl"))->currentText(), QStringLiteral("全双工(RS422)"));
}

// From the menu, over the main window: the DTU list is read when it drops down, and a reply's box
// belongs to the open dialog (a box of the main window would be blocked by the modal dialog).
TEST(FRemoteCfg, FromTheMenuWithAReplyBoxOverTheDialog)
{
    TestHome home;
    BoxRecorder boxes;
    const uint16_t port = freePort();
    home.writeSettings(QByteArray::number(port), "UDP", "3", "0");
    Console::Options o;
    o.home = home.path();
    // Console, features and form are declared in this order so that the form is destroyed first
    // and the console last.
    Console console(o);
    const std::unique_ptr<Features> features = attachFeatures(console);
    MainForm form(console, *features->remote);
    form.show();
    // Posted messages become real boxes over the main form here, so the test can see which window
    // each one belongs to. The handler holds a reference to the local form and is cleared at the
    // end of the test, while the form still exists.
    setPostHandler([&form](const QString &text, const QString &title, MsgIcon icon) {
        windowPostedMessage(&form, text, title, icon);
    });
    console.startService();
    auto *entry = form.findChild<QAction *>(QStringLiteral("RemoteCfg"));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(form.findChild<QMenu *>(QStringLiteral("miShowView"))->menuAction()->isEnabled());

    bool closedTheBox = false;
    QString opened;
    // The whole scenario is queued before entry->trigger(), which does not return until the modal
    // dialog closes. It runs inside that dialog's event loop and leaves its results in opened and
    // closedTheBox for the checks afterwards.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        opened = dialog->objectName();
        // The DTU came on line after the dialog opened: dropping the list down finds it.
        DtuPeer dtu(false, port, "13900000001");
        dtu.registerSelf();
        ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x81) >= 1; }));
        auto *select = dialog->findChild<QComboBox *>(QStringLiteral("cboSelectDTU"));
        // The DTU has registered by now, yet the list is still empty: it is not refreshed by
        // itself, but by showPopup() below.
        EXPECT_EQ(select->count(), 0);
        select->showPopup();
        select->hidePopup();
        ASSERT_EQ(select->count(), 1);
        select->setCurrentIndex(0);
        emit select->activated(0);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cmdQuery")), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { dtu.poll(); return dtu.count(0x8B) == 1; }));
        dtu.send(0x0B, {7, 4, 0x17, 0x71});
        // Looks the box up afresh on every call, among the top-level windows and then among the
        // dialog's children, and returns null if none is visible. It thus serves to wait both for
        // the box to appear and for it to go, without keeping a pointer to a box that may have
        // been deleted.
        auto done = [&]() -> QMessageBox * {
            for (auto *b : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(b); box && box->isVisible() &&
                                                                box->text() == QStringLiteral("参数查询已完成!!!"))
                    return box;
            for (auto *box : dialog->findChildren<QMessageBox *>())
                if (box->isVisible() && box->text() == QStringLiteral("参数查询已完成!!!"))
                    return box;
            return nullptr;
        };
        EXPECT_TRUE(waitFor([&] { return done() != nullptr; }));
        EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("txtLocalPort"))->text(), QStringLiteral("6001"));
        if (QMessageBox *box = done()) {
            EXPECT_EQ(box->parentWidget(), dialog);
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            // Stays false if the click does not close the box within the 2000 given as the wait's
            // limit, as would happen if the modal dialog blocked it.
            closedTheBox = waitFor([&] { return done() == nullptr; }, 2000);
        }
        // Closing the dialog ends its event loop, which lets entry->trigger() return.
        dialog->close();
    });
    entry->trigger();
    EXPECT_EQ(opened, QStringLiteral("FRemoteCfg"));
    EXPECT_TRUE(closedTheBox);
    EXPECT_FALSE(features->remote->hasState());
    setPostHandler({});
    console.stopService();
}

TEST(FRemoteCfg, Screenshots)
{
    const QByteArray dir = qgetenv("REMOTECFG_SHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "set REMOTECFG_SHOTS=DIR under xvfb-run to save screenshots";
    Dialog d(true);
    // The shots take the whole root window, so the form is put in the corner of the screen.
    d.form->move(0, 0);
    auto shot = [&](const QString &name) {
        // Runs the event loop for 200 ms so that the last change is painted before the capture.
        QTest::qWait(200);
        QProcess::execute(QStringLiteral("import"), {"-window", "root", QString::fromLocal8Bit(dir) + "/" + name + ".png"});
    };
    QTest::mouseClick(d.child<QPushButton>(QStringLiteral("cmdDefault")), Qt::LeftButton);
    // Ticks a few boxes on different tabs, so the pictures show enabled and disabled fields side
    // by side. click() is used because it needs no visible widget, unlike a simulated mouse click.
    for (const char *name : {"PPPLoginKey", "LocalPort", "DN", "TerminalType", "Select"})
        d.chk(name)->click(); // on hidden tabs too
    d.txt("PPPLoginKey")->setText(QStringLiteral("secret"));
    for (int k = 0; k < 6; ++k) {
        d.child<QTabBar>(QStringLiteral("TabStrip1"))->setCurrentIndex(k);
        shot(QStringLiteral("tab%1").arg(k + 1));
    }
    d.child<QComboBox>(QStringLiteral("cboSelectDTU"))->setCurrentIndex(0);
    emit d.child<QComboBox>(QStringLiteral("cboSelectDTU"))->activated(0);
    withModal([&] { QTest::mouseClick(d.child<QPushButton>(QStringLiteral("cmdSetup")), Qt::LeftButton); },
              [&](QDialog *review) {
                  // Moved aside by a third of the form's width, so that part of the form stays in
                  // view next to the review.
                  review->move(d.form->width() / 3, 40);
                  shot(QStringLiteral("selparam"));
              });
}
