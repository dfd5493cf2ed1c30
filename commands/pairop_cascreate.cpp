// The cascaded create and resync handlers: CREATEPAIR through the remote
// daemon only. The create reads the cascaded group too and pairs the remote
// volumes of the two groups; neither handler waits for the pairs.
#include <cstring>

#include "commands/pairop_cas.h"
#include "commands/pairop_engine.h"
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

// Creates and resyncs cascaded pairs through the remote daemon. Both entry points at the end may
// first run a pass over the whole group to find the consistency group id, then read the context
// they work on. Resync handles one context, while create walks two in step and merges the second
// into the first, after which the local half of a device describes the cascaded group's volume.
// Requests held back in collect mode go out after the device loop, provided no device failed. The
// contexts belong to the entry points, which free them on every path.
constexpr int L = DEV_LOCAL;
constexpr int R = DEV_REMOTE;
// Names the remote daemon's configuration gives a volume are 32-byte
// fields that may be full; they are compared and printed within them.
constexpr size_t ND_NAME = 32;

bool copy_or_pair(int c) { return c == PCLS_COPY || c == PCLS_PAIR; }
// PDUB counts as suspended, so a resync restarts such a pair as well.
bool suspended(int c) { return c == PCLS_PSUS || c == PCLS_PSUE || c == PCLS_PDUB; }
bool has_ctg(const dev_rec &d) { return (d.r_ctgflags & (CTGF_ASYNC | CTGF_SYNC)) != 0; }
bool nd_empty(const char *name) { return name[0] == '\0'; }
bool nd_differ(const char *a, const char *b) { return std::strncmp(a, b, ND_NAME) != 0; }

// grp_lrdcfg that frees what a failed read leaves behind.
int read_group(grp_context **out, const pairop_req *req, const char *cmd, bool cas) {
    // On failure the caller's pointer is null again, so callers can return at once without
    // freeing.
    int rc = cas ? grp_lrdcfg_cas(out, req, cmd) : grp_lrdcfg(out, req, cmd);
    if (rc < 0) {
        grp_free(*out);
        *out = nullptr;
    }
    return rc;
}

// A CTGID pre-pass reads the whole group; the caller's selection comes back
// afterwards and the context of the main loop is read anew when it named
// one volume.
class whole_group {
public:
    // Changes the caller's request itself, so the request must outlive this object and is seen as
    // a whole-group request until restore runs.
    explicit whole_group(pairop_req *r) : req_(r), sel_(r->selection) { r->selection = POP_SEL_GROUP; }
    // Covers the early returns: whichever way a pre-pass ends, the request gets its selection
    // back.
    ~whole_group() { restore(); }
    whole_group(const whole_group &) = delete;
    whole_group &operator=(const whole_group &) = delete;
    void restore() {
        if (req_) req_->selection = sel_;
        // Makes a second call harmless, so the destructor may follow an explicit restore.
        req_ = nullptr;
    }
    // Compares the saved selection, so the answer stays the same after restore.
    bool changed() const { return sel_ != POP_SEL_GROUP; }

private:
    pairop_req *req_;
    int32_t sel_;
};

// ---- Cascaded resync ----

