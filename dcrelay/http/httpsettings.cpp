/*
 * Reads the listen address, token, certificate paths and client limit, and refuses combinations
 * that would expose the page. readHttpSettings() first resets the caller's settings to the page
 * being off, checks the values into a local copy, and hands that over once the checks have passed.
 * After a failure the caller therefore holds a disabled configuration, not a half-read one. The
 * certificate and key are only checked as files here; their PEM content is parsed when the server
 * starts to listen.
 */
#include "http/httpsettings.h"

#include "common/section.h"

#include <QFileInfo>

namespace dcrelay {

namespace {

// "127.0.0.1:8080" or "[::1]:8080"; a name is not taken (it could resolve beyond loopback later).
bool parseListen(const QString &text, QHostAddress *address, uint16_t *port)
{
    QString host, portText;
    if (text.startsWith(u'[')) {
        // In [::1]:8080 the closing pair is at index 4, so the host is ::1 and the port text
        // starts at 6.
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        portText = text.mid(close + 2);
        if (!host.contains(u':'))
            return false;
    } else {
        // ::1:8080 splits at its last colon into ::1 and 8080; the colons left in the host give it
        // away.
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon < 0)
            return false;
        host = text.left(colon);
        portText = text.mid(colon + 1);
        if (host.contains(u':'))
            return false; // an IPv6 address needs its brackets
    }
    bool ok = false;
    const uint value = portText.toUInt(&ok);
    // The digit test turns away a leading sign or blank that toUInt may let pass. Port 0 is
    // accepted.
    if (!ok || value > 65535 || portText.isEmpty() || !portText.front().isDigit())
        return false;
    QHostAddress a;
    // QHostAddress also takes short IPv4 forms such as 127.1; asking for three dots rules them
    // out.
    if (!a.setAddress(host) || (a.protocol() == QAbstractSocket::IPv4Protocol && host.count(u'.') != 3))
        return false;
    *address = a;
    *port = uint16_t(value);
    return true;
}

bool readable(const QString &path) { return QFileInfo(path).isFile() && QFileInfo(path).isReadable(); }

} // namespace

QString HttpSettings::url(uint16_t boundPort) const
{
    // Without brackets the colons of an IPv6 address would run into the one before the port.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return (tls() ? QStringLiteral("https://") : QStringLiteral("http://")) + host + QLatin1Char(':') +
           QString::number(boundPort) + QLatin1Char('/');
}

bool readHttpSettings(const QString &folder, HttpSettings *settings, QString *error)
{
    *settings = HttpSettings{};
    const SettingsSection section(folder, kHttpSection);
    auto text = [&section](const char *key) { return section.text(key); };
    auto fail = [error](const QString &why) {
        *error = why;
        return false;
    };

    const QString listen = text("Listen");
    // The other keys are not checked without Listen, so a bad Token cannot fail a page that is
    // off.
    if (listen.isEmpty())
        return true;
    HttpSettings s;
    if (!parseListen(listen, &s.address, &s.port))
        return fail(QStringLiteral("[HTTP] Listen=%1: an address and port such as 127.0.0.1:8080 or [::1]:8080 is needed")
                        .arg(listen));

    const QString token = text("Token");
    // Only 0x21 to 0x7E pass, which also means toLatin1() below loses nothing.
    for (const QChar c : token)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return fail(QStringLiteral("[HTTP] Token: printable ASCII characters without blanks are needed"));
    if (!token.isEmpty() && token.size() < kHttpTokenMin)
        return fail(QStringLiteral("[HTTP] Token: at least %1 characters are needed").arg(kHttpTokenMin));
    s.token = token.toLatin1();

    s.certFile = text("Cert_File");
    s.keyFile = text("Key_File");
    // Exactly one of the two is empty here, and the error names that one.
    if (s.certFile.isEmpty() != s.keyFile.isEmpty())
        return fail(QStringLiteral("[HTTP] %1: Cert_File and Key_File go together")
                        .arg(s.certFile.isEmpty() ? QStringLiteral("Cert_File") : QStringLiteral("Key_File")));
    for (const auto &[key, path] : {std::pair{"Cert_File", s.certFile}, std::pair{"Key_File", s.keyFile}})
        if (!path.isEmpty() && !readable(path))
            return fail(QStringLiteral("[HTTP] %1=%2: no readable file").arg(QLatin1String(key), path));

    if (!section.number("Max_Clients", 1, 1024, &s.maxClients, error))
        return false;

    if (!s.address.isLoopback()) {
        if (s.token.isEmpty())
            return fail(QStringLiteral("[HTTP] Listen=%1: an address beyond loopback needs a Token").arg(listen));
        if (!s.tls())
            return fail(QStringLiteral("[HTTP] Listen=%1: an address beyond loopback needs Cert_File and Key_File "
                                       "(HTTPS), or the token would cross the network in clear")
                            .arg(listen));
    }
    *settings = s;
    return true;
}

} // namespace dcrelay
