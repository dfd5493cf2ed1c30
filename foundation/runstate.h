// Process-wide state of the command main loop that lower layers consult:
// the run state, the copy-mode bytes and whether the daemon link and the
// debug package are attached. The main loop owns and sets it.
#pragma once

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