// The CTGID of the first paired device in a consistency group, or -1.
int resync_prepass(grp_context **out, const char *cmd, pairop_req *req) {
    // Reads the group twice: once in full to look for an id, and once with the caller's selection
    // for the real work. The second context is the one handed out, carrying the id found.
    whole_group g(req);
    grp_context *ctx = nullptr;
    int rc = read_group(&ctx, req, cmd, false);
    if (rc < 0) return rc;
    int found = -1;
    for (int i = 0; i < ctx->count; ++i) {
        if ((rc = grp_rrdcfg(ctx, i)) < 0) break;
        // With false, a request without an MU keeps the one from the configuration. The main loop
        // passes true through pop_cas_query.
        pop_cas_mu(ctx, i, false);
        if ((rc = rcmd_getldev(ctx, i)) < 0) break;
        if (grp_rldevs(ctx, i) == 0) {
            dg_log("[%s] remote: devname(%s) is not defined any DISKs.\n", cmd, ctx->devs[i].name);
            rc = EX_ENLDEV;
            break;
        }
        if ((rc = rcmd_showpairp(ctx, i)) < 0) break;
        const dev_rec &d = ctx->devs[i];
        // Simplex devices and pairs outside a consistency group are passed over. The first match
        // ends the search, so later devices are not queried.
        if (d.r_stat != PCLS_SMPL && has_ctg(d)) {
            found = d.r_ctgid;
            break;
        }
    }
    grp_free(ctx);
    ctx = nullptr;
    if (rc < 0) return rc;
    // Must come before the second read; otherwise that context would again hold the whole group
    // instead of the selected volume.
    g.restore();
    if ((rc = read_group(&ctx, req, cmd, false)) < 0) return rc;
    // Finding no id is no error: both fields are then -1.
    ctx->cur_l_ctgid = ctx->cur_r_ctgid = found;
    *out = ctx;
    return 0;
}

int swaps_device(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    const int rs = d.r_stat, rv = d.r_voltype;
    // A paired P-VOL needs no swap, whatever its status. This also keeps P-VOLs away from the
    // refusal at the end.
    if (rs != PCLS_SMPL && rv == VOLTYPE_PVOL) return 0;
    if (rs == PCLS_SMPL) {
        dg_log("[%s] cascade volume of %s:MU#%d is SIMPLEX though 'cascaded resync -swaps' is selected.\n",
               ctx->cmdname, d.name, d.r_addr.mu_no);
        return EX_INVVOL;
    }
    if (copy_or_pair(rs)) return 0;
    // SSWS is the one status from which the swap resync is issued. Collect mode is settled first
    // so that it covers this request.
    if (rs == PCLS_SSWS) {
        pop_collect(ctx, i, R, DEVOP_SWAPRESYNC);
        return rcmd_createpair(ctx, i);
    }
    // Reached with a status such as PSUS or PSUE. On an S-VOL it is refused with EX_INVSTP, while
    // a P-VOL in the same status has already returned 0.
    if (rv != VOLTYPE_SVOL) return 0;
    dg_log("[%s] cascade status of %s:MU#%d is not for 'cascaded resync -swaps'(%d:%d).\n", ctx->cmdname, d.name,
           d.r_addr.mu_no, d.r_stat2, rs);
    return EX_INVSTP;
}

int resync_device(grp_context *ctx, int i) {
    const dev_rec &d = ctx->devs[i];
    const int rs = d.r_stat;
    if (rs == PCLS_SMPL) {
        dg_log("[%s] remote volume of %s is SIMPLEX though cascaded resync is selected.\n", ctx->cmdname, d.name);
        return EX_INVVOL;
    }
    // The simplex test has to come first, as a volume without a pair would otherwise be reported
    // here as an S-VOL.
    if (d.r_voltype != VOLTYPE_PVOL) {
        dg_log("[%s] remote volume of %s is SVOL though cascaded resync is selected.\n", ctx->cmdname, d.name);
        return EX_INVVOL;
    }
    if (copy_or_pair(rs)) return 0;
    if (suspended(rs)) {
        // The consistency group is checked before collect mode or the request, so a mismatch
        // leaves this device untouched.
        int rc = ctgid_checkfg(ctx, i);
        if (rc < 0) return rc;
        pop_collect(ctx, i, R, DEVOP_RESYNC);
        return rcmd_createpair(ctx, i);
    }
    dg_log("[%s] remote status of %s is not for cascaded resync.\n", ctx->cmdname, d.name);
    return EX_INVSTP;
}

int resync_one(grp_context *ctx, int i) {
    int rc = pop_cas_query(ctx, i, cas_frame::other);
    if (rc < 0) return rc;
    // Checked ahead of both resync forms, so a migration volume is refused even if its pair is
    // already in PAIR.
    if (dev_migrate(ctx->devs[i], R)) {
        dg_log("[%s] twinrejoin is not allowed in Trelvane(Drovanel Copy).\n", ctx->cmdname);
        return EX_UNWCMD;
    }
    return ctx->req->op_type == POP_SWAPRESYNC_LOCAL + POP_CASCADE ? swaps_device(ctx, i) : resync_device(ctx, i);
}

