// Process-wide state of the command main loop that lower layers consult:
// the run state, the copy-mode bytes, whether the daemon link and the
// debug package are attached, and the process switches (console messages,
// DAXOMDSPSIDE). The main loop owns and sets it.
#pragma once
#include "foundation/daxodg.h"

struct run_state {
    int state;           // 1 one pass, 2 interactive, 3 interactive watching the daemon
    int copymode;        // 0 DAXO, 1 VIRN (TOLVAN)
    int prescan_copymode;  // set by the option pre-scan; -1 none
    bool link_open;      // daemon link attached (cm_open succeeded)
    bool debug_attached; // command-side diagnostics set up through the daemon
    bool windowless;     // the windowless program: no prompts, no interactive mode
};

run_state &ctl_runstate();
void ctl_runstate_reset();

// The console message switch: console messages are written only while it
// is on; -nomsg turns it off for the rest of the process.
int ctl_msgon();
void ctl_setmsgon(int on);
// A console message on standard error / standard output, only while the
// switch is on.
void ctl_errmsg(const char *fmt, ...) DG_PRINTF(1, 2);
void ctl_outmsg(const char *fmt, ...) DG_PRINTF(1, 2);

// DAXOMDSPSIDE as read by the last execute of the pair commands: 1 set,
// 0 not.
int ppevt_dspside();
void ppevt_setdspside(int on);
