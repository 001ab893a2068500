/*
 * Picks the handler for a request, or answers with an error when the Host, path, method or token
 * rule refuses it. The checks run in a fixed order, Host, then route, then token, so a wrong path
 * gives 404 or 405 whether or not the token is right. Routes are tried in the order they were
 * added, and the first that fits both path and method wins. dispatch takes the request by value so
 * that it can fill in rest before the handler sees it.
 */
#include "http/routes.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace dcrelay {

namespace {

// localhost, an IPv4 address or a bracketed IPv6 address, with or without a port.
bool hostIsAddress(const QByteArray &host)
{
    QByteArray name = host;
    if (name.startsWith('[')) {
        const qsizetype close = name.indexOf(']');
        return close > 0 && !QHostAddress(QString::fromLatin1(name.mid(1, close - 1))).isNull();
    }
    // Cuts the port, so "localhost:8080" becomes "localhost". An IPv6 address without brackets
    // loses its last group here and then fails the IPv4 test below.
    if (const qsizetype colon = name.lastIndexOf(':'); colon >= 0)
        name.truncate(colon);
    if (name.toLower() == "localhost")
        return true;
    // The dot count holds the name to four parts: 127.1 is refused whatever setAddress makes of
    // it. A missing Host gives an empty name and is refused too.
    QHostAddress a;
    return a.setAddress(QString::fromLatin1(name)) && a.protocol() == QAbstractSocket::IPv4Protocol &&
           name.count('.') == 3;
}

} // namespace

QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpReply HttpReply::error(int status, const QString &text)
{
    return json(QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}).toJson(QJsonDocument::Compact), status);
}

// The list is built once and shared by reference. dispatch does not add it to a reply, so whoever
// sends the reply has to.
const QList<std::pair<QByteArray, QByteArray>> &HttpRoutes::securityHeaders()
{
    static const QList<std::pair<QByteArray, QByteArray>> headers = {
        {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

HttpReply HttpRoutes::dispatch(HttpRequest request) const
{
    if (!token_.isSet() && !hostIsAddress(request.header("host")))
        return HttpReply::error(403, QStringLiteral("Host must be an address or localhost"));
    const Route *found = nullptr;
    QByteArrayList allowed;
    for (const Route &route : routes_) {
        const bool prefix = route.path.endsWith(u'/') && route.path.size() > 1;
        const QByteArray path = route.path.toUtf8();
        // A prefix needs at least one byte after it: with "/a/", the path "/a/x" matches and "/a/"
        // does not. It is compared still encoded, which keeps a %2F intact for the split below; an
        // exact path is decoded first.
        const bool match = prefix ? request.encodedPath.startsWith(path) && request.encodedPath.size() > path.size()
                                  : QByteArray::fromPercentEncoding(request.encodedPath) == path;
        if (!match)
            continue;
        if (route.method != request.method) {
            // The path is right and only the method differs, so the search goes on; the methods
            // gathered here turn a 404 into a 405 and fill its Allow header.
            allowed << route.method;
            continue;
        }
        found = &route;
        break;
    }
    if (!found) {
        if (allowed.isEmpty())
            return HttpReply::error(404, QStringLiteral("no such page"));
        HttpReply reply = HttpReply::error(405, QStringLiteral("method not allowed"));
        reply.headers.append(std::pair<QByteArray, QByteArray>("Allow", allowed.join(", ")));
        return reply;
    }
    if (found->access == Access::Action && !token_.isSet())
        return HttpReply::error(403, QStringLiteral("read-only: no Token is set in [HTTP]"));
    // A Read route passes here when no token is set; an Action route was already refused above in
    // that case.
    if (found->access != Access::Open && token_.isSet() && !authorized(request)) {
        HttpReply reply = HttpReply::error(401, QStringLiteral("the token is missing or wrong"));
        reply.headers.append(std::pair<QByteArray, QByteArray>("WWW-Authenticate", "Bearer"));
        return reply;
    }
    // Split before decoding: an identifier may hold a '/' (%2F).
    if (found->path.endsWith(u'/') && found->path.size() > 1)
        for (const QByteArray &segment : request.encodedPath.mid(found->path.size()).split('/'))
            request.rest << QByteArray::fromPercentEncoding(segment);
    return found->handler(request);
}

} // namespace dcrelay
