/*
 * Creates an HttpServer, moves it to a thread of its own, and has it listen and be deleted there
 * through blocking calls, which would deadlock if made from that same thread.
 */
#include "http/httpservice.h"

#include "http/httpserver.h"

namespace dcrelay {

HttpService::HttpService(HttpSettings settings, StatusSource::Collect collect, TakeOffline takeOffline, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), source_(this, std::move(collect)),
      routes_(BearerToken(settings_.token))
{
    addStatusRoutes(routes_, source_, std::move(takeOffline));
    thread_.setObjectName(QStringLiteral("http"));
}

HttpService::~HttpService()
{
    // Comes first: a handler still waiting for this thread would keep the blocking call below from
    // being served.
    source_.stop();
    if (thread_.isRunning()) {
        // The server and its sockets go on their own thread.
        QMetaObject::invokeMethod(server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
}

bool HttpService::start(QString *error)
{
    // No parent, since an object with one cannot change threads; routes_ is copied, so routes
    // added later do not reach the server.
    server_ = new HttpServer(settings_, routes_);
    server_->moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(server_, [this, error] { port_ = server_->listen(error); }, Qt::BlockingQueuedConnection);
    if (port_ != 0)
        return true;
    QMetaObject::invokeMethod(server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
    server_ = nullptr;
    thread_.quit();
    thread_.wait();
    return false;
}

} // namespace dcrelay
