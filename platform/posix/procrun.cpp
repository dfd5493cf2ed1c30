/*
 * Runs a child process with its three standard streams on pipes and collects its output and exit
 * code. proc_start spawns the child and starts one thread to feed its input and two to drain its
 * output, so a full pipe in one direction cannot stall the others. reap is the one place that
 * waits for the child, and it records the status for later callers. proc_finish must be the last
 * call on a proc_run, since it joins the threads and deletes it.
 */
#include "platform/procrun.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/clock.h"

extern char **environ;

namespace plat {

struct proc_run {
    pid_t pid = -1;
    int in = -1;  // held input, closed by proc_finish
    // Holds a wait status only once reaped is true.
    int status = 0;
    bool reaped = false;
    // Written by the reader threads without a lock, so read them only after those threads are
    // joined.
    std::string out, err;
    std::thread writer, rdout, rderr;
};

namespace {

// Reads to end of file, which comes only when every copy of the write end is closed, including
// those the child handed to its own children.
void drain(int fd, std::string *into) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into->append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(fd);
}

// Takes data by value because the thread may outlive the caller's proc_spec. With hold set, the
// descriptor stays open for proc_finish to close.
void feed(int fd, std::string data, bool hold) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // the child closed its input
    }
    if (!hold) close(fd);
}

// Applies the changes in order to a copy of the environment: "A=1" sets A, "A=" makes it empty and
// a bare "A" removes it. The parent's own environment is not altered.
std::vector<std::string> child_env(const std::vector<std::string> &changes) {
    std::map<std::string, std::string> vars;
    for (char **e = environ; e && *e; ++e) {
        const char *eq = strchr(*e, '=');
        if (eq) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const std::string &c : changes) {
        size_t eq = c.find('=');
        if (eq == std::string::npos)
            vars.erase(c);
        else
            vars[c.substr(0, eq)] = c.substr(eq + 1);
    }
    std::vector<std::string> out;
    for (const auto &kv : vars) out.push_back(kv.first + "=" + kv.second);
    return out;
}

bool reap(proc_run *p, bool block) {
    // After the child is reaped its pid may be given to another process, so it is not waited for
    // again.
    if (p->reaped) return true;
    for (;;) {
        pid_t r = waitpid(p->pid, &p->status, block ? 0 : WNOHANG);
        if (r == p->pid) {
            p->reaped = true;
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

proc_run *proc_start(const proc_spec &what) {
    if (what.argv.empty()) return nullptr;
    // A child that stops reading its input must not kill the parent.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipe ends out of the child, apart from the copies dup2 makes as 0, 1
    // and 2. A child holding in[1] itself would never see the end of its input.
    if (pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]);
        return nullptr;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);

    std::vector<char *> argv;
    // The pointers borrow from the strings in what.argv, and those in envp from envs, so both must
    // live until the spawn returns.
    for (const std::string &a : what.argv) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envs = child_env(what.env);
    std::vector<char *> envp;
    for (const std::string &e : envs) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    // argv[0] is taken as a path; PATH is not searched.
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends, or its own copies of the write ends would keep the drain
    // threads from ever finishing.
    close(in[0]), close(out[1]), close(err[1]);
    if (rc != 0) {
        close(in[1]), close(out[0]), close(err[0]);
        return nullptr;
    }
    auto *p = new proc_run;
    p->pid = pid;
    if (what.hold_input) p->in = in[1];
    p->writer = std::thread(feed, in[1], what.input, what.hold_input);
    p->rdout = std::thread(drain, out[0], &p->out);
    p->rderr = std::thread(drain, err[0], &p->err);
    return p;
}

// May reap the child as a side effect; proc_finish then uses the stored status.
bool proc_running(proc_run *p) { return p && !reap(p, false); }

unsigned long proc_pid(proc_run *p) { return p && p->pid > 0 ? static_cast<unsigned long>(p->pid) : 0; }

int proc_signal(proc_run *p, int sig) {
    // A reaped pid may already name another process, so no signal is sent to it.
    if (!p || p->reaped) return -1;
    return kill(p->pid, sig) == 0 ? 0 : -1;
}

void proc_kill(proc_run *p) {
    if (p && !p->reaped) kill(p->pid, SIGKILL);
}

int proc_finish(proc_run *p, int timeout_ms, int &exit_code, std::string &out,
                std::string &err) {
    if (!p) return -1;
    bool killed = false;
    int64_t start = real_clock_mono_ms();
    while (!reap(p, false)) {
        // A negative timeout_ms sets no limit.
        if (timeout_ms >= 0 && real_clock_mono_ms() - start > timeout_ms) {
            kill(p->pid, SIGKILL);
            killed = true;
            reap(p, true);
            break;
        }
        real_clock_sleep_ms(5);
    }
    // The writer is joined before the held input is closed, because both use the same descriptor.
    // The readers come last, and out and err are complete only then.
    p->writer.join();
    if (p->in >= 0) close(p->in);
    p->rdout.join();
    p->rderr.join();
    out = std::move(p->out);
    err = std::move(p->err);
    int st = p->status;
    // A child killed for running over time gives -1 and leaves exit_code alone, but its output so
    // far is still handed over.
    bool ok = p->reaped && !killed;
    delete p;
    if (!ok) return -1;
    exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    return 0;
}

std::string proc_self_dir() {
    char buf[4096];
    // readlink adds no terminator, so one byte is kept free for it. "/opt/app/tool" gives
    // "/opt/app".
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    char *slash = strrchr(buf, '/');
    if (slash) *slash = '\0';
    return buf;
}

const char *proc_exe_suffix() { return ""; }

}  // namespace plat
