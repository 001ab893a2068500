// The HTTP server's route table and the token rule, in one place. A route names its method, its
// path (exact, or a prefix ending in '/'), who may call it and its handler; the dispatcher checks the
// rule before any handler runs:
//   Open   anyone (the health probe, the page and its script and style, which hold no data);
//   Read   the token when one is set (data: the API and the metrics);
//   Action the token always: without a token set the console is read-only and says 403.
// Every answer carries the page's security headers (CSP default-src 'self', no framing, no sniffing,
// no caching). Without a token the Host header must be an address or localhost, so that no other
// site's page can reach a loopback console through a name it points at 127.0.0.1.
#pragma once

#include "http/token.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <utility>

namespace dcrelay {

struct HttpRequest {
    QByteArray method;      // "GET", "POST", ...
    QByteArray encodedPath; // as the request line has it (percent-encoded)
    QList<QByteArray> rest; // for a prefix route: the path's segments after the prefix, each decoded
    QUrlQuery query;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QHostAddress peer;

    // The first header of that name (any case), or an empty array.
    QByteArray header(QByteArrayView name) const;
};

struct HttpReply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;

    static HttpReply json(const QByteArray &body, int status = 200) { return {status, "application/json", body, {}}; }
    static HttpReply text(int status, const QByteArray &text)
    {
        return {status, "text/plain; charset=utf-8", text + '\n', {}};
    }
    // {"error": text} with the status.
    static HttpReply error(int status, const QString &text);
};

enum class Access { Open, Read, Action };

struct Route {
    QByteArray method;
    QString path; // exact, or a prefix when it ends with '/'
    Access access;
    std::function<HttpReply(const HttpRequest &)> handler;
};

class HttpRoutes {
public:
    explicit HttpRoutes(BearerToken token = {}) : token_(std::move(token)) {}

    void add(Route route) { routes_.append(std::move(route)); }
    // Finds the route, applies the token rule, runs the handler.
    HttpReply dispatch(HttpRequest request) const;
    bool tokenSet() const { return token_.isSet(); }
    // The request carries the token (and one is set).
    bool authorized(const HttpRequest &request) const { return token_.matches(request.header("authorization")); }

    // Headers every answer carries.
    static const QList<std::pair<QByteArray, QByteArray>> &securityHeaders();

private:
    BearerToken token_;
    QList<Route> routes_;
};

} // namespace dcrelay
