// The engine's split handler: SUSPPAIR at the P-VOL's array (or, for the
// swap suspends, the S-VOL's), one per device or one per consistency group,
// the CTQM commission where the array asks for it, then the status wait.
#include "commands/pairop_split.h"

#include "commands/ctqm.h"
#include "commands/pairop_engine.h"
#include "daemonlink/ctgid.h"
#include "daemonlink/ctqmreq.h"
#include "daemonlink/devfacts.h"
#include "daemonlink/grpchk.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/pairqry.h"
#include "daemonlink/pairreq.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"

namespace {

// Splits or swap-suspends the pairs of a group. Each device is queried locally, then judged by the
// local half alone or by both halves, depending on the operation type and the local flag; the
// outcome is success with nothing to do, a failing code, or a request to one array. Under collect
// mode the group is handled after the loop, by a commission that sends orders, requests and a
// commit wait, or by one request for the first noted device. The context's issue_side, collect and
// commit fields link these stages, so they must be set before the commission and the final status
// wait read them.
constexpr int L = DEV_LOCAL;
constexpr int R = DEV_REMOTE;
constexpr uint8_t SPLIT_MODE_MSCAS = 2;
constexpr int BM_SUSPENDING = 2;  // node CTG state: the split has begun there

bool is_pvol(int v) { return v == VOLTYPE_PVOL; }
bool is_svol(int v) { return v == VOLTYPE_SVOL; }
bool known(int v) { return is_pvol(v) || is_svol(v); }
bool copy_or_pair(int c) { return c == PCLS_COPY || c == PCLS_PAIR; }
bool psus_or_psue(int c) { return c == PCLS_PSUS || c == PCLS_PSUE; }
bool psue_or_pdub(int c) { return c == PCLS_PSUE || c == PCLS_PDUB; }
bool p_type(uint32_t t) { return t == POP_SPLIT_P || t == POP_SPLIT_P2; }

// The mode value counts only while its flag is set; split_mode alone is ignored.
bool mscas(const pairop_req *req) {
    return (req->flags & POPF_SPLITMODE) && req->split_mode == SPLIT_MODE_MSCAS;
}

int split_req(grp_context *ctx, int i, int side) {
    return side == L ? lcmd_susppair(ctx, i) : rcmd_susppair(ctx, i);
}

// Collect by the side's operation bit, then the request for the side.
int issue(grp_context *ctx, int i, int side, int opbit) {
    pop_collect(ctx, i, side, opbit);
    // Tells the commission and the status wait that a request went to the local array. A remote
    // request leaves the field as it stands.
    if (side == L) ctx->issue_side = 1;
    return split_req(ctx, i, side);
}

int fail_line(grp_context *ctx, int code, const char *fmt, const dev_rec &d) __attribute__((format(printf, 3, 0)));
int fail_line(grp_context *ctx, int code, const char *fmt, const dev_rec &d) {
    dg_log(fmt, ctx->cmdname, d.name);
    return code;
}

// -RB (type 23) at the local S-VOL.
int rb_local(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    // These classes count as already split. Only SSWS, the class a swap suspend waits for, still
    // needs a request.
    if (d.l_stat == PCLS_PSUS || d.l_stat == PCLS_PSUE || d.l_stat == PCLS_SSUS) return 0;
    if (d.l_stat == PCLS_SSWS) return issue(ctx, i, L, DEVOP_SWAPSPLIT);
    return fail_line(ctx, EX_INVSTP, "[%s] local status of %s is not for twinbreak -RB.\n", d);
}

// -RS (type 17): the local half decides alone.
int rs_local(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    int lc = d.l_stat;
    // The P-VOL is not the half this type works on, so it is success without a request, and this
    // comes before any look at its status.
    if (is_pvol(d.l_voltype)) return 0;
    if (lc == PCLS_SMPL)
        return fail_line(ctx, EX_INVVOL, "[%s] local volume of %s is SIMPLEX though local swapsuspend is selected.\n",
                         d);
    if (lc == PCLS_SSWS) return 0;
    if (lc == PCLS_PAIR || lc == PCLS_PSUS || lc == PCLS_PSUE || lc == PCLS_PDUB || lc == PCLS_SSUS)
        return issue(ctx, i, L, DEVOP_SWAPSPLIT);
    return fail_line(ctx, EX_INVSTP, "[%s] local status of %s is not for twinbreak -RS.\n", d);
}

// A split on the local array alone (-l, and type 13).
int local_only(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    const pairop_req *req = ctx->req;
    const uint32_t t = req->op_type;
    int lc = d.l_stat;
    if (dev_migrate(d, L)) {
        dg_log("[%s] twinbreak (except for twinbreak -S) is not allowed in Trelvane(Drovanel Copy).\n", ctx->cmdname);
        return EX_UNWOPT;
    }
    if (lc == PCLS_SMPL)
        return fail_line(ctx, EX_INVVOL, "[%s] local volume of %s is SIMPLEX though local twinbreak is selected.\n", d);
    if (is_svol(d.l_voltype))
        return fail_line(ctx, EX_INVVOL, "[%s] local volume of %s is SVOL though local twinbreak is selected.\n", d);
    // For this type only COPY is passed over, with success. A pair already in PSUS or PSUE gets
    // the request too, unlike in the plain split below, which is why this line stands before those
    // checks.
    if (t == POP_SPLIT_PSUE) return lc == PCLS_COPY ? 0 : issue(ctx, i, L, DEVOP_SPLIT);
    if (mscas(req)) {
        // The fence and the class are both checked before the already-split test further down, so
        // a P-VOL in PSUS (3) fails under this mode instead of returning 0.
        if (grp_lfence(ctx, i) != FENCE_ASYNC)
            return fail_line(ctx, EX_INVSTP,
                             "[%s] local volume of %s is not ASYNC volume though twinbreak -mscas is selected.\n", d);
        if (lc != PCLS_PAIR)
            return fail_line(ctx, EX_INVSTP,
                             "[%s] local volume status of %s is not PAIR though twinbreak -mscas is selected.\n", d);
    }
    // The -P types do not accept a copy that is still running. The plain type takes COPY (1) as
    // well as PAIR (2) on the next line.
    if (lc == PCLS_COPY && p_type(t))
        return fail_line(ctx, EX_INVSTP, "[%s] local volume of %s is COPY though local -P is selected.\n", d);
    if (copy_or_pair(lc)) return issue(ctx, i, L, DEVOP_SPLIT);
    if (psus_or_psue(lc)) return 0;
    return fail_line(ctx, EX_INVSTP, "[%s] local status of %s is not for twinbreak.\n", d);
}

// The decision once both halves are known.
int both_sides(grp_context *ctx, int i) {
    const pairop_req *req = ctx->req;
    const uint32_t t = req->op_type;
    const bool swap = t == POP_SWAPSUSP;
    int rc;
    if ((rc = pop_rquery(ctx, i)) < 0 || (rc = grpchk_rmuno(ctx, i)) < 0) return rc;
    if ((rc = pop_arraychk(ctx, i)) < 0) return rc;
    const dev_rec &d = ctx->devs[i];
    const int lc = d.l_stat, rc_ = d.r_stat, lv = d.l_voltype, rv = d.r_voltype;
    if (dev_migrate(d, L) || dev_migrate(d, R)) {
        dg_log("[%s] twinbreak (except for twinbreak -S) is not allowed in Trelvane(Drovanel Copy).\n", ctx->cmdname);
        return EX_UNWOPT;
    }
    // The local S-VOL was handled by rb_local before this point, so here the S-VOL can only be the
    // remote half.
    if (t == POP_SPLIT_RB) {
        if (!is_svol(rv))
            return fail_line(ctx, EX_INVSTP, "[%s] local & remote volume-type of %s is not for twinbreak -RB.\n", d);
        if (rc_ == PCLS_PSUS || rc_ == PCLS_PSUE || rc_ == PCLS_SSUS) return 0;
        if (rc_ == PCLS_SSWS) {
            pop_collect(ctx, i, R, DEVOP_SWAPSPLIT);
            return rcmd_susppair(ctx, i);
        }
        return fail_line(ctx, EX_INVSTP, "[%s] remote status of %s is not for twinbreak -RB.\n", d);
    }
    // Already split.
    if (!swap) {
        // Tested before the SMPL checks, so a P-VOL already in PSUS or PSUE is success even when
        // its other half is SMPL. With the mscas mode the same state is an error.
        if ((is_pvol(lv) && psus_or_psue(lc)) || (is_pvol(rv) && psus_or_psue(rc_))) {
            if (mscas(req))
                return fail_line(ctx, EX_INVSTP,
                                 "[%s] Primary volume status of %s is PSUS/PSUE though twinbreak -mscas is selected.\n",
                                 d);
            return 0;
        }
    } else if ((is_svol(rv) && rc_ == PCLS_SSWS) || (is_pvol(rv) && rc_ != PCLS_SMPL)) {
        return 0;
    }
    if (lc == PCLS_SMPL) return fail_line(ctx, EX_INVSTP, "[%s] local voltype is SIMPLEX: devname %s\n", d);
    if (rc_ == PCLS_SMPL) return fail_line(ctx, EX_INVSTP, "[%s] remote voltype is SIMPLEX: devname %s\n", d);
    bool bad = lv == rv;
    // SSWS, PSUE or PDUB on either half rules out a plain split, but not a swap suspend, whose own
    // list of accepted S-VOL classes includes PSUE and PDUB.
    if (!swap && (lc == PCLS_SSWS || rc_ == PCLS_SSWS || psue_or_pdub(lc) || psue_or_pdub(rc_))) bad = true;
    if (swap && lc == PCLS_COPY) bad = true;
    // A local P-VOL in COPY (1) fits the plain split and not the -P types. For a swap suspend, a
    // local P-VOL in PAIR (2) with a remote S-VOL in SSUS (7) fits through the last group of
    // conditions.
    bool fits = (!swap && is_pvol(lv) && lc == PCLS_PAIR) || (is_pvol(rv) && rc_ == PCLS_PAIR) ||
                (!p_type(t) && ((is_pvol(lv) && lc == PCLS_COPY) || (is_pvol(rv) && rc_ == PCLS_COPY))) ||
                (swap && is_svol(rv) &&
                 (rc_ == PCLS_SSUS || rc_ == PCLS_PAIR || rc_ == PCLS_PSUE || rc_ == PCLS_PDUB));
    if (bad || !fits) {
        pop_splitreport(ctx, i);
        return EX_INVSTP;
    }
    if (mscas(req) && !swap) {
        // Only the P-VOL half is tested for class and fence. A P-VOL in COPY passed the test above
        // and is refused here, because this mode needs PAIR.
        const bool lp = is_pvol(lv);
        if ((lp ? lc : rc_) != PCLS_PAIR)
            return fail_line(ctx, EX_INVSTP,
                             "[%s] Primary volume status of %s is not PAIR though twinbreak -mscas is selected.\n", d);
        if ((lp ? grp_lfence(ctx, i) : grp_rfence(ctx, i)) != FENCE_ASYNC)
            return fail_line(ctx, EX_INVSTP,
                             "[%s] Primary volume of %s is not ASYNC though twinbreak -mscas is selected.\n", d);
    }
    if (swap) return is_svol(lv) ? issue(ctx, i, L, DEVOP_SWAPSPLIT) : issue(ctx, i, R, DEVOP_SWAPSPLIT);
    // Exactly one half is a P-VOL by now, since equal types were refused and a fit needs one, so a
    // local half of another type means the remote array.
    return is_pvol(lv) ? issue(ctx, i, L, DEVOP_SPLIT) : issue(ctx, i, R, DEVOP_SPLIT);
}

int one_device(grp_context *ctx, int i) {
    pairop_req *req = const_cast<pairop_req *>(ctx->req);
    const uint32_t t = req->op_type;
    int rc;
    pop_mu_apply(ctx, i);
    if ((rc = pop_lgetldev(ctx, i)) < 0 || (rc = pop_lshowpair(ctx, i)) < 0) return rc;
    if ((rc = grpchk_lmuno(ctx, i)) < 0 || (rc = grpchk_lctgid(ctx, i)) < 0) return rc;
    // Has to be set before the branch on POPF_LOCAL below, which then sends this type to
    // local_only without any remote query.
    if (t == POP_SPLIT_PSUE) req->flags |= POPF_LOCAL;
    const dev_rec &d = ctx->devs[i];
    // The order of these tests matters. A -RB on a local P-VOL goes to both_sides even with
    // POPF_LOCAL set, because the S-VOL it works on is on the other side.
    if (t == POP_SPLIT_RB && is_svol(d.l_voltype)) return rb_local(ctx, i);
    if (t == POP_SWAPSUSP_LOCAL) return rs_local(ctx, i);
    if ((req->flags & POPF_LOCAL) && t != POP_SPLIT_RB) return local_only(ctx, i);
    return both_sides(ctx, i);
}

// The one request of a consistency group whose array takes it group-wide.
int send_grouped(grp_context *ctx) {
    const uint32_t t = ctx->req->op_type;
    // Cleared first so that the call below sends the request for the group instead of being
    // collected again.
    ctx->collect = 0;
    int j = ctx->first_noted;
    const dev_rec *d = grp_dev(ctx, j);
    if (!d) return 0;
    // Picks the array from the first noted device: the P-VOL's for a plain split, the local one
    // for the local swap suspend on an S-VOL. For -RB the type is not used and issue_side decides.
    bool local = (is_pvol(d->l_voltype) && t != POP_SWAPSUSP && t != POP_SPLIT_RB) ||
                 (is_svol(d->l_voltype) && t == POP_SWAPSUSP_LOCAL) || (ctx->issue_side == 1 && t == POP_SPLIT_RB);
    return split_req(ctx, j, local ? L : R);
}

// A swap suspend is complete at SSWS and the other types at PSUS. The PSUE type accepts PSUS or
// PSUE.
int wait(grp_context *ctx) {
    switch (ctx->req->op_type) {
        case POP_SWAPSUSP:
        case POP_SWAPSUSP_LOCAL: return pairop_statwait1(ctx, PCLS_SSWS);
        case POP_SPLIT_PSUE: return pairop_statwait(ctx, PCLS_PSUS, PCLS_PSUE);
        default: return pairop_statwait1(ctx, PCLS_PSUS);
    }
}

// The commission ended without a commit: why, in the log.
void no_commit_line(const grp_context *ctx) {
    switch (ctx->ctqm_state) {
        case CTQM_ST_SUSPENDING:
            if (p_type(ctx->req->op_type))
                dg_log("EX_VOLCUR occurs from no commissions on twinbreak -P.\n");
            else
                dg_log("Stop-commission without waiting EOM happens because CTG/JNLG was already SUSPENDING in the "
                       "beginning, and EX_VOLCUR occurs from no-commission after that.\n");
            break;
        case CTQM_ST_ESUS:
            dg_log("Stop-commission with finding first EOM happens because CTG/JNLG was ESUS or FSUS in the "
                   "beginning, and EX_VOLCUR occurs from no-commission after that.\n");
            break;
        case CTQM_ST_NOCOMMIT:
            dg_log("No-commission happens because CTG/JNLG could not be committed in the beginning, and EX_VOLCUR "
                   "occurs from no-commission.\n");
            break;
        case CTQM_ST_PSUS:
            dg_log("No-commission happens because CTG/JNLG was already PSUS in the beginning, and EX_VOLCUR occurs "
                   "from no-commission.\n");
            break;
        default: break;
    }
}

}  // namespace

