// The window that libdtulink hooks, on Qt: a replaceable procedure and one QSocketNotifier for the
// descriptor the library asks to have watched.
#pragma once

#include "dtulink.h"

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace dcrelay {

class HostWindow : public QObject {
    Q_OBJECT
public:
    // The host's own procedure: receives every message the library passes on, the work mode 2
    // notification included.
    using Proc = std::function<intptr_t(uint32_t msg, intptr_t wparam, intptr_t lparam)>;

    explicit HostWindow(QObject *parent = nullptr);
    ~HostWindow() override;

    // The struct handed to start_net_service; lives as long as this object.
    dtulink_window *window() { return &window_; }
    void setProc(Proc proc) { proc_ = std::move(proc); }
    // The descriptor being watched, or -1.
    int watchedFd() const;
    // True while the library handles a socket message: socketEventsHandled follows its return.
    bool handlingSocketEvents() const { return inProc_; }

signals:
    // The library has handled one socket message and returned: a drain may run now.
    void socketEventsHandled();

private:
    static intptr_t ownProc(dtulink_window *w, uint32_t msg, intptr_t wparam, intptr_t lparam);
    static int watchFd(dtulink_window *w, int fd);
    static void unwatchFd(dtulink_window *w, int fd);
    static void messageBox(dtulink_window *w, const char *text, const char *title, int icon);
    static void pumpEvents(dtulink_window *w);
    void readable(int fd);

    dtulink_window window_{};
    Proc proc_;
    QSocketNotifier *notifier_ = nullptr;
    bool inProc_ = false; // one socket message at a time, even from a nested event loop
    // From the socket message to the end of the drain that follows it: the library asked to stop
    // watching, and is watched no more once the drain is over unless it asked again meanwhile.
    bool inPass_ = false;
    bool offAfterPass_ = false;
};

} // namespace dcrelay
