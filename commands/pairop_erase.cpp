// The engine's delete, single-request split and create-split handlers. They
// share the split family's status report, collect rule and commission.
#include <cstring>
#include <memory>
#include <new>

#include "commands/ctqm.h"
#include "commands/pairop_engine.h"
#include "commands/pairop_split.h"
#include "daemonlink/ctgid.h"
#include "daemonlink/devfacts.h"
#include "daemonlink/grpchk.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/harddata.h"
#include "daemonlink/pairqry.h"
#include "daemonlink/pairreq.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/shellutil.h"

namespace {

// Walks the devices of a group in order for a delete, a split without a wait or a create-split,
// and stops at the first negative code. For each device the local half is queried first. Where it
// decides alone, the remote array is not asked; otherwise both halves together pick the array that
// gets the request. Delete and create-split can switch to collect mode, and the group is then
// dealt with after the loop and before the wait. The steps share state through the context
// (collect, issue_side, noted) and through the request, which device steps also change, so an
// early device can affect later ones.
constexpr int L = DEV_LOCAL;
constexpr int R = DEV_REMOTE;

bool is_pvol(int v) { return v == VOLTYPE_PVOL; }
bool is_svol(int v) { return v == VOLTYPE_SVOL; }
bool known(int v) { return is_pvol(v) || is_svol(v); }
bool copy_or_pair(int c) { return c == PCLS_COPY || c == PCLS_PAIR; }
bool psus_or_psue(int c) { return c == PCLS_PSUS || c == PCLS_PSUE; }
bool psue_or_pdub(int c) { return c == PCLS_PSUE || c == PCLS_PDUB; }

// The format must take exactly two strings, the command name and then the device name. The
// attribute has the compiler check the format text only, because the arguments are not variadic.
int fail_line(grp_context *ctx, int code, const char *fmt, const dev_rec &d) __attribute__((format(printf, 3, 0)));
int fail_line(grp_context *ctx, int code, const char *fmt, const dev_rec &d) {
    dg_log(fmt, ctx->cmdname, d.name);
    return code;
}

// Both halves hold the same volume type.
int same_voltype(grp_context *ctx, const dev_rec &d) {
    // Types other than P-VOL and S-VOL are printed as hex, so voltype_names is indexed only with a
    // value that passed known().
    if (!known(d.l_voltype) || !known(d.r_voltype))
        dg_log("Invalid voltype: local:%x remote:%x\n", d.l_voltype, d.r_voltype);
    else
        dg_log("[%s] %s has same voltype(%s) between local and remote.\n", ctx->cmdname, d.name,
               voltype_names[d.l_voltype]);
    return EX_INVSTP;
}

// A device without the mark gives 0, so callers can return this result directly as the end of
// their query chain.
int perm_check(grp_context *ctx, const dev_rec &d, int side) {
    if (!dev_noperm(d, side)) return 0;
    return fail_line(ctx, EX_ENPERM,
                     side == L ? "[%s] local: no permission of devname(%s)\n"
                               : "[%s] remote: no permission of devname(%s)\n",
                     d);
}

// The local queries of the single-request split and the create-split: the
// permission mark is looked at after the MU and CTGID checks.
int local_queries(grp_context *ctx, int i) {
    int rc;
    pop_mu_apply(ctx, i);
    // Calls lcmd_showpairp directly, not pop_lshowpair, which would answer -43 at once. A device
    // that fails both the MU check and the permission check therefore reports the MU code.
    if ((rc = pop_lgetldev(ctx, i)) < 0 || (rc = lcmd_showpairp(ctx, i)) < 0) return rc;
    if ((rc = grpchk_lmuno(ctx, i)) < 0 || (rc = grpchk_lctgid(ctx, i)) < 0) return rc;
    return perm_check(ctx, ctx->devs[i], L);
}

// The remote queries in the same order.
int remote_queries(grp_context *ctx, int i) {
    int rc;
    if ((rc = grp_rrdcfg(ctx, i)) < 0 || (rc = rcmd_getldev(ctx, i)) < 0) return rc;
    // The reference is bound once and read after each later query, so it shows what the queries
    // have filled in by then. The LDEV count is tested before SHOWPAIR, so a volume that is not
    // defined ends here with EX_ENLDEV.
    const dev_rec &d = ctx->devs[i];
    if (grp_rldevs(ctx, i) == 0) return fail_line(ctx, EX_ENLDEV, "[%s] remote: %s is not defined any DISKs.\n", d);
    if ((rc = rcmd_showpairp(ctx, i)) < 0) return rc;
    if ((rc = grpchk_rmuno(ctx, i)) < 0 || (rc = grpchk_rctgid(ctx, i)) < 0) return rc;
    return perm_check(ctx, d, R);
}

// ---- delete (types 8, 9) ----

int erase_req(grp_context *ctx, int i, int side) {
    // Collect mode has to be settled before the erase call, which runs under it. issue_side is
    // overwritten for each device, so after the loop it holds the side of the last device that got
    // this far; the commission and the status wait use that value.
    pop_collect(ctx, i, side, DEVOP_DELETE);
    ctx->issue_side = side == L ? 1 : 0;
    return side == L ? lcmd_erasepair(ctx, i) : rcmd_erasepair(ctx, i);
}

// With POP_DELETE the request goes to the P-VOL's array when both halves are paired; with the
// other type it goes to the S-VOL's. A return of 0 covers both a request made and nothing left to
// delete.
int erase_device(grp_context *ctx, int i) {
    pairop_req *req = const_cast<pairop_req *>(ctx->req);
    const bool both = req->op_type == POP_DELETE;
    int rc;
    pop_mu_apply(ctx, i);
    if ((rc = pop_lgetldev(ctx, i)) < 0 || (rc = pop_lshowpair(ctx, i)) < 0) return rc;
    if ((rc = grpchk_lmuno(ctx, i)) < 0 || (rc = grpchk_lctgid(ctx, i)) < 0) return rc;
    const dev_rec &d = ctx->devs[i];
    const int lc = d.l_stat, lv = d.l_voltype;

    // The local half decides alone when the request says so, or when the S-VOL type finds its
    // S-VOL here. A P-VOL under the S-VOL type goes on to the remote queries unless POPF_LOCAL is
    // set. Since the flag is set below on the shared request, the devices after this one take this
    // branch too.
    if ((req->flags & POPF_LOCAL) || (!both && is_svol(lv))) {
        if (lc == PCLS_SMPL) return 0;
        if ((both && is_pvol(lv)) || (!both && is_svol(lv))) {
            // Later steps of the caller see that this went to the local array.
            req->flags |= POPF_LOCAL;
            return erase_req(ctx, i, L);
        }
        if (!known(lv))
            dg_log("Invalid voltype: local:%x\n", lv);
        else
            dg_log("[%s] pairstatus or voltype is not for twinbreak -l.: voltype:%s, status:%s, devname:%s\n",
                   ctx->cmdname, voltype_names[lv], pop_statname(d, L), d.name);
        return EX_INVVOL;
    }

    if ((rc = pop_rquery(ctx, i)) < 0 || (rc = grpchk_rmuno(ctx, i)) < 0) return rc;
    if ((rc = pop_arraychk(ctx, i)) < 0) return rc;
    // rc_ is the remote status class, while rc stays the return code.
    const int rc_ = d.r_stat, rv = d.r_voltype;
    const bool lsm = lc == PCLS_SMPL, rsm = rc_ == PCLS_SMPL;
    if (!lsm && !rsm && lv == rv) return same_voltype(ctx, d);
    if (both && lsm && rsm) return 0;
    // For the S-VOL type nothing is left to do once no S-VOL remains. A local P-VOL in PSUS (3)
    // with a remote SMPL (0) returns 0 here, while POP_DELETE goes on and erases that P-VOL at the
    // local array.
    if (!both && ((!lsm && is_pvol(lv) && rsm) || (lsm && rsm) || (lsm && !rsm && is_pvol(rv)))) return 0;
    // POP_DELETE needs a P-VOL that is still paired on one of the halves. A local S-VOL in SSUS
    // (7) facing a remote SMPL (0) has none and ends with EX_INVSTP.
    if (both && !(!lsm && is_pvol(lv)) && !(!rsm && is_pvol(rv))) {
        dg_log("[%s]  ERROR : PVOL doesn't exist but SVOL does in %s although twinbreak -S is selected.\n",
               ctx->cmdname, d.name);
        return EX_INVSTP;
    }
    // A half that is paired alone gets the request whatever its type. With both paired, the type
    // chooses: for a local P-VOL and a remote S-VOL, POP_DELETE goes local here, and the S-VOL
    // type falls to the next line and goes remote.
    if ((rsm && !lsm) || (!lsm && ((both && is_pvol(lv)) || (!both && is_svol(lv))))) return erase_req(ctx, i, L);
    if ((lsm && !rsm) || (!rsm && ((both && is_pvol(rv)) || (!both && is_svol(rv))))) return erase_req(ctx, i, R);
    dg_log("No action in this command\n");
    return 0;
}

// ---- single-request split (type 11) ----

int migrate_line(grp_context *ctx, bool create_split) {
    if (create_split)
        dg_log("[%s] twinbreak (except for twinbreak -S) and twinmake -split are not allowed in Trelvane(Drovanel "
               "Copy).\n",
               ctx->cmdname);
    else
        dg_log("[%s] twinbreak (except for twinbreak -S) is not allowed in Trelvane(Drovanel Copy).\n", ctx->cmdname);
    return EX_UNWOPT;
}

// The local checks of a -l split of both handlers; 1 when the device may
// be split.
int local_split_checks(grp_context *ctx, const dev_rec &d) {
    if (dev_migrate(d, L)) return migrate_line(ctx, false);
    if (d.l_stat == PCLS_SMPL)
        return fail_line(ctx, EX_INVVOL, "[%s] local volume of %s is SIMPLEX though local twinbreak is selected.\n", d);
    if (is_svol(d.l_voltype))
        return fail_line(ctx, EX_INVVOL, "[%s] local volume of %s is SVOL though local twinbreak is selected.\n", d);
    return 1;
}

int nowait_device(grp_context *ctx, int i) {
    int rc;
    if ((rc = local_queries(ctx, i)) < 0) return rc;
    const dev_rec &d = ctx->devs[i];
    const int lc = d.l_stat;
    if (ctx->req->flags & POPF_LOCAL) {
        if ((rc = local_split_checks(ctx, d)) < 0) return rc;
        // PSUS gets the request again, unlike in the create-split, where a device already in PSUS
        // counts as done. PSUE is the class that returns 0 without a request here.
        if (copy_or_pair(lc) || lc == PCLS_PSUS) return lcmd_susppair(ctx, i);
        if (lc == PCLS_PSUE) return 0;
        return fail_line(ctx, EX_INVSTP, "[%s] local status of %s is not for twinbreak.\n", d);
    }
    if ((rc = remote_queries(ctx, i)) < 0 || (rc = pop_arraychk(ctx, i)) < 0) return rc;
    const int rc_ = d.r_stat, lv = d.l_voltype, rv = d.r_voltype;
    if (dev_migrate(d, L) || dev_migrate(d, R)) return migrate_line(ctx, false);
    // Has to stand before the SMPL checks: a local P-VOL in PSUE (4) whose remote half is SMPL (0)
    // counts as done, where the checks below would fail it.
    if ((is_pvol(lv) && lc == PCLS_PSUE) || (is_pvol(rv) && rc_ == PCLS_PSUE)) return 0;
    if (lc == PCLS_SMPL) return fail_line(ctx, EX_INVSTP, "[%s] local voltype is SIMPLEX: devname %s\n", d);
    if (rc_ == PCLS_SMPL) return fail_line(ctx, EX_INVSTP, "[%s] remote voltype is SIMPLEX: devname %s\n", d);
    auto splittable = [](int c) { return copy_or_pair(c) || c == PCLS_PSUS; };
    // The P-VOL must be in COPY, PAIR or PSUS, and neither half may be in PSUE or PDUB. A local
    // P-VOL in PAIR (2) with a remote S-VOL in PSUE (4) is reported and refused. After this test
    // exactly one half is the P-VOL, so the last line needs to look at the local type only.
    if (lv == rv || psue_or_pdub(lc) || psue_or_pdub(rc_) ||
        !((is_pvol(lv) && splittable(lc)) || (is_pvol(rv) && splittable(rc_)))) {
        pop_splitreport(ctx, i);
        return EX_INVSTP;
    }
    return is_pvol(lv) ? lcmd_susppair(ctx, i) : rcmd_susppair(ctx, i);
}

// ---- create-split (type 12) ----

// Collect mode for a create-split: an in-array pair in an asynchronous CTG
// whose array takes the split group-wide.
void cs_collect(grp_context *ctx, int i, int side) {
    const dev_rec &d = ctx->devs[i];
    if (ctx->collect || !(dev_ctgflags(d, side) & CTGF_ASYNC) || !dev_inarray(d)) return;
    if (dev_opbits(d, side) & DEVOP_SPLIT) return;
    ctx->collect = 1;
}

// Pool room for a ZP volume that has no identity yet.
int cs_zp_check(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    const pairop_req *req = ctx->req;
    // A volume counts when its ZP mark is 1 and its inquiry data does not parse. When neither half
    // is such a volume, the pool is not queried at all.
    bool zl = dev_zpmark(d, L) == 1 && inq_parse(dev_zpinq(d, L), nullptr, nullptr, nullptr, nullptr) == -1;
    bool zr = dev_zpmark(d, R) == 1 && inq_parse(dev_zpinq(d, R), nullptr, nullptr, nullptr, nullptr) == -1;
    if (!zl && !zr) return 0;
    // A spare record receives the pool figures, so the device's own record is left alone. It is
    // released on every return, and a failed allocation becomes EX_ENOMEM instead of an exception.
    std::unique_ptr<dev_rec> pool(new (std::nothrow) dev_rec{});
    if (!pool) return EX_ENOMEM;
    int rc = lcmd_getpoolinfo_addr(pool.get(), req->pool_id, d.l_unit, ctx->cmdname);
    if (rc < 0) return rc;
    // A high-water mark of 0 turns the comparison off. Usage equal to the mark passes: with a mark
    // of 80, 80 percent used is accepted and 81 gives EX_ENOPOL.
    if (pool_hwm(*pool) != 0 && pool_hwm(*pool) < pool_used(*pool)) {
        dg_log("[%s] ZP POOL is not enough to execute twinmake -pid.: Used:%d%% > HWM:%d%%\n", ctx->cmdname,
               pool_used(*pool), pool_hwm(*pool));
        return EX_ENOPOL;
    }
    return 0;
}

// A new pair of SMPL volumes, split at once.
int cs_smpl(grp_context *ctx, int i) {
    pairop_req *req = const_cast<pairop_req *>(ctx->req);
    const dev_rec &d = ctx->devs[i];
    const int lc = d.l_stat, rc_ = d.r_stat;
    const bool prim = (req->flags & POPF_PRIMARY) != 0;
    // Creating needs a named primary side, and the half on that side must be SMPL. The class of
    // the other half is not tested here.
    if (!prim || !((lc == PCLS_SMPL && req->primary_side == POP_SIDE_LOCAL) ||
                   (rc_ == PCLS_SMPL && req->primary_side == POP_SIDE_REMOTE))) {
        pop_splitreport(ctx, i);
        return EX_INVSTP;
    }
    int rc;
    if ((rc = cs_zp_check(ctx, i)) < 0 || (rc = grpchk_volsize(ctx, i)) < 0) return rc;
    // Set on the request because the split call gets only the context and the device index. It
    // stays set for the devices that follow.
    req->flags |= POPF_PACE;
    const bool local = req->primary_side == POP_SIDE_LOCAL;
    const int pmu = dev_mu(d, local ? L : R), smu = dev_mu(d, local ? R : L);
    // An in-array pair needs MU 0 on the S-VOL and leaves the P-VOL's free: P-MU 2 with S-MU 0
    // passes, S-MU 1 gives EX_INVMUN. Other pairs need equal numbers, so 1 and 1 pass while 0 and
    // 1 fail.
    if (dev_inarray(d) ? smu != 0 : pmu != smu) {
        if (local)
            dg_log("[%s] : MU#s must be a pair of valid values in the mode.(devname:%s,P-MU#:%d,S-MU#:%d)\n",
                   ctx->cmdname, d.name, pmu, smu);
        else
            dg_log("[%s] : MU#s must be a pair of vaild values in the mode.(devname:%s,P-MU#:%d,S-MU#:%d)\n",
                   ctx->cmdname, d.name, pmu, smu);
        return EX_INVMUN;
    }
    return local ? lcmd_susppair(ctx, i) : rcmd_susppair(ctx, i);
}

int cs_device(grp_context *ctx, int i) {
    pairop_req *req = const_cast<pairop_req *>(ctx->req);
    int rc;
    if ((rc = local_queries(ctx, i)) < 0) return rc;
    const dev_rec &d = ctx->devs[i];
    const int lc = d.l_stat;
    if (req->flags & POPF_LOCAL) {
        if ((rc = local_split_checks(ctx, d)) < 0) return rc;
        if (copy_or_pair(lc)) {
            cs_collect(ctx, i, L);
            ctx->issue_side = 1;
            return lcmd_susppair(ctx, i);
        }
        if (psus_or_psue(lc)) return 0;
        return fail_line(ctx, EX_INVSTP, "[%s] local status of %s is not for twinbreak.\n", d);
    }
    if ((rc = remote_queries(ctx, i)) < 0) return rc;
    // Runs after the remote queries because the name may belong to either half, and before
    // cs_smpl, which reads primary_side. The call empties ldevgrp, so the first device to get here
    // settles the side for the whole group.
    if ((req->flags & POPF_PRIMARY) && req->ldevgrp[0] && (rc = pop_ldevgrp_side(ctx)) < 0) return rc;
    if ((rc = pop_arraychk(ctx, i)) < 0) return rc;
    const int rc_ = d.r_stat, lv = d.l_voltype, rv = d.r_voltype;
    if (dev_migrate(d, L) || dev_migrate(d, R)) return migrate_line(ctx, true);
    // An already split P-VOL is success, except when a primary side was named and the other half
    // is SMPL: a local PSUS (3) facing SMPL (0) is then refused, since only half of a pair is
    // there.
    if ((is_pvol(lv) && psus_or_psue(lc)) || (is_pvol(rv) && psus_or_psue(rc_))) {
        if (req->flags & POPF_PRIMARY) {
            if (is_pvol(lv) && lc != PCLS_SMPL && rc_ == PCLS_SMPL)
                return fail_line(ctx, EX_INVSTP, "[%s] : devname(%s) is PSUS-SMPL, and not for twinmake -split.\n", d);
            if (is_pvol(rv) && rc_ != PCLS_SMPL && lc == PCLS_SMPL)
                return fail_line(ctx, EX_INVSTP, "[%s] : devname(%s) is SMPL-PSUS, and not for twinmake -split.\n", d);
        }
        return 0;
    }
    if (psue_or_pdub(lc) || psue_or_pdub(rc_)) {
        pop_splitreport(ctx, i);
        return EX_INVSTP;
    }
    const bool lpair = is_pvol(lv) && copy_or_pair(lc), rpair = is_pvol(rv) && copy_or_pair(rc_);
    // No running P-VOL on either half means there is no pair to split, so the device is tried as a
    // new one. This comes before the same-type check because two SMPL halves belong in cs_smpl.
    if (!lpair && !rpair) return cs_smpl(ctx, i);
    if (lv == rv) return same_voltype(ctx, d);
    if (rpair) {
        cs_collect(ctx, i, R);
        return rcmd_susppair(ctx, i);
    }
    cs_collect(ctx, i, L);
    ctx->issue_side = 1;
    return lcmd_susppair(ctx, i);
}

// Finishes a create-split that was collected. Where the first device's array uses CTQM, each
// chosen node of both rings gets its own request; otherwise one request for the first noted device
// stands for the group. Collect mode is cleared first, so these calls are not collected again.
int cs_grouped(grp_context *ctx) {
    int rc = 0;
    if (ctx->count > 0 && dev_ctqm(ctx->devs[0], ctx->issue_side == 1 ? L : R)) {
        ctx->collect = 0;
        // Oldest node first, as the rings were built; no commission.
        for (ctg_node *n = ctx->lring.prev; rc >= 0 && n != &ctx->lring; n = n->prev)
            if (n->chosen && grp_dev(ctx, n->dev)) rc = lcmd_susppair(ctx, n->dev);
        for (ctg_node *n = ctx->rring.prev; rc >= 0 && n != &ctx->rring; n = n->prev)
            if (n->chosen && grp_dev(ctx, n->dev)) rc = rcmd_susppair(ctx, n->dev);
        return rc;
    }
    if (!ctx->noted) return 0;
    ctx->collect = 0;
    const dev_rec *d = grp_dev(ctx, ctx->first_noted);
    if (!d) return 0;
    return is_pvol(d->l_voltype) ? lcmd_susppair(ctx, ctx->first_noted) : rcmd_susppair(ctx, ctx->first_noted);
}

// On failure the context is freed and the caller's pointer cleared, so the handlers can return the
// code at once. On success the caller owns the context and must free it.
int read_context(grp_context **ctx, const char *cmd, pairop_req *req) {
    int rc = grp_lrdcfg(ctx, req, cmd);
    if (rc < 0) {
        grp_free(*ctx);
        *ctx = nullptr;
    }
    return rc;
}

}  // namespace

