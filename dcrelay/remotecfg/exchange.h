// The conversation with one on-line DTU: the selection list, query, set and reboot, the reply
// timeout, and the two reply hooks the console's event loop calls. It also holds the remote
// configuration dialog's state (its fields, the list, the current tab), created on first use by the
// dialog or by a reply and destroyed when the dialog closes. Qt Core only: the dialog is a view.
#pragma once

#include "platform/library.h"
#include "remotecfg/remotefields.h"
#include "remotecfg/staging.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace dcrelay::remote {

class RemoteExchange : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The main window's pollusertable, after a reboot.
        std::function<void()> pollusertable;
        // An event line for the daily log (Display_DebugInfo).
        std::function<void(const QString &)> logLine;
    };

    RemoteExchange(const DtuLibrary &lib, Hooks hooks, QObject *parent = nullptr);

    // The dialog's state. ensureState creates it when there is none: the initial fields, tab 0, the
    // timer stopped, the selection list filled. destroyState drops it (the dialog was closed).
    bool hasState() const { return hasState_; }
    void ensureState();
    void destroyState();
    RemoteFields &fields() { return fields_; }
    int currentTab() const { return tab_; }
    void setCurrentTab(int index) { tab_ = index; }

    // cboSelectDTU: the identifiers of the on-line DTUs in slot order, and the selection text.
    const QStringList &dtuList() const { return dtuList_; }
    const QString &selection() const { return selection_; }
    void setSelection(const QString &id) { selection_ = id; }
    // Fills the list afresh from the library's table; nothing is selected afterwards.
    void fillDtuList();
    // The same, keeping the selection (and its entry, should that DTU have gone off line).
    void refreshDtuList();

    // cmdQuery, cmdSetup, cmdReboot.
    void query();
    void set();
    void reboot();

    // The reply hooks: a record of type 0x0B or 0x0D from DTU `id`, received at `eventTime`. A
    // reply is used only when it comes from the DTU last queried (0x0B) or set (0x0D), also after
    // the timeout; anything else becomes an event line.
    void onQueryReply(const QString &id, const QString &eventTime);
    void onUpdateReply(const QString &id, const QString &eventTime);

    // TimerOverTime: one-shot, started by a query or set when chkOverTime is ticked and
    // txtOverTime holds 1 to 99999 seconds.
    QTimer &timerOverTime() { return TimerOverTime; }

    // The review window SelParam over the fields it lists: true when the operator confirmed.
    // Unset, nothing is ever confirmed.
    std::function<bool(const RemoteFields &)> review;
    // The system beep (before the reboot question, with every missing item but the first).
    std::function<void()> beep;

    // Timeouts longer than this many seconds are not taken (txtOverTime holds five digits).
    static constexpr uint32_t kMaxTimeoutSeconds = 99999;

signals:
    // The logic changed the fields (a reply applied): the dialog shows them again.
    void fieldsChanged();
    // The selection list was filled again.
    void dtuListChanged();

private:
    enum class Kind { None, Query, Set };
    struct Request {
        QString id;
        Kind kind = Kind::None;
    };

    // True when a reply of `kind` from `id` answers the last request (which it then ends); otherwise
    // logs it and returns false.
    bool takeReply(Kind kind, const QString &id, const QString &eventTime);
    bool selectedId(QByteArray *id);
    void startTimeout(const RemoteFields &f);
    void onTimeout();
    void say(const Notice &n);
    void post(const Notice &n);

    const DtuLibrary &lib_;
    Hooks hooks_;
    bool hasState_ = false;
    RemoteFields fields_;
    int tab_ = 0;
    QStringList dtuList_;
    QString selection_;
    Request last_; // the last query or set handed to the library: the reply it waits for
    QTimer TimerOverTime;
};

} // namespace dcrelay::remote
