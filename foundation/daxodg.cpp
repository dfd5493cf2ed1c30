/*
 * Formats log and trace lines and sends each to the first way out that is available: the set
 * callback, the file, the default callback, then standard error. Each way out gets the header
 * once, in front of its first text, until dg_sethdr asks for it again. dg_trclvl filters trace
 * calls by level and category before they reach that path. Errors are recorded in g_err by
 * dg_seterr, printed through the log by dg_prterr and dropped by dg_clrerr. The state is shared by
 * all threads, and the lock is recursive because reporting an error calls the writers again.
 */
#include "foundation/daxodg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/cmdlog.h"
#include "foundation/daxofl.h"
#include "foundation/sdaxofl.h"
#include "foundation/shellutil.h"
#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/oserror.h"
#include "platform/sysinfo.h"

namespace {

constexpr const char *kSrc = "daxodg";
constexpr size_t kLine = 2048;    // one formatted line
constexpr size_t kHdrLine = 2976; // header lines plus one line
// Nine characters of time, five of microseconds, a dash, eight of process number, then a dash and
// a blank.
constexpr int kPrefix = 25;

// Ways out of the two streams, each with its header-written flag.
enum { HW_LOGCB, HW_LOGFILE, HW_LOGDEF, HW_TRCCB, HW_TRCFILE, HW_TRCDEF, HW_COUNT };

struct dg_pkg {
    osd_file *logf;
    osd_file *trcf;
    char trcpath[256];
    char logdir[256];
    dg_sink_fn plog, ptrc, flog, ftrc;
    trc_ctl ctl;
    trc_wrap wrap;
    char hdr1[120];
    char hdrcmd[800];
    // Set once that way out has taken the header, cleared together by dg_sethdr.
    bool hw[HW_COUNT];
    uint32_t rs_flags;  // remembered at the last resync of dg_trclvl
    dg_sink_fn rs_cb;
    // Depth of dg_enter calls, one count for all threads.
    uint16_t nest;
    bool deferred;
};

dg_pkg g{};
err_state g_err{};
bool g_banner = false;
int g_evstate = 0;  // 0 not registered yet, 1 registered, -1 refused

tod_rec g_tod{};
int64_t g_todsec = -1;  // second whose local time g_tod holds

// Built at the first call, so it is ready even for code that runs while other static objects are
// constructed.
std::recursive_mutex &mu() {
    static std::recursive_mutex m;
    return m;
}

// vsnprintf that takes a missing format as an empty text.
DG_PRINTF(3, 0) void vfmt(char *b, size_t n, const char *fmt, va_list ap) {
    if (!fmt) {
        if (n) b[0] = '\0';
        return;
    }
    vsnprintf(b, n, fmt, ap);
}

bool file_open(const osd_file *f) { return f && (f->flags & OSD_FINUSE) && f->fd >= 0; }

// Prints everything pending, including a record made before the failure at hand, and leaves the
// state empty.
void report_clear() {
    dg_prterr();
    dg_clrerr();
}

void copy_cut(char *dst, size_t n, const char *src) {
    if (!src) src = "";
    size_t l = strnlen(src, n - 1);
    memcpy(dst, src, l);
    dst[l] = '\0';
}

// "%2.2d:%2.2d:%2.2d-%05x-%08d- " written by hand: it heads every line.
int fmt_prefix(char *b) {
    tod_rec now;
    {
        dg_guard l;  // the time of day is one static record
        now = *tod_get();
    }
    const tod_rec *t = &now;
    int pid = id_pid();
    // The fixed columns below hold eight digits of process number and two of hour; anything else
    // goes through snprintf. The length can then exceed 25, so callers must add the returned value
    // and not kPrefix.
    if (pid > 99999999 || t->hour < 0 || t->hour > 99)
        return snprintf(b, kLine, "%2.2d:%2.2d:%2.2d-%05x-%08d- ", t->hour, t->min, t->sec, t->usec, pid);
    auto two = [](char *p, int v) {
        p[0] = static_cast<char>('0' + v / 10);
        p[1] = static_cast<char>('0' + v % 10);
    };
    two(b, t->hour);
    b[2] = ':';
    two(b + 3, t->min);
    b[5] = ':';
    two(b + 6, t->sec);
    b[8] = '-';
    static const char hex[] = "0123456789abcdef";
    uint32_t us = t->usec;
    // Five hex digits hold up to 1048575, enough for the largest microsecond value, 999999,
    // written f423f.
    for (int i = 4; i >= 0; i--, us >>= 4) b[9 + i] = hex[us & 0xf];
    b[14] = '-';
    // Filled from the right with leading zeros: 4711 becomes 00004711.
    for (int i = 7, v = pid; i >= 0; i--, v /= 10) b[15 + i] = static_cast<char>('0' + v % 10);
    b[23] = '-';
    b[24] = ' ';
    b[25] = '\0';
    return kPrefix;
}

// Hands a text to a callback, with the header in front while the way out
// has not taken it yet.
int to_callback(dg_sink_fn fn, int way, const char *text) {
    if (g.hw[way] || !g.hdr1[0]) return fn(text);
    size_t l1 = strlen(g.hdr1), l2 = strlen(g.hdrcmd), l3 = strlen(text);
    char stack[kHdrLine];
    std::string big;
    char *b = stack;
    // A line formatted here has at most 2047 characters, so 119 + 799 + 2047 + 1 bytes fit the
    // stack buffer. Only a longer text given straight to dg_logput or dg_trcput needs the heap.
    if (l1 + l2 + l3 + 1 > sizeof stack) {
        big.resize(l1 + l2 + l3 + 1);
        b = big.data();
    }
    memcpy(b, g.hdr1, l1);
    memcpy(b + l1, g.hdrcmd, l2);
    memcpy(b + l1 + l2, text, l3 + 1);
    int r = fn(b);
    // A callback that returns 0 has not taken the text, so the next one carries the header again.
    if (r) g.hw[way] = true;
    return r;
}

int put_stderr(const char *text) {
    fputs(text, stderr);
    return 1;
}

void resync() {
    // Acts only when the flags or the trace callback changed since the last time and the trace
    // file is open.
    if ((g.ctl.flags == g.rs_flags && g.ptrc == g.rs_cb) || !file_open(g.trcf)) return;
    // Flushed before the mode changes, so lines held under the old mode go out first.
    if (fl_flush(g.trcf) < 0) report_clear();
    if (dg_trcbufmode() < 0) report_clear();
    // Remembered even after a failure, so one bad change is reported once and not at each trace
    // call.
    g.rs_flags = g.ctl.flags;
    g.rs_cb = g.ptrc;
}

int close_file(osd_file *&f, const char *what) {
    if (file_open(f)) {
        // A failed close leaves f set. The failure is printed first, then a new record naming the
        // file is left for the caller.
        if (fl_close(f) < 0) {
            report_clear();
            dg_seterr(2, kSrc, __LINE__, "%s", what);
            return -1;
        }
    } else if (f && f->fd < 0) {
        fl_free(f);  // created for a deferred open that never happened
    }
    f = nullptr;
    return 0;
}

const char *const kWday[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};


}  // namespace

