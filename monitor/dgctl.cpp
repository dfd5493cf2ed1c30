#include "monitor/dgctl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "config/cmddevio.h"
#include "config/daxomc.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_host.h"
#include "config/daxomcfg_unit.h"
#include "config/daxopprc.h"
#include "daemonlink/dgcmd.h"
#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "foundation/sdaxodl.h"
#include "foundation/sdaxomp.h"
#include "foundation/timer.h"
#include "monitor/monvol.h"
#include "platform/netname.h"

namespace {

// Read by a handler on the signal's thread while the loop sets it.
std::atomic<bool> g_shutting{false};
// The closes run once, whoever gets there first.
std::atomic<bool> g_closed{false};

constexpr uint32_t kAttrRsg = 0x80010000u;  // resource-group checks on, and their bit
constexpr uint32_t kAttrSeen = 0x80000000u;
constexpr int kCatDebug = 17;
constexpr size_t kDevNameMax = 62;
constexpr size_t kServMax = 30;

struct op_text {
    int opcode;
    const char *trace;
};
const op_text kTraces[] = {
    {DBG_SHUTDOWN, "[L_DEBUG] : Received shutdown!!!\n"},
    {DBG_EIO, "[L_DEBUG] : DAXOM has been set to EIO for command device!!!\n"},
    {DBG_DETACH, "[L_DEBUG] : DAXOM has been detached to the command device!!!\n"},
};

void trace_op(int opcode) {
    if (!dg_trace_on()) return;
    for (const op_text &t : kTraces)
        if (t.opcode == opcode) dg_trc("%s", t.trace);
}

// The remote messaging, the local endpoint, the log files and the start-up
// log. The loop may be in a dispatch or a timer callback that uses them:
// wait for it (bounded, so that a loop that hangs cannot keep the daemon
// from ending), then close.
// Returns whether the lock was taken; the caller gives it back.
bool close_all() {
    bool locked = dg_dmnlock_wait(dg_dmnlockwait_ms());
    if (!g_closed.exchange(true)) {
        cmr_close();
        cm_lepdel();
        dg_exit();
        startlog_write(nullptr);
    }
    return locked;
}

void copy_text(char *dst, size_t n, const char *src) { snprintf(dst, n, "%s", src ? src : ""); }

// Address as text and the port's service name, else its number.
void host_text(const cfg_sockaddr *a, ldebug_msg *m) {
    if (a->family == plat::NET_AF_INET) {
        snprintf(m->raddr, sizeof m->raddr, "%u.%u.%u.%u", a->v4[0], a->v4[1], a->v4[2], a->v4[3]);
    } else if (a->family == plat::NET_AF_INET6) {
        if (!in6_ntop(plat::NET_AF_INET6, a->v6, m->raddr, sizeof m->raddr)) m->raddr[0] = '\0';
    }
    const auto *pb = reinterpret_cast<const uint8_t *>(&a->port);
    int port = pb[0] << 8 | pb[1];
    char serv[64];
    if (plat::net_servname(port, serv, sizeof serv))
        snprintf(m->rserv, sizeof m->rserv, "%.*s", static_cast<int>(kServMax), serv);
    else
        snprintf(m->rserv, sizeof m->rserv, "%d", port);
}

}  // namespace

bool dg_shuttingdown() { return g_shutting.load(); }

void dg_ctlreset() {
    g_shutting = false;
    g_closed = false;
}

int dg_sighandler(int sig) {
    if (sig == 0) {
        g_shutting = true;
        dg_log("DAXOM Inline Shutdown\n");
        if (close_all()) dg_dmnunlock();
        return 0;
    }
    int saved = errno;
    if (g_shutting.load()) {
        dg_log("Received signal(SIG=%d) on Shutting down\n", sig);
        errno = saved;
        return 0;
    }
    dg_log("Received signal(SIG=%d)\n", sig);
    // Kept until the signal ends the process: the loop must not go on with
    // what was just closed.
    bool locked = close_all();
    mp_setsigs(nullptr, nullptr, mp_fatalsig);
    raise(sig);
    if (locked) dg_dmnunlock();
    errno = saved;
    return 0;
}

