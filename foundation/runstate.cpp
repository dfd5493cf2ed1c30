#include "foundation/runstate.h"

namespace {
run_state g_rs{1, 0, -1, false, false, false};
}

run_state &ctl_runstate() { return g_rs; }
void ctl_runstate_reset() { g_rs = run_state{1, 0, -1, false, false, false}; }
