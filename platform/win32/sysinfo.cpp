#include "platform/sysinfo.h"

#include <windows.h>
#include <stdlib.h>

namespace plat {

const char *env_get(const char *name) { return name ? getenv(name) : nullptr; }

int env_set(const char *name, const char *value) {
    if (!name || !*name) return -1;
    // Keep the C runtime's copy and the process environment in step: child
    // processes see the latter.
    if (_putenv_s(name, value ? value : "") != 0) return -1;
    return SetEnvironmentVariableA(name, value) ? 0 : -1;
}

int proc_id() { return static_cast<int>(GetCurrentProcessId() & 0x7fffffff); }

bool user_name(std::string &out) {
    char buf[257];
    DWORD n = sizeof buf;
    if (!GetUserNameA(buf, &n)) return false;
    out = buf;
    return true;
}

bool host_name(std::string &out) {
    char buf[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = sizeof buf;
    if (!GetComputerNameA(buf, &n)) return false;
    out = buf;
    return true;
}

}  // namespace plat
