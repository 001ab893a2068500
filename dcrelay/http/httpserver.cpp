/*
 * Answers HTTP and HTTPS requests by turning each into a plain HttpRequest, passing it through the
 * route table and writing the HttpReply back. The constructor ties the Qt server's catch-all
 * handler to routes_.dispatch(). listen() then loads the certificate if TLS is on, opens the
 * BoundedServer and binds the Qt server to it, in that order. dispatch() runs inside the handler,
 * so a slow route holds up the other clients of this thread.
 */
#include "http/httpserver.h"

#include <QFile>
#include <QHttpServer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>

namespace dcrelay {

namespace {

QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

// Builds the configuration in a local and writes `out` only on success; on failure `error` names
// the setting at fault.
bool loadTls(const HttpSettings &s, QSslConfiguration *out, QString *error)
{
    QFile certFile(s.certFile), keyFile(s.keyFile);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("[HTTP] Cert_File/Key_File: cannot be read");
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    const QByteArray keyBytes = keyFile.readAll();
    // QSslKey has to be told the algorithm, so RSA is tried first, then EC if that gives a null
    // key.
    QSslKey key(keyBytes, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("[HTTP] Cert_File=%1: no PEM certificate in it").arg(s.certFile);
        return false;
    }
    if (key.isNull()) {
        *error = QStringLiteral("[HTTP] Key_File=%1: no PEM RSA or EC private key in it").arg(s.keyFile);
        return false;
    }
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificateChain(chain);
    c.setPrivateKey(key);
    c.setProtocol(QSsl::TlsV1_2OrLater);
    c.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
    *out = c;
    return true;
}

} // namespace

HttpServer::HttpServer(const HttpSettings &settings, HttpRoutes routes, QObject *parent)
    : QObject(parent), settings_(settings), routes_(std::move(routes))
{
    HttpLimits limits;
    limits.maxClients = settings.maxClients;
    tcp_ = new BoundedServer(limits, this);
    http_ = new QHttpServer(this);
    // No route is registered with Qt's server, so the requests it parses end up here, unknown
    // paths included.
    http_->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        HttpRequest r;
        r.method = methodName(request.method());
        // The path stays percent-encoded, so an encoded slash (%2F) can still be told from a
        // separator.
        r.encodedPath = request.url().path(QUrl::FullyEncoded).toUtf8();
        r.query = request.query();
        r.body = request.body();
        r.headers = request.headers();
        r.peer = request.remoteAddress();
        const HttpReply reply = routes_.dispatch(std::move(r));
        // Status line, headers, body: the responder writes them out as they come, so the calls
        // must follow the order of the message.
        responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
        responder.writeHeader("Content-Type", reply.contentType);
        responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        for (const auto &[key, value] : HttpRoutes::securityHeaders())
            responder.writeHeader(key, value);
        for (const auto &[key, value] : reply.headers)
            responder.writeHeader(key, value);
        responder.writeBody(reply.body);
    });
}

// No delete is needed: both servers were created with this object as parent and go with it.
HttpServer::~HttpServer() = default;

uint16_t HttpServer::listen(QString *error)
{
    if (settings_.tls()) {
        QSslConfiguration tls;
        if (!loadTls(settings_, &tls, error))
            return 0;
        // Must come before listening, or a connection accepted in between would get a plain
        // socket.
        tcp_->setTls(tls);
    }
    if (!tcp_->listen(settings_.address, settings_.port)) {
        *error = QStringLiteral("[HTTP] Listen=%1: %2")
                     .arg(settings_.url(settings_.port).section(u'/', 2, 2), tcp_->errorString());
        return 0;
    }
    http_->bind(tcp_);
    return tcp_->serverPort();
}

} // namespace dcrelay