void pop_splitreport(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    const int lv = d.l_voltype, rv = d.r_voltype;
    // Both types must be known before anything else is printed, because they index voltype_names
    // further down.
    if (!known(lv) || !known(rv)) {
        dg_log("[%s] Invalid voltype: local:%x remote:%x\n", ctx->cmdname, lv, rv);
        return;
    }
    dg_log("[%s] %s :", ctx->cmdname, "pairstatus or voltype is not for twinbreak.");
    if (d.l_stat2 == 0)
        dg_lograw("local(voltype:SMPL) ");
    else
        dg_lograw("local(voltype:%s,status:%s) ", voltype_names[lv], pop_statname(d, L));
    if (d.r_stat2 == 0)
        dg_lograw("remote(voltype:SMPL)\n");
    else
        dg_lograw("remote(voltype:%s,status:%s), devname:%s\n", voltype_names[rv], pop_statname(d, R), d.name);
}

// Runs the commission on the ring of the issuing side: classify, fetch the data, send the orders,
// send the requests, wait for the commit, then send the closing order. A negative code stops every
// step after it. Callers must have set issue_side and commit beforehand.
int pop_commission(grp_context *ctx, bool erase, bool one_order8) {
    const bool local = ctx->issue_side == 1;
    const int side = local ? L : R;
    ctg_node *head = local ? &ctx->lring : &ctx->rring;
    // A node whose CTG is suspending already gets its order and request only
    // while its device's pair still needs them.
    auto wanted = [&](const ctg_node *n) {
        const dev_rec *d = grp_dev(ctx, n->dev);
        if (!n->chosen || !d) return false;
        if ((local ? n->l_bmstat : n->r_bmstat) != BM_SUSPENDING) return true;
        int c = side == L ? d->l_stat : d->r_stat;
        return erase ? (c == PCLS_PSUS || c == PCLS_SSUS || c == PCLS_SSWS) : !copy_or_pair(c);
    };
    // Reset first, so that the final log line describes this run and not a state left from before.
    ctx->ctqm_state = CTQM_ST_NONE;
    int rc = ctqm_classify(ctx);
    if (rc >= 0 && ctx->commit == 1) rc = ctqm_getdata_lk(ctx);
    // Oldest node first, as the rings were built.
    for (ctg_node *n = head->prev; rc >= 0 && n != head; n = n->prev) {
        const dev_rec *d = grp_dev(ctx, n->dev);
        // With volume selection, a device that is not in-array and has an async or sync CTG flag
        // ends the order loop before its order is sent. The request loop below still runs over the
        // whole ring.
        if (ctx->req->selection == POP_SEL_VOLUME && d && !dev_inarray(*d) &&
            (dev_ctgflags(*d, side) & (CTGF_ASYNC | CTGF_SYNC)))
            break;
        if (!wanted(n)) continue;
        rc = local ? lcmd_setctqmorder8(ctx, n->dev) : rcmd_setctqmorder8(ctx, n->dev);
        if (one_order8) break;
    }
    // Collect mode must be off before the requests, or the devices gathered so far would be
    // collected again.
    ctx->collect = 0;
    for (ctg_node *n = head->prev; rc >= 0 && n != head; n = n->prev) {
        if (!wanted(n)) continue;
        if (erase)
            rc = local ? lcmd_erasepair(ctx, n->dev) : rcmd_erasepair(ctx, n->dev);
        else
            rc = split_req(ctx, n->dev, side);
    }
    // commit is tested again here because it can have changed since the caller set it to 1;
    // without a commit there is nothing to wait for, yet the closing order is still sent.
    if (rc >= 0 && ctx->commit == 1) rc = local ? ctqm_commitwait_l(ctx) : ctqm_commitwait_r(ctx);
    if (rc >= 0) rc = ctqm_order6_all(ctx);
    return rc;
}

