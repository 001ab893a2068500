// The status page's settings: the [HTTP] section of SysConf.ini. The page is off unless Listen is set.
#pragma once

#include <QHostAddress>
#include <QString>

namespace dcrelay {

constexpr const char *kHttpSection = "HTTP";

struct HttpSettings {
    QHostAddress address;  // Listen: "127.0.0.1:8080", "[::1]:8080"; null = the page is off
    uint16_t port = 0;     // 0 = a free port the system picks (the listen line says which)
    QByteArray token;      // Token: every request but /healthz needs "Authorization: Bearer <token>"
    QString certFile;      // Cert_File and Key_File (PEM): HTTPS instead of HTTP
    QString keyFile;
    int maxClients = 16;   // Max_Clients: connections at once; the next one is answered 503 and closed

    bool enabled() const { return !address.isNull(); }
    bool tls() const { return !certFile.isEmpty(); }
    // The URL the page is served at, for the listen line.
    QString url(uint16_t boundPort) const;
};

// A token shorter than this is refused: it guards the take-off-line action.
constexpr int kHttpTokenMin = 16;

// Reads the [HTTP] section of `folder`/SysConf.ini (names without regard to case). A missing file,
// section or Listen reads as the page off. A value that cannot be used is an error: returns false and
// sets `error` to a text naming the key (never the token's value). Refused as well: an address beyond
// loopback without a Token, and beyond loopback without HTTPS (the token would cross the network in
// clear).
bool readHttpSettings(const QString &folder, HttpSettings *settings, QString *error);

} // namespace dcrelay
