/*
 * Checks the device records of a group against the request and against each other: fence level,
 * volume type, size, MU number, pair status and consistency group. The entry points fetch a record
 * through dev_of and pass it to a shared rule, which logs the mismatch and returns an exit code,
 * or 0 when the record passes. The class and status checks differ: when the group agrees they
 * return the common status code. The caschk functions serve cascaded pairs and log special-file
 * names instead of device names. caschk_ctgid also stores its reference values in the context, so
 * its result depends on the devices checked before.
 */
#include "daemonlink/grpchk.h"

#include <cstring>

#include "daemonlink/pairop.h"
#include "daemonlink/pairqry.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/runstate.h"

// Maps a status code (column) to a class by volume type (row); codes of one class count as the
// same status. In row 0 the codes 3, 4, 7 and 13 share class 3. Row 1 differs only in column 13,
// which has class 7 there, like code 5.
const int32_t pstat_equiv[PSTAT_VOLTYPES][PSTAT_CODES] = {
    {0, 1, 2, 3, 3, 7, 4, 3, 4, 4, 6, 1, 2, 3, 15},  // P-VOL
    {0, 1, 2, 3, 3, 7, 4, 3, 4, 4, 6, 1, 2, 7, 15},  // S-VOL: a PFUS S-VOL is SSUS
};

// Indexed by local status, then by local fence level; a higher number is worse. Status 2 with
// fence 1 gives 0, status 1 with fence 1 gives 4.
const int32_t grp_severity_table[SEV_CLASSES][SEV_FENCES] = {
    {3, 3, 3, 5},  // SMPL
    {4, 4, 4, 5},  // COPY
    {1, 0, 0, 5},  // PAIR
    {2, 2, 0, 5},  // PSUS
    {4, 4, 4, 5},  // PSUE
    {2, 2, 0, 5},
};

// Both indexes come from device records, so they are range-checked before the table is read.
int pstat_class(int voltype, int code) {
    if (voltype < 0 || voltype >= PSTAT_VOLTYPES || code < 0 || code >= PSTAT_CODES) return -1;
    return pstat_equiv[voltype][code];
}

// The alternative name is used when the record asks for it, for code 11 in every case, and for
// codes 12 to 14 only while ppevt_dspside() is nonzero. A code without a table row reads "UNDEF".
const char *grp_statname(int code, int altname) {
    int row = pstat_bycode(pair_status_table, code);
    if (row < 0) return "UNDEF";
    const pstat_row &r = pair_status_table[row];
    bool alt = altname == 1 || code == 11 || (ppevt_dspside() && code >= 12 && code <= 14);
    return alt ? r.alt : r.name;
}

