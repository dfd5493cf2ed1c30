/*
 * Points descriptor 0, 1 or 2 at a named file, opened with stdio and put in place by dup2.
 */
#include "platform/stdredir.h"

#include <cstdio>
#include <unistd.h>

namespace plat {

int std_redirect(int fd, const char *mode, const char *path) {
    if (fd < 0 || fd > 2 || !mode || !path) return -1;
    FILE *f = fopen(path, mode);
    if (!f) return -1;
    // Text buffered before the switch belongs to the old target.
    fflush(fd == 1 ? stdout : fd == 2 ? stderr : nullptr);
    if (dup2(fileno(f), fd) < 0) {
        fclose(f);
        return -1;
    }
    if (fd == 0) clearerr(stdin);
    return 0;
}

}  // namespace plat