// ---- Cascaded create ----

// The CTGID pre-pass of a create that puts its pairs in a consistency
// group: the id of the first paired device, which must have one.
int create_prepass(grp_context **out, const char *cmd, pairop_req *req) {
    whole_group g(req);
    grp_context *ctx = nullptr;
    int rc = read_group(&ctx, req, cmd, false);
    if (rc < 0) return rc;
    // If no device is paired yet, the id already in the context is kept.
    int found = ctx->l_ctgid;
    for (int i = 0; i < ctx->count; ++i) {
        if ((rc = grp_rrdcfg(ctx, i)) < 0) break;
        pop_cas_mu(ctx, i, false);
        if ((rc = rcmd_getldev(ctx, i)) < 0) break;
        const dev_rec &d = ctx->devs[i];
        if (grp_rldevs(ctx, i) == 0) {
            dg_log("[%s] Cascade: remote device of devname(%s) has no LU.\n", cmd, d.name);
            rc = EX_ENLDEV;
            break;
        }
        if ((rc = rcmd_showpair(ctx, i)) < 0) break;
        // The first device that is not simplex decides. With SMPL, then PAIR in CTG 5, found
        // becomes 5 and a third device is never queried. A paired device without a group fails the
        // create, since new pairs could not join it.
        if (d.r_stat == PCLS_SMPL) continue;
        if (has_ctg(d)) {
            found = d.r_ctgid;
        } else {
            if (!nd_empty(d.r_sp_device))
                dg_log("[%s] : devname(%.32s) does not have CTGID.\n", cmd, d.r_sp_device);
            else
                dg_log("[%s] : cascade vol(MU:%d) of devname(%s) does not have CTGID.\n", cmd, d.r_addr.mu_no,
                       d.name);
            rc = EX_ENQVOL;
        }
        break;
    }
    // A context read for a whole-group request already has the right devices and is reused. For a
    // narrower selection it is replaced after the request has been restored.
    if (rc >= 0 && g.changed()) {
        grp_free(ctx);
        ctx = nullptr;
        g.restore();
        rc = read_group(&ctx, req, cmd, false);
    }
    if (rc < 0) {
        grp_free(ctx);
        return rc;
    }
    // Both sides start from the same id, against which create_present compares existing pairs.
    ctx->l_ctgid = ctx->r_ctgid = found;
    *out = ctx;
    return 0;
}

// The remote half of device i of one context, for the create.
int create_query(grp_context *ctx, int i, bool primary) {
    const dev_rec &d = ctx->devs[i];
    int rc = grp_rrdcfg(ctx, i);
    if (rc < 0 || (rc = rcmd_getldev(ctx, i)) < 0) return rc;
    if (grp_rldevs(ctx, i) == 0) {
        dg_log(primary ? "[%s] Cascade: remote device of devname(%s) has no LU.\n"
                       : "[%s] Cascade remote: remote device of devname(%s) has no LU.\n",
               ctx->cmdname, d.name);
        return EX_ENLDEV;
    }
    // Must precede the in-array test below, because it can change the copy mode, and the pair
    // query, which depends on the resulting MU.
    pop_cas_mu(ctx, i, false);
    // The cascaded group's volume is the S-VOL of an in-array copy: MU 0.
    if (!primary && dev_inarray(d)) ctx->devs[i].r_addr.mu_no = 0;
    return rcmd_showpair(ctx, i);
}

