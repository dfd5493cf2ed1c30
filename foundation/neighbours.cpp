#include "foundation/neighbours.h"

namespace {
mon_addr g_mon{};
int32_t g_instid = -1;
}  // namespace

mon_addr *mon_addr_block() { return &g_mon; }
int32_t cfg_instid() { return g_instid; }
void cfg_setinstid(int32_t id) { g_instid = id; }

void neighbours_reset() {
    g_mon = mon_addr{};
    g_instid = -1;
}
