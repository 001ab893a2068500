#include "platform/hostwindow.h"

#include "platform/msgbox.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <utility>

namespace dcrelay {

namespace {

HostWindow *self(dtulink_window *w) { return static_cast<HostWindow *>(w->host); }

MsgIcon iconOf(int icon)
{
    switch (icon) {
    case DTULINK_ICON_ERROR: return MsgIcon::Error;
    case DTULINK_ICON_QUESTION: return MsgIcon::Question;
    case DTULINK_ICON_WARNING: return MsgIcon::Warning;
    case DTULINK_ICON_INFORMATION: return MsgIcon::Information;
    default: return MsgIcon::None;
    }
}

} // namespace

HostWindow::HostWindow(QObject *parent) : QObject(parent)
{
    window_.proc = ownProc;
    window_.watch_fd = watchFd;
    window_.unwatch_fd = unwatchFd;
    window_.message_box = messageBox;
    window_.pump_events = pumpEvents;
    window_.host = this;
}

HostWindow::~HostWindow() { delete notifier_; }

int HostWindow::watchedFd() const
{
    return notifier_ && notifier_->isEnabled() && !offAfterPass_ ? int(notifier_->socket()) : -1;
}

intptr_t HostWindow::ownProc(dtulink_window *w, uint32_t msg, intptr_t wparam, intptr_t lparam)
{
    HostWindow *h = self(w);
    return h->proc_ ? h->proc_(msg, wparam, lparam) : 0;
}

int HostWindow::watchFd(dtulink_window *w, int fd)
{
    HostWindow *h = self(w);
    if (fd < 0)
        return -1;
    if (h->notifier_ && h->notifier_->socket() == fd) {
        h->offAfterPass_ = false;
        h->notifier_->setEnabled(true);
        return 0;
    }
    h->offAfterPass_ = false;
    if (h->notifier_) {
        // May be called from inside this notifier's own activation.
        h->notifier_->setEnabled(false);
        h->notifier_->deleteLater();
    }
    h->notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, h);
    connect(h->notifier_, &QSocketNotifier::activated, h, [h, fd] { h->readable(fd); });
    return 0;
}

void HostWindow::unwatchFd(dtulink_window *w, int fd)
{
    HostWindow *h = self(w);
    if (!h->notifier_ || h->notifier_->socket() != fd)
        return;
    // The library stops watching when its ring is full, and the drain that follows the message
    // makes room and watches again: switched off only if it must still be once that is over, as
    // each switch costs the event loop a wake-up (a write and a read) of its own.
    if (h->inPass_)
        h->offAfterPass_ = true;
    else
        h->notifier_->setEnabled(false);
}

void HostWindow::messageBox(dtulink_window *w, const char *text, const char *title, int icon)
{
    HostWindow *h = self(w);
    // Raised while the library handles a socket event: posted, so that the box never holds up the
    // sockets. Outside that (a start or stop command) it is shown at once, like any other box.
    if (h->inProc_) {
        postMessage(QString::fromUtf8(text), QString::fromUtf8(title), iconOf(icon));
        return;
    }
    // The library is inside a call here; its descriptor must not be served from the box's loop.
    const bool enabled = h->notifier_ && h->notifier_->isEnabled();
    if (enabled)
        h->notifier_->setEnabled(false);
    showMessage(QString::fromUtf8(text), QString::fromUtf8(title), iconOf(icon));
    if (enabled && h->notifier_)
        h->notifier_->setEnabled(true);
}

void HostWindow::pumpEvents(dtulink_window *)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void HostWindow::readable(int fd)
{
    if (inProc_)
        return; // level-triggered: the descriptor fires again once this call is over
    inProc_ = true;
    inPass_ = true;
    window_.proc(&window_, DTULINK_WM_SOCKET, fd, DTULINK_FD_READ);
    inProc_ = false;
    emit socketEventsHandled();
    inPass_ = false;
    if (std::exchange(offAfterPass_, false) && notifier_)
        notifier_->setEnabled(false);
}

} // namespace dcrelay
