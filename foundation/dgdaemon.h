// Daemon-side start-up of the diagnostics: the per-host log directory
// (emptied at every start), the daemon's log and circular trace file, its
// trace control from the environment, and the trace settings and daemon
// flags that the daemon hands to the commands in its L_DEBUG replies.
#pragma once
#include <cstdint>

#include "foundation/daxodg.h"

// Daemon flag word bits.
enum : uint32_t { DGD_PROTECT = 0x1, DGD_BAYSETUP = 0x10000 };
constexpr int DGD_FCTBLMAX = 5;  // table numbers 0 to 4

// 0, or -1 after its message or error record.
int dg_init();

uint32_t dg_dmnflags();
// The fibre-address table number: -1 until dg_init has run (its readers
// take that as table 1), then DAXOMFCTBL or 2.
int dg_dmnfctbl();
// The trace control and size handed to the commands.
trc_ctl *dg_cmdtrcctl();
trc_wrap *dg_cmdtrcwrap();
// Back to the state before dg_init (tests).
void dg_initreset();
// The flag word and table number as dg_init leaves them (tests).
void dg_setdmnstate(uint32_t flags, int fctbl);

// ---- The daemon lock and the flag bits added at run time ----

// Adds bits to the daemon flag word (never clears any).
void dg_dmnflags_or(uint32_t bits);

// The daemon lock: recursive, held by the daemon's main loop while it
// dispatches a request or services the timer queue, and taken by a
// termination handler before it closes what the loop uses. A handler run
// on the loop's own thread (a raise from inside a dispatch) gets it at
// once.
void dg_dmnlock();
void dg_dmnunlock();
// Waits at most ms milliseconds for the lock; true when taken.
bool dg_dmnlock_wait(int ms);
// How long a termination handler waits for the lock before it closes
// anyway.
constexpr int DGD_LOCKWAIT_MS = 5000;
int dg_dmnlockwait_ms();
// Tests: another bound (negative restores the default).
void dg_setdmnlockwait(int ms);
