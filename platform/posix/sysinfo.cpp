/*
 * Answers questions about the process and its host through libc: environment, process id, user and
 * host name.
 */
#include "platform/sysinfo.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

extern char **environ;

namespace plat {

const char *env_get(const char *name) { return name ? getenv(name) : nullptr; }

int env_set(const char *name, const char *value) {
    if (!name || !*name) return -1;
    // A null value removes the variable; an empty one sets it to an empty string.
    return value ? setenv(name, value, 1) : unsetenv(name);
}

char **env_table() { return environ; }

int proc_id() { return static_cast<int>(getpid()); }

bool user_name(std::string &out) {
    struct passwd pw, *res = nullptr;
    char buf[1024];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) {
        out = res->pw_name;
        return true;
    }
    // Reached when the effective user has no password entry or the entry does not fit buf.
    if (const char *u = getenv("USER")) {
        out = u;
        return true;
    }
    return false;
}

bool host_name(std::string &out) { return sock_host_name(out); }

bool sock_host_name(std::string &out) {
    char buf[256];
    if (gethostname(buf, sizeof buf) != 0) return false;
    // gethostname need not terminate a name it cuts.
    buf[sizeof buf - 1] = '\0';
    out = buf;
    return true;
}

}  // namespace plat
