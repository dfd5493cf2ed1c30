#include "platform/sysinfo.h"

#include <winsock2.h>
#include <windows.h>
#include <limits.h>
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

char **env_table() { return _environ; }

// The process id read as a signed number and made non-negative, as the
// callers and the daemon read the id they are given.
int proc_id() {
    int p = static_cast<int>(GetCurrentProcessId());
    if (p == INT_MIN) return INT_MAX;
    return p < 0 ? -p : p;
}

bool user_name(std::string &out) {
    char buf[257];
    DWORD n = sizeof buf;
    if (!GetUserNameA(buf, &n)) return false;
    out = buf;
    return true;
}

// The DNS host name, not the computer (NetBIOS) name: that one is upper
// case and cut to 15 characters, so the same host would name its command
// log differently from the network's view of it.
bool host_name(std::string &out) {
    char small[256];
    DWORD n = sizeof small;
    if (GetComputerNameExA(ComputerNameDnsHostname, small, &n)) {
        out.assign(small, n);
        return true;
    }
    if (GetLastError() != ERROR_MORE_DATA || n == 0) return false;
    std::string big(n, '\0');
    if (!GetComputerNameExA(ComputerNameDnsHostname, big.data(), &n)) return false;
    big.resize(n);
    out = big;
    return true;
}

bool sock_host_name(std::string &out) {
    static const bool started = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    if (!started) return false;
    char buf[256];
    if (gethostname(buf, sizeof buf) != 0) return false;
    buf[sizeof buf - 1] = '\0';
    out = buf;
    return true;
}

}  // namespace plat
