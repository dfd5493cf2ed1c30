// The cascaded split, delete and create-split handlers and the frame that
// every cascaded handler reads a device's remote half with.
#include "commands/pairop_cas.h"

#include "commands/ctqm.h"
#include "commands/pairop_engine.h"
#include "commands/pairop_split.h"
#include "daemonlink/ctgid.h"
#include "daemonlink/devfacts.h"
#include "daemonlink/grpchk.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/pairqry.h"
#include "daemonlink/pairreq.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"

namespace {

// Splits and deletes the pairs below the remote volumes, working on the remote half of each device
// record. The three entry points at the end share run_devices, which reads the group, runs a
// device step over it and then a closing step. A device step queries the pair, judges its status
// and issues a request where one is due. In collect mode requests are held back, so the closing
// step must send them or run the commission before it waits for the final status. The context
// carries that state between the steps: collect, noted, ctg_req and commit.
constexpr int R = DEV_REMOTE;
constexpr uint8_t SPLIT_MODE_MSCAS = 2;

bool copy_or_pair(int c) { return c == PCLS_COPY || c == PCLS_PAIR; }
// A cascaded type is the plain type plus POP_CASCADE, so every comparison in these handlers adds
// that offset.
bool p_type(uint32_t t) { return t == POP_SPLIT_P + POP_CASCADE || t == POP_SPLIT_P2 + POP_CASCADE; }

// A device's failure line with the command and its name, and its code.
int fail(const grp_context *ctx, const dev_rec &d, int code, const char *fmt) __attribute__((format(printf, 4, 0)));
// fmt must take exactly two strings, the command and the device name. The attribute makes the
// compiler check the format alone, so a mismatch with these arguments goes unnoticed. Returning
// the code lets callers log and leave in one statement.
int fail(const grp_context *ctx, const dev_rec &d, int code, const char *fmt) {
    dg_log(fmt, ctx->cmdname, d.name);
    return code;
}
// The same for the lines that also name the remote MU number.
int fail_mu(const grp_context *ctx, const dev_rec &d, int code, const char *fmt) __attribute__((format(printf, 4, 0)));
// fmt must take two strings and then an integer for the MU.
int fail_mu(const grp_context *ctx, const dev_rec &d, int code, const char *fmt) {
    dg_log(fmt, ctx->cmdname, d.name, d.r_addr.mu_no);
    return code;
}

int split_issue(grp_context *ctx, int i, int opbit) {
    // Collect mode has to be decided first, so that this device's own request is already subject
    // to it.
    pop_collect(ctx, i, R, opbit);
    return rcmd_susppair(ctx, i);
}

// A migration volume is not split (the delete may remove it).
int migrate_check(const grp_context *ctx, const dev_rec &d) {
    if (!dev_migrate(d, R)) return 0;
    dg_log("[%s] twinbreak (except for twinbreak -S) is not allowed in Trelvane(Drovanel Copy).\n", ctx->cmdname);
    return EX_UNWOPT;
}

// -RB and -RS: the cascade's S-VOL decides.
int swap_split(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    const bool rb = ctx->req->op_type == POP_SPLIT_RB + POP_CASCADE;
    const int rs = d.r_stat;
    if (d.r_voltype != VOLTYPE_SVOL)
        return fail_mu(ctx, d, EX_INVVOL,
                       rb ? "[%s] remote volume-type of %s is not for twinbreak -RB -FJX %d.\n"
                          : "[%s] remote volume-type of %s is not for twinbreak -RS -FJX %d.\n");
    // -RB acts on SSWS alone. PSUS and SSUS count as done, and other statuses are refused.
    if (rb) {
        if (rs == PCLS_PSUS || rs == PCLS_SSUS) return 0;
        if (rs == PCLS_SSWS) return split_issue(ctx, i, DEVOP_SWAPSPLIT);
        return fail_mu(ctx, d, EX_INVSTP, "[%s] remote status of %s is not for twinbreak -RB -FJX %d.\n");
    }
    // For -RS the goal is SSWS, so a volume already there needs no request.
    if (rs == PCLS_SSWS) return 0;
    if (rs == PCLS_PAIR || rs == PCLS_PSUS || rs == PCLS_PSUE || rs == PCLS_PDUB || rs == PCLS_SSUS)
        return split_issue(ctx, i, DEVOP_SWAPSPLIT);
    return fail_mu(ctx, d, EX_INVSTP, "[%s] remote status of %s is not for twinbreak -RS -FJX %d.\n");
}

int split_device(grp_context *ctx, int i) {
    int rc = pop_cas_query(ctx, i, cas_frame::split);
    if (rc < 0) return rc;
    const dev_rec &d = ctx->devs[i];
    if ((rc = migrate_check(ctx, d)) < 0) return rc;
    const pairop_req *req = ctx->req;
    const uint32_t t = req->op_type;
    // These two types leave here because they require an S-VOL, which the ordinary split below
    // refuses.
    if (t == POP_SPLIT_RB + POP_CASCADE || t == POP_SWAPSUSP_LOCAL + POP_CASCADE) return swap_split(ctx, i);
    const int rs = d.r_stat;
    if (rs == PCLS_SMPL)
        return fail(ctx, d, EX_INVVOL, "[%s] remote volume of %s is SIMPLEX though cascaded twinbreak is selected.\n");
    if (d.r_voltype == VOLTYPE_SVOL)
        return fail(ctx, d, EX_INVVOL, "[%s] remote volume of %s is SVOL though cascaded twinbreak is selected.\n");
    // -mscas is stricter than a plain split: the volume must be ASYNC and in PAIR. A PSUS volume,
    // which would otherwise succeed as already split, therefore fails with EX_INVSTP.
    if ((req->flags & POPF_SPLITMODE) && req->split_mode == SPLIT_MODE_MSCAS) {
        if (grp_rfence(ctx, i) != FENCE_ASYNC)
            return fail(ctx, d, EX_INVSTP,
                        "[%s] cascade volume of %s is not ASYNC volume though cascade -mscas is selected.\n");
        if (rs != PCLS_PAIR)
            return fail(ctx, d, EX_INVSTP,
                        "[%s] cascade volume status of %s is not PAIR though cascade -mscas is selected.\n");
    }
    // The other split types may interrupt a running copy, so this test must come before the common
    // COPY/PAIR case.
    if (rs == PCLS_COPY && p_type(t))
        return fail(ctx, d, EX_INVSTP, "[%s] remote volume of %s is COPY though cascaded -P is selected.\n");
    if (copy_or_pair(rs)) return split_issue(ctx, i, DEVOP_SPLIT);
    // Already suspended: repeating the split succeeds without a request.
    if (rs == PCLS_PSUS || rs == PCLS_PSUE) return 0;
    return fail(ctx, d, EX_INVSTP, "[%s] remote status of %s is not for cascaded twinbreak.\n");
}

int erase_device(grp_context *ctx, int i) {
    int rc = pop_cas_query(ctx, i, cas_frame::split);
    if (rc < 0) return rc;
    const dev_rec &d = ctx->devs[i];
    // True for the type that deletes from the P-VOL; the other delete type expects an S-VOL.
    const bool s = ctx->req->op_type == POP_DELETE + POP_CASCADE;
    const int rv = d.r_voltype;
    // Tested before the volume type, so deleting a pair that is already gone succeeds.
    if (d.r_stat == PCLS_SMPL) return 0;
    if (s ? rv == VOLTYPE_PVOL : rv == VOLTYPE_SVOL) {
        pop_collect(ctx, i, R, DEVOP_DELETE);
        return rcmd_erasepair(ctx, i);
    }
    // Also guards the voltype_names lookup below, which must not be indexed with an unknown type.
    if (rv != VOLTYPE_PVOL && rv != VOLTYPE_SVOL) {
        dg_log("Invalid voltype: remote:%x\n", rv);
        return EX_INVVOL;
    }
    dg_log(s ? "[%s] pairstatus or voltype is not for twinbreak -S -FKZ/-FJX %d.: voltype:%s, status:%s, devname:%s\n"
             : "[%s] pairstatus or voltype is not for twinbreak -R -FKZ/-FJX %d.: voltype:%s, status:%s, devname:%s\n",
           ctx->cmdname, d.r_addr.mu_no, voltype_names[rv], pop_statname(d, R), d.name);
    return EX_INVVOL;
}

// Collect rule of the cascaded create-split: an in-array copy in an
// asynchronous CTG whose array splits it group-wide.
void create_split_collect(grp_context *ctx, int i) {
    // Unlike pop_collect, this asks for an in-array copy and accepts CTGF_ASYNC alone; CTGF_SYNC
    // does not start collect mode here.
    const dev_rec &d = ctx->devs[i];
    if (ctx->collect || !dev_inarray(d) || !(dev_ctgflags(d, R) & CTGF_ASYNC)) return;
    if (dev_opbits(d, R) & DEVOP_SPLIT) return;
    ctx->collect = 1;
}

int create_split_device(grp_context *ctx, int i) {
    int rc = pop_cas_query(ctx, i, cas_frame::other);
    if (rc < 0) return rc;
    const dev_rec &d = ctx->devs[i];
    if ((rc = migrate_check(ctx, d)) < 0) return rc;
    const int rs = d.r_stat;
    if (rs == PCLS_SMPL)
        return fail(ctx, d, EX_INVVOL, "[%s] remote volume of %s is SIMPLEX though cascaded twinbreak is selected.\n");
    if (d.r_voltype == VOLTYPE_SVOL)
        return fail(ctx, d, EX_INVVOL, "[%s] remote volume of %s is SVOL though cascaded twinbreak is selected.\n");
    if (copy_or_pair(rs)) {
        create_split_collect(ctx, i);
        return rcmd_susppair(ctx, i);
    }
    if (rs == PCLS_PSUS || rs == PCLS_PSUE) return 0;
    return fail(ctx, d, EX_INVSTP, "[%s] remote status of %s is not for cascaded twinbreak.\n");
}

// Why a split ended without a commit, in the log.
void no_commit_line(const grp_context *ctx) {
    // This affects the log only. split_after returns EX_VOLCUR whatever the state, and states not
    // listed add no line.
    switch (ctx->ctqm_state) {
        case CTQM_ST_SUSPENDING:
            if (p_type(ctx->req->op_type))
                dg_log("EX_VOLCUR occurs from no commissions on twinbreak -P.\n");
            else
                dg_log("Stop-commission without waiting EOM happens because CTG/JNLG was already SUSPENDING in the "
                       "beginning, and EX_VOLCUR occurs from no-commission after that.\n");
            break;
        case CTQM_ST_ESUS:
            dg_log("Stop-commission with finding first EOM happens because CTG/JNLG was ESUS/FSUS in the "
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

// Reads the group, runs one device step over every device and frees it.
int run_devices(const char *cmd, pairop_req *req, int (*device)(grp_context *, int),
                int (*after)(grp_context *)) {
    grp_context *ctx = nullptr;
    int rc = grp_lrdcfg(&ctx, req, cmd);
    if (rc < 0) {
        // A failed read may leave a partly built context behind, so it is freed on this path too.
        grp_free(ctx);
        return rc;
    }
    rc = 0;
    // The first failure stops the loop. Requests already issued for earlier devices are not undone
    // here, and the closing step is skipped.
    for (int i = 0; i < ctx->count && rc >= 0; ++i) rc = device(ctx, i);
    if (rc >= 0) rc = after(ctx);
    grp_free(ctx);
    // Positive results of a step are reduced to 0, so callers see success or a negative code.
    return rc < 0 ? rc : 0;
}

int split_after(grp_context *ctx) {
    const uint32_t t = ctx->req->op_type;
    // Must run first: it sets the commit mark tested below and releases the held requests that the
    // wait depends on.
    int rc = pop_cas_after_loop(ctx, false);
    // Without a noted device or a group request there is nothing to wait for. -RB does not wait at
    // all, -RS waits for SSWS and the rest for PSUS.
    if (rc >= 0 && (ctx->noted || ctx->ctg_req) && t != POP_SPLIT_RB + POP_CASCADE)
        rc = pairop_statwait1(ctx, t == POP_SWAPSUSP_LOCAL + POP_CASCADE ? PCLS_SSWS : PCLS_PSUS);
    // A split can reach its status without being committed, which is reported as EX_VOLCUR. -RS
    // arrives with commit 0 after a commission, and there ctqm_chkdfw decides the result.
    if (rc >= 0 && ctx->commit == 0 && !(ctx->req->flags & POPF_NOSEND)) {
        if (t == POP_SWAPSUSP_LOCAL + POP_CASCADE) return ctqm_chkdfw(ctx);
        no_commit_line(ctx);
        return EX_VOLCUR;
    }
    return rc;
}

int erase_after(grp_context *ctx) {
    int rc = pop_cas_after_loop(ctx, true);
    // A delete is finished at SMPL; the commit mark plays no part in it.
    if (rc >= 0 && (ctx->noted || ctx->ctg_req)) rc = pairop_statwait1(ctx, PCLS_SMPL);
    return rc;
}

int create_split_after(grp_context *ctx) {
    int rc = 0;
    // There is no commission for this type. One request for the first noted device stands for the
    // held ones, and collect is cleared first so that it is not held back again.
    if (ctx->collect && ctx->noted) {
        ctx->collect = 0;
        if (grp_dev(ctx, ctx->first_noted)) rc = rcmd_susppair(ctx, ctx->first_noted);
    }
    if (rc >= 0 && (ctx->noted || ctx->ctg_req)) rc = pairop_statwait(ctx, PCLS_PSUS, PCLS_COPY);
    return rc;
}

}  // namespace

// The remote counterpart of pop_mu_apply: 66 becomes remote copy with remote MU 2, and 3 becomes
// in-array copy with remote MU 3.
void pop_cas_mu(grp_context *ctx, int i, bool always) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return;
    const int mu = ctx->req->mu_no;
    if (!always && mu == POP_MU_NONE) return;
    // -1 counts as below 64: the cascade is then an in-array copy under MU -1.
    d->copy_mode = mu < POP_MU_JNL ? 1 : 0;
    d->r_addr.mu_no = mu >= POP_MU_JNL ? mu - POP_MU_JNL : mu;
}

int pop_cas_query(grp_context *ctx, int i, cas_frame frame) {
    const bool split = frame == cas_frame::split;
    int rc = grp_rrdcfg(ctx, i);
    if (rc < 0) return rc;
    // Must follow the configuration read, which would otherwise overwrite the MU, and precede the
    // queries, which then address the cascaded pair.
    pop_cas_mu(ctx, i, true);
    if ((rc = rcmd_getldev(ctx, i)) < 0) return rc;
    if (split && (rc = grpchk_rmuno(ctx, i)) < 0) return rc;
    const dev_rec &d = ctx->devs[i];
    if (grp_rldevs(ctx, i) == 0) {
        // The split family words the remote test as its local one.
        dg_log(split ? "[%s] local: devname(%s) is not defined any DISKs.\n"
                     : "[%s] remote: %s is not defined any DISKs.\n",
               ctx->cmdname, d.name);
        return EX_ENLDEV;
    }
    if ((rc = rcmd_showpairp(ctx, i)) < 0) return rc;
    // The order decides which error is reported when several apply. Here a CTGID failure comes
    // before a missing permission; in the split frame permission comes first.
    if (!split && ((rc = grpchk_rmuno(ctx, i)) < 0 || (rc = grpchk_rctgid(ctx, i)) < 0)) return rc;
    if (d.r_noperm) {
        dg_log("[%s] remote: no permission of devname(%s)\n", ctx->cmdname, d.name);
        return EX_ENPERM;
    }
    if (split && (rc = grpchk_rctgid(ctx, i)) < 0) return rc;
    return 0;
}

int pop_cas_after_loop(grp_context *ctx, bool erase) {
    const pairop_req *req = ctx->req;
    const uint32_t t = req->op_type;
    // Committed is the default, so a split that needs no commission passes the test in
    // split_after.
    ctx->commit = 1;
    int rc = 0;
    // The count test protects devs[0], whose CTQM support stands for the whole group.
    if (ctx->collect && !(req->flags & POPF_NOSEND) && ctx->count > 0 && dev_ctqm(ctx->devs[0], R)) {
        ctx->issue_side = 0;
        rc = pop_commission(ctx, erase, erase);
        // Overrides the commission's own mark: 0 sends -RS on to ctqm_chkdfw, and 1 in the next
        // line keeps -RB from ending in EX_VOLCUR.
        if (!erase && t == POP_SWAPSUSP_LOCAL + POP_CASCADE) ctx->commit = 0;
        if (!erase && t == POP_SPLIT_RB + POP_CASCADE) ctx->commit = 1;
    } else if (ctx->collect && ctx->noted) {
        // Without CTQM, a single request for the first noted device replaces the commission.
        // Collect must be off by then, or the request would be held again.
        ctx->collect = 0;
        if (grp_dev(ctx, ctx->first_noted))
            rc = erase ? rcmd_erasepair(ctx, ctx->first_noted) : rcmd_susppair(ctx, ctx->first_noted);
    }
    return rc;
}

int pairop_cas_split(const char *cmd, pairop_req *req) { return run_devices(cmd, req, split_device, split_after); }

int pairop_cas_erase(const char *cmd, pairop_req *req) { return run_devices(cmd, req, erase_device, erase_after); }

int pairop_cas_create_split(const char *cmd, pairop_req *req) {
    return run_devices(cmd, req, create_split_device, create_split_after);
}
