/*
 * Keeps the run state and switches in process-wide statics, and sends both message functions
 * through vmsg, which drops output while the switch is off.
 */
#include "foundation/runstate.h"

#include <cstdarg>
#include <cstdio>

namespace {
run_state g_rs{1, 0, -1, false, false, false};
int g_msgon = 1;
int g_dspside = 0;

void vmsg(FILE *f, const char *fmt, va_list ap) {
    if (!g_msgon) return;
    vfprintf(f, fmt, ap);
    fflush(f);
}
}

run_state &ctl_runstate() { return g_rs; }
// Restores the run state only; the message and display-side switches keep their values.
void ctl_runstate_reset() { g_rs = run_state{1, 0, -1, false, false, false}; }

int ctl_msgon() { return g_msgon; }
void ctl_setmsgon(int on) { g_msgon = on ? 1 : 0; }

void ctl_errmsg(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmsg(stderr, fmt, ap);
    va_end(ap);
}

void ctl_outmsg(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmsg(stdout, fmt, ap);
    va_end(ap);
}

int ppevt_dspside() { return g_dspside; }
void ppevt_setdspside(int on) { g_dspside = on ? 1 : 0; }
