// The terminal views of the main window: the tree of views, the list it selects (on-line DTUs, the
// module mappings, one port's settings, one port's modules), taking a DTU off line, and the poll that
// drops DTUs that stopped reporting.
#pragma once

#include "bridge/tables.h"
#include "console/listmodel.h"
#include "common/timetext.h"
#include "platform/library.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

namespace dcrelay {

// One node of TreeView1; a top-level node has an empty parentKey.
struct TreeNode {
    QString key;
    QString text;
    QString parentKey;
};

// An address whose most significant byte is the first octet, as dotted decimal.
QString inttoip(uint32_t address);

class Views : public QObject {
    Q_OBJECT
public:
    Views(const DtuLibrary &lib, const BridgeTables &tables, UtcClock clock, QObject *parent = nullptr);

    // view_mode, inttoip, Refresh_TreeView, NodeClick, OnLine_Module and pollusertable keep the names
    // the operators' documents use.
    // 0 on-line DTUs, 1 all modules, 2 port information, 3 module information.
    int16_t view_mode = 0;
    // Seconds a DTU may stay silent before the poll drops it (Login_Time_Interval x 60).
    int64_t loginTimeout = 0;

    ListModel list;
    // Rows the network listeners show under a port's settings in the port view.
    std::function<QList<QStringList>(int portNumber)> portExtraRows;
    // The columns of the on-line list (view 0).
    static const QList<ListModel::Column> &onlineColumns();

    // The nodes of the tree in the order they are added.
    QList<TreeNode> Refresh_TreeView() const;
    // A click on a tree node, by its text and its parent's text (empty for a top-level node).
    void NodeClick(const QString &text, const QString &parentText);
    // Rebuilds the on-line list from the library's table.
    void OnLine_Module();
    // Asks, then tells the DTU of the list's `row` to log off and removes the row (view 0 only).
    void takeOffLine(int row);
    // The same without a question, by the identifier's 11 bytes (a remote action): false when no
    // DTU holds it.
    bool takeOffLineNow(const char *dtuId);
    // Sends the log-off command to every on-line DTU silent for longer than loginTimeout.
    void pollusertable();
    // The event loop has just come back from a stall: what the DTUs sent meanwhile is not read yet,
    // so the poll counts their silence from now.
    void loopResumed();

signals:
    // "DTU 调试" was clicked: the window opens the debug dialog.
    void debugDialogRequested();

private:
    void showModules(int port); // port 0: every mapped module
    void showPort(int port);

    const DtuLibrary &lib_;
    const BridgeTables &tables_;
    QList<QByteArray> onlineIds_; // the identifiers of the on-line list's rows, as bytes
    UtcClock clock_;
    int64_t resumedAt_ = 0; // UTC seconds: the end of the last stall of the event loop
};

} // namespace dcrelay
