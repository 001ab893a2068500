// MainForm: the console's window, a thin view over Console. Widgets carry the names of the console's
// design (TreeView1, ListView1, txtInfo, chkHexShow, Toolbar1, StatusBar1, the mi* menu entries).
#pragma once

#include "bridge/ui/dialogkit.h"
#include "console/console.h"
#include "platform/msgbox.h"

#include <QMainWindow>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QToolBar;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace dcrelay {

class InfoBox;

namespace remote {
class RemoteExchange;
}

// A modal QMessageBox over `parent`: the window's handler for the message service.
MsgAnswer windowMessage(QWidget *parent, const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons);
// A posted box over `parent`: shown without a nested event loop and left open; a box with the same
// title and text that is still open is not shown a second time. The window's post handler.
void windowPostedMessage(QWidget *parent, const QString &text, const QString &title, MsgIcon icon);

class MainForm : public QMainWindow {
    Q_OBJECT
public:
    // `remote` is the remote configuration its dialog opens on; both must outlive the window.
    MainForm(Console &console, remote::RemoteExchange &remote, QWidget *parent = nullptr);
    ~MainForm() override;

    // The toolbar's buttons by their tag (1 start, 2 stop, 3 detach, 5 clear, 7 quit).
    QAction *toolButton(int tag) const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    void buildToolbar();
    void buildStatusBar();
    void buildTree();
    void applyColumnWidths();
    int columnWidth(const ListModel::Column &column) const;
    void showRunning(bool running);
    void toggleClock();
    void showAbout();
    // What the bridge dialogs opened from here use of the console.
    BridgeDialogContext bridgeDialogs();

    Console &console_;
    remote::RemoteExchange &remote_;
    QTreeWidget *tree_ = nullptr;
    QTreeView *list_ = nullptr;
    InfoBox *txtInfo_ = nullptr;
    QCheckBox *chkHexShow_ = nullptr;
    QToolBar *toolbar_ = nullptr;
    QLabel *panels_[4] = {};
    QAction *miStartServer_ = nullptr, *miStopServer_ = nullptr, *miOffLine_ = nullptr;
    QMenu *miShowView_ = nullptr;
    bool sizeFixed_ = false;
    bool ending_ = false;
};

} // namespace dcrelay
