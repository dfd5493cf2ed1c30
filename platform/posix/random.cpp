/*
 * Fills a buffer from the kernel's random source, going on after short reads and interrupted calls
 * until every byte is set.
 */
#include "platform/random.h"

#include <errno.h>
#include <sys/random.h>

namespace plat {

int random_bytes(void *buf, size_t len) {
    auto *p = static_cast<unsigned char *>(buf);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace plat