tod_rec *tod_get() {
    plat::wall_time w = plat::clock_wall();
    g_tod.usec = static_cast<uint32_t>(w.usec);
    // Local time is converted once per second, while the microseconds are fresh at each call. If
    // the conversion fails, the old time stays and the next call tries again.
    if (w.sec != g_todsec) {
        plat::local_time lt{};
        if (plat::clock_localtime(w.sec, &lt) == 0) {
            g_tod.hour = static_cast<int16_t>(lt.hour);
            g_tod.min = static_cast<int16_t>(lt.min);
            g_tod.sec = static_cast<int16_t>(lt.sec);
            g_todsec = w.sec;
        }
    }
    return &g_tod;
}

trc_ctl *dg_trcctl() { return &g.ctl; }
trc_wrap *dg_trcwrapst() { return &g.wrap; }
osd_file *dg_logfile() { return g.logf; }
// The file set before is not closed here.
void dg_setlogfile(osd_file *f) { g.logf = f; }
osd_file *dg_trcfile() { return g.trcf; }
void dg_settrcfile(osd_file *f) { g.trcf = f; }
const char *dg_trcpath() { return g.trcpath; }
void dg_settrcpath(const char *path) { copy_cut(g.trcpath, sizeof g.trcpath, path); }
const char *dg_logdir() { return g.logdir; }
void dg_setlogdir(const char *dir) {
    copy_cut(g.logdir, sizeof g.logdir, dir);
    logroot_set(g.logdir);
}

