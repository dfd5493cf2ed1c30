// The debug-control request as a command (or anything that can write to
// the daemon's mailslot) may send it: every byte of the 696-byte L_DEBUG
// message, opcode, unit ID, group name and trace blocks included, against
// a fixed configuration of two units (one path in protect mode, one with
// the resource-group attribute, one out-of-band) and two groups with an
// IPv4 and an IPv6 partner. Nothing may read or write outside the message
// or the tables, and every text answered must end inside its field.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/cmddevio.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "daemonlink/dgcmd.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "foundation/shellutil.h"
#include "monitor/dgctl.h"
#include "platform/clock.h"
#include "platform/signals.h"

namespace {

int quiet(const char *) { return 1; }
void ignore(int) {}

void add_path(const char *name, int unit, int protect, int attr4) {
    auto *p = static_cast<cmddev_path *>(calloc(1, sizeof(cmddev_path)));
    strcpy(p->name, name);
    strcpy(p->wname, name);
    p->unit = unit, p->port = 255, p->protect = protect, p->attr4 = attr4, p->opened = 1;
    cmddev_add(p);
}

void add_host(const char *grp, uint16_t family, const uint8_t *addr, int port) {
    int err = 0;
    auto *h = static_cast<cfg_host *>(calloc(1, sizeof(cfg_host)));
    h->addr.family = family;
    auto *pb = reinterpret_cast<uint8_t *>(&h->addr.port);
    pb[0] = static_cast<uint8_t>(port >> 8), pb[1] = static_cast<uint8_t>(port);
    if (family == 2)
        memcpy(h->addr.v4, addr, 4);
    else
        memcpy(h->addr.v6, addr, 16);
    cfg_grp_addhost(grp, h, &err);
}

trc_ctl g_trc;
trc_wrap g_wrap, g_cmdwrap;
trc_ctl g_cmdtrc;

void setup() {
    dg_setsink(quiet, quiet);
    plat::clock_use_manual(1700000000000LL);
    // The shutdown request signals the daemon itself.
    plat::sig_install(SIGTERM, ignore);
    daxomcfg_reset();
    unit_table_alloc(3);
    cfg_set_punit_count(3);
    add_path("PD0", 0, 1, 0);
    add_path("PD1", 1, 0, 1);
    add_path("IPCMD-127.0.0.1-31000", 2, 0, 0);
    for (int u = 0; u < 3; ++u) {
        unit_ctx *c = punit_ctx(u);
        memcpy(c->serial, ebcdic_ltoa(64015 + u), 12);
        c->microver[0] = static_cast<uint8_t>(18 + u), c->microver[1] = static_cast<uint8_t>(3 - u);
    }
    *punit_curcmddev_ref(0) = cmddev_find("PD0");
    *punit_curcmddev_ref(1) = cmddev_find("PD1");
    *punit_curcmddev_ref(2) = cmddev_find("IPCMD-127.0.0.1-31000");
    const uint8_t v4[4] = {127, 0, 0, 1};
    const uint8_t v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    add_host("G1", 2, v4, 34102);
    add_host("G1", 2, v4, 34103);
    add_host("G6", 23, v6, 7);
    dg_setlogdir("C:\\DAXOM\\log\\curlog\\daxomlog_fuzz");
    g_trc = *dg_trcctl(), g_wrap = *dg_trcwrapst();
    g_cmdtrc = *dg_cmdtrcctl(), g_cmdwrap = *dg_cmdtrcwrap();
}

void check_text(const char *field, size_t n) {
    if (!memchr(field, 0, n)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    ldebug_msg m;
    memset(&m, 0, sizeof m);
    memcpy(&m, data, size < sizeof m ? size : sizeof m);
    // The answer to a shutdown goes to the sender: none here.
    memset(&m.hdr.from, 0, sizeof m.hdr.from);
    cm_msghdr *r = dg_ldebugf(&m.hdr, m.hdr.value, nullptr);
    if (r && r != &m.hdr) abort();
    check_text(m.logdir, sizeof m.logdir);
    if (m.opcode == DBG_CMDDEV || m.opcode == DBG_CMDDEVSW) check_text(m.cmddev, sizeof m.cmddev);
    if (m.opcode == DBG_RHOST || m.opcode == DBG_RHOSTSW) {
        check_text(m.raddr, sizeof m.raddr);
        check_text(m.rserv, sizeof m.rserv);
    }
    *dg_trcctl() = g_trc, *dg_trcwrapst() = g_wrap;
    *dg_cmdtrcctl() = g_cmdtrc, *dg_cmdtrcwrap() = g_cmdwrap;
    dg_setdmnstate(0, 2);
    sctl_seteio(0);
    return 0;
}
