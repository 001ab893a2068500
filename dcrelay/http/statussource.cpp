/*
 * Lets the HTTP thread use the console's state without touching it: a task is queued to the
 * console's event loop and its reply comes back through a future. fresh() collects a snapshot that
 * way and serves it again until it is too old.
 */
#include "http/statussource.h"

#include <QMetaObject>
#include <QThread>
#include <future>

namespace dcrelay {

StatusSource::StatusSource(QObject *console, Collect collect) : console_(console), collect_(std::move(collect)) {}

std::shared_ptr<const StatusSnapshot> StatusSource::fresh()
{
    {
        // Released before the console is asked, so the mutex is not held during a wait of up to
        // 5000 ms.
        std::lock_guard lock(mutex_);
        if (last_ && age_.isValid() && age_.elapsed() < kMaxAgeMs)
            return last_;
    }
    auto taken = std::make_shared<std::shared_ptr<const StatusSnapshot>>();
    onConsole([this, taken] {
        auto s = std::make_shared<StatusSnapshot>();
        collect_(*s);
        *taken = std::move(s);
        return HttpReply{};
    });
    std::lock_guard lock(mutex_);
    if (*taken) {
        last_ = *taken;
        age_.start();
    }
    // No collection has succeeded yet: a default snapshot is served. age_ is not started for it,
    // so the next call tries again.
    if (!last_)
        last_ = std::make_shared<StatusSnapshot>();
    return last_;
}

HttpReply StatusSource::onConsole(std::function<HttpReply()> task, int waitMs)
{
    if (stopping_ || !console_)
        return HttpReply::error(503, QStringLiteral("the console is closing"));
    if (QThread::currentThread() == console_->thread())
        return task(); // tests that run everything on one thread
    // Shared with the task, which may set its result after the wait here has ended.
    auto result = std::make_shared<std::promise<HttpReply>>();
    std::future<HttpReply> done = result->get_future();
    QMetaObject::invokeMethod(
        console_, [task = std::move(task), result] { result->set_value(task()); }, Qt::QueuedConnection);
    QElapsedTimer waited;
    waited.start();
    // In slices: a console that is closing must not be waited for.
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (stopping_ || waited.elapsed() > waitMs)
            return HttpReply::error(503, QStringLiteral("the console did not answer in time"));
    }
    try {
        return done.get();
    } catch (const std::future_error &) { // the task was dropped with the console's object
        return HttpReply::error(503, QStringLiteral("the console is closing"));
    }
}

} // namespace dcrelay
