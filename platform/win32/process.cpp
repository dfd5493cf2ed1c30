/*
 * Finds a program, starts it and waits for its end, with failures reported through errno. The
 * handle from proc_spawn belongs to the caller until proc_waitexit, which closes it whether or not
 * the wait succeeds, so it can be waited for once.
 */
#include "platform/process.h"

#include <windows.h>
#include <errno.h>
#include <string.h>

#include <vector>

#include "platform/childproc.h"

namespace plat {

bool proc_resolve(const char *name, std::string &path) {
    if (!name || !*name) {
        errno = ENOENT;
        return false;
    }
    // A name with a slash or a drive letter is taken as it stands, without checking that the file
    // exists.
    if (strchr(name, '/') || strchr(name, '\\') || name[1] == ':') {
        path = name;
        return true;
    }
    char buf[MAX_PATH + 1];
    DWORD n = SearchPathA(nullptr, name, ".exe", sizeof buf, buf, nullptr);
    // When the buffer is too small, SearchPathA returns the size it needs, so a large n means no
    // path was stored.
    if (n == 0 || n >= sizeof buf) {
        errno = ENOENT;
        return false;
    }
    path = buf;
    return true;
}

intptr_t proc_spawn(const char *path, const char *const argv[]) {
    if (!path || !argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    std::string line = child_cmdline(argv);
    // CreateProcessA takes a writable command line, so it gets a copy with its own terminator.
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back('\0');
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The application name is the resolved path: no search, no interpreter.
    if (!CreateProcessA(path, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        DWORD e = GetLastError();
        errno = (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? ENOENT : EINVAL;
        SetLastError(e);
        return -1;
    }
    CloseHandle(pi.hThread);
    return reinterpret_cast<intptr_t>(pi.hProcess);
}

int proc_waitexit(intptr_t proc, int &code) {
    HANDLE h = reinterpret_cast<HANDLE>(proc);
    // -1 is proc_spawn's failure value, but as a handle it means the current process, and waiting
    // for that would never end.
    if (proc == -1 || !h) {
        errno = ECHILD;
        return -1;
    }
    DWORD ec = 0;
    bool ok = WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(h, &ec);
    CloseHandle(h);
    if (!ok) {
        errno = ECHILD;
        return -1;
    }
    code = static_cast<int>(ec);
    return 0;
}

}  // namespace plat