int pairop_split(const char *cmd, pairop_req *req) {
    grp_context *ctx = nullptr;
    int rc = grp_lrdcfg(&ctx, req, cmd);
    if (rc < 0) {
        grp_free(ctx);
        return rc;
    }
    const uint32_t t = req->op_type;
    rc = 0;
    for (int i = 0; i < ctx->count && rc >= 0; ++i) rc = one_device(ctx, i);
    // Starts at 1, so a split that needs no commission does not end in EX_VOLCUR below.
    if (rc >= 0) ctx->commit = 1;
    // The first device's array speaks for the whole group. When it does not use CTQM, or
    // POPF_NOSEND is set, a group with a noted device gets the single request instead.
    if (rc >= 0 && ctx->collect && !(req->flags & POPF_NOSEND) && ctx->count > 0 &&
        dev_ctqm(ctx->devs[0], ctx->issue_side == 1 ? L : R)) {
        rc = pop_commission(ctx, false);
        // Set by type, whatever the commission left behind. For the swap suspends 0 leads to
        // ctqm_chkdfw after the wait; for the PSUE and -RB types 1 skips the commit check at the
        // end.
        if (t == POP_SWAPSUSP || t == POP_SWAPSUSP_LOCAL) ctx->commit = 0;
        if (t == POP_SPLIT_PSUE || t == POP_SPLIT_RB) ctx->commit = 1;
    } else if (rc >= 0 && ctx->collect && ctx->noted) {
        rc = send_grouped(ctx);
    }
    // The wait comes before the commit check, so a time-out or a query failure is returned in
    // place of EX_VOLCUR. The -RB type does not wait.
    if (rc >= 0 && (ctx->noted || ctx->ctg_req) && t != POP_SPLIT_RB) rc = wait(ctx);
    if (rc >= 0 && ctx->commit == 0) {
        if (t == POP_SWAPSUSP || t == POP_SWAPSUSP_LOCAL) {
            rc = ctqm_chkdfw(ctx);
        } else {
            no_commit_line(ctx);
            rc = EX_VOLCUR;
        }
    }
    grp_free(ctx);
    return rc < 0 ? rc : 0;
}
