// Unit-table operations of the out-of-band command device: which units use
// one, the allowed-instance list as the server walks it, and the re-read of
// a unit's system-data block.
#include <cstddef>
#include <cstring>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_host.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "config/daxomcfg_vdkc.h"
#include "config/daxopprc.h"
#include "config/ipsctl.h"
#include "foundation/daxodg.h"

namespace {
constexpr const char *MSG_NOTCMD = "daxoreaddata():This device is not for sending a command.:%s\n";
}  // namespace

int cmddev_isipcmd(const char *name) {
    if (!name) return 0;
    return strncmp(name, "\\\\.\\IPCMD-", 10) == 0 || strncmp(name, "IPCMD-", 6) == 0 ? 1 : 0;
}

int punit_isipcmd(int unit) {
    if (unit < 0 || unit >= punit_count()) return 0;
    const char *p = punit_curcmddev(unit);
    if (!p) p = cmddev_altpath(nullptr, unit);
    return p ? cmddev_isipcmd(p) : 0;
}

int unit_isipcmd(int unitid) {
    if (unitid < 0 || unitid >= unit_count()) return 0;
    int u = vunit_to_unit(unitid);
    if (u >= punit_count()) u = punit_vdkc_unit(u);
    return punit_isipcmd(u);
}

cfg_sockaddr *cfg_allowinst_next(const cfg_sockaddr *prev) {
    cfg_host *head = cfg_allow_head();
    cfg_host *h;
    if (!prev) {
        h = head->next;
    } else {
        auto *cur = reinterpret_cast<const cfg_host *>(reinterpret_cast<const char *>(prev) -
                                                       offsetof(cfg_host, addr));
        h = cur->next;
    }
    return h && h != head ? &h->addr : nullptr;
}

uint8_t *daxoreaddata(int unitid) {
    if (unitid < 0 || unitid >= unit_count()) return nullptr;
    int u = vunit_to_unit(unitid);
    unit_ctx *c = punit_ctx(u);
    if (!c) return nullptr;
    // The walk wraps round the unit's paths: each is tried once.
    char *first = cmddev_altpath(nullptr, u);
    int left = 1024;
    for (char *p = first; p && left-- > 0;) {
        if (daxotestread(p) == 0) return c->sdblk;
        dg_log(MSG_NOTCMD, p);
        p = cmddev_altpath(p, u);
        if (p == first) break;
    }
    return nullptr;
}