void dg_resetnest() {
    g.nest = 0;
    g.deferred = false;
}

void dg_sethdr(const char *line1, const char *cmdline) {
    // A null or empty line1 switches the header off for every way out; a null cmdline keeps the
    // stored command line and the flags.
    dg_guard l;
    copy_cut(g.hdr1, sizeof g.hdr1, line1);
    if (cmdline) {
        copy_cut(g.hdrcmd, sizeof g.hdrcmd, cmdline);
        for (bool &b : g.hw) b = false;
    }
}
const char *dg_hdrline() { return g.hdr1; }
const char *dg_hdrcmd() { return g.hdrcmd; }

void dg_reset() {
    dg_guard l;
    // Forgets the files without closing them, so dg_exit belongs before it. The event log state is
    // kept; dg_evreset clears that.
    g = dg_pkg{};
    g_err = err_state{};
    g_banner = false;
    g_todsec = -1;
}

void dg_lock() { mu().lock(); }
void dg_unlock() { mu().unlock(); }

// ---- writers ----

int dg_vlograw(const char *fmt, va_list ap) {
    char buf[kLine];
    vfmt(buf, sizeof buf, fmt, ap);
    return dg_logput(buf);
}

int dg_vtrcraw(const char *fmt, va_list ap) {
    char buf[kLine];
    vfmt(buf, sizeof buf, fmt, ap);
    return dg_trcput(buf);
}

int dg_vtrc(const char *fmt, va_list ap) {
    char buf[kLine];
    int p = fmt_prefix(buf);
    // The prefix uses up part of the buffer, so the text has about 2022 characters before it is
    // cut.
    vfmt(buf + p, sizeof buf - p, fmt, ap);
    return dg_trcput(buf);
}

int dg_log(const char *fmt, ...) {
    char buf[kLine];
    int p = fmt_prefix(buf);
    va_list ap;
    va_start(ap, fmt);
    vfmt(buf + p, sizeof buf - p, fmt, ap);
    va_end(ap);
    return dg_logput(buf);
}

int dg_lograw(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = dg_vlograw(fmt, ap);
    va_end(ap);
    return r;
}

int dg_trc(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = dg_vtrc(fmt, ap);
    va_end(ap);
    return r;
}

int dg_trcraw(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = dg_vtrcraw(fmt, ap);
    va_end(ap);
    return r;
}

int dg_logput(const char *text) {
    if (!text) return 0;
    dg_guard l;
    // A callback takes the text even when a log file is open.
    if (g.plog) return to_callback(g.plog, HW_LOGCB, text);
    if (file_open(g.logf)) {
        if (!g.hw[HW_LOGFILE] && g.hdr1[0]) {
            fl_write(g.logf, g.hdr1, static_cast<int>(strlen(g.hdr1)));
            fl_write(g.logf, g.hdrcmd, static_cast<int>(strlen(g.hdrcmd)));
            // Set whatever the two writes returned, so a failing file is not given the header
            // again with each line.
            g.hw[HW_LOGFILE] = true;
        }
        return fl_write(g.logf, text, static_cast<int>(strlen(text)));
    }
    if (g.flog) return to_callback(g.flog, HW_LOGDEF, text);
    return put_stderr(text);
}

