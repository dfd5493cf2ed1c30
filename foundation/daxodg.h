// Diagnostics: log and trace writers, hex dumps, error records, the
// system-error report and the event log.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define DG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define DG_PRINTF(f, a)
#endif

struct osd_file;

// A sink callback; nonzero means the text was taken.
typedef int (*dg_sink_fn)(const char *text);

// Trace control. Flags: 0x1 default marker, 0x2 trace on, 0x4 no trace
// file, 0x8 trace file buffered. Its wire form travels in L_DEBUG.
enum : uint32_t { TRC_DEFAULT = 0x1, TRC_ON = 0x2, TRC_NOFILE = 0x4, TRC_BUFFERED = 0x8 };
struct trc_ctl {
    uint32_t flags;
    uint8_t level;
    uint8_t mask[64];  // category n is bit (1 << (n % 8)) of byte n / 8
};
static_assert(sizeof(trc_ctl) == 72);
static_assert(offsetof(trc_ctl, level) == 4 && offsetof(trc_ctl, mask) == 5);

// The circular trace file: bytes written since the start or the last wrap,
// and the trace size in bytes.
struct trc_wrap {
    uint32_t pos;
    uint32_t limit;
};
static_assert(sizeof(trc_wrap) == 8);

constexpr int DG_MAXLEVEL = 15;
constexpr uint32_t DG_DEFTRCSZ = 1048576;

// The category list of dg_trclvl ends with this number; 510 is general.
constexpr int DG_CAT_END = 511;
constexpr int DG_CAT_GENERAL = 510;

// Time of day of the line prefix.
struct tod_rec {
    uint32_t usec;
    int16_t hour, min, sec;
};
tod_rec *tod_get();

// Package state reached by the set-ups (daemon and command side).
trc_ctl *dg_trcctl();
trc_wrap *dg_trcwrapst();
inline bool dg_trace_on() { return (dg_trcctl()->flags & TRC_ON) != 0; }
osd_file *dg_logfile();
void dg_setlogfile(osd_file *f);
osd_file *dg_trcfile();
void dg_settrcfile(osd_file *f);
const char *dg_trcpath();
void dg_settrcpath(const char *path);  // cut to 255 characters
// The per-host log directory received by the set-up; "" until then.
// Setting it also sets the log root of the shell utilities (logroot_set),
// and the fatal-signal handler finds it here without allocating.
const char *dg_logdir();
void dg_setlogdir(const char *dir);
// Resets the nesting counter and the deferred flush.
void dg_resetnest();
// The command-log header: first line (120 bytes) and command line text
// (800 bytes). A null cmdline keeps the current command line text and the
// header-written flags; a non-null one replaces it and clears all six.
void dg_sethdr(const char *line1, const char *cmdline);
const char *dg_hdrline();
const char *dg_hdrcmd();
// Back to the state at process start (tests).
void dg_reset();

int dg_log(const char *fmt, ...) DG_PRINTF(1, 2);
int dg_lograw(const char *fmt, ...) DG_PRINTF(1, 2);
int dg_vlograw(const char *fmt, va_list ap);
int dg_trc(const char *fmt, ...) DG_PRINTF(1, 2);
int dg_trcraw(const char *fmt, ...) DG_PRINTF(1, 2);
int dg_vtrc(const char *fmt, va_list ap);
int dg_vtrcraw(const char *fmt, va_list ap);
// level, category numbers ending with DG_CAT_END, then a format and its
// values (levels below 100 and from 200) or title, address, length (100-199).
int dg_trclvl(int level, ...);
int dg_hexdump(int to_log, const char *title, const void *data, int length);
int dg_logput(const char *text);
int dg_trcput(const char *text);
void dg_setsink(dg_sink_fn log, dg_sink_fn trc);
void dg_setdefsink(dg_sink_fn log, dg_sink_fn trc);
// Write callback of the trace file (state: a trc_wrap).
int dg_trcwrap(void *wrap, osd_file *f, const void *data, int length);
int dg_trcbufmode();
int dg_logflush();
int dg_trcflushreq(int defer);
void dg_enter();
void dg_leave();
bool dg_inside();
int dg_exit();

// Serialises the writers against a clean-up that runs on another thread
// (a termination signal's handler); recursive.
void dg_lock();
void dg_unlock();
struct dg_guard {
    dg_guard() { dg_lock(); }
    ~dg_guard() { dg_unlock(); }
    dg_guard(const dg_guard &) = delete;
    dg_guard &operator=(const dg_guard &) = delete;
};

// Trace settings from the environment, shared by the daemon and command
// set-ups: 0 when the variable is unset, 1 when applied, -1 after the
// error line (which names the variable).
int dg_envtrcsz(const char *var, trc_wrap *w);
int dg_envtrclvl(const char *var, trc_ctl *c);
int dg_envtrcbuf(const char *var, trc_ctl *c);
// The six-line warning box printed when they were used; second_line is the
// box's second line (78 characters and a newline).
void dg_warnbox(const char *second_line);

// Error records.
struct err_rec {
    int64_t time;
    char src[256];
    int32_t line;
    char text[300];
};
struct syserr_rec {
    char call[100];  // '#' Windows call, '@' sockets call, else C runtime
    uint32_t code;
};
enum : uint32_t { ERR_GENERIC = 0x1, ERR_SYSCALL = 0x2, ERR_SYSDETAIL = 0x4 };
struct err_state {
    uint32_t flags;
    err_rec gen;
    err_rec sys;
    syserr_rec detail;
};
err_state *dg_errstate();

// kind & 3: 0 system call (the call name comes first, then a format), 1
// system-call record without detail, 2/3 generic record; with 0x4 the text
// is "Internal Error" and no format follows. Returns the new flags.
int dg_seterr(int kind, const char *src, int line, ...);
int dg_getsyserr(const char *call);
int dg_prterr();
int dg_prterrrec(const err_rec *r);
int dg_prtsyserr(const syserr_rec *d);
void dg_clrerr();  // zeroes the whole error state
void dg_clrbanner();  // the next report prints the banner again
const char *dg_ctime();
const char *dg_ctime_of(int64_t sec);

int dg_evlog(int severity, const char *fmt, ...) DG_PRINTF(2, 3);
int dg_evsource();
// Forgets the event source registration (tests).
void dg_evreset();

// A decimal number as atol reads it (0 when no digits); false when it does
// not fit a long long. For sizes and levels taken from the environment.
bool dg_readlong(const char *s, long long &out);
