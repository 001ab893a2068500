/*
 * Repeats write() until the buffer is out, with `*done` as the offset.
 */
#include "common/writeall.h"

#include <cerrno>
#include <unistd.h>

namespace dcrelay {

int writeAll(int fd, const char *p, qint64 n, qint64 *done)
{
    *done = 0;
    while (*done < n) {
        const ssize_t w = ::write(fd, p + *done, size_t(n - *done));
        if (w > 0) {
            *done += w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        // A write that takes nothing ends the loop, which could otherwise spin forever.
        return w < 0 ? errno : ENOSPC;
    }
    return 0;
}

} // namespace dcrelay