// Both remote volumes must carry one group and one device name in the
// remote daemon's configuration.
int nd_names(const grp_context *p, const grp_context *c, int i) {
    const dev_rec &a = p->devs[i], &b = c->devs[i];
    const char *cmd = p->cmdname;
    // Empty names are rejected before the comparison, since two missing names would compare as
    // equal. Groups are settled before devices, so a wrong group is not reported as a wrong
    // device.
    if (nd_empty(a.r_sp_group)) {
        dg_log("[%s] Cascade-Primary MU(%d) has no ND group in config file of remote side.\n", cmd, a.r_addr.mu_no);
        return EX_ENOGRP;
    }
    if (nd_empty(b.r_sp_group)) {
        dg_log("[%s] Cascade-Secondary MU(%d) has no ND group in config file of remote side.\n", cmd,
               b.r_addr.mu_no);
        return EX_ENOGRP;
    }
    if (nd_differ(a.r_sp_group, b.r_sp_group)) {
        dg_log("[%s] Cascade-primary grpname (%.32s) is different from cascade-secondary grpname (%.32s).\n", cmd,
               a.r_sp_group, b.r_sp_group);
        return EX_ENOGRP;
    }
    if (nd_empty(a.r_sp_device)) {
        dg_log("[%s] Cascade-Primary MU(%d) has no ND device(%s) in config file of remote side.\n", cmd,
               a.r_addr.mu_no, a.name);
        return EX_ENODEV;
    }
    if (nd_empty(b.r_sp_device)) {
        dg_log("[%s] Cascade-Secondary MU(%d) has no ND device in config file of remote side.\n", cmd,
               b.r_addr.mu_no);
        return EX_ENODEV;
    }
    if (nd_differ(a.r_sp_device, b.r_sp_device)) {
        dg_log("[%s] Cascade-primary devname (%.32s) is different from cascade-secondary devname (%.32s).\n", cmd,
               a.r_sp_device, b.r_sp_device);
        return EX_ENODEV;
    }
    return 0;
}

// Migration and journal kinds of the two volumes. ps/pv are the primary
// group's remote volume, cs/cv the cascaded group's.
int create_kinds(grp_context *ctx, int i, int ps, int pv, int cs, int cv) {
    const dev_rec &d = ctx->devs[i];
    const pairop_req *req = ctx->req;
    const char *cmd = ctx->cmdname;
    // Migration pairs and ordinary pairs are kept apart: mode vx refuses an existing pair without
    // the migration mark, and other modes refuse a volume that has it.
    if (req->mode_code == POP_MODE_VX) {
        if ((ps != PCLS_SMPL && !dev_migrate(d, L)) || (cs != PCLS_SMPL && !dev_migrate(d, R))) {
            dg_log("[%s] twinmake -m vx is not allowed because VIRN volume(%.32s) exists.\n", cmd, d.r_sp_device);
            return EX_UNWOPT;
        }
    } else if (dev_migrate(d, L) || dev_migrate(d, R)) {
        dg_log("[%s] twinmake without -m vx is not allowed because Trelvane(Drovan Control) volume(%.32s) exists.\n",
               cmd, d.r_sp_device);
        return EX_UNWOPT;
    }
    // The journal rules below concern remote copies alone.
    if (dev_inarray(d)) return 0;
    // With journal groups on both sides, existing P-VOLs must be journal volumes. Otherwise they
    // must not be, so the two kinds do not mix in one group.
    if (dev_jnlgrp(d, L) && dev_jnlgrp(d, R)) {
        if ((ps != PCLS_SMPL && pv == VOLTYPE_PVOL && !dev_jnlvol(d, L)) ||
            (cs != PCLS_SMPL && cv == VOLTYPE_PVOL && !dev_jnlvol(d, R))) {
            dg_log("[%s] KJ twinmake is not allowed because DAXOAsync volume(%s) exists in the group.\n", cmd,
                   d.name);
            return EX_ENQVOL;
        }
    } else if ((pv == VOLTYPE_PVOL && dev_jnlvol(d, L)) || (cv == VOLTYPE_PVOL && dev_jnlvol(d, R))) {
        dg_log("[%s] twinmake for DAXOAsync is not allowed because KJ volume(%s) exists in the group.\n", cmd,
               d.name);
        return EX_ENQVOL;
    }
    return 0;
}

