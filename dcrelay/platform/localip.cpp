#include "localip.h"

#include "platform/msgbox.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace dcrelay {

namespace {

QString dotted(const in_addr &address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return QString::fromLatin1(text);
}

QString interfaceAddress()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return QString();
    QString found;
    for (const ifaddrs *a = list; a && found.isEmpty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        if ((a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP))
            continue;
        found = dotted(reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr);
    }
    freeifaddrs(list);
    return found;
}

void tell(const QString &text)
{
    showMessage(text, QCoreApplication::applicationName(), MsgIcon::Error);
}

} // namespace

QString GetLocalIP()
{
    const QString own = interfaceAddress();
    if (!own.isEmpty())
        return own;

    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        tell(QStringLiteral("Windows Sockets error %1 has occurred. Unable to successfully get Host Name.")
                 .arg(errno));
        return QString();
    }
    const QByteArray name = QByteArray(host).trimmed();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *result = nullptr;
    if (getaddrinfo(name.constData(), nullptr, &hints, &result) != 0 || !result) {
        tell(QStringLiteral("Windows Sockets are not responding. Unable to successfully get Host Name."));
        return QString();
    }
    const QString address = dotted(reinterpret_cast<const sockaddr_in *>(result->ai_addr)->sin_addr);
    freeaddrinfo(result);
    return address;
}

} // namespace dcrelay
