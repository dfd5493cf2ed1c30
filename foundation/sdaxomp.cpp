#include "foundation/sdaxomp.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/sdaxofl.h"
#include "foundation/shellutil.h"
#include "foundation/timer.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/sysinfo.h"

namespace {

constexpr const char *kSrc = "sdaxomp";
const int kTermSigs[] = {SIGTERM, SIGINT};
const int kFatalSigs[] = {SIGILL, SIGFPE, SIGSEGV};

int g_children[MP_MAXCHILD];
int g_nocm = -1;
bool g_daemon = false;

// What the fatal handler needs, prepared outside any handler: it may not
// format or allocate.
volatile bool g_fatal_set = false;
char g_fatal_name[256];
// The log root's parent, for a per-host directory set without dg_setlogdir.
char g_fatal_parent[512];

// Who ends the process. The lock is never destroyed, so that a handler
// running during the exit may still take it.
enum end_owner { END_NONE, END_SIGNAL, END_MAIN, END_EXIT };
std::mutex &g_end_mx = *new std::mutex;
end_owner g_end = END_NONE;
int g_end_sig = 0;  // a signal that arrived during the main thread's teardown

bool in_signal_cleanup() {
    std::lock_guard<std::mutex> l(g_end_mx);
    return g_end == END_SIGNAL;
}

// Runs first among the exit's clean-ups (registered last): from here on a
// signal ends the process at once; one that came during the teardown ends
// it now.
void end_at_exit() {
    int sig;
    {
        std::lock_guard<std::mutex> l(g_end_mx);
        sig = g_end_sig;
        g_end = END_EXIT;
    }
    if (sig) {
        // The teardown has closed the logs; the signal's line still goes
        // into the command log, last.
        dg_log("Received signal(SIG=%d)\n", sig);
        cmdlog_write(nullptr);
        mp_sigend(sig);
    }
}

void fatal_prepare() {
    snprintf(g_fatal_name, sizeof g_fatal_name, "core_%s_%d", id_host(), os_getpid());
    snprintf(g_fatal_parent, sizeof g_fatal_parent, "%s", logroot_dir());
}

int install(const int *sigs, size_t n, mp_handler h, bool deferred) {
    int rc = 0;
    for (size_t i = 0; i < n; i++) {
        int r = !h ? plat::sig_default(sigs[i]) : deferred ? plat::sig_install_deferred(sigs[i], h)
                                                           : plat::sig_install(sigs[i], h);
        if (r != 0) rc = -1;
    }
    return rc;
}

// Splits a command text into words: blanks and tabs separate, double
// quotes group (and are dropped).
std::vector<std::string> split_words(const char *text) {
    std::vector<std::string> out;
    std::string cur;
    bool in_word = false, quoted = false;
    for (const char *p = text; *p; p++) {
        if (*p == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (*p == ' ' || *p == '\t')) {
            if (in_word) out.push_back(cur);
            cur.clear();
            in_word = false;
        } else {
            cur += *p;
            in_word = true;
        }
    }
    if (in_word) out.push_back(cur);
    return out;
}

}  // namespace

void mp_reset() {
    for (int &c : g_children) c = 0;
    g_nocm = -1;
    g_daemon = false;
    std::lock_guard<std::mutex> l(g_end_mx);
    g_end = END_NONE;
    g_end_sig = 0;
}

// ---- signals ----

int mp_setsigs(mp_handler term, mp_handler, mp_handler fatal) {
    // What the fatal handler needs is prepared while the process runs
    // normally; a signal's clean-up, running beside the main thread, keeps
    // what was prepared before.
    if ((term || fatal) && !in_signal_cleanup()) fatal_prepare();
    int rc = install(kTermSigs, 2, term, true);
    // The fatal handler is safe in the signal's context; any other one is
    // run outside it.
    if (install(kFatalSigs, 3, fatal, fatal != mp_fatalsig) != 0) rc = -1;
    if (fatal == mp_fatalsig) g_fatal_set = true;
    return rc;
}

int mp_setsigs2(mp_handler term, mp_handler second, mp_handler fatal) { return mp_setsigs(term, second, fatal); }

int mp_sigrec(mp_sigact *rec, mp_handler handler, int sig) {
    if (!rec) return -1;
    rec->handler = handler;
    rec->flags = 0;
    rec->mask = sig > 0 && sig <= 32 ? 1u << (sig - 1) : 0;
    return 0;
}

int mp_sigset(int sig, const mp_sigact *rec, mp_handler *prev) {
    if (!rec) return -1;
    return os_signal(sig, rec->handler, prev) == 0 ? 0 : -1;
}

void mp_fatalsig(int) {
    if (g_fatal_set) {
        // Only calls that are safe in a handler; failures are not recorded,
        // the process ends here.
        mp_setsigs(nullptr, nullptr, nullptr);
        plat::sig_chdir("\\DAXOM\\log\\curlog");
        const char *logdir = dg_logdir();
        if (logdir[0]) {
            if (plat::sig_chdir(logdir) == 0) plat::sig_chdir("..");
        } else if (g_fatal_parent[0]) {
            plat::sig_chdir(g_fatal_parent);
        }
        plat::sig_mkdir(g_fatal_name);
        plat::sig_chdir(g_fatal_name);
    }
    std::abort();
}

int mp_sigbegin(int sig) {
    std::unique_lock<std::mutex> l(g_end_mx);
    switch (g_end) {
        case END_NONE:
            g_end = END_SIGNAL;
            return 1;
        case END_MAIN:
            if (!g_end_sig) g_end_sig = sig;
            return 0;
        case END_EXIT:
            l.unlock();
            mp_sigend(sig);
        default:
            return 0;
    }
}