// A cascaded pair that exists already: its CTGID must agree with the rest.
int create_present(grp_context *ctx, int i, int ps, int pv, int cs, int cv) {
    const dev_rec &d = ctx->devs[i];
    const char *cmd = ctx->cmdname;
    const bool pvol = pv == VOLTYPE_PVOL;
    // With no id known yet, the first existing pair supplies it. If a P-VOL in CTG 3 sets l_ctgid
    // to 3, a later P-VOL in CTG 4 is refused with EX_EXTCTG.
    if (ctx->l_ctgid == -1) {
        if (pvol) ctx->l_ctgid = d.l_ctgid;
        else ctx->r_ctgid = d.r_ctgid;
    } else if ((pvol && d.l_ctgid != ctx->l_ctgid) || (!pvol && d.r_ctgid != ctx->r_ctgid)) {
        dg_log("[%s] : CTGID of devname(%s) is different from other volume(s).\n", cmd, d.name);
        return EX_EXTCTG;
    }
    // Catches half a pair: one volume in PAIR or COPY while its partner is simplex.
    if ((pvol && copy_or_pair(ps) && cs == PCLS_SMPL) || (cv == VOLTYPE_PVOL && copy_or_pair(cs) && ps == PCLS_SMPL)) {
        dg_log("[%s] : devicename(%s) is PAIR-SMPL or COPY-SMPL, and not for twinmake.\n", cmd, d.name);
        return EX_INVSTP;
    }
    // The pair already exists, so the create succeeds for this device without a request.
    return 0;
}

// Pool checks of a cascaded in-array create of ZP volumes without identity.
int create_zp(grp_context *ctx, int i) {
    dev_rec &d = ctx->devs[i];
    const pairop_req *req = ctx->req;
    const char *cmd = ctx->cmdname;
    // True for a ZP volume whose inquiry data cannot be parsed. The null arguments show that only
    // the parse result matters.
    auto blank = [&](int side) {
        return dev_zpmark(d, side) == 1 && inq_parse(dev_zpinq(d, side), nullptr, nullptr, nullptr, nullptr) == -1;
    };
    const bool zl = blank(L), zr = blank(R);
    if (!zl && !zr) return 0;
    // After the merge the remote half is the primary volume, and a blank one cannot be the source
    // of a copy. Only a blank secondary goes on to the pool checks.
    if (zr) {
        dg_log("[%s] the volume designated for primary is S-VOL for ZP.\n", cmd);
        return EX_INVARG;
    }
    // Stored before the query so that the record names the requested pool when its data is
    // fetched. The remote half can be used because pop_arraychk has required both volumes to be on
    // one array.
    d.r_pool_w2 = req->pool_id;
    int rc = rcmd_getpoolinfo(ctx, i);
    if (rc < 0) return rc;
    if (pool_tpv(d, R)) {
        dg_log("[%s] Cannot execute twinmake command for ZP because TPV POOL is designated(PID=%d).\n", cmd,
               req->pool_id);
        return EX_INVARG;
    }
    // A high-water mark of 0 skips the test. With a mark of 80, usage of 80 passes and 81 gives
    // EX_ENOPOL.
    if (pool_hwm(d, R) != 0 && pool_hwm(d, R) < pool_used(d, R)) {
        dg_log("[%s] ZP POOL is not enough to execute twinmake -pid.: Used:%d%% > HWM:%d%%\n", cmd, pool_used(d, R),
               pool_hwm(d, R));
        return EX_ENOPOL;
    }
    return 0;
}

