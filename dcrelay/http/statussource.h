// What the HTTP thread knows of the console: a snapshot of its state, taken on the console's thread
// when a request needs one newer than kMaxAgeMs (so nothing is collected while nobody looks, and
// no more than twice a second however many look), the last event lines, and a way to run a task on
// the console's thread (an action) and wait for its answer within a bound. The console's thread never
// waits for the HTTP thread.
#pragma once

#include "http/eventring.h"
#include "http/routes.h"
#include "http/statusmodel.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace dcrelay {

class StatusSource {
public:
    static constexpr int kMaxAgeMs = 500;
    static constexpr int kConsoleWaitMs = 5000;

    using Collect = std::function<void(StatusSnapshot &)>;
    // `console` is an object of the console's thread: tasks run in its event loop.
    StatusSource(QObject *console, Collect collect);

    // HTTP thread: a snapshot no older than kMaxAgeMs (or the last one, when the console is busy).
    std::shared_ptr<const StatusSnapshot> fresh();
    // HTTP thread: runs `task` on the console's thread; 503 when it did not run in time or the
    // console is closing.
    HttpReply onConsole(std::function<HttpReply()> task, int waitMs = kConsoleWaitMs);
    EventRing &events() { return events_; }
    // Console thread, before the HTTP thread is stopped: no more waiting for the console.
    void stop() { stopping_ = true; }

private:
    QPointer<QObject> console_;
    Collect collect_;
    EventRing events_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_; // guards last_ and age_
    std::shared_ptr<const StatusSnapshot> last_;
    QElapsedTimer age_;
};

} // namespace dcrelay
