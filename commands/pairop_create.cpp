// The engine's create and resync handler: CREATEPAIR in its create, resync
// and swap forms, one per device or grouped per consistency group. It does
// not wait for the pairs; the caller does where it needs to.
#include <cstring>
#include <memory>
#include <new>

#include "commands/pairop_engine.h"
#include "foundation/exitcodes.h"
#include "commands/userauth.h"
#include "daemonlink/addrqry.h"
#include "daemonlink/pairreq.h"
#include "daemonlink/ctgid.h"
#include "daemonlink/devfacts.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/grpchk.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/harddata.h"
#include "daemonlink/pairqry.h"
#include "foundation/daxodg.h"
#include "foundation/shellutil.h"

namespace {

// Decides for each device of a group whether a pair request must be issued, and passes it to the
// local or the remote side. read_context loads the group and finds a CTGID already in use;
// one_device then reads the local half and picks swaps_local, local_only or both_sides, the last
// of which also queries the remote half. The shared grp_context carries the CTGID, the collect
// state and issue_side from device to device, and send_collected relies on them after the loop. A
// result below zero is an error and ends the run, while a device already in the wanted state gives
// 0 without a request.
constexpr int L = DEV_LOCAL;
constexpr int R = DEV_REMOTE;

bool is_create(uint32_t t) { return t == POP_CREATE || t == POP_CREATE_NOCOPY || t == POP_CREATE_NOCOPY2; }
bool copy_or_pair(int c) { return c == PCLS_COPY || c == PCLS_PAIR; }
// PCLS_SSWS stays out of this set because the swap paths test for it on its own and answer it with
// a swap resync, not a plain one.
bool suspended(int c) { return c == PCLS_PSUS || c == PCLS_PSUE || c == PCLS_PDUB; }

// The CTGID pre-pass: reads the whole group once to find the CTGID of the
// first paired device. Leaves the context of the main loop in *out.
int read_context(grp_context **out, const char *cmd, pairop_req *req) {
    const uint32_t t = req->op_type;
    const bool create_form =
        t != POP_RESYNC && ((req->flags & POPF_SYNCCTG) || (req->copy_mode == 0 && req->fence == FENCE_ASYNC));
    const bool resync_form = t == POP_RESYNC && (req->flags & POPF_SYNCCTG) && req->selection != POP_SEL_GROUP;
    *out = nullptr;
    // Without a CTGID to look up, one read with the caller's own selection is enough. The result
    // may be above zero here, which the caller resets to 0.
    if (!create_form && !resync_form) {
        int rc = grp_lrdcfg(out, req, cmd);
        if (rc < 0) {
            grp_free(*out);
            *out = nullptr;
        }
        return rc;
    }
    const int32_t sel = req->selection;
    const bool changed = sel != POP_SEL_GROUP;
    // The selection is widened for the scan so that a request for a single device still sees a
    // CTGID held by another member. It has to be put back before the second read, and line order
    // below does that on failure as well.
    req->selection = POP_SEL_GROUP;
    grp_context *ctx = nullptr;
    int rc = grp_lrdcfg(&ctx, req, cmd);
    // A create starts from the CTGID the group read delivered, a resync from -1, and either value
    // survives if the loop finds no paired device. The test of ctx covers a failed read that left
    // no context.
    int found = create_form && ctx ? ctx->l_ctgid : -1;
    for (int i = 0; rc >= 0 && i < ctx->count; ++i) {
        pop_mu_apply(ctx, i);
        if ((rc = pop_lgetldev(ctx, i)) < 0 || (rc = lcmd_showpairp(ctx, i)) < 0) break;
        const dev_rec &d = ctx->devs[i];
        bool ctg = (d.l_ctgflags & (CTGF_ASYNC | CTGF_SYNC)) != 0;
        // SMPL devices have no CTGID to offer. A resync also passes over paired devices without a
        // CTGID flag, whereas a create stops at the first one with EX_ENQVOL.
        if (d.l_stat == PCLS_SMPL || (resync_form && !ctg)) continue;
        if (!ctg) {
            dg_log("[%s] : devname(%s) does not have CTGID.\n", cmd, d.name);
            rc = EX_ENQVOL;
            break;
        }
        found = d.l_ctgid;
        break;
    }
    req->selection = sel;
    // The scanned context holds the whole group, so a narrower request needs a fresh one or the
    // main loop would act on every member. If the caller asked for the group anyway, the scanned
    // context is kept.
    if (rc >= 0 && changed) {
        grp_free(ctx);
        ctx = nullptr;
        rc = grp_lrdcfg(&ctx, req, cmd);
    }
    if (rc < 0) {
        grp_free(ctx);
        return rc;
    }
    // A create stores the value where pair_present compares it with existing pairs; a resync
    // stores it in the separate cur_ fields.
    if (create_form) {
        ctx->l_ctgid = ctx->r_ctgid = found;
    } else {
        ctx->cur_l_ctgid = ctx->cur_r_ctgid = found;
    }
    *out = ctx;
    return 0;
}

// Whether resource-group checks apply to the user's login on a unit: the
// unit's record, or null.
const usr_auth_rec *rsg_login(const pairop_req *req, int unit) {
    // Null means that no resource-group check is to be made: the checks are off, no login records
    // came with the request, or the unit's record has serial 0.
    if (dg_rsgchk() >= 0 || !req->auth_recs) return nullptr;
    const usr_auth_rec *rec = usr_auth_at(req->auth_recs, unit);
    return rec && rec->serial != 0 ? rec : nullptr;
}

// Pool checks of a create of ZP volumes that have no identity yet.
int zp_check(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    const pairop_req *req = ctx->req;
    const char *cmd = ctx->cmdname;
    // A side counts as a ZP volume without identity only if its mark is 1 and its inquiry data
    // cannot be parsed. If neither side does, no pool is involved and the check ends with 0.
    bool zl = dev_zpmark(d, L) == 1 && inq_parse(dev_zpinq(d, L), nullptr, nullptr, nullptr, nullptr) == -1;
    bool zr = dev_zpmark(d, R) == 1 && inq_parse(dev_zpinq(d, R), nullptr, nullptr, nullptr, nullptr) == -1;
    if (!zl && !zr) return 0;
    // Such a volume can only become the S-VOL. With both sides in this state the request fails
    // whichever side is primary.
    if ((zl && req->primary_side == POP_SIDE_LOCAL) || (zr && req->primary_side == POP_SIDE_REMOTE)) {
        dg_log("[%s] the SMPL volume designated for primary should be used for S-VOL for ZP.\n", cmd);
        return EX_INVARG;
    }
    std::unique_ptr<dev_rec> pool(new (std::nothrow) dev_rec{});
    if (!pool) return EX_ENOMEM;
    int rc = lcmd_getpoolinfo_addr(pool.get(), req->pool_id, d.l_unit, cmd);
    if (rc < 0) return rc;
    const usr_auth_rec *rec = rsg_login(req, d.l_unit);
    // The pool's resource group is found through its LDEV, so the LDEV is mapped first to fill
    // map_rsg. A pool without an LDEV skips this check.
    if (rec && pool_ldev(*pool) != POOL_NOLDEV && rec->unit_kind == 0) {
        if ((rc = lcmd_ldev_map_dev(pool.get(), pool_ldev(*pool), d.l_unit, cmd)) < 0) return rc;
        // A group id without a bit in the bitmap is refused too.
        if (!usr_auth_rsg_allowed(rec, pool->map_rsg)) return EX_EGPERM;
    }
    if (pool_tpv(*pool)) {
        dg_log("[%s] Cannot execute twinmake command for ZP because TPV POOL is designated(PID=%d).\n", cmd,
               req->pool_id);
        return EX_INVARG;
    }
    // A high-water mark of 0 switches the limit off. With a mark of 80, a pool at 80% passes and
    // one at 81% is refused with EX_ENOPOL.
    if (pool_hwm(*pool) != 0 && pool_hwm(*pool) < pool_used(*pool)) {
        dg_log("[%s] Cannot execute twinmake command for ZP because the POOL(PID=%d) is not enough.: Used:%d%% > "
               "HWM:%d%%\n",
               cmd, req->pool_id, pool_used(*pool), pool_hwm(*pool));
        return EX_ENOPOL;
    }
    return 0;
}

// -swaps at the local S-VOL (type 15): the local half decides alone.
int swaps_local(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    int lc = d.l_stat, lv = d.l_voltype;
    // A local P-VOL in a pair needs no swap, whatever its status, so it is skipped before the
    // status is looked at.
    if (lv == VOLTYPE_PVOL && lc != PCLS_SMPL) return 0;
    if (lc == PCLS_SMPL) {
        dg_log("[%s] local volume of %s is SIMPLEX though -swaps is selected.\n", ctx->cmdname, d.name);
        return EX_INVVOL;
    }
    if (copy_or_pair(lc)) return 0;
    // The request is noted with pop_collect before it is issued, and issue_side 1 records the
    // local side for send_collected.
    if (lc == PCLS_SSWS) {
        pop_collect(ctx, i, L, DEVOP_SWAPRESYNC);
        ctx->issue_side = 1;
        return lcmd_createpair(ctx, i);
    }
    if (lv != VOLTYPE_SVOL) return 0;
    dg_log("[%s] local status of %s is not for 'resync -swaps'(%d:%d).\n", ctx->cmdname, d.name, d.l_stat2, lc);
    return EX_INVSTP;
}

// A resync or create on the local array alone (-l).
int local_only(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    const char *cmd = ctx->cmdname;
    if (is_create(ctx->req->op_type)) {
        dg_log("[%s] twinmake -l is not allowed.\n", cmd);
        return EX_UNWOPT;
    }
    // From here on the request is a resync, since the create types have been turned away above.
    if (dev_migrate(d, L)) {
        dg_log("[%s] twinrejoin is not allowed in Trelvane(Drovanel Copy).\n", cmd);
        return EX_UNWCMD;
    }
    int lc = d.l_stat;
    bool pvol = d.l_voltype == VOLTYPE_PVOL;
    if (lc == PCLS_SMPL) {
        dg_log("[%s] local volume of %s is SIMPLEX though local resync is selected.\n", cmd, d.name);
        return EX_INVVOL;
    }
    if (!pvol) {
        dg_log("[%s] local volume of %s is SVOL though local resync is selected.\n", cmd, d.name);
        return EX_INVVOL;
    }
    // A P-VOL that is copying or paired has nothing to resync, so repeating the command succeeds
    // without a request.
    if (copy_or_pair(lc)) return 0;
    if (suspended(lc)) {
        int rc = ctgid_checkfg(ctx, i);
        if (rc < 0) return rc;
        pop_collect(ctx, i, L, DEVOP_RESYNC);
        rc = lcmd_createpair(ctx, i);
        ctx->issue_side = 1;
        return rc;
    }
    dg_log("[%s] local status of %s is not for resync.\n", cmd, d.name);
    return EX_INVSTP;
}

// The designated LDEV group names the side that becomes the P-VOL.
int ldevgrp_side(grp_context *ctx) {
    // The side is rewritten in the request itself, since create and zp_check read primary_side
    // from there for this device and the following ones.
    pairop_req *req = const_cast<pairop_req *>(ctx->req);
    bool loc = name_equal(ctx->ldevgrp, sizeof ctx->ldevgrp, req->ldevgrp);
    bool rem = name_equal(ctx->r_grpname, sizeof ctx->r_grpname, req->ldevgrp);
    int ps = req->primary_side;
    // Until now primary_side was relative to the named LDEV group; afterwards it is relative to
    // this host. If the name matches the remote group and the side is POP_SIDE_REMOTE, the
    // opposite of remote is meant and the result is POP_SIDE_LOCAL. If the name matches both
    // groups, this first branch wins and gives POP_SIDE_LOCAL.
    if ((loc && ps == POP_SIDE_LOCAL) || (rem && ps == POP_SIDE_REMOTE)) {
        req->primary_side = POP_SIDE_LOCAL;
    } else if ((loc && ps == POP_SIDE_REMOTE) || (rem && ps == POP_SIDE_LOCAL)) {
        req->primary_side = POP_SIDE_REMOTE;
    } else {
        dg_log("[%s] The designated LDEVGRPNAME(%s) is not found in the COPYGRP(%s).\n", ctx->cmdname, req->ldevgrp,
               req->group);
        return EX_ENOGRP;
    }
    // Clearing the name makes the translation happen once. Otherwise a remote group with
    // POP_SIDE_LOCAL would become POP_SIDE_REMOTE on the first device and flip back to
    // POP_SIDE_LOCAL on the second.
    std::memset(req->ldevgrp, 0, sizeof req->ldevgrp);
    return 0;
}

// A pair that exists already: the journal kind and the CTGID must agree
// with the rest of the group.
int pair_present(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    const pairop_req *req = ctx->req;
    const char *cmd = ctx->cmdname;
    const uint32_t t = req->op_type;
    int lc = d.l_stat, rc_ = d.r_stat, lv = d.l_voltype, rv = d.r_voltype;
    if (req->copy_mode == 0 && is_create(t)) {
        // Journal groups on both sides mark the new request as KJ, so an existing P-VOL must be a
        // journal volume too. In the other branch an existing P-VOL must not be one, which keeps
        // the two kinds from mixing in a group.
        if (dev_jnlgrp(d, L) && dev_jnlgrp(d, R)) {
            if ((lc != PCLS_SMPL && lv == VOLTYPE_PVOL && !dev_jnlvol(d, L)) ||
                (rc_ != PCLS_SMPL && rv == VOLTYPE_PVOL && !dev_jnlvol(d, R))) {
                dg_log("[%s] KJ twinmake is not allowed because DAXOAsync volume(%s) exists in the group.\n", cmd,
                       d.name);
                return EX_ENQVOL;
            }
        } else if ((lv == VOLTYPE_PVOL && dev_jnlvol(d, L)) || (rv == VOLTYPE_PVOL && dev_jnlvol(d, R))) {
            dg_log("[%s] twinmake for DAXOAsync is not allowed because KJ volume(%s) exists in the group.\n", cmd,
                   d.name);
            return EX_ENQVOL;
        }
    }
    if (t != POP_RESYNC && t != POP_SWAPRESYNC) {
        bool pvol = lv == VOLTYPE_PVOL;
        // While l_ctgid is -1 there is nothing to compare with and the pair supplies the value.
        // Once it is 5, a local P-VOL with CTGID 6 ends the run with EX_EXTCTG.
        if (ctx->l_ctgid == -1) {
            if (pvol) ctx->l_ctgid = d.l_ctgid;
            else ctx->r_ctgid = d.r_ctgid;
        } else if ((pvol && d.l_ctgid != ctx->l_ctgid) || (!pvol && d.r_ctgid != ctx->r_ctgid)) {
            dg_log("[%s] : CTGID of devname(%s) is different from other volume(s).\n", cmd, d.name);
            return EX_EXTCTG;
        }
    }
    // With this flag a half-formed pair, where the P-VOL side is active but the partner is SMPL,
    // is an error instead of an existing pair to be skipped.
    if (req->flags & POPF_PRIMARY) {
        if (lv == VOLTYPE_PVOL && copy_or_pair(lc) && rc_ == PCLS_SMPL) {
            dg_log("[%s] : devname(%s) is PAIR-SMPL or COPY-SMPL, and not for twinmake.\n", cmd, d.name);
            return EX_INVSTP;
        }
        if (rv == VOLTYPE_PVOL && copy_or_pair(rc_) && lc == PCLS_SMPL) {
            dg_log("[%s] : devname(%s) is SMPL-PAIR or SMPL-COPY, and not for twinmake.\n", cmd, d.name);
            return EX_INVSTP;
        }
    }
    return 0;
}

// Resync types 3 and 14 once both halves are known.
int resync(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    const char *cmd = ctx->cmdname;
    const bool swap = ctx->req->op_type == POP_SWAPRESYNC;
    int lc = d.l_stat, rc_ = d.r_stat, lv = d.l_voltype, rv = d.r_voltype;
    // A swap looks only at the remote half: a suspended P-VOL there, or an S-VOL in SSWS. A plain
    // resync accepts a suspended P-VOL on either side.
    bool ok = swap ? (rv == VOLTYPE_PVOL && suspended(rc_)) || (rv == VOLTYPE_SVOL && rc_ == PCLS_SSWS)
                   : (lv == VOLTYPE_PVOL && suspended(lc)) || (rv == VOLTYPE_PVOL && suspended(rc_));
    bool smpl = lc == PCLS_SMPL || rc_ == PCLS_SMPL;
    // Equal roles are refused even if the status fits. The value smpl only chooses the message,
    // and the voltype test further down keeps the index into voltype_names to the two known roles.
    if (!ok || lv == rv) {
        if (smpl) {
            dg_log("[%s] %s has a SIMPLEX volume, not for resync.\n", cmd, d.name);
        } else if (!ok) {
            dg_log(swap ? "[%s] S-VOL status is not for swapresync: local %s, remote %s, devname %s\n"
                        : "[%s] P-VOL status is not for resync: local %s, remote %s, devname %s\n",
                   cmd, pop_statname(d, L), pop_statname(d, R), d.name);
        } else if ((lv != VOLTYPE_PVOL && lv != VOLTYPE_SVOL) || (rv != VOLTYPE_PVOL && rv != VOLTYPE_SVOL)) {
            dg_log("Invalid voltype: local:%x remote:%x\n", lv, rv);
        } else {
            dg_log("[%s] %s has same voltype(%s) between local and remote.\n", cmd, d.name, voltype_names[lv]);
        }
        return EX_INVSTP;
    }
    int rc;
    if (!swap && lv == VOLTYPE_PVOL) {
        if ((rc = ctgid_checkfg(ctx, i)) < 0) return rc;
        pop_collect(ctx, i, L, DEVOP_RESYNC);
        ctx->issue_side = 1;
        return lcmd_createpair(ctx, i);
    }
    // A swap that found a suspended remote P-VOL stops here with 0, because only a remote S-VOL in
    // SSWS takes the swap request.
    if (swap ? rv != VOLTYPE_SVOL : rv != VOLTYPE_PVOL) return 0;
    if ((rc = ctgid_checkfg(ctx, i)) < 0) return rc;
    pop_collect(ctx, i, R, swap ? DEVOP_SWAPRESYNC : DEVOP_RESYNC);
    ctx->issue_side = 0;
    return rcmd_createpair(ctx, i);
}

// Create types once both halves are known and SMPL: the P-VOL's array gets
// the request.
int create(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    const pairop_req *req = ctx->req;
    const char *cmd = ctx->cmdname;
    const int p = req->primary_side == POP_SIDE_LOCAL ? L : R;
    const int s = p == L ? R : L;
    int pmu = dev_mu(d, p), smu = dev_mu(d, s);
    // Within one array the S-VOL must use MU 0 while the P-VOL may use another; across arrays both
    // must match. P-MU 2 with S-MU 0 therefore passes only inside one array.
    if (dev_inarray(d) ? smu != 0 : pmu != smu) {
        dg_log("[%s] : MU#s must be a pair of valid values in the mode.(devname:%s,P-MU#:%d,S-MU#:%d)\n", cmd, d.name,
               pmu, smu);
        return EX_INVMUN;
    }
    if (dev_svoldis(d, s)) {
        dg_log(s == R ? "[%s] remote volume of devname(%s) has a S-VOL disable flag.\n"
                      : "[%s] local volume of devname(%s) has a S-VOL disable flag.\n",
               cmd, d.name);
        return EX_ESVOLD;
    }
    // Collect mode must be on before the request below is made, as send_collected issues the
    // held-back requests once every device has been checked.
    if (dev_ctqm(d, p)) ctx->collect = 1;
    int rc;
    // The side argument is 0 for local and 1 for remote, the reverse of issue_side, where 1 means
    // local.
    if (req->copy_mode == 0 && (req->fence == FENCE_ASYNC || (req->flags & POPF_SYNCCTG)))
        rc = ctgid_frombitmap(ctx, i, p == L ? 0 : 1);
    else
        rc = p == L ? lcmd_getctgid(ctx, i) : rcmd_getctgid(ctx, i);
    if (rc < 0) return rc;
    return p == L ? lcmd_createpair(ctx, i) : rcmd_createpair(ctx, i);
}

// One device of types 1, 2, 3, 14 and 24: the remote half, the checks of
// both, and the decision.
int both_sides(grp_context *ctx, int i) {
    pairop_req *req = const_cast<pairop_req *>(ctx->req);
    const char *cmd = ctx->cmdname;
    const uint32_t t = req->op_type;
    const bool mk = is_create(t);
    int rc;
    // The remote half must be read first, since the checks and the decision below compare both
    // halves.
    if ((rc = pop_rquery(ctx, i)) < 0) return rc;
    if (mk && req->ldevgrp[0] && (rc = ldevgrp_side(ctx)) < 0) return rc;
    if ((rc = grpchk_jnlmuno(ctx, i)) < 0) return rc;
    if ((rc = pop_arraychk(ctx, i)) < 0) return rc;
    // one_device already ran the volume type check with the local half alone; it is repeated now
    // that the remote half has been read.
    if (mk && ((rc = grpchk_voltype(ctx, i)) < 0 || (rc = grpchk_volsize(ctx, i)) < 0)) return rc;
    const dev_rec &d = ctx->devs[i];
    int lc = d.l_stat, rc_ = d.r_stat, lv = d.l_voltype, rv = d.r_voltype;
    if (!mk && (dev_migrate(d, L) || dev_migrate(d, R))) {
        dg_log("[%s] twinrejoin is not allowed in Trelvane(Drovanel Copy).\n", cmd);
        return EX_UNWCMD;
    }
    // A group may not mix the two kinds: with the vx mode each half already paired must be a
    // migration volume, and without it neither half may be one.
    if (mk && req->mode_code == POP_MODE_VX) {
        if ((lc != PCLS_SMPL && !dev_migrate(d, L)) || (rc_ != PCLS_SMPL && !dev_migrate(d, R))) {
            dg_log("[%s] twinmake -m vx is not allowed because VIRN/ZP volume(%s) exists.\n", cmd, d.name);
            return EX_UNWOPT;
        }
    } else if (mk && (dev_migrate(d, L) || dev_migrate(d, R))) {
        dg_log("[%s] twinmake without -m vx is not allowed because Trelvane(Drovan Control) volume(%s) exists.\n",
               cmd, d.name);
        return EX_UNWOPT;
    }
    // For a swap only a remote P-VOL counts as done. If the local side is still the P-VOL of a
    // healthy pair, the device goes on to resync and is refused there with EX_INVSTP.
    bool present = t == POP_SWAPRESYNC ? rv == VOLTYPE_PVOL && copy_or_pair(rc_)
                                       : (lv == VOLTYPE_PVOL && copy_or_pair(lc)) ||
                                             (rv == VOLTYPE_PVOL && copy_or_pair(rc_));
    if (present) return pair_present(ctx, i);
    if (!mk) return resync(ctx, i);
    if (lc != PCLS_SMPL || rc_ != PCLS_SMPL) {
        dg_log("[%s] Pairstatus must be SIMPLEX.: local %s, remote %s, devname %s\n", cmd, pop_statname(d, L),
               pop_statname(d, R), d.name);
        return EX_INVSTP;
    }
    // The pool check reads primary_side, so it has to follow the LDEV group translation above.
    if (dev_inarray(d) && (rc = zp_check(ctx, i)) < 0) return rc;
    return create(ctx, i);
}

// The MU number is applied before the local queries, and the local checks come before the branch
// so that all three paths share them.
int one_device(grp_context *ctx, int i) {
    const uint32_t t = ctx->req->op_type;
    int rc;
    pop_mu_apply(ctx, i);
    if ((rc = pop_lgetldev(ctx, i)) < 0 || (rc = pop_lshowpair(ctx, i)) < 0) return rc;
    if (is_create(t) && ((rc = grpchk_voltype(ctx, i)) < 0 || (rc = grpchk_fence(ctx, i)) < 0)) return rc;
    if ((rc = grpchk_lctgid(ctx, i)) < 0) return rc;
    if (t == POP_SWAPRESYNC_LOCAL) return swaps_local(ctx, i);
    // The two-sided swap ignores the local flag because its decision rests on the remote half.
    if ((ctx->req->flags & POPF_LOCAL) && t != POP_SWAPRESYNC) return local_only(ctx, i);
    return both_sides(ctx, i);
}

// The requests that collect mode held back.
int send_collected(grp_context *ctx) {
    const uint32_t t = ctx->req->op_type;
    if (!ctx->collect || ctx->count < 1) return 0;
    int rc;
    if (is_create(t)) {
        // The flag is cleared before issuing, since it is what holds requests back.
        ctx->collect = 0;
        if ((rc = ctgid_fromallbitmap(ctx)) < 0) return rc;
        for (int i = 0; i < ctx->count; ++i) {
            if (ctx->devs[i].l_noted && (rc = lcmd_createpair(ctx, i)) < 0) return rc;
            if (ctx->devs[i].r_noted && (rc = rcmd_createpair(ctx, i)) < 0) return rc;
        }
        return 0;
    }
    // issue_side keeps the side of the last device that set it, and device 0 is then asked on that
    // side whether requests go out per ring node or once for the group.
    const int side = ctx->issue_side == 1 ? L : R;
    if (dev_ctqm(ctx->devs[0], side)) {
        ctx->collect = 0;
        // Oldest node first, as the rings were built.
        for (ctg_node *n = ctx->lring.prev; n != &ctx->lring; n = n->prev)
            if (n->chosen && grp_dev(ctx, n->dev) && (rc = lcmd_createpair(ctx, n->dev)) < 0) return rc;
        for (ctg_node *n = ctx->rring.prev; n != &ctx->rring; n = n->prev)
            if (n->chosen && grp_dev(ctx, n->dev) && (rc = rcmd_createpair(ctx, n->dev)) < 0) return rc;
        return 0;
    }
    if (!ctx->noted) return 0;
    ctx->collect = 0;
    // One request, made through the first noted device, stands for the whole group here.
    int j = ctx->first_noted;
    const dev_rec *d = grp_dev(ctx, j);
    if (!d) return 0;
    bool swap = t == POP_SWAPRESYNC || t == POP_SWAPRESYNC_LOCAL;
    // The side is derived from the role: a swap is issued at the S-VOL and a plain resync at the
    // P-VOL. A local P-VOL thus sends a plain resync locally and a swap remotely.
    bool local = swap ? d->l_voltype == VOLTYPE_SVOL : d->l_voltype == VOLTYPE_PVOL;
    return local ? lcmd_createpair(ctx, j) : rcmd_createpair(ctx, j);
}

}  // namespace

int pairop_create_resync(const char *cmd, pairop_req *req) {
    grp_context *ctx = nullptr;
    int rc = read_context(&ctx, cmd, req);
    if (rc < 0) return rc;
    rc = 0;
    // The first failing device ends the loop. Requests already issued for earlier devices are not
    // undone here, while collected ones are then not sent at all.
    for (int i = 0; i < ctx->count && rc >= 0; ++i) rc = one_device(ctx, i);
    if (rc >= 0) rc = send_collected(ctx);
    grp_free(ctx);
    return rc < 0 ? rc : 0;
}

// Gives code outside this namespace the same one-time translation, with the same changes to
// primary_side and ldevgrp in the request.
int pop_ldevgrp_side(grp_context *ctx) { return ldevgrp_side(ctx); }