// The create of a cascaded pair that is SMPL on both volumes.
int create_new(grp_context *p, grp_context *c, int i) {
    dev_rec &d = p->devs[i];
    const pairop_req *req = p->req;
    const char *cmd = p->cmdname;
    int rc;
    if (dev_inarray(d) && (rc = create_zp(p, i)) < 0) return rc;
    // The secondary's MU comes from the local half, which holds the cascaded group's volume since
    // the merge.
    const int pmu = dev_mu(d, R), smu = dev_mu(d, L);
    // In-array copies need MU 0 on the secondary and leave the primary free, so 2 with 0 passes.
    // Remote copies need equal numbers: 1 with 1 passes and 1 with 0 gives EX_INVMUN.
    if (dev_inarray(d) ? smu != 0 : pmu != smu) {
        dg_log("[%s] : MU#s must be a pair of valid values in the mode.(devname:%s,P-MU#:%d,S-MU#:%d)\n", cmd, d.name,
               pmu, smu);
        return EX_INVMUN;
    }
    if (dev_svoldis(d, L)) {
        dg_log("[%s] cascade remote volume of devname(%s) has a S-VOL disable flag.\n", cmd, d.name);
        return EX_ESVOLD;
    }
    // Set before the create is issued, so that it is held back until create_collected has settled
    // a common CTGID.
    if (dev_ctqm(d, R)) p->collect = 1;
    // A remote-copy create that wants a consistency group takes its id from both contexts; the
    // others get it through the remote daemon. Either way the id must be settled before the create
    // is issued.
    if (req->copy_mode == 0 && (req->fence == FENCE_ASYNC || (req->flags & POPF_SYNCCTG)))
        rc = ctgid_fromcasbitmap(p, c, i);
    else
        rc = rcmd_getctgid(p, i);
    if (rc < 0) return rc;
    return rcmd_createpair(p, i);
}

int create_one(grp_context *p, grp_context *c, int i) {
    const char *cmd = p->cmdname;
    int rc;
    // Both halves are queried and checked separately before the merge, while each context still
    // describes its own volume.
    if ((rc = create_query(p, i, true)) < 0 || (rc = create_query(c, i, false)) < 0) return rc;
    if ((rc = nd_names(p, c, i)) < 0) return rc;
    if (p->devs[i].r_noperm) {
        dg_log("[%s] cascade: no remote permission of devname(%s)\n", cmd, p->devs[i].name);
        return EX_ENPERM;
    }
    if (c->devs[i].r_noperm) {
        dg_log("[%s] cascade remote: no remote permission of devname(%s)\n", cmd, c->devs[i].name);
        return EX_ENPERM;
    }
    if ((rc = caschk_muno(p, i)) < 0 || (rc = caschk_muno(c, i)) < 0) return rc;
    // Saved before the merge, so the later steps can judge the statuses and types that each
    // group's own query returned.
    const int ps = p->devs[i].r_stat, pv = p->devs[i].r_voltype;
    const int cs = c->devs[i].r_stat, cv = c->devs[i].r_voltype;
    // From here device i of P pairs its remote volume (remote half) with
    // the cascaded group's remote volume (local half).
    grp_casdevcopy(p, c, i);
    // These checks compare the two volumes with each other and therefore need the merged record.
    if ((rc = caschk_voltype(p, i)) < 0 || (rc = caschk_fence(p, i)) < 0 || (rc = caschk_ctgid(p, i)) < 0) return rc;
    if ((rc = pop_arraychk(p, i)) < 0 || (rc = caschk_volsize(p, i)) < 0) return rc;
    if ((rc = create_kinds(p, i, ps, pv, cs, cv)) < 0) return rc;
    // A P-VOL in PAIR or COPY on either side means the pair exists, so it is checked for
    // consistency and not created again.
    if ((pv == VOLTYPE_PVOL && copy_or_pair(ps)) || (cv == VOLTYPE_PVOL && copy_or_pair(cs)))
        return create_present(p, i, ps, pv, cs, cv);
    const dev_rec &d = p->devs[i];
    // What remains must be simplex on both sides. A suspended pair, for example, is refused with
    // EX_INVSTP.
    if (ps != PCLS_SMPL || cs != PCLS_SMPL) {
        dg_log("[%s] Pairstatus must be SIMPLEX.: local %s, remote %s, devname %s\n", cmd, pop_statname(d, L),
               pop_statname(d, R), d.name);
        return EX_INVSTP;
    }
    if (grp_lldevs(p, i) == 0 || grp_rldevs(p, i) == 0) {
        dg_log("[%s] This pair does not exist.: devname %s\n", cmd, d.name);
        return EX_INVSTP;
    }
    return create_new(p, c, i);
}

