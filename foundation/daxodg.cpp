// Interim diagnostics: enough for the other layers to build and run until
// the full package lands.
#include "foundation/daxodg.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/sysinfo.h"

namespace {
trc_ctl g_ctl{};
dg_sink_fn g_log = nullptr, g_trcfn = nullptr, g_deflog = nullptr, g_deftrc = nullptr;
char g_errtext[300];
int g_errflags = 0;

int prefix(char *buf, size_t n) {
    plat::wall_time w = plat::clock_wall();
    plat::local_time lt{};
    plat::clock_localtime(w.sec, &lt);
    return snprintf(buf, n, "%2.2d:%2.2d:%2.2d-%05x-%08d- ", lt.hour, lt.min, lt.sec,
                    static_cast<unsigned>(w.usec), plat::proc_id());
}
}  // namespace

trc_ctl *dg_trcctl() { return &g_ctl; }

int dg_logput(const char *text) {
    if (g_log) return g_log(text);
    if (g_deflog) return g_deflog(text);
    fputs(text, stderr);
    return 1;
}
int dg_trcput(const char *text) {
    if (g_trcfn) return g_trcfn(text);
    if (g_deftrc) return g_deftrc(text);
    fputs(text, stderr);
    return 1;
}
void dg_setsink(dg_sink_fn log, dg_sink_fn trc) { g_log = log, g_trcfn = trc; }
void dg_setdefsink(dg_sink_fn log, dg_sink_fn trc) { g_deflog = log, g_deftrc = trc; }

int dg_vlograw(const char *fmt, va_list ap) {
    char buf[2048];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return dg_logput(buf);
}
int dg_vtrcraw(const char *fmt, va_list ap) {
    char buf[2048];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return dg_trcput(buf);
}
int dg_vtrc(const char *fmt, va_list ap) {
    char buf[2048];
    int p = prefix(buf, sizeof buf);
    vsnprintf(buf + p, sizeof buf - p, fmt, ap);
    return dg_trcput(buf);
}
int dg_log(const char *fmt, ...) {
    char buf[2048];
    int p = prefix(buf, sizeof buf);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf + p, sizeof buf - p, fmt, ap);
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
int dg_trclvl(int level, ...) { return 0; }
int dg_hexdump(int, const char *, const void *, int) { return 0; }
int dg_exit() { return 0; }
int dg_seterr(int kind, const char *src, int line, ...) {
    va_list ap;
    va_start(ap, line);
    if ((kind & 3) == 0) va_arg(ap, const char *);
    if (kind & 4)
        snprintf(g_errtext, sizeof g_errtext, "Internal Error");
    else {
        const char *fmt = va_arg(ap, const char *);
        vsnprintf(g_errtext, sizeof g_errtext, fmt, ap);
    }
    va_end(ap);
    g_errflags |= ((kind & 3) >= 2) ? 1 : 2;
    return g_errflags;
}
int dg_prterr() {
    if (g_errflags) dg_lograw("ErrInfo: %s\n", g_errtext);
    return 0;
}
void dg_clrerr() { g_errflags = 0, g_errtext[0] = '\0'; }
int dg_evlog(int, const char *, ...) { return 0; }
