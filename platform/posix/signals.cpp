/*
 * Installs signal handlers, either called directly by the system or deferred to a watcher thread.
 * For a deferred signal the trampoline writes the signal number to one pipe; the watcher reads it,
 * looks the handler up in g_fn and runs it as ordinary thread code. A fault also waits on a second
 * pipe for the handler to finish, then raises the signal again. The first deferred install starts
 * the watcher, and g_arrived counts the signals still on their way.
 */
#include "platform/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/file.h"

namespace plat {
namespace {

constexpr int kMaxSig = 65;
constexpr int kFaultWaitMs = 5000;

std::atomic<sig_handler> g_fn[kMaxSig];
int g_wake[2] = {-1, -1};  // signal numbers, handler to watcher
int g_ack[2] = {-1, -1};   // watcher to a waiting fault
std::atomic<pid_t> g_watcher{0};
std::atomic<int> g_arrived{0};  // caught, handler not yet done
std::once_flag g_once;
bool g_ready = false;

bool is_fault(int sig) { return sig == SIGILL || sig == SIGFPE || sig == SIGSEGV || sig == SIGBUS; }

void watch() {
    g_watcher = gettid();
    for (;;) {
        unsigned char s = 0;
        ssize_t r = read(g_wake[0], &s, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        sig_handler fn = s < kMaxSig ? g_fn[s].load() : nullptr;
        if (fn) fn(s);
        g_arrived.fetch_sub(1);
        if (is_fault(s)) {
            ssize_t w;
            do {
                w = write(g_ack[1], &s, 1);
            } while (w < 0 && errno == EINTR);
        }
    }
}

// Runs in the signal's context: only records the signal (and, for a fault,
// waits a bounded time for the watcher to run the handler).
void trampoline(int sig) {
    int saved = errno;
    unsigned char s = static_cast<unsigned char>(sig);
    // Counted before the write, because the watcher may run the handler and subtract before write
    // returns here, which would take the count below zero.
    g_arrived.fetch_add(1);
    ssize_t w;
    do {
        w = write(g_wake[1], &s, 1);
    } while (w < 0 && errno == EINTR);
    // The write end does not block, so a full pipe fails with EAGAIN; the signal is then dropped
    // and its count taken back.
    if (w != 1) g_arrived.fetch_sub(1);
    if (is_fault(sig)) {
        // The watcher cannot wait for itself: a fault in a handler it is running would never be
        // acknowledged.
        if (w == 1 && gettid() != g_watcher.load()) {
            struct pollfd p = {g_ack[0], POLLIN, 0};
            for (int tries = 0; tries < 3; tries++) {
                int r = poll(&p, 1, kFaultWaitMs);
                if (r > 0) {
                    unsigned char a;
                    ssize_t n = read(g_ack[0], &a, 1);
                    (void)n;
                    break;
                }
                if (r == 0 || errno != EINTR) break;
            }
        }
        // Returning would repeat the fault: leave the signal pending with
        // the disposition the handler left, the default when it left ours.
        struct sigaction cur;
        if (sigaction(sig, nullptr, &cur) == 0 && cur.sa_handler == trampoline) {
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigaction(sig, &dfl, nullptr);
        }
        // The signal is blocked while its own handler runs, so this one is delivered on return,
        // before the faulting instruction runs again.
        raise(sig);
    }
    errno = saved;
}

void start_watcher() {
    if (pipe2(g_wake, O_CLOEXEC) != 0) return;
    if (pipe2(g_ack, O_CLOEXEC) != 0) return;
    fcntl(g_wake[1], F_SETFL, O_NONBLOCK);
    try {
        std::thread(watch).detach();
    } catch (...) {
        // Swallowed, so call_once takes the attempt as done: g_ready stays false and later
        // deferred installs fail with EAGAIN.
        return;
    }
    g_ready = true;
}

int set(int sig, void (*h)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = h;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(sig, &sa, nullptr) == 0 ? 0 : -1;
}

}  // namespace

int sig_install(int sig, sig_handler fn) {
    if (sig <= 0 || sig >= kMaxSig) return (errno = EINVAL, -1);
    g_fn[sig] = nullptr;
    return set(sig, fn ? fn : SIG_DFL);
}

int sig_install_deferred(int sig, sig_handler fn) {
    if (sig <= 0 || sig >= kMaxSig) return (errno = EINVAL, -1);
    if (!fn) return sig_default(sig);
    std::call_once(g_once, start_watcher);
    if (!g_ready) return (errno = EAGAIN, -1);
    // Stored before the trampoline goes in, or a signal arriving between the two steps would find
    // no handler and be lost.
    g_fn[sig] = fn;
    return set(sig, trampoline);
}

int sig_default(int sig) {
    if (sig <= 0 || sig >= kMaxSig) return (errno = EINVAL, -1);
    int r = set(sig, SIG_DFL);
    g_fn[sig] = nullptr;
    return r;
}

bool sig_arrived() { return g_arrived.load() > 0; }

int sig_chdir(const char *path) {
    char buf[4096];
    if (!fs_native_buf(path, buf, sizeof buf)) return -1;
    return chdir(buf);
}

int sig_mkdir(const char *path) {
    char buf[4096];
    if (!fs_native_buf(path, buf, sizeof buf)) return -1;
    return mkdir(buf, 0755);
}

}  // namespace plat
