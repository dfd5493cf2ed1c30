// The engine's dispatcher and the steps every handler shares.
#include <cstring>

#include "commands/pairop_cas.h"
#include "commands/pairop_engine.h"
#include "commands/userauth.h"
#include "daemonlink/devfacts.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/grpchk.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/pairqry.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "platform/sysinfo.h"

namespace {

// Types served by a handler. The rows whose handler is not built yet answer
// -26 as a type outside the table does.
const pairop_row dispatch_table[] = {
    {POP_CREATE, "pairop_create_resync", pairop_create_resync},
    {POP_CREATE_NOCOPY, "pairop_create_resync", pairop_create_resync},
    {POP_RESYNC, "pairop_create_resync", pairop_create_resync},
    {POP_SWAPRESYNC, "pairop_create_resync", pairop_create_resync},
    {POP_SWAPRESYNC_LOCAL, "pairop_create_resync", pairop_create_resync},
    {POP_CREATE_NOCOPY2, "pairop_create_resync", pairop_create_resync},
    {POP_SPLIT_P, "pairop_split", pairop_split},
    {POP_SPLIT, "pairop_split", pairop_split},
    {POP_SPLIT_SVOL, "pairop_split", pairop_split},
    {POP_SPLIT_PSUE, "pairop_split", pairop_split},
    {POP_SWAPSUSP, "pairop_split", pairop_split},
    {POP_SWAPSUSP_LOCAL, "pairop_split", pairop_split},
    {POP_SPLIT_RB, "pairop_split", pairop_split},
    {POP_SPLIT_P2, "pairop_split", pairop_split},
    {POP_DELETE, "pairop_erase", pairop_erase},
    {POP_DELETE_SVOL, "pairop_erase", pairop_erase},
    {POP_SPLIT_SINGLE, "pairop_split_nowait", pairop_split_nowait},
    {POP_CREATE_SPLIT, "pairop_create_split", pairop_create_split},
    {101, "pairop_cas_create", pairop_cas_create},
    {102, "pairop_cas_create", pairop_cas_create},
    {124, "pairop_cas_create", pairop_cas_create},
    {103, "pairop_cas_resync", pairop_cas_resync},
    {115, "pairop_cas_resync", pairop_cas_resync},
    {105, "pairop_cas_split", pairop_cas_split},
    {106, "pairop_cas_split", pairop_cas_split},
    {107, "pairop_cas_split", pairop_cas_split},
    {117, "pairop_cas_split", pairop_cas_split},
    {123, "pairop_cas_split", pairop_cas_split},
    {125, "pairop_cas_split", pairop_cas_split},
    {108, "pairop_cas_erase", pairop_cas_erase},
    {109, "pairop_cas_erase", pairop_cas_erase},
    {112, "pairop_cas_create_split", pairop_cas_create_split},
};

// rsg_check tests whether this variable is set and does not look at its value.
const char *const ENV_CHECK_RSGID = "TOLVAN_CHECK_RSGID";

}  // namespace

// The result points into the static table, so callers neither free nor change it. A type without a
// row gives null.
const pairop_row *pairop_find(uint32_t type) {
    for (const pairop_row &r : dispatch_table)
        if (r.type == type) return &r;
    return nullptr;
}

// A null request, a type without a row and a row without a handler all end in EX_UNWCMD. A null
// command name becomes an empty string, because handlers print it with %s.
int pairop_dispatch(const char *cmd, pairop_req *req) {
    if (!req) return EX_UNWCMD;
    const pairop_row *row = pairop_find(req->op_type);
    if (!row || !row->fn) return EX_UNWCMD;
    return row->fn(cmd ? cmd : "", req);
}

// Splits the request's combined MU number into copy mode and local MU. MU 5 becomes in-array copy
// with MU 5, while 65 becomes remote copy with MU 1. POP_MU_NONE leaves the record as it is.
void pop_mu_apply(grp_context *ctx, int i) {
    dev_rec *d = grp_dev(ctx, i);
    int mu = ctx->req->mu_no;
    if (!d || mu == POP_MU_NONE) return;
    d->copy_mode = mu < POP_MU_JNL ? 1 : 0;
    d->l_addr.mu_no = mu >= POP_MU_JNL ? mu - POP_MU_JNL : mu;
}

int pop_lgetldev(grp_context *ctx, int i) {
    int rc = lcmd_getldev(ctx, i);
    if (rc < 0) return rc;
    // The query can succeed and still leave the device without an LDEV, so the count needs its own
    // test.
    if (grp_lldevs(ctx, i) == 0) {
        dg_log("[%s] local: devname(%s) is not defined any DISKs.\n", ctx->cmdname, ctx->devs[i].name);
        return EX_ENLDEV;
    }
    return 0;
}

