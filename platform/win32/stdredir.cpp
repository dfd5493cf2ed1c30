#include "platform/stdredir.h"

#include <windows.h>
#include <io.h>
#include <cstdio>

namespace plat {

int std_redirect(int fd, const char *mode, const char *path) {
    if (fd < 0 || fd > 2 || !mode || !path) return -1;
    FILE *f = fopen(path, mode);
    if (!f) return -1;
    fflush(fd == 1 ? stdout : fd == 2 ? stderr : nullptr);
    if (_dup2(_fileno(f), fd) != 0) {
        fclose(f);
        return -1;
    }
    if (fd == 0) clearerr(stdin);
    // Child processes and the console calls look at the process's handles.
    static const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    SetStdHandle(which[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    return 0;
}

}  // namespace plat