int dg_trcput(const char *text) {
    if (!text) return 0;
    dg_guard l;
    // While inside, a flush request that may be deferred only sets a flag; dg_leave carries it out
    // once the line is complete.
    dg_enter();
    int r = 0;
    bool failed = false;
    if (g.ptrc) {
        r = to_callback(g.ptrc, HW_TRCCB, text);
    } else {
        bool nofile = (g.ctl.flags & TRC_NOFILE) != 0;
        // The file is opened by the first line that needs it. If that fails, the line goes to the
        // default callback or standard error, and the next line tries the open again.
        if (!nofile && !file_open(g.trcf)) {
            // A null object leaves its own record ("NULL parameter.").
            // A link at the trace file's name is refused, never truncated
            // through.
            osd_open(g.trcpath, OSD_WRONLY | OSD_CREAT | OSD_TRUNC | OSD_NOFOLLOW, 0644, g.trcf);
        }
        if (!nofile && file_open(g.trcf)) {
            auto wr = [&](const char *s) {
                if (fl_write(g.trcf, s, static_cast<int>(strlen(s))) < 0) {
                    // The report goes out through the log stream, so a broken trace file does not
                    // lead back into this function.
                    report_clear();
                    failed = true;
                    return -1;
                }
                return 1;
            };
            if (!g.hw[HW_TRCFILE] && g.hdr1[0]) {
                wr(g.hdr1);
                wr(g.hdrcmd);
                g.hw[HW_TRCFILE] = true;
            }
            // Returns the length of the text alone, without the header, or -1.
            r = wr(text) < 0 ? -1 : static_cast<int>(strlen(text));
        } else if (g.ftrc) {
            r = to_callback(g.ftrc, HW_TRCDEF, text);
        } else {
            r = put_stderr(text);
        }
    }
    if (failed && file_open(g.trcf) && fl_flush(g.trcf) < 0) report_clear();
    dg_leave();
    return r;
}

void dg_setsink(dg_sink_fn log, dg_sink_fn trc) {
    dg_guard l;
    g.plog = log;
    g.ptrc = trc;
}

void dg_setdefsink(dg_sink_fn log, dg_sink_fn trc) {
    dg_guard l;
    g.flog = log;
    g.ftrc = trc;
}

int dg_trclvl(int level, ...) {
    dg_guard l;
    int form, eff;
    // The hundreds pick the form and the rest is the level: 5 is a line with prefix, 105 a hex
    // dump at level 5, 205 raw text at level 5.
    if (level < 100)
        form = 0, eff = level;
    else if (level < 200)
        form = 1, eff = level - 100;
    else
        form = 2, eff = level - 200;
    // Comes before the level test, so a changed buffer setting takes effect even when this line
    // itself is filtered out.
    resync();
    if (eff > g.ctl.level) return 0;
    va_list ap;
    va_start(ap, level);
    bool hit = false;
    // A list without its terminator is a caller's bug; stop rather than
    // read the stack forever.
    for (int n = 0; n < 512; n++) {
        int c = va_arg(ap, int);
        if (c == DG_CAT_END) break;
        // The loop goes on after a hit, because the title or format is reached only by reading
        // past DG_CAT_END. Category 19 is bit 3 of byte 2; numbers outside 0 to 511 match nothing.
        if (c >= 0 && c < 512 && (g.ctl.mask[c / 8] & (1u << (c % 8)))) hit = true;
        if (n == 511) {
            va_end(ap);
            return 0;
        }
    }
    int r = 0;
    if (hit) {
        if (form == 1) {
            // The types must be read in the order the caller passed them: title, data, length.
            const char *title = va_arg(ap, const char *);
            const void *data = va_arg(ap, const void *);
            int len = va_arg(ap, int);
            r = dg_hexdump(0, title, data, len);
        } else {
            const char *fmt = va_arg(ap, const char *);
            r = form == 0 ? dg_vtrc(fmt, ap) : dg_vtrcraw(fmt, ap);
        }
    }
    va_end(ap);
    return r;
}