// The creates held back in collect mode: one CTGID free on every array of
// both groups, then the pending devices.
int create_collected(grp_context *p, grp_context *c) {
    if (!p->collect) return 0;
    // Cleared before the loop below; with it still set, the creates would be held back a second
    // time.
    p->collect = 0;
    // Runs once for the whole group, so the creates that follow share one id. If none can be
    // found, nothing is sent.
    int rc = ctgid_casallbitmap(p, c);
    if (rc < 0) return rc;
    // Only devices whose create was held back are noted; existing pairs are skipped.
    for (int i = 0; i < p->count; ++i)
        if (p->devs[i].r_noted && (rc = rcmd_createpair(p, i)) < 0) return rc;
    return 0;
}

// The requests held back in collect mode by a cascaded resync: one per
// noted node under CTQM, else one for the first noted device.
int send_createpairs(grp_context *ctx) {
    // An empty group leaves here, which makes the access to devs[0] below valid.
    if (!ctx->collect || ctx->count < 1) return 0;
    const int side = ctx->issue_side == 1 ? L : R;
    int rc;
    // The first device's CTQM support stands for the group and selects one request per chosen node
    // in place of a single one. The ring is circular, so the walk ends on returning to its head.
    if (dev_ctqm(ctx->devs[0], side)) {
        ctx->collect = 0;
        // Oldest node first, as the ring was built.
        for (ctg_node *n = ctx->rring.prev; n != &ctx->rring; n = n->prev)
            if (n->chosen && grp_dev(ctx, n->dev) && (rc = rcmd_createpair(ctx, n->dev)) < 0) return rc;
        return 0;
    }
    if (!ctx->noted) return 0;
    ctx->collect = 0;
    return grp_dev(ctx, ctx->first_noted) ? rcmd_createpair(ctx, ctx->first_noted) : 0;
}

}  // namespace

int pairop_cas_resync(const char *cmd, pairop_req *req) {
    grp_context *ctx = nullptr;
    // A resync of the whole group needs no pre-pass, as its own loop sees every device. With a
    // narrower selection the id may belong to a device outside it.
    const bool prepass = req->op_type == POP_RESYNC + POP_CASCADE && (req->flags & POPF_SYNCCTG) &&
                         req->selection != POP_SEL_GROUP;
    int rc = prepass ? resync_prepass(&ctx, cmd, req) : read_group(&ctx, req, cmd, false);
    if (rc < 0) return rc;
    rc = 0;
    for (int i = 0; i < ctx->count && rc >= 0; ++i) rc = resync_one(ctx, i);
    // Held requests go out only if every device passed; after a failure they are dropped with the
    // context.
    if (rc >= 0) rc = send_createpairs(ctx);
    grp_free(ctx);
    return rc < 0 ? rc : 0;
}

int pairop_cas_create(const char *cmd, pairop_req *req) {
    grp_context *p = nullptr, *c = nullptr;
    // An asynchronous remote copy, or a request for a common consistency group, must join the id
    // that the group's existing pairs already use.
    const bool prepass = (req->copy_mode == 0 && req->fence == FENCE_ASYNC) || (req->flags & POPF_SYNCCTG);
    int rc = prepass ? create_prepass(&p, cmd, req) : read_group(&p, req, cmd, false);
    if (rc < 0) return rc;
    if ((rc = read_group(&c, req, cmd, true)) < 0) {
        // read_group has already freed its own context, so only the first one is left to release.
        grp_free(p);
        return rc;
    }
    rc = 0;
    // create_one uses one index for both contexts, so unequal counts would pair the wrong devices
    // or run past the shorter list.
    if (p->count != c->count) {
        dg_log("[%s] Cascade: number of remote device of grpname(%s) is different from one of grpname(%s).\n", cmd,
               p->group, c->group);
        rc = EX_ENODEV;
    }
    for (int i = 0; i < p->count && rc >= 0; ++i) rc = create_one(p, c, i);
    // Skipped after a failure, so creates still held back are not sent for part of the group.
    if (rc >= 0) rc = create_collected(p, c);
    grp_free(c);
    grp_free(p);
    return rc < 0 ? rc : 0;
}
