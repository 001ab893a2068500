#include "platform/sdnotify.h"

#include <QString>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The notification protocol is a datagram of the state's text to the socket NOTIFY_SOCKET names, which
// systemd keeps stable for services that do without libsystemd: sending it here keeps that library and
// the four it brings (about 0.7 MiB resident) out of the console.
namespace dcrelay::sdnotify {

bool available() { return !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"); }

bool send(const QByteArray &state)
{
    // The variable stays for a later call (the watchdog sends every few seconds).
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    // A path, or "@name" for an abstract socket (a leading NUL in the address, which then holds
    // exactly the name's bytes; a path's holds its NUL too).
    const bool abstract = path.startsWith('@');
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t bytes = size_t(path.size()) + (abstract ? 0 : 1);
    if ((!abstract && !path.startsWith('/')) || path.size() < 2 || bytes > sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (abstract)
        address.sun_path[0] = '\0';
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + bytes);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ssize_t sent;
    do
        sent = sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&address), length);
    while (sent < 0 && errno == EINTR);
    close(fd);
    return sent == state.size();
}

uint64_t watchdogUsec()
{
    bool ok = false;
    const qulonglong usec = qEnvironmentVariable("WATCHDOG_USEC").toULongLong(&ok);
    if (!ok || usec == 0)
        return 0;
    // Set for another process (the variable was inherited): not this one's watchdog.
    if (qEnvironmentVariableIsSet("WATCHDOG_PID") && qEnvironmentVariable("WATCHDOG_PID").toLongLong() != getpid())
        return 0;
    return usec;
}

} // namespace dcrelay::sdnotify