int dg_hexdump(int to_log, const char *title, const void *data, int length) {
    char t[82];
    copy_cut(t, sizeof t, title);
    if (to_log)
        dg_log("               *****  %s  *****\n", t);
    else
        dg_trc("               *****  %s  *****\n", t);
    // The title line is already out at this point, so an empty dump still shows that the call was
    // made.
    if (!data || length <= 0) return 0;
    int (*put)(const char *) = to_log ? dg_logput : dg_trcput;
    static const char kColHdr[] =
        " ---ADDR--- -OFF-   0-1-2-3- 4-5-6-7- 8-9-A-B- C-D-E-F-     ------CHAR------\n";
    static const char hex[] = "0123456789abcdef";
    const unsigned char *b = static_cast<const unsigned char *>(data);
    char row[80];
    bool have = false;
    for (int i = 0; i < length; i++) {
        if (i % 16 == 0) {
            // A row goes out when the next one starts; the last, perhaps partly filled, goes out
            // after the loop.
            if (have) put(row);
            memset(row, ' ', 78);
            row[78] = '\n';
            row[79] = '\0';
            char head[40];
            // Normally 17 characters. The address shows its low 32 bits only, and offsets past
            // ffff widen the field, up to 21 characters, which the cut below brings back to 20.
            int n = snprintf(head, sizeof head, "[0x%08x]%04x:",
                             static_cast<unsigned>(reinterpret_cast<uintptr_t>(b + i)), static_cast<unsigned>(i));
            if (n > 20) n = 20;  // the hex columns start at 20
            memcpy(row, head, static_cast<size_t>(n));
            have = true;
        }
        // Repeated every 256 bytes. The row before is already out and the new one is not yet, so
        // the column line falls between them.
        if (i % 256 == 0) put(kColHdr);
        unsigned c = b[i];
        // Four bytes make a group of eight digits and a blank. Byte 21 is the sixth of its row: 20
        // + 1 * 9 + 1 * 2 = column 31.
        int col = 20 + ((i % 16) / 4) * 9 + (i % 4) * 2;
        row[col] = hex[c >> 4];
        row[col + 1] = hex[c & 0xf];
        // 0xF3 shows as 3, 0x41 as A, and 0x07 or 0x80 as a dot.
        char ch = (c >= 0xF0 && c <= 0xF9) ? static_cast<char>('0' + (c - 0xF0))
                  : (c < 0x20 || c > 0x7E) ? '.'
                                           : static_cast<char>(c);
        row[60 + i % 16] = ch;
    }
    if (have) put(row);
    return 0;
}

int dg_trcwrap(void *wrapv, osd_file *f, const void *data, int length) {
    trc_wrap *w = static_cast<trc_wrap *>(wrapv);
    if (!w) return -1;
    // The position may come from the daemon: summed in 64 bits, a position
    // near the top of its word recycles the file instead of wrapping round.
    if (length < 0) return -1;
    // Tested before the write, so a record is not split over the end of the file. At position 1000
    // with limit 1024, 100 bytes do not fit: the rest is blanked, the record goes to the start and
    // the position becomes 100.
    if (uint64_t{w->pos} + static_cast<uint64_t>(length) > w->limit) {
        static const char blanks[512] = {
#define B8 ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '
#define B64 B8, B8, B8, B8, B8, B8, B8, B8
            B64, B64, B64, B64, B64, B64, B64, B64
#undef B64
#undef B8
        };
        // The blanks reach one byte past the limit: in that example 25 of them, offsets 1000 to
        // 1024. A record longer than the limit is written whole, which leaves the position beyond
        // it and nothing to blank next time.
        uint64_t left = w->pos <= w->limit ? static_cast<uint64_t>(w->limit) - w->pos + 1 : 0;
        while (left > 0) {
            int n = left > sizeof blanks ? static_cast<int>(sizeof blanks) : static_cast<int>(left);
            if (osd_write(f, blanks, n) < 0) {
                dg_seterr(2, kSrc, __LINE__, "Could not recycle trace file.");
                return -1;
            }
            left -= static_cast<uint64_t>(n);
        }
        if (osd_lseek(f, 0, OSD_SEEK_SET) < 0) {
            dg_seterr(2, kSrc, __LINE__, "Could not recycle trace file.");
            return -1;
        }
        // Reset only after the seek worked; a failure above keeps the old position, so the next
        // call tries to recycle again.
        w->pos = 0;
    }
    int r = osd_write(f, data, length);
    // Advances by what was written, and not at all on failure.
    if (r >= 0) w->pos += static_cast<uint32_t>(r);
    return r;
}