int pairop_erase(const char *cmd, pairop_req *req) {
    grp_context *ctx = nullptr;
    int rc = read_context(&ctx, cmd, req);
    if (rc < 0) return rc;
    rc = 0;
    for (int i = 0; i < ctx->count && rc >= 0; ++i) rc = erase_device(ctx, i);
    // Set before the commission, which fetches its data and waits for the commit only while this
    // is 1.
    if (rc >= 0) ctx->commit = 1;
    if (rc >= 0 && ctx->collect && !(req->flags & POPF_NOSEND) && ctx->count > 0 &&
        dev_ctqm(ctx->devs[0], ctx->issue_side == 1 ? L : R)) {
        rc = pop_commission(ctx, true);
    } else if (rc >= 0 && ctx->collect && ctx->noted) {
        ctx->collect = 0;
        const int j = ctx->first_noted;
        const dev_rec *d = grp_dev(ctx, j);
        if (d) {
            const bool both = req->op_type == POP_DELETE;
            // The side is worked out again from the first noted device by the rule of
            // erase_device, because issue_side still describes the last one. It is then stored for
            // the status wait below.
            bool local = d->l_stat != PCLS_SMPL && ((is_pvol(d->l_voltype) && both) || (is_svol(d->l_voltype) && !both));
            ctx->issue_side = local ? 1 : 0;
            rc = local ? lcmd_erasepair(ctx, j) : rcmd_erasepair(ctx, j);
        }
    }
    // Without a noted device or a CTG request there is nothing to wait for, as when all pairs were
    // already gone.
    if (rc >= 0 && (ctx->noted || ctx->ctg_req)) rc = pairop_statwait1(ctx, PCLS_SMPL);
    grp_free(ctx);
    return rc < 0 ? rc : 0;
}

int pairop_split_nowait(const char *cmd, pairop_req *req) {
    grp_context *ctx = nullptr;
    int rc = read_context(&ctx, cmd, req);
    if (rc < 0) return rc;
    rc = 0;
    for (int i = 0; i < ctx->count && rc >= 0; ++i) rc = nowait_device(ctx, i);
    grp_free(ctx);
    return rc < 0 ? rc : 0;
}

int pairop_create_split(const char *cmd, pairop_req *req) {
    grp_context *ctx = nullptr;
    int rc = read_context(&ctx, cmd, req);
    if (rc < 0) return rc;
    rc = 0;
    for (int i = 0; i < ctx->count && rc >= 0; ++i) rc = cs_device(ctx, i);
    if (rc >= 0 && ctx->collect) rc = cs_grouped(ctx);
    // Either class ends the wait, so a new pair that is still in COPY counts as arrived.
    if (rc >= 0 && (ctx->noted || ctx->ctg_req)) rc = pairop_statwait(ctx, PCLS_PSUS, PCLS_COPY);
    grp_free(ctx);
    return rc < 0 ? rc : 0;
}
