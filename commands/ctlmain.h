// The command main loop: turns an argument vector into option groups, runs
// the four command callbacks in a fixed order and, in the console program,
// goes on reading command lines from the console (interactive mode),
// optionally watching that the daemon stays alive.
#pragma once
#include "foundation/daxodg.h"
#include "foundation/runstate.h"  // the console message switch

struct argv_rec;

// The four command callbacks, in slot order. The run state is passed by
// pointer to each: 1 one pass, 2 interactive, 3 interactive watching the
// daemon.
struct ctl_ops {
    void (*setup)(const char *prog, int *runstate);
    // words[0] the program name, words[1] the option word without its '-',
    // words[2..] its values; argc counts them all.
    int (*option)(int argc, char **words, int *runstate);
    int (*execute)(const char *prog, int *runstate);
    void (*exitreport)(const char *prog, int result, int *runstate);
};

// Runs passes until the run state says stop; the result of the last pass.
// Modifies the argument vector in place.
int ctlmain(int argc, char **argv, const ctl_ops *ops);

// Reads one console line into rec (word 0 = prog) after the prompt. Mode 0
// plain read, mode 1 read while watching the daemon. 1 when a line was
// read, -1 at the end of input, 0 (mode 1) when the daemon went away first.
int prompt_argv(int mode, const char *prog, argv_rec *rec);

// Program entry shared by the console and the windowless program: sets up
// the sinks and the sockets, runs the command main loop with the commands'
// callbacks and closes what was opened. Returns the last pass's result.
int ctl_entry(int argc, char **argv, bool windowless);

// Separator of device objects in command words: '%' when CHG_DVOBJ_CH was
// set at start, else '$'.
char ctl_dvobjsep();

// Fresh module state (message switch on, separator '$'), for tests.
void ctl_reset();