int dg_trcbufmode() {
    dg_guard l;
    return fl_setmode(g.trcf, FL_MODE_BUFFER, (g.ctl.flags & TRC_BUFFERED) != 0);
}

int dg_logflush() {
    dg_guard l;
    return file_open(g.logf) ? fl_flush(g.logf) : 0;
}

int dg_trcflushreq(int defer) {
    dg_guard l;
    // Several deferred requests collapse into one flush. Outside any dg_enter the request is
    // carried out at once, whatever defer says.
    if (defer && g.nest > 0) {
        g.deferred = true;
        return 0;
    }
    return file_open(g.trcf) ? fl_flush(g.trcf) : 0;
}

void dg_enter() {
    dg_guard l;
    g.nest++;
}

void dg_leave() {
    dg_guard l;
    // The flush happens at the first dg_leave after the request, even if outer levels are still
    // open. It passes 0 so that it cannot be deferred again.
    if (g.deferred) {
        g.deferred = false;
        dg_trcflushreq(0);
    }
    // A surplus dg_leave stays at 0 instead of wrapping the unsigned counter round.
    if (g.nest > 0) g.nest--;
}

bool dg_inside() { return g.nest != 0; }

int dg_exit() {
    dg_guard l;
    // The trace file goes first, while the log is still open to take the report of a failed close.
    // If it fails, the log file stays open.
    if (close_file(g.trcf, "Could not close local trace file during debug package exit.") < 0) return -1;
    if (close_file(g.logf, "Could not close log file during debug package exit.") < 0) return -1;
    return 0;
}

// ---- trace settings from the environment ----

int dg_envtrcsz(const char *var, trc_wrap *w) {
    const char *v = plat::env_get(var);
    if (!v) return 0;
    long long kb = 0;
    // Above 2097151 the size in bytes would no longer fit 31 bits. On an error w is left as it
    // was, whereas success also restarts the position at 0.
    if (!dg_readlong(v, kb) || kb <= 0 || kb > 0x7fffffffLL / 1024) {
        dg_log("[ERROR]: requires 'size > 0' as environment variable(%s)\n", var);
        return -1;
    }
    w->pos = 0;
    w->limit = static_cast<uint32_t>(kb * 1024);
    return 1;
}

int dg_envtrclvl(const char *var, trc_ctl *c) {
    const char *v = plat::env_get(var);
    if (!v) return 0;
    long long lv = 0;
    // A number that does not fit is judged by its sign: too small means trace off, too large is
    // pushed over the maximum and refused below.
    if (!dg_readlong(v, lv)) lv = v[strspn(v, " \t")] == '-' ? -1 : DG_MAXLEVEL + 1;
    if (lv > DG_MAXLEVEL) {
        dg_log("[ERROR]: requires '0 <= level <= %d' as environment variable(%s)\n", DG_MAXLEVEL, var);
        return -1;
    }
    // Switching off keeps the level set before. A text without digits reads as 0 and so switches
    // the trace on at level 0.
    if (lv < 0) {
        c->flags &= ~TRC_ON;
    } else {
        c->flags |= TRC_ON;
        c->level = static_cast<uint8_t>(lv);
    }
    return 1;
}

int dg_envtrcbuf(const char *var, trc_ctl *c) {
    // Only the presence of the variable counts, not its value.
    if (!plat::env_get(var)) return 0;
    c->flags &= ~TRC_BUFFERED;
    return 1;
}

