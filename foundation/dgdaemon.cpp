/*
 * Starts the daemon's diagnostics and holds the settings it passes on to commands. dg_init settles
 * the log directory, empties the per-host part, opens the log and then the trace file, and hands
 * both to the diagnostics package. Defaults for trace control are set before the environment
 * changes them, and the commands get their own copies. The recursive lock at the end is separate
 * from this state and lets a termination handler wait for the main loop for a bounded time.
 */
#include "foundation/dgdaemon.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/cmdlog.h"
#include "foundation/daxofl.h"
#include "foundation/sdaxofl.h"
#include "foundation/sdaxomp.h"
#include "platform/clock.h"
#include "platform/sysinfo.h"

namespace {

constexpr const char *kSrc = "daxodg";
constexpr int kLatch = 480;

struct dmn_state {
    uint32_t flags = 0;
    int fctbl = -1;  // until dg_init: the readers take it as table 1
    trc_ctl cmdctl{};
    trc_wrap cmdwrap{};
};
dmn_state g;

// Printing comes first because dg_clrerr zeroes the whole error state. Callers that then return -1
// with a new record leave only that one.
void report_clear() {
    dg_prterr();
    dg_clrerr();
}

int fail_generic(int line, const char *fmt, const char *arg) {
    dg_seterr(2, kSrc, line, fmt, arg);
    return -1;
}

// "%s\name" or "%sname" when the directory already ends in a separator.
void join(char *out, size_t n, const char *dir, const char *name) {
    // The length test keeps an empty directory from being read at index -1; the result is then
    // "\name".
    size_t l = strlen(dir);
    bool sep = l > 0 && (dir[l - 1] == '\\' || dir[l - 1] == '/');
    snprintf(out, n, sep ? "%s%s" : "%s\\%s", dir, name);
}

}  // namespace

uint32_t dg_dmnflags() { return g.flags; }
int dg_dmnfctbl() { return g.fctbl; }
trc_ctl *dg_cmdtrcctl() { return &g.cmdctl; }
trc_wrap *dg_cmdtrcwrap() { return &g.cmdwrap; }
// The daemon lock and its wait bound are not part of g and keep their state.
void dg_initreset() { g = dmn_state{}; }
void dg_setdmnstate(uint32_t flags, int fctbl) { g.flags = flags, g.fctbl = fctbl; }