void mp_sigend(int sig) {
    // A fault keeps the handler it has (the fatal handler ends it).
    for (int s : kTermSigs) plat::sig_default(s);
    raise(sig);
    // A signal whose default action does not end the process: end it as the
    // signal would have.
    std::_Exit(128 + sig);
}

void mp_exitbegin() {
    static bool hooked = false;
    std::unique_lock<std::mutex> l(g_end_mx);
    // A signal that has arrived but whose handler has not yet run owns the
    // end as well: its clean-up is on its way.
    while (g_end == END_SIGNAL || plat::sig_arrived()) {
        l.unlock();
        plat::real_clock_sleep_ms(10);
        l.lock();
    }
    if (g_end != END_NONE) return;
    g_end = END_MAIN;
    l.unlock();
    if (!hooked) hooked = std::atexit(end_at_exit) == 0;
}

void mp_setdaemon(bool on) { g_daemon = on; }

void mp_debugloop(int) {
    int pid = os_getpid();
    for (;;) {
        dg_lograw("%d:debug\n", pid);
        // Only the daemon parks for a debugger; a command must end.
        if (!g_daemon) std::abort();
        os_sleep(1000);
    }
}

// ---- environment ----

int mp_setenv(const char *name, const char *value) {
    if (!name || !value) {
        dg_seterr(2, kSrc, __LINE__, "NULL parameter.");
        return -1;
    }
    // An empty value removes the variable, as the system's setter does.
    errno = 0;
    if (plat::env_set(name, *value ? value : nullptr) != 0) {
        if (errno == 0) errno = EINVAL;
        dg_seterr(0, kSrc, __LINE__, "putenv", "Could not set environment variable '%s'.", name);
        return -1;
    }
    return 0;
}

int mp_nocm() {
    if (g_nocm < 0) g_nocm = plat::env_get("DAXOMGR_NOCM") ? 1 : 0;
    return g_nocm;
}

// ---- programs ----

int mp_system(const char *command) {
    // The words run as an argument vector: no command interpreter sees the
    // text, so nothing in it can change what runs.
    errno = 0;
    std::vector<std::string> words = split_words(command ? command : "");
    std::string path;
    int code = 0;
    bool ok = false;
    if (words.empty()) {
        errno = EINVAL;
    } else if (plat::proc_resolve(words[0].c_str(), path)) {
        std::vector<const char *> argv;
        for (const auto &w : words) argv.push_back(w.c_str());
        argv.push_back(nullptr);
        intptr_t h = plat::proc_spawn(path.c_str(), argv.data());
        ok = h != -1 && plat::proc_waitexit(h, code) == 0;
        if (!ok && errno == 0) errno = ECHILD;
    }
    if (!ok) {
        dg_seterr(0, kSrc, __LINE__, "system()", "%s", command ? command : "");
        dg_prterr();
        dg_clrerr();
        return 1;
    }
    return code;
}

intptr_t mp_spawnlog(const char *path, const char *const argv[]) {
    char cwd[512];
    if (plat::fs_getcwd(cwd, sizeof cwd) != 0) snprintf(cwd, sizeof cwd, "unknown");
    const char *name = argv && argv[0] ? argv[0] : "";
    dg_log("_spawnvp() %s using %s [CWD=%s]\n", name, path ? path : "", cwd);
    std::string resolved;
    intptr_t h = -1;
    errno = 0;
    if (path && argv && argv[0] && plat::proc_resolve(path, resolved)) h = plat::proc_spawn(resolved.c_str(), argv);
    if (h == -1) {
        if (errno == 0) errno = ENOENT;
        dg_lograw("Unable to fork and exec child process:%d\n", errno);
        dg_seterr(0, kSrc, __LINE__, "_spawnvp", "Could not execute program '%s'.", path ? path : "");
        dg_prterr();
        dg_clrerr();
        return -1;
    }
    return h;
}

intptr_t mp_spawn(const char *const argv[]) {
    plat::fs_umask(0);
    if (osd_chdir("\\") != 0) dg_clrerr();
    osd_chdir(plat::env_get("DAXOM_EXECCWD"));
    return mp_spawnlog(plat::env_get("DAXOM_EXECPATH"), argv);
}

int mp_cwait(intptr_t child) {
    int code = 0;
    if (plat::proc_waitexit(child, code) != 0 || code == 1) return 3;
    return 4;
}

int mp_nullstd() {
    fflush(stdout);
    fflush(stderr);
    // Fill any closed standard descriptor first; a bounded number of tries,
    // so a missing null device cannot keep us here.
    int extra = -1;
    for (int tries = 0; tries < 4; tries++) {
        int fd = plat::fs_open_null();
        if (fd < 0) return -1;
        if (fd > 2) {
            extra = fd;
            break;
        }
    }
    int rc = 0;
    if (extra < 0) {
        rc = -1;
    } else {
        for (int std_fd = 0; std_fd <= 2; std_fd++)
            if (plat::fs_dup2(extra, std_fd) != 0) rc = -1;
        plat::fs_close(extra);
    }
    errno = 0;
    return rc;
}

int mp_addchild(int pid) {
    if (pid == 0) return -1;
    for (int &c : g_children)
        if (c == 0) {
            c = pid;
            return 0;
        }
    return -1;
}

int mp_delchild(int pid) {
    if (pid == 0) return 0;
    for (int &c : g_children)
        if (c == pid) {
            c = 0;
            break;
        }
    return 0;
}