void dg_warnbox(const char *second_line) {
    static const char kFrame[] =
        "/******************************* WARNING ************************************/\n";
    dg_lograw("%s", kFrame);
    // Printed as given, so the caller's line must bring its own line end.
    dg_lograw("%s", second_line ? second_line : "");
    dg_lograw("%s", "/*  TRCLVL,BUF,SZ are options for maintenance,and used for troubleshootings.*/\n");
    dg_lograw("%s", "/*  These trace control parameters should not be changed unless directed    */\n");
    dg_lograw("%s", "/*  by the maintenance personnel.                                           */\n");
    dg_lograw("%s", kFrame);
}

// ---- error records ----

err_state *dg_errstate() { return &g_err; }

// The first character of the name picks the error source: '#' the system's last error, '@' the
// socket error, anything else or null the C library's errno.
int dg_getsyserr(const char *call) {
    // Take the code first: nothing below may disturb it.
    int code = !call ? plat::err_crt() : call[0] == '#' ? plat::err_system()
                                     : call[0] == '@'   ? plat::err_socket()
                                                        : plat::err_crt();
    dg_guard l;
    copy_cut(g_err.detail.call, sizeof g_err.detail.call, call);
    g_err.detail.code = static_cast<uint32_t>(code);
    g_err.flags |= ERR_SYSDETAIL;
    return 0;
}

// The low two bits of kind choose the record: 0 and 1 the system call record, 2 and 3 the generic
// one. Kind 0 takes the call name ahead of the format. Adding 4 stores a fixed text and reads no
// format.
int dg_seterr(int kind, const char *src, int line, ...) {
    va_list ap;
    va_start(ap, line);
    // Runs ahead of the clock and the formatting, either of which could change the system's error
    // code.
    if ((kind & 3) == 0) dg_getsyserr(va_arg(ap, const char *));
    dg_guard l;
    bool generic = (kind & 3) >= 2;
    // One slot per class: a new generic error replaces the last generic one and leaves a system
    // call error in place.
    err_rec &r = generic ? g_err.gen : g_err.sys;
    r.time = plat::clock_wall().sec;
    copy_cut(r.src, sizeof r.src, src);
    r.line = line;
    if (kind & 4) {
        copy_cut(r.text, sizeof r.text, "Internal Error");
    } else {
        const char *fmt = va_arg(ap, const char *);
        vfmt(r.text, sizeof r.text, fmt, ap);
    }
    va_end(ap);
    g_err.flags |= generic ? ERR_GENERIC : ERR_SYSCALL;
    return static_cast<int>(g_err.flags);
}

int dg_prterrrec(const err_rec *r) {
    if (!r) return -1;
    dg_lograw("ErrInfo: %s\n", r->text);
    // No line end in this format, as dg_ctime_of supplies it.
    dg_lograw("ErrTime: %s", dg_ctime_of(r->time));
    dg_lograw("SrcFile: %s\n", r->src);
    dg_lograw("SrcLine: %d\n\n", r->line);
    return 0;
}

int dg_prtsyserr(const syserr_rec *d) {
    if (!d) return -1;
    int code = static_cast<int>(d->code);
    // The mark is tested again to choose the label and error text, and call + 1 leaves it out of
    // the printed name.
    if (d->call[0] == '#') {
        dg_lograw("SysCall: %s\n", d->call + 1);
        dg_lograw("LastErr: %d (%s)\n", code, plat::err_system_text(code).c_str());
    } else if (d->call[0] == '@') {
        dg_lograw("SysCall: %s\n", d->call + 1);
        dg_lograw("WSAerr : %d(0x%08x) (%s)\n", code, d->code, "See winsock2.h");
    } else {
        dg_lograw("SysCall: %s\n", d->call);
        dg_lograw("Errorno: %d (%s)\n", code, plat::err_crt_text(code).c_str());
    }
    return 0;
}

