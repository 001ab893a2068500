// The HTTP server proper: Qt's HTTP server bound to a BoundedServer of ours (limits, TLS), answering
// every request through one route table. It lives on the thread it is moved to; its handlers run there.
#pragma once

#include "http/boundedserver.h"
#include "http/httpsettings.h"
#include "http/routes.h"

#include <QObject>
#include <memory>

class QHttpServer;

namespace dcrelay {

class HttpServer : public QObject {
    Q_OBJECT
public:
    HttpServer(const HttpSettings &settings, HttpRoutes routes, QObject *parent = nullptr);
    ~HttpServer() override;

    // Listens (on the object's thread). Returns the bound port, or 0 with `error` set.
    uint16_t listen(QString *error);
    BoundedServer &socketServer() { return *tcp_; }

private:
    HttpSettings settings_;
    HttpRoutes routes_;
    BoundedServer *tcp_ = nullptr;
    QHttpServer *http_ = nullptr;
};

} // namespace dcrelay
