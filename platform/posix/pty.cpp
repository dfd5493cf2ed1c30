/*
 * Runs a program on a pseudo-terminal, so that it behaves as if a person sat at the keyboard.
 * pty_start forks it with the slave side as its terminal; the caller then works through the master
 * side, waiting for text with pty_expect and answering with pty_write. What is read is appended to
 * the caller's seen string, never replaced. pty_finish waits for the exit, gathers the remaining
 * output and deletes the handle, so it must come last.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

struct pty_proc {
    int master = -1;
    pid_t pid = -1;
};

namespace {

// The monotonic clock keeps deadlines right when the wall clock is changed.
long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Reads what is there within wait_ms; false at the end of the program's
// output (the slave side closed).
bool read_some(pty_proc *p, int wait_ms, std::string &seen) {
    struct pollfd pfd{p->master, POLLIN, 0};
    int r = poll(&pfd, 1, wait_ms < 0 ? 0 : wait_ms);
    if (r < 0) return errno == EINTR;
    // A timeout is not the end of output: the result is true and seen is unchanged.
    if (r == 0) return true;
    char buf[512];
    ssize_t n = read(p->master, buf, sizeof buf);
    if (n > 0) {
        seen.append(buf, static_cast<size_t>(n));
        return true;
    }
    // Once the slave side is closed, Linux fails the read with EIO, which is the usual way to get
    // false here.
    return n < 0 && errno == EINTR;
}

}  // namespace

pty_proc *pty_start(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    if (argv.empty()) return nullptr;
    // O_NOCTTY keeps the new terminal from becoming the caller's controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return nullptr;
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return nullptr;
    }
    const char *slave_name = ptsname(master);
    if (!slave_name) {
        close(master);
        return nullptr;
    }
    // ptsname returns a shared buffer that a later call may overwrite.
    std::string slave(slave_name);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(master);
        return nullptr;
    }
    if (pid == 0) {
        // Must come before the open: only a session leader without a terminal gets the slave as
        // its controlling terminal by opening it.
        setsid();
        int s = open(slave.c_str(), O_RDWR);
        if (s < 0) _exit(127);
        dup2(s, 0), dup2(s, 1), dup2(s, 2);
        // If the open itself returned 0, 1 or 2, closing it would take away a standard stream.
        if (s > 2) close(s);
        close(master);
        for (const std::string &e : env) {
            size_t eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the parent.
        _exit(127);
    }
    auto *p = new pty_proc;
    p->master = master;
    p->pid = pid;
    return p;
}

bool pty_expect(pty_proc *p, const std::string &until, int timeout_ms, std::string &seen) {
    // Only text that arrives during this call counts. If seen already holds 7 characters, the
    // search starts at index 7, so an old prompt is not matched again.
    size_t from = seen.size();
    long long end = now_ms() + timeout_ms;
    for (;;) {
        if (seen.find(until, from) != std::string::npos) return true;
        long long left = end - now_ms();
        if (left <= 0) return false;
        if (!read_some(p, static_cast<int>(left), seen)) return seen.find(until, from) != std::string::npos;
    }
}

// Repeats after a short write, so 0 means that the whole text was accepted.
int pty_write(pty_proc *p, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(p->master, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Gives 1 with echo on, 0 with echo off, as at a password prompt, and -1 on failure.
int pty_echo(pty_proc *p) {
    struct termios t;
    if (tcgetattr(p->master, &t) != 0) return -1;
    return (t.c_lflag & ECHO) ? 1 : 0;
}

int pty_signal(pty_proc *p, int sig) { return p && kill(p->pid, sig) == 0 ? 0 : -1; }

int pty_finish(pty_proc *p, int timeout_ms, std::string &seen) {
    long long end = now_ms() + timeout_ms;
    int status = 0;
    bool killed = false;
    for (;;) {
        pid_t r = waitpid(p->pid, &status, WNOHANG);
        if (r == p->pid || (r < 0 && errno != EINTR)) break;
        if (now_ms() >= end) {
            kill(p->pid, SIGKILL);
            waitpid(p->pid, &status, 0);
            killed = true;
            break;
        }
        // Output is read while waiting, because a program blocked on a full terminal would never
        // exit.
        if (!read_some(p, 50, seen)) poll(nullptr, 0, 20);  // the terminal closed before the exit
    }
    // What the program wrote before it ended is still there to read.
    for (;;) {
        struct pollfd pfd{p->master, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
        size_t before = seen.size();
        // Stops when nothing was added, since read_some also returns true after an interrupted
        // call.
        if (!read_some(p, 0, seen) || seen.size() == before) break;
    }
    close(p->master);
    delete p;
    if (killed) return -1;
    // A signal gives 128 plus its number: SIGTERM (15) gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace plat
