// Process-level services: signal set-up and the fatal-signal handler, the
// diagnostic loop, the process environment, and for the daemon side
// running programs and a small table of children.
#pragma once
#include <cstdint>

typedef void (*mp_handler)(int);

// A signal-action record: the handler (or SIG_DFL / SIG_IGN), a mask with
// bit n - 1 for signal n (or 0) and a flag word.
struct mp_sigact {
    mp_handler handler;
    uint32_t mask;
    uint32_t flags;
};

// Installs the termination handler for SIGTERM and SIGINT and the fatal
// handler for SIGILL, SIGFPE and SIGSEGV; null restores the default. The
// second handler is accepted and not installed. Handlers other than
// mp_fatalsig run outside the signal's context (platform/signals.h), so
// they may close files and write logs.
int mp_setsigs(mp_handler term, mp_handler second, mp_handler fatal);
int mp_setsigs2(mp_handler term, mp_handler second, mp_handler fatal);
int mp_sigrec(mp_sigact *rec, mp_handler handler, int sig);
int mp_sigset(int sig, const mp_sigact *rec, mp_handler *prev);
// Creates and enters "core_<host>_<pid>" beside the per-host log
// directory, then aborts. Safe in a handler.
[[noreturn]] void mp_fatalsig(int sig);
// Daemon side: logs "<pid>:debug" every 10 s for ever. A command (a
// process without the daemon set-up) logs once and aborts instead of
// hanging.
[[noreturn]] void mp_debugloop(int sig);
void mp_setdaemon(bool on);  // the daemon-side set-up succeeded

// The end of the process has one owner at a time: a termination signal's
// clean-up (the link and the logs closed on the handler's thread, then the
// signal's default action) or the main thread's own teardown and exit.
// Neither touches what the other is closing or freeing.
//
// Called first by a termination handler: 1 when this handler owns the
// clean-up; 0 when the end is already owned (by an earlier signal's
// clean-up, or by the main thread's teardown, whose exit then ends by this
// signal instead of its exit code). Once the main thread's exit has begun,
// it ends the process by the signal at once and does not return.
int mp_sigbegin(int sig);
// The signal's default action: ends the process by the signal.
[[noreturn]] void mp_sigend(int sig);
// Called by the main thread before its teardown (closing the link and the
// logs). When a termination signal has arrived, its clean-up owns the end:
// the call never returns and the signal ends the process. Otherwise the
// main thread owns the end from here on; a signal arriving later, even
// during the exit, ends the process by that signal once the teardown is
// done.
void mp_exitbegin();

int mp_setenv(const char *name, const char *value);
int mp_system(const char *command);
intptr_t mp_spawn(const char *const argv[]);
intptr_t mp_spawnlog(const char *path, const char *const argv[]);
int mp_nullstd();
int mp_addchild(int pid);
int mp_delchild(int pid);
int mp_cwait(intptr_t child);
int mp_nocm();

constexpr int MP_MAXCHILD = 5;
// The child table, the cached answers and the owner of the end back to
// their start (tests).
void mp_reset();