namespace {

constexpr int CHK_BADARG = EX_INVARG;

const char *cmd_of(const grp_context *ctx) { return ctx->cmdname ? ctx->cmdname : ""; }

// Device i of a context that carries its request; null otherwise.
const dev_rec *dev_of(const grp_context *ctx, int i) {
    // The rules use ctx->req and the record without further tests, so each entry point for a
    // single device has to come through here first.
    if (!ctx || !ctx->req) return nullptr;
    return grp_dev(ctx, i);
}

// Names for codes the tables may not hold (a request's fence, a volume type).
const char *fence_name(int f) { return f >= 0 && f < FENCE_CODES ? fence_names[f] : "UNDEF"; }
const char *voltype_name(int v) { return v >= 0 && v < VOLTYPE_CODES ? voltype_names[v] : "UNDEF"; }

bool inarray(const dev_rec *d) { return d->copy_mode & 0x01; }

// A half with status 0 is in no pair and has no fence level to compare. The caller chooses the
// name to log: device name or special file.
int fence_rule(const grp_context *ctx, const dev_rec *d, const char *devname) {
    if (d->l_stat == 0) return 0;
    if (d->l_fence == ctx->req->fence) return 0;
    dg_log("[%s] Inconsist of disk fencelevel and described fencelevel: devname:%s, fencelevel: %s, "
           "other fencelevel:%s\n",
           cmd_of(ctx), devname, fence_name(d->l_fence), fence_name(ctx->req->fence));
    return EX_INCSTG;
}

// A 48-bit number, high byte first: bytes 274 and 275 are the upper 16 bits, 276 to 279 the lower
// 32. The cast comes before the shift because the upper part would not fit 32 bits.
uint64_t volsize(const uint8_t *blk) {
    return (static_cast<uint64_t>(be16_get(blk + 274)) << 32) | be32_get(blk + 276);
}
// Two bytes, high byte first: 1 and 2 make 258.
int ldevcount(const uint8_t *blk) { return blk[0] * 256 + blk[1]; }

int volsize_rule(const grp_context *ctx, const dev_rec *d, const char *devname) {
    uint64_t ls = volsize(d->l_ldevblk), rs = volsize(d->r_ldevblk);
    // Zero means that a half has no size to offer. The sizes decide only when both are present;
    // otherwise emulation type and LDEV count stand in for them below.
    if (ls != 0 && rs != 0) {
        if (ls == rs) return 0;
        dg_log("[%s] Inconsist of volume size between local and remote: devname:%s, localsize(%x:%x), "
               "remotesize(%x:%x)\n",
               cmd_of(ctx), devname, static_cast<unsigned>(ls >> 32), static_cast<unsigned>(ls),
               static_cast<unsigned>(rs >> 32), static_cast<unsigned>(rs));
        return EX_ENQSIZ;
    }
    int lc = ldevcount(d->l_ldevblk), rc = ldevcount(d->r_ldevblk);
    // Only the first 12 characters of the emulation types count, and both the type and the number
    // of LDEVs must match.
    if (std::strncmp(d->l_emul, d->r_emul, 12) == 0 && lc == rc) return 0;
    dg_log("[%s] Inconsist of volume size between local and remote: devname:%s, local:%s*%d, "
           "remote:%s*%d\n",
           cmd_of(ctx), devname, d->l_emul, lc, d->r_emul, rc);
    return EX_ENQSIZ;
}

// Whether MU number m fits the array's MU counts: remote-copy MU numbers
// count from 64. A negative number (-1 on a cascaded split) passes: the
// array answers for it.
bool mu_fits(const dev_rec *d, int32_t m, uint8_t mu_rc, uint8_t mu_ic) {
    // Widened to 64 bits so that adding 64 cannot overflow. MU 0 of a pair between arrays becomes
    // 64, then 0 again, and is held against mu_rc; MU 2 of an in-array pair stays 2 and is held
    // against mu_ic, which must be at least 3.
    int64_t v = inarray(d) ? m : static_cast<int64_t>(m) + 64;
    int64_t n = v >= 64 ? v - 64 : v;
    unsigned limit = v >= 64 ? mu_rc : mu_ic;
    return n < static_cast<int64_t>(limit);
}

int lmuno_rule(const grp_context *ctx, const dev_rec *d) {
    if (mu_fits(d, d->l_addr.mu_no, d->l_mu_rc, d->l_mu_ic)) return 0;
    dg_log("[%s] Invalid muno(%d) is used in devname(%s).\n", cmd_of(ctx), d->l_addr.mu_no, d->name);
    return EX_INVMUN;
}

// Takes the name separately because caschk_muno logs the remote special file where grpchk_rmuno
// logs the device name.
int rmuno_rule(const grp_context *ctx, const dev_rec *d, const char *devname) {
    if (mu_fits(d, d->r_addr.mu_no, d->r_mu_rc, d->r_mu_ic)) return 0;
    dg_log("[%s] Invalid muno(%d) is used in remote devname(%s).\n", cmd_of(ctx), d->r_addr.mu_no,
           devname);
    return EX_INVMUN;
}

// The journal options that make a nonzero MU number of a create legal are
// missing.
bool jnl_rule_applies(const grp_context *ctx, const dev_rec *d) {
    const pairop_req *q = ctx->req;
    // NEVER is exempt only with the -jp flag set and the -js flag clear; with both or neither the
    // rule applies. ASYNC is exempt when both halves have a known journal. DATA and STATUS have no
    // exemption, but in-array pairs and operations other than a create never come under the rule.
    bool jp = q->flags & POPF_JNLP, js = q->flags & POPF_JNLS;
    bool applies = (q->fence == FENCE_ASYNC && (d->l_jnl_known == 0 || d->r_jnl_known == 0)) ||
                   (q->fence == FENCE_NEVER && !(jp && !js)) || q->fence == FENCE_DATA ||
                   q->fence == FENCE_STATUS;
    bool create = q->op_type == POP_CREATE || q->op_type == POP_CREATE_NOCOPY ||
                  q->op_type == POP_CREATE_NOCOPY2;
    return applies && !inarray(d) && create;
}

// Class (raw code) of every device's half against device 0's.
int class_rule(const grp_context *ctx, bool remote) {
    // The common status code and the error codes share the return value, so 0 here means that
    // every device has status 0. A group of one device always agrees with itself.
    if (!ctx || ctx->count < 1 || !ctx->devs) return CHK_BADARG;
    int32_t c0 = remote ? ctx->devs[0].r_stat : ctx->devs[0].l_stat;
    for (int i = 1; i < ctx->count; ++i) {
        const dev_rec &d = ctx->devs[i];
        if ((remote ? d.r_stat : d.l_stat) != c0) {
            if (remote)
                dg_log("[%s] Inconsist remote pair status\n", cmd_of(ctx));
            else
                dg_log("[%s] Inconsist local pair status\n", cmd_of(ctx));
            return EX_INCSTG;
        }
    }
    return c0;
}

int status_rule(const grp_context *ctx, bool remote) {
    if (!ctx || ctx->count < 1 || !ctx->devs) return CHK_BADARG;
    const dev_rec &d0 = ctx->devs[0];
    int32_t c0 = remote ? d0.r_stat2 : d0.l_stat2;
    for (int i = 1; i < ctx->count; ++i) {
        const dev_rec &d = ctx->devs[i];
        int32_t vt = remote ? d.r_voltype : d.l_voltype;
        int32_t ci = remote ? d.r_stat2 : d.l_stat2;
        // Codes outside the table get class -1 rather than indexing it.
        if (pstat_class(vt, c0) == pstat_class(vt, ci)) continue;
        const char *st = grp_statname(ci, remote ? d.r_altname : d.l_altname);
        const char *other = grp_statname(c0, remote ? d0.r_altname : d0.l_altname);
        if (remote)
            dg_log("[%s] Inconsist remote pair status: devname:%s, status:%s, other status %s\n",
                   cmd_of(ctx), d.name, st, other);
        else
            dg_log("[%s] Inconsist local pair status: devname:%s, status:%s, other status %s\n",
                   cmd_of(ctx), d.name, st, other);
        return EX_INCSTG;
    }
    // Agreement is by class, yet the raw code of device 0 is returned; other devices may hold a
    // different code of the same class.
    return c0;
}

// Stops at the first device that fails, so only that one is logged. A group without devices
// passes.
template <class F>
int over_all(const grp_context *ctx, F fn) {
    if (!ctx) return CHK_BADARG;
    for (int i = 0; i < ctx->count; ++i) {
        int rc = fn(ctx, i);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int grpchk_fence(const grp_context *ctx, int i) {
    const dev_rec *d = dev_of(ctx, i);
    return d ? fence_rule(ctx, d, d->name) : CHK_BADARG;
}

int grpchk_fence_all(const grp_context *ctx) { return over_all(ctx, grpchk_fence); }

// The two class checks compare l_stat or r_stat code for code. The two status checks compare
// l_stat2 or r_stat2 by equivalence class and are thus more lenient.
int grpchk_lclass(const grp_context *ctx) { return class_rule(ctx, false); }
int grpchk_rclass(const grp_context *ctx) { return class_rule(ctx, true); }
int grpchk_lstatus(const grp_context *ctx) { return status_rule(ctx, false); }
int grpchk_rstatus(const grp_context *ctx) { return status_rule(ctx, true); }

// The worst local half decides for the group: severities 0 and 4 give 4. A null context, a missing
// device array and an empty group all give 0.
int grp_severity(const grp_context *ctx) {
    if (!ctx || !ctx->devs) return 0;
    int worst = 0;
    for (int i = 0; i < ctx->count; ++i) {
        const dev_rec &d = ctx->devs[i];
        int sev;
        // No column for ASYNC or an unknown fence: as bad as an unknown class.
        if (d.l_stat < 0 || d.l_stat >= SEV_CLASSES || d.l_fence < 0 || d.l_fence >= SEV_FENCES)
            sev = SEV_WORST;
        else
            sev = grp_severity_table[d.l_stat][d.l_fence];
        if (sev > worst) worst = sev;
    }
    return worst;
}

// With the primary side local, a device is refused only if the remote half is paired, the local
// half is not the P-VOL and the remote half is not the S-VOL; one half in its expected role is
// enough to pass. The remote case mirrors this, and any other side value passes.
int grpchk_voltype(const grp_context *ctx, int i) {
    const dev_rec *d = dev_of(ctx, i);
    if (!d) return CHK_BADARG;
    int side = ctx->req->primary_side;
    bool bad = (side == POP_SIDE_LOCAL && d->r_stat != 0 && d->l_voltype != VOLTYPE_PVOL &&
                d->r_voltype != VOLTYPE_SVOL) ||
               (side == POP_SIDE_REMOTE && d->l_stat != 0 && d->l_voltype != VOLTYPE_SVOL &&
                d->r_voltype != VOLTYPE_PVOL);
    if (!bad) return 0;
    dg_log("[%s] Inconsist of volume type and descibed option: devname:%s, local:%s, remote:%s\n",
           cmd_of(ctx), d->name, voltype_name(d->l_voltype), voltype_name(d->r_voltype));
    return EX_INCSTG;
}

int grpchk_voltype_all(const grp_context *ctx) { return over_all(ctx, grpchk_voltype); }

int grpchk_volsize(const grp_context *ctx, int i) {
    const dev_rec *d = dev_of(ctx, i);
    return d ? volsize_rule(ctx, d, d->name) : CHK_BADARG;
}

int grpchk_lmuno(const grp_context *ctx, int i) {
    const dev_rec *d = dev_of(ctx, i);
    return d ? lmuno_rule(ctx, d) : CHK_BADARG;
}

int grpchk_rmuno(const grp_context *ctx, int i) {
    const dev_rec *d = dev_of(ctx, i);
    return d ? rmuno_rule(ctx, d, d->name) : CHK_BADARG;
}

int grpchk_jnlmuno(const grp_context *ctx, int i) {
    const dev_rec *d = dev_of(ctx, i);
    if (!d) return CHK_BADARG;
    // The option rule comes first, so a create without journal options gets the message about
    // options. A MU number it lets through must still fit the array's count.
    if (jnl_rule_applies(ctx, d) && d->l_addr.mu_no != 0) {
        dg_log("[%s] Muno(%d) is used without -jp/-js/-f ASYNC or -jp/-f[g] NEVER options in "
               "devname(%s).\n",
               cmd_of(ctx), d->l_addr.mu_no, d->name);
        return EX_INVMUN;
    }
    return lmuno_rule(ctx, d);
}

int grpchk_rjnlmuno(const grp_context *ctx, int i) {
    const dev_rec *d = dev_of(ctx, i);
    if (!d) return CHK_BADARG;
    // The option rule itself looks at both halves and the request; only the MU number tested is
    // the remote one here.
    if (jnl_rule_applies(ctx, d) && d->r_addr.mu_no != 0) {
        dg_log("[%s] Muno(%d) is used without -jp/-js options in devname(%s).\n", cmd_of(ctx),
               d->r_addr.mu_no, d->name);
        return EX_INVMUN;
    }
    return rmuno_rule(ctx, d, d->name);
}

int caschk_fence(const grp_context *ctx, int i) {
    const dev_rec *d = dev_of(ctx, i);
    return d ? fence_rule(ctx, d, d->l_sp_device) : CHK_BADARG;
}

int caschk_voltype(const grp_context *ctx, int i) {
    const dev_rec *d = dev_of(ctx, i);
    if (!d) return CHK_BADARG;
    // The roles are fixed here and do not follow the request's primary side: the local half is
    // expected to be the S-VOL, the remote half the P-VOL. As in grpchk_voltype, one match
    // suffices, and an unpaired local half passes.
    if (d->l_stat == 0 || d->l_voltype == VOLTYPE_SVOL || d->r_voltype == VOLTYPE_PVOL) return 0;
    dg_log("[%s] Inconsist of volume type and descibed option: devname:%s, local(remote2) voltype :%s, "
           "remote voltype :%s\n",
           cmd_of(ctx), d->l_sp_device, voltype_name(d->l_voltype), voltype_name(d->r_voltype));
    return EX_INCSTG;
}

int caschk_volsize(const grp_context *ctx, int i) {
    const dev_rec *d = dev_of(ctx, i);
    return d ? volsize_rule(ctx, d, d->l_sp_device) : CHK_BADARG;
}

// Meant to be called device by device on one context, where -1 marks a reference not yet set. If
// the context has no CTGID and the first paired device has 5, then 5 becomes the reference and a
// later device with 6 returns EX_ENQCTG. Unpaired devices neither set nor fail it.
int caschk_ctgid(grp_context *ctx, int i) {
    const dev_rec *d = dev_of(ctx, i);
    if (!d) return CHK_BADARG;
    if (d->l_stat == 0) return 0;
    if (ctx->ref_ctgid == -1) ctx->ref_ctgid = ctx->l_ctgid != -1 ? ctx->l_ctgid : d->l_ctgid;
    int32_t kind = d->l_ctgflags & SPF_JOURNAL;
    if (ctx->ref_ctgflags == -1) ctx->ref_ctgflags = kind;
    // The kind of group is compared before its number, so a device that differs in both is
    // reported as EX_ENQVOL.
    if (kind != ctx->ref_ctgflags) {
        const char *text = inarray(d) ? "with CTGID / with no CTGID" : "ASYNC/KJ/SYNC-CTG/SYNC(no CTGID)";
        dg_log("local:[%s] Inconsist of volume type (%s)in devname[%s]\n", cmd_of(ctx), text,
               d->l_sp_device);
        return EX_ENQVOL;
    }
    if (d->l_ctgid != ctx->ref_ctgid) {
        dg_log("local:[%s] Inconsist of CTGID[%d] in devname[%s] with %d\n", cmd_of(ctx), d->l_ctgid,
               d->l_sp_device, ctx->ref_ctgid);
        return EX_ENQCTG;
    }
    return 0;
}

int caschk_muno(const grp_context *ctx, int i) {
    const dev_rec *d = dev_of(ctx, i);
    if (!d) return CHK_BADARG;
    // Unlike the create checks this looks at no request option: a known journal on the remote half
    // is what permits a nonzero MU number. In-array pairs skip this test and face only the range
    // check.
    if (d->r_jnl_known == 0 && !inarray(d) && d->r_addr.mu_no != 0) {
        dg_log("[%s] Muno(%d) is used without -jp/-js options in devname(%s).\n", cmd_of(ctx),
               d->r_addr.mu_no, d->r_sp_device);
        return EX_INVMUN;
    }
    return rmuno_rule(ctx, d, d->r_sp_device);
}