int dg_init() {
    if (plat::env_get("DAXOMPROMOD")) g.flags |= DGD_PROTECT;
    if (plat::env_get("DAXOMCAPLUNM")) g.flags |= DGD_BAYSETUP;
    dg_resetnest();
    osd_rootpath(nullptr);

    const char *envlog = plat::env_get("DAXOM_LOG");
    char base[256];
    if (envlog) {
        if (osd_abspath(pathcvt(envlog), base, sizeof base) != 0) {
            report_clear();
            dg_seterr(2, kSrc, __LINE__, "Could not get absolute path to log directory.");
            return -1;
        }
    } else {
        snprintf(base, sizeof base, "%s", osd_rootpath("\\DAXOM\\log\\curlog"));
    }
    char name[256], perhost[512], logpath[600], trcpath[600];
    snprintf(name, sizeof name, "daxomlog_%s", id_host());
    // base and name hold at most 255 characters each, so the joined path needs at most 255 + 1 +
    // 255 = 511 and fits. For host h1 and process 42 the trace file is
    // daxomlog_h1\daxom_42_trc.txt under base.
    join(perhost, sizeof perhost, base, name);
    snprintf(logpath, sizeof logpath, "%s\\daxom_log.txt", perhost);
    snprintf(trcpath, sizeof trcpath, "%s\\daxom_%d_trc.txt", perhost, id_pid());

    if (envlog && osd_mkdirs(base, 0755) != 0) {
        if (dg_errstate()->detail.code == EACCES) {
            // Not ours to create: go on with what is there.
            dg_clrerr();
            dg_clrbanner();
        } else {
            fail_generic(__LINE__, "Could not create log directory '%s'.", base);
            report_clear();
            return -1;
        }
    }
    // Must run before the log and trace files are opened, since both live in the tree removed
    // here.
    if (osd_rmtree(perhost) != 0 || osd_mkdirs(perhost, 0755) != 0)
        return fail_generic(__LINE__, "Could not create domain log directory '%s'.", perhost);

    trc_wrap *wrap = dg_trcwrapst();
    *wrap = trc_wrap{0, DG_DEFTRCSZ};
    int szset = dg_envtrcsz("DAXOM_TRCSZ", wrap);
    if (szset < 0) return -1;
    // Copied after DAXOM_TRCSZ was read, so the commands always get the daemon's trace size.
    g.cmdwrap = *wrap;

    osd_file *logf = nullptr;
    if (fl_open(logpath, OSD_WRONLY | OSD_APPEND | OSD_CREAT | OSD_TRUNC, 0644, 0, &logf, 0, nullptr) != 0) {
        dg_evlog(2, "[DAXOM_001] Could not open DAXOM log file %s\n", logpath);
        report_clear();
        return fail_generic(__LINE__, "Could not create log file '%s' during debug package init.", logpath);
    }
    dg_setlogfile(logf);

    osd_wcbrec cb{dg_trcwrap, wrap};
    osd_file *trcf = nullptr;
    if (fl_open(trcpath, OSD_WRONLY | OSD_CREAT | OSD_TRUNC, 0644, OSD_FBUFFER | OSD_FLATCHVAL | OSD_FLATCH | OSD_FWCB,
                &trcf, kLatch, &cb) != 0) {
        dg_evlog(2, "[DAXOM_002] Could not open DAXOM trace file %s\n", trcpath);
        report_clear();
        fail_generic(__LINE__, "Could not create local trace file '%s' during debug package init.", trcpath);
        if (fl_close(logf) != 0) {
            dg_seterr(2, kSrc, __LINE__, "Could not close log file during debug package exit.");
            report_clear();
        }
        // fl_close frees the object on success, so the package must not keep the pointer.
        dg_setlogfile(nullptr);
        return -1;
    }
    dg_settrcpath(trcpath);  // the file is open: the path is only kept
    dg_settrcfile(trcf);
    dg_setlogdir(perhost);

    trc_ctl *ctl = dg_trcctl();
    ctl->flags = TRC_DEFAULT | TRC_ON | TRC_BUFFERED;
    ctl->level = 4;
    memset(ctl->mask, 0xff, sizeof ctl->mask);
    // Taken before the level and buffering variables are read: commands get these defaults unless
    // DAXOM_TRCUENV is set, which copies the changed control over them below.
    g.cmdctl = *ctl;

    int fctbl = 2;
    // Values 0 to 4 pass; 5 or -1 ends the start with g.fctbl unchanged. Text without digits reads
    // as 0.
    if (const char *v = plat::env_get("DAXOMFCTBL")) {
        // A table number outside the table would index past it.
        long n = atol(v);
        if (n >= DGD_FCTBLMAX || n < 0) {
            dg_log("[ERROR]: requires '0 <= FCTBLNO < %d' as environment variable(%s)\n", DGD_FCTBLMAX, "DAXOMFCTBL");
            return -1;
        }
        fctbl = static_cast<int>(n);
    }
    g.fctbl = fctbl;
    dg_log("Fibre address conversion TBL has been set to '%d'\n", g.fctbl);

    int lvlset = dg_envtrclvl("DAXOM_TRCLVL", ctl);
    if (lvlset < 0) return -1;
    int bufset = dg_envtrcbuf("DAXOM_TRCBUF", ctl);
    if (dg_trcbufmode() != 0) report_clear();
    if (plat::env_get("DAXOM_TRCUENV")) g.cmdctl = *ctl;
    if (szset || lvlset || bufset)
        dg_warnbox("/*  The internal trace control parameters of the DAXO manager are changed.  */\n");
    if (g.flags & DGD_BAYSETUP) dg_lograw("DAXOM has been set to enable 'baysetup' command on 'ENV'.\n");
    // No failing return follows, so the daemon mark is set only by a start that succeeded.
    mp_setdaemon(true);
    return 0;
}

// ---- The daemon lock ----

namespace {
// Never destroyed: a termination handler may still take it while the
// process exits.
std::recursive_mutex &g_dmnlock = *new std::recursive_mutex;
std::atomic<int> g_lockwait{DGD_LOCKWAIT_MS};
}  // namespace

// Takes no lock itself, so callers must keep other changes of the flag word from running at the
// same time.
void dg_dmnflags_or(uint32_t bits) { g.flags |= bits; }

void dg_dmnlock() { g_dmnlock.lock(); }
void dg_dmnunlock() { g_dmnlock.unlock(); }
// The lock is tried before the time is checked, so 0 or a negative wait still makes one attempt,
// and one more follows the last sleep. Each success needs its own dg_dmnunlock.
bool dg_dmnlock_wait(int ms) {
    // Polled on the real clock: the wait is for another thread, not for
    // the daemon's time, and a plain try_lock is what every checker sees.
    int64_t end = plat::real_clock_mono_ms() + (ms < 0 ? 0 : ms);
    for (;;) {
        if (g_dmnlock.try_lock()) return true;
        if (plat::real_clock_mono_ms() >= end) return false;
        plat::real_clock_sleep_ms(1);
    }
}
int dg_dmnlockwait_ms() { return g_lockwait.load(); }
// Zero is kept as a bound and means a single attempt; -1 brings back 5000.
void dg_setdmnlockwait(int ms) { g_lockwait = ms < 0 ? DGD_LOCKWAIT_MS : ms; }
