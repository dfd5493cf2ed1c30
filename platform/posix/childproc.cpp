/*
 * Runs a program through posix_spawn with a pipe on its standard output. child_start fills the
 * child_proc that the other calls use: read until 0, then close and wait, because a child blocked
 * on a full pipe cannot exit. Ended fields go back to -1, so a second close does nothing and a
 * second wait returns -1.
 */
#include "platform/childproc.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/sysinfo.h"

extern char **environ;

namespace plat {

int child_start(const char *const argv[], child_proc &c) {
    c = child_proc{};
    if (!argv || !argv[0] || argv[0][0] != '/') {
        errno = ENOENT;  // only full paths are started
        return -2;
    }
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the new program; the duplicate on
    // standard output stays open there.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held this write end, child_read would never see end of output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        // posix_spawn returns its error code, and errno is set after close, which could overwrite
        // it.
        errno = rc;
        return -2;
    }
    c.proc = pid;
    c.out = fds[0];
    return 0;
}

int child_read(child_proc &c, void *buf, int n) {
    if (c.out < 0) return -1;
    for (;;) {
        ssize_t r = read(static_cast<int>(c.out), buf, static_cast<size_t>(n));
        if (r >= 0) return static_cast<int>(r);
        if (errno != EINTR) return -1;
    }
}

void child_close_out(child_proc &c) {
    if (c.out >= 0) close(static_cast<int>(c.out));
    c.out = -1;
}

int child_wait(child_proc &c, int &exit_code) {
    if (c.proc <= 0) return -1;
    int st = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(c.proc), &st, 0);
    } while (r < 0 && errno == EINTR);
    // Cleared even on failure, so a process id that the system may reuse is not waited for again.
    c.proc = -1;
    if (r < 0) return -1;
    // A child killed by a signal ends as the shell reports it.
    exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return 0;
}

bool child_not_found(int code) { return code == ENOENT; }

std::string child_cmdline(const char *const argv[]) {
    std::string s;
    for (int i = 0; argv && argv[i]; ++i) {
        if (i) s += ' ';
        s += argv[i];
    }
    return s;
}

bool system_program(const char *name, std::string &path) {
    const char *root = env_get("DAXO_ROOT");
    std::string r = (root && *root) ? root : "/";
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    // A bare "/" becomes empty, so the path starts with "/Windows", not "//Windows".
    if (r == "/") r.clear();
    path = r + "/Windows/System32/" + name;
    return true;
}

bool self_dir(std::string &dir) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return false;
    dir.assign(buf, static_cast<size_t>(n));
    size_t sl = dir.rfind('/');
    if (sl == std::string::npos) return false;
    // "/opt/prog" gives "/opt", while "/prog" keeps its slash and gives "/".
    dir.erase(sl == 0 ? 1 : sl);
    return true;
}

void stdout_binary() {}

}  // namespace plat
