/*
 * Keeps the monitor settings and instance id in process-wide statics, handing out the block by
 * pointer.
 */
#include "foundation/neighbours.h"

namespace {
cfg_mon g_mon{};
int32_t g_instid = -1;
}  // namespace

cfg_mon *cfg_mon_block() { return &g_mon; }
int32_t cfg_instid() { return g_instid; }
void cfg_setinstid(int32_t id) { g_instid = id; }

void neighbours_reset() {
    g_mon = cfg_mon{};
    g_instid = -1;
}
