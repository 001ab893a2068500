// The status page's server as the console's thread sees it: reads [HTTP], runs the HTTP server on a
// thread of its own, and hands it snapshots of the console on request.
//
// Why a thread: what a client costs (TLS handshakes, building /metrics and /api/dtus for 500 DTUs, a
// slow client) is spent there and never between two drains; the console's thread only fills a
// snapshot of plain values (at most twice a second, and only while someone asks) and runs actions.
#pragma once

#include "http/httpsettings.h"
#include "http/routes.h"
#include "http/statusroutes.h"
#include "http/statussource.h"

#include <QObject>
#include <QThread>
#include <memory>

namespace dcrelay {

class HttpServer;

class HttpService : public QObject {
    Q_OBJECT
public:
    HttpService(HttpSettings settings, StatusSource::Collect collect, TakeOffline takeOffline,
                QObject *parent = nullptr);
    // Stops the server's thread; a request waiting for the console gets 503.
    ~HttpService() override;

    // More routes (before start()); their handlers run on the HTTP thread (source().onConsole() to act).
    void addRoute(Route route) { routes_.add(std::move(route)); }
    // Starts the thread and listens. Returns false with `error` set (the thread is not left running).
    bool start(QString *error);
    uint16_t port() const { return port_; }
    QString url() const { return settings_.url(port_); }
    const HttpSettings &settings() const { return settings_; }
    StatusSource &source() { return source_; }
    // Event lines for the page (console thread), as Console::linesLogged hands them.
    void addEvents(const QByteArray &bytes, const std::vector<qsizetype> &ends) { source_.events().add(bytes, ends); }

private:
    HttpSettings settings_;
    StatusSource source_;
    HttpRoutes routes_;
    QThread thread_;
    HttpServer *server_ = nullptr;
    uint16_t port_ = 0;
};

} // namespace dcrelay