int pop_lshowpair(grp_context *ctx, int i) {
    int rc = lcmd_showpairp(ctx, i);
    if (rc < 0) return rc;
    // A missing permission shows up as a flag in the device record while the query itself returns
    // success.
    if (ctx->devs[i].l_noperm) {
        dg_log("[%s] local: no permission of devname(%s)\n", ctx->cmdname, ctx->devs[i].name);
        return EX_ENPERM;
    }
    return 0;
}

int pop_rquery(grp_context *ctx, int i) {
    int rc = grp_rrdcfg(ctx, i);
    if (rc < 0) return rc;
    if ((rc = rcmd_getldev(ctx, i)) < 0) return rc;
    // Being a reference, d shows what rcmd_showpairp writes later; a copy made here would test an
    // old r_noperm below.
    const dev_rec &d = ctx->devs[i];
    if (grp_rldevs(ctx, i) == 0) {
        dg_log("[%s] remote: %s is not defined any DISKs.\n", ctx->cmdname, d.name);
        return EX_ENLDEV;
    }
    if ((rc = rcmd_showpairp(ctx, i)) < 0) return rc;
    if (d.r_noperm) {
        dg_log("[%s] remote: no permission of devname(%s)\n", ctx->cmdname, d.name);
        return EX_ENPERM;
    }
    return 0;
}

namespace {

// The user's right on the remote volume's resource group, for an in-array
// copy whose array checks resource groups. A group id without a bit in the
// bitmap (outside 0..1023) is refused, as for a journal.
int rsg_check(const grp_context *ctx, const dev_rec &d) {
    const pairop_req *req = ctx->req;
    // The check applies when dg_rsgchk() is negative, the request has authority records and the
    // variable is set. If one condition fails, the volume passes.
    if (dg_rsgchk() >= 0 || !req->auth_recs || !plat::env_get(ENV_CHECK_RSGID)) return 0;
    // The record is looked up by the local unit although the group belongs to the remote volume.
    // That works because pop_arraychk has already required equal serials. A unit without a record,
    // or with serial 0, passes.
    const usr_auth_rec *rec = usr_auth_at(req->auth_recs, d.l_unit);
    if (!rec || rec->serial == 0) return 0;
    int g = d.r_rsg;
    if (usr_auth_rsg_allowed(rec, g)) return 0;
    dg_log("[%s] VIRN: do not have a permittion of resource on remote-VOL(LDEV#:%d,RSGID:%d)\n", ctx->cmdname,
           dev_ldev(d, DEV_REMOTE), g);
    return EX_EGPERM;
}

}  // namespace

// Array types must match for both kinds of copy. Remote copies are then done; in-array copies go
// on to the serial, MU and resource group tests, in that order.
int pop_arraychk(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    int lt = dev_arrtype(d, DEV_LOCAL), rt = dev_arrtype(d, DEV_REMOTE);
    if (lt != rt) {
        dg_log("[%s] :not matched DKC types between local and remote.(local:%d,remote:%d)\n", ctx->cmdname, lt, rt);
        return EX_INVVOL;
    }
    if (!dev_inarray(d)) return 0;
    int ls = dev_serial(d, DEV_LOCAL), rs = dev_serial(d, DEV_REMOTE);
    if (ls != rs) {
        dg_log("[%s] VIRN: cannot copy between local and remote across DKCs. local:%d, remote:%d\n", ctx->cmdname,
               ls, rs);
        return EX_ENQSER;
    }
    // At least one side must use MU 0. Local 0 with remote 2 passes, while 1 with 2 gives
    // EX_INVMUN.
    if (dev_mu(d, DEV_LOCAL) != 0 && dev_mu(d, DEV_REMOTE) != 0) {
        dg_log("[%s] VIRN: not used MU#0 for S-VOL\n", ctx->cmdname);
        return EX_INVMUN;
    }
    return rsg_check(ctx, d);
}

// Switches the whole context to collect mode when a remote copy in a consistency group sits on an
// array that lacks opbit. The switch is one-way here, and callers make it before issuing the
// device's request so that this request is covered too.
void pop_collect(grp_context *ctx, int i, int side, int opbit) {
    const dev_rec &d = ctx->devs[i];
    if (ctx->collect || dev_inarray(d)) return;
    if (!(dev_ctgflags(d, side) & (CTGF_ASYNC | CTGF_SYNC))) return;
    if (dev_opbits(d, side) & opbit) return;
    ctx->collect = 1;
}

const char *pop_statname(const dev_rec &d, int side) { return grp_statname(dev_stat2(d, side), dev_altname(d, side)); }