int dg_prterr() {
    dg_guard l;
    // A sink that fails while the report is printed records into the live
    // state; the report shows what was pending when it began.
    err_state s = g_err;
    if (!s.flags) return 0;
    if (!g_banner) {
        // Set before anything is printed, so a report started by a failing sink does not print the
        // banner a second time.
        g_banner = true;
        dg_lograw("*********** SYSTEM ERROR ***********\n");
        ver_banner(ver_get());
        id_print();
    }
    if (s.flags & ERR_GENERIC) {
        dg_lograw("[Generic Call Error]\n");
        dg_prterrrec(&s.gen);
    }
    // The detail can stand alone, as dg_getsyserr may be called without dg_seterr; each part is
    // printed by its own flag.
    if (s.flags & (ERR_SYSCALL | ERR_SYSDETAIL)) {
        dg_lograw("[System Call Error]\n");
        if (s.flags & ERR_SYSDETAIL) dg_prtsyserr(&s.detail);
        if (s.flags & ERR_SYSCALL) dg_prterrrec(&s.sys);
    }
    return 0;
}

void dg_clrerr() {
    dg_guard l;
    g_err = err_state{};
}

void dg_clrbanner() { g_banner = false; }

const char *dg_ctime_of(int64_t sec) {
    // One buffer for all callers, dg_ctime included: the next call overwrites the text, so it must
    // be used or copied first.
    static char buf[64];
    plat::local_time lt{};
    // Weekday and month index the tables below, with months counted from 1, so values outside them
    // give the placeholder text.
    if (plat::clock_localtime(sec, &lt) != 0 || lt.wday < 0 || lt.wday > 6 || lt.mon < 1 || lt.mon > 12) {
        copy_cut(buf, sizeof buf, "??? ??? ?? ??:??:?? ????\n");
        return buf;
    }
    snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kWday[lt.wday], kMon[lt.mon - 1], lt.mday,
             lt.hour, lt.min, lt.sec, lt.year);
    return buf;
}

const char *dg_ctime() { return dg_ctime_of(plat::clock_wall().sec); }

// ---- event log ----

int dg_evsource() {
    dg_guard l;
    // Registration is tried once; a refusal is remembered and later calls fail at once until
    // dg_evreset.
    if (g_evstate == 0) g_evstate = plat::evlog_register("DAXOM") ? 1 : -1;
    return g_evstate > 0 ? 0 : -1;
}

void dg_evreset() {
    dg_guard l;
    g_evstate = 0;
}

int dg_evlog(int severity, const char *fmt, ...) {
    char text[kLine];
    plat::ev_type type = plat::ev_type::error;
    switch (severity) {
    case 0: type = plat::ev_type::warning; break;
    case 1: type = plat::ev_type::information; break;
    case 2:
    case 3:
    case 4: break;
    default: type = plat::ev_type::error; break;
    }
    // The format and its arguments are not read for an unknown severity; a fixed text is reported
    // as an error instead.
    if (severity < 0 || severity > 4) {
        dg_log("Fatal Internal DAXOM error: Wrong argument\n");
        copy_cut(text, sizeof text, "[DAXOM_004] Fatal Internal DAXOM error: Wrong argument\n");
    } else {
        va_list ap;
        va_start(ap, fmt);
        vfmt(text, sizeof text, fmt, ap);
        va_end(ap);
    }
    char idtext[4] = {0, 0, 0, 0};
    // The event number is the three characters after the first seven: "[DAXOM_004] ..." gives 004
    // and so 4. A text of seven characters or fewer gives 0.
    if (strlen(text) > 7) copy_cut(idtext, sizeof idtext, text + 7);
    long id = atol(idtext);
    if (id < 0) id = 0;
    if (dg_evsource() < 0) return -1;
    return plat::evlog_report(type, static_cast<unsigned>(id), text) ? 0 : -1;
}

// Reads a decimal number as atol does, refusing what does not fit.
bool dg_readlong(const char *s, long long &out) {
    // Cleared first, because strtoll does not reset errno on success and an old ERANGE would look
    // like an overflow.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(s, &end, 10);
    if (errno == ERANGE) return false;
    // Trailing text is ignored, so 12kb reads as 12, and a text without a number succeeds with 0.
    // On false, out keeps its former value.
    out = end == s ? 0 : v;
    return true;
}
