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
int dg_dmnfctbl();
// The trace control and size handed to the commands.
trc_ctl *dg_cmdtrcctl();
trc_wrap *dg_cmdtrcwrap();
// Back to the state before dg_init (tests).
void dg_initreset();
// The flag word and table number as dg_init leaves them (tests).
void dg_setdmnstate(uint32_t flags, int fctbl);
