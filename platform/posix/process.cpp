/*
 * Finds a program file, starts it with the parent's environment and waits for it to end, with
 * errno telling why a step failed. The process id that proc_spawn returns is the handle
 * proc_waitexit takes.
 */
#include "platform/process.h"

#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file.h"

extern char **environ;

namespace plat {

bool proc_resolve(const char *name, std::string &path) {
    if (!name || !*name) {
        errno = ENOENT;
        return false;
    }
    // A name with a separator or a drive colon is a path already and skips the PATH search.
    if (strchr(name, '/') || strchr(name, '\\') || name[1] == ':') return fs_native(name, path);
    const char *p = getenv("PATH");
    std::string dirs = p && *p ? p : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry means the current directory: "/bin::/opt" tries /bin, then ".", then
        // /opt.
        std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat sb;
        if (stat(cand.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && access(cand.c_str(), X_OK) == 0) {
            path = cand;
            return true;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    errno = ENOENT;
    return false;
}

intptr_t proc_spawn(const char *path, const char *const argv[]) {
    if (!path || !argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path, nullptr, nullptr, const_cast<char *const *>(argv), environ);
    // posix_spawn returns its error number and need not set errno.
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return static_cast<intptr_t>(pid);
}

int proc_waitexit(intptr_t proc, int &code) {
    if (proc <= 0) {
        errno = ECHILD;
        return -1;
    }
    int st = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(proc), &st, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    // Death by a signal becomes 128 plus its number, as in a shell: SIGKILL (9) gives 137.
    code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return 0;
}

}  // namespace plat