cm_msghdr *dg_ldebugf(cm_msghdr *msg, int value, void *) {
    if (!msg) return nullptr;
    auto *m = reinterpret_cast<ldebug_msg *>(msg);

    uint32_t word = 0;
    bool protect = (dg_dmnflags() & DGD_PROTECT) != 0;
    if (protect) word |= 0x1;
    int unreg = mon_unregcnt();
    if (unreg < 1) word |= 0x2;
    int units = unit_count();
    uint8_t low0 = 0xFF, low1 = 0xFF;
    for (int id = 0; id < units; ++id) {
        if (const uint8_t *v = unit_microver_ref2(id)) {
            low0 = std::min(low0, v[0]);
            low1 = std::min(low1, v[1]);
        }
        if (!protect && unit_cmddev_protect(id) == 1) word |= 0x1;
        // ORed, not added: with the set-up's 0x10000 already there a sum
        // would carry into the next bit.
        if (!(dg_dmnflags() & kAttrSeen) && unit_cmddev_flag4(id) == 1) dg_dmnflags_or(kAttrRsg);
    }
    m->nunits = units;
    copy_text(m->logdir, sizeof m->logdir, dg_logdir());
    m->dpid = os_getpid();
    m->minver = low0 << 8 | low1;
    m->fctbl = dg_dmnfctbl();
    word |= dg_dmnflags();
    m->dflags = static_cast<int32_t>(word);

    int rc = 0;
    switch (m->opcode) {
    case DBG_GETCMDTRC:
        m->trc = *dg_cmdtrcctl();
        m->wrap = *dg_cmdtrcwrap();
        break;
    case DBG_GETDMNTRC:
        m->trc = *dg_trcctl();
        m->wrap = *dg_trcwrapst();
        break;
    case DBG_SETCMDTRC:
        *dg_cmdtrcctl() = m->trc;
        *dg_cmdtrcwrap() = m->wrap;
        break;
    case DBG_SETDMNTRC:
        *dg_trcctl() = m->trc;
        break;
    case DBG_SHUTDOWN:
        daxorelownlba_all();
        trace_op(DBG_SHUTDOWN);
        cm_rspsnd(m, value, 0, L_DEBUG_LEN, msg);
        // The termination handler ends the daemon once this dispatch is over.
        raise(SIGTERM);
        return nullptr;
    case DBG_CMDDEV:
    case DBG_CMDDEVSW: {
        memset(m->cmddev, 0, sizeof m->cmddev);
        int id = m->unit;
        // A unit the configuration does not have has no path: nothing is
        // switched for it.
        if (id < 0 || id >= units) break;
        char *p = m->opcode == DBG_CMDDEVSW ? cmddev_switch(id) : daxocmddev(nullptr, id);
        if (!p) break;
        snprintf(m->cmddev, sizeof m->cmddev, "%.*s%s", static_cast<int>(kDevNameMax), p,
                 cmddev_protect(p) == 1 ? "*" : "");
        m->attached = unit_attachinst(id);
        m->used = unit_usedinst(id);
        m->same = unit_sameinst(id);
        break;
    }
    case DBG_RHOST:
    case DBG_RHOSTSW: {
        char grp[sizeof m->group + 1];
        memcpy(grp, m->group, sizeof m->group);
        grp[sizeof m->group] = '\0';
        memset(m->raddr, 0, sizeof m->raddr);
        memset(m->rserv, 0, sizeof m->rserv);
        cfg_sockaddr *a = m->opcode == DBG_RHOSTSW ? daxohstfailover(grp) : daxonxhst(grp, nullptr);
        if (a) host_text(a, m);
        break;
    }
    case DBG_EIO:
        trace_op(DBG_EIO);
        sctl_seteio(1);
        break;
    case DBG_DETACH:
        trace_op(DBG_DETACH);
        daxorelownlba_all();
        break;
    default:
        rc = -1;
        break;
    }
    m->hdr.value = value;
    m->hdr.rc = rc;
    m->hdr.len = L_DEBUG_LEN - CM_HDRLEN;
    if (dg_trace_on())
        dg_trclvl(1, kCatDebug, DG_CAT_END, "[Command attached] : opcode = %d,Num_rest = %d : %s", m->opcode, unreg,
                  dg_ctime());
    return msg;
}
