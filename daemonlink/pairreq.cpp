/*
 * Builds the parameter area of a pair request for one device and sends it to the local or the
 * remote array. The three builders share one path: check the index, read the record as a near half
 * (receiving array) and a far half, then either note the device in collect mode or fill a
 * builder's bytes, add the login block and execute. Besides sending, they leave state in the
 * context: the noted device, the CTG-request mark and, for a resync with a new fence level, the
 * near half's fence. The exported functions only choose the side and one device or the whole
 * group.
 */
#include "daemonlink/pairreq.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "daemonlink/addrqry.h"
#include "daemonlink/authrec.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/harddata.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/pairop.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/runstate.h"
#include "foundation/shellutil.h"

namespace {

// ---- Texts ----

const char *const kNoJnlBoth =
    "%s: cannot get JNLID for P-VOL and S-VOL on CTQM mode. Designate JNLIDs with -jp/-js option.\n";
const char *const kNoJnlP = "%s: cannot get JNLID for P-VOL. Designate P-VOL JNLID with -jp option.\n";
const char *const kNoJnlS = "%s: cannot get JNLID for S-VOL. Designate S-VOL JNLID with -js option.\n";
// The fence texts go through fence_msg to the log and the error output. The journal, CTQM and
// VLDEV texts are only logged, and the o-time text goes only to the error output.
const char *const kFenceAsyncVol = "%s: cannot change fence level of ASYNC volume.\n";
const char *const kFenceToAsync = "%s: cannot change fence level to ASYNC with twinrejoin.\n";
const char *const kFenceNoCtgid = "%s: cannot change fence level to SYNC-CTG without CTGID.\n";
const char *const kFenceCtgidGiven =
    "%s: must not designate CTGID to change fence level of SYNC-CTG volume.\n";
const char *const kCtqmMismatchL = "[%s] L_CMD(CREATEPAIR) ERROR : Local and Remote CTQM modes are not matched\n";
const char *const kCtqmMismatchR = "[%s] R_CMD(CREATEPAIR) ERROR : Local and Remote CTQM modes are not matched\n";
const char *const kOtimeRange = "%s: requires '0 <= o-time <= %d'\n";
const char *const kNoVldev =
    "[%s] Not support twinmake with VLDEV because Primary RAID is not support YUNQ.\n";

// Applies unless both halves have their jnl_known mark or the request is exempt in step 16 of
// createpair.
constexpr int OTIME_MAX = 255;

// Pair flags (sp 158) and SHOWPAIR flag word bits read here.
constexpr uint8_t PF_JOURNAL = 0x80;
constexpr uint8_t PF_HASCTG = 0x01;
// With this bit set, SPF_40 alone decides whether a split marks a CTG request; with it clear, the
// journal and CTGID flags decide.
constexpr int32_t SPF_80 = 0x80;
constexpr int32_t SPF_40 = 0x40;
// Counts only together with copy_mode 0: it then adds 0x04 to the journal option of a resync or
// swap and lifts the o-time limit.
constexpr uint8_t SP221_JNL = 0x10;

// ---- One half of a device record as the pair builders read it ----

struct half {
    // Points into the device record, like the other pointers here, so a half must not outlive the
    // dev_rec it was made from. The plain members are copies taken at that moment.
    const dev_addr *addr;
    // A pointer because a resync with a new fence level writes through it into the record.
    int32_t *fence;
    uint8_t ctqm;
    uint8_t *noted;
    uint8_t jnl;
    int32_t jnlid;
    uint8_t ctgflags;
    uint8_t ctgid;
    uint8_t sp221;
    uint8_t sp330;
    uint8_t pace;
    int32_t slotdiv;
    const uint8_t *ldevblk;
    const uint8_t *vid;
    const uint8_t *peer_vid;
    int32_t own_ldev, peer_ldev, own_serial, peer_serial;
    const int32_t *own_addr;
    const int32_t *peer_addr;
    int32_t pvol_ldev, svol_ldev;
    int32_t spflags;
    int32_t fcaddr, fctbl;
    uint16_t hglun;
};

// The initializer is positional: its order must match the members of half. Many neighbours share a
// type, so two swapped entries would still compile.
half local_of(dev_rec &d) {
    return {&d.l_addr,     &d.l_fence,    d.l_ctqm,      &d.l_noted,   d.l_jnl,       d.l_jnlid,
            d.l_ctgflags,  d.l_ctgid,     d.l_sp221,     d.l_sp330,    d.l_pace,      d.l_slotdiv,
            d.l_ldevblk,   d.l_vid,       d.l_peer_vid,  d.l_own_ldev, d.l_peer_ldev, d.l_own_serial,
            d.l_peer_serial, d.l_own_addr, d.l_peer_addr, d.l_pvol_ldev, d.l_svol_ldev, d.l_spflags,
            d.l_fcaddr,    d.l_fctbl,     d.l_hglun};
}
half remote_of(dev_rec &d) {
    return {&d.r_addr,     &d.r_fence,    d.r_ctqm,      &d.r_noted,   d.r_jnl,       d.r_jnlid,
            d.r_ctgflags,  d.r_ctgid,     d.r_sp221,     d.r_sp330,    d.r_pace,      d.r_slotdiv,
            d.r_ldevblk,   d.r_vid,       d.r_peer_vid,  d.r_own_ldev, d.r_peer_ldev, d.r_own_serial,
            d.r_peer_serial, d.r_own_addr, d.r_peer_addr, d.r_pvol_ldev, d.r_svol_ldev, d.r_spflags,
            d.r_fcaddr,    d.r_fctbl,     d.r_hglun};
}

// Builds the request of one half: the record kind, its address fill,
// login block and send.
struct builder {
    // Only the request of the chosen side is prepared; the other stays unused. body points into
    // this same object, so a copied builder would still write to the original's request.
    bool remote;
    lcmd_req l;
    rcmd_req r;
    cmd_body *body;

    builder(grp_context *ctx, bool rem, uint8_t opcode, int i) : remote(rem) {
        if (remote) {
            rcmd_prepare(&r, ctx->group);
            body = &r.body;
            rcmd_setaddr(body, ctx, i, CMD_ADDR_PAIR);
        } else {
            lcmd_prepare(&l);
            body = &l.body;
            lcmd_setaddr(body, ctx, i, CMD_ADDR_PAIR);
        }
        body->opcode = opcode;
    }
    uint8_t *p() { return body->param; }
    void login(const grp_context *ctx, int i) {
        if (remote)
            rcmd_loginblk(body->param);
        else
            lcmd_loginblk(body->param, ctx, i);
    }
    // Positive results are folded to 0, so callers see either 0 or a negative code and the group
    // loop goes on after a positive one.
    int exec(const grp_context *ctx, const char *reqname) {
        int rc = remote ? rcmd_exec(&r, ctx, reqname) : lcmd_exec(&l, ctx, reqname);
        return rc < 0 ? rc : 0;
    }
};

const char *cmdname(const grp_context *ctx) { return ctx->cmdname ? ctx->cmdname : ""; }
// Tests bit 0 only, so modes 1 and 3 are both in-array. The tests for copy_mode == 0 or == 1
// elsewhere are narrower and can't be swapped for this one.
bool inarray(const dev_rec &d) { return (d.copy_mode & 1) != 0; }
constexpr uint32_t cascaded(uint32_t type) { return POP_CASCADE + type; }
// Any selection other than the group gets the second value. The sense differs by request:
// CREATEPAIR sets 0x40 for a single volume, ERASEPAIR sets 0x40 for the group.
uint8_t sel_bits(const pairop_req &rq, uint8_t whole, uint8_t one) {
    return rq.selection == POP_SEL_GROUP ? whole : one;
}

// An array's identity in a parameter area: 12 EBCDIC digits of the serial,
// then the LDEV number big-endian.
void ident_put(uint8_t *p, int32_t serial, int32_t ldev) {
    // Fills 14 bytes, so an identity at 4 ends at 17, just before the next one at 18. LDEV 0x0123
    // is stored as 0x01 at p[12] and 0x23 at p[13].
    ebcdic_ltoa_r(reinterpret_cast<char *>(p), serial);
    be16_put(p + 12, static_cast<uint32_t>(ldev));
}

// The four-byte address as the pair status reports it (port, target, LUN).
void own_addr_put(uint8_t *p, const int32_t *a) {
    // The LUN goes low byte first, unlike the big-endian LDEV numbers: LUN 0x0102 gives p[2] =
    // 0x02 and p[3] = 0x01.
    p[0] = static_cast<uint8_t>(a[0]);
    p[1] = static_cast<uint8_t>(a[1]);
    p[2] = static_cast<uint8_t>(a[2]);
    p[3] = static_cast<uint8_t>(a[2] >> 8);
}

// Used where the address has to be worked out from the half's own device address, as in a create,
// rather than taken from the pair status.
void conv_addr_put(uint8_t *p, const half &h) {
    cmd_param_addr(p, h.addr, h.fcaddr, h.fctbl, h.hglun);
}

// The 14 bytes end at offset 149, directly before the LDEV bytes at CP_VIDLDEV, which the caller
// writes separately when they are needed.
void vid_put(uint8_t *p, const uint8_t *vid) { std::memcpy(p + CP_VID, vid, 14); }

// A message of the fence checks: to the log and, while messages are on,
// to standard error.
void fence_msg(const char *fmt, const char *cmd) {
    dg_log(fmt, cmd);
    ctl_errmsg(fmt, cmd);
}

// The collect pass: note the device instead of sending. A half with a CTQM
// mode marks its own half (create types) or its node's chosen device; one
// without marks the context's first noted device once.
int collect(grp_context *ctx, int i, bool remote, bool create_type) {
    // The index isn't checked here; callers have already passed it through valid().
    dev_rec &d = ctx->devs[i];
    half n = remote ? remote_of(d) : local_of(d);
    if (n.ctqm) {
        // Create types mark the half itself and leave the context's noted state alone.
        if (create_type) {
            *n.noted = 1;
            return 0;
        }
        ctg_node *node = remote ? ctgnode_find_remote(ctx, n.addr->array_id, n.jnl, n.jnlid)
                                : ctgnode_find_local(ctx, n.addr->array_id, n.jnl, n.jnlid);
        // The first device to reach a node is kept: a second device with the same array, journal
        // flag and journal id finds chosen set and changes nothing. A half without a node is
        // passed over, also with 0.
        if (node && node->chosen == 0) {
            node->dev = i;
            node->chosen = 1;
            ctx->noted = 1;
            ctx->first_noted = i;
        }
        return 0;
    }
    if (!ctx->noted) {
        ctx->first_noted = i;
        ctx->noted = 1;
    }
    return 0;
}

// The order matters: the context must be known to exist before its request and device list are
// read.
bool valid(const grp_context *ctx, int i) { return ctx && ctx->req && grp_dev(ctx, i); }

// ---- CREATEPAIR ----

// The journal on the local array must lie in one of the user's resource
// groups. Runs only with resource-group checks on and the user logged in
// to the local unit.
int jnl_rsg_check(grp_context *ctx, const dev_rec &d, int jnlid) {
    const pairop_req &rq = *ctx->req;
    // A negative dg_rsgchk() means the checks are on. Without them, or without login records, the
    // journal is accepted.
    if (dg_rsgchk() >= 0 || !rq.auth_recs) return 0;
    const usr_auth_rec *a = usr_auth_at(rq.auth_recs, d.l_unit);
    if (!a || a->serial == 0) return 0;
    // The queries write into a scratch record, so the group's own device record keeps its values.
    std::unique_ptr<dev_rec> s(new (std::nothrow) dev_rec());
    if (!s) return EX_ENOMEM;
    int rc = lcmd_getjnlginfo_addr(s.get(), static_cast<uint16_t>(jnlid), 0, d.l_unit, cmdname(ctx));
    if (rc != 0) return rc;
    // In this case the group comes from an LDEV: its big-endian number at offset 52 is looked up,
    // and that lookup supplies map_rsg. Otherwise map_rsg is judged as the journal query left it.
    if (s->l_jnlginfo[0] != 0xFF && s->l_jnlginfo[48] != 0 && a->unit_kind == 0) {
        s->addr_serial = -2;
        rc = lcmd_ldev_map_dev(s.get(), be16_get(s->l_jnlginfo + 52), d.l_unit, cmdname(ctx));
        if (rc != 0) return rc;
    }
    // A group outside 0..1023 has no bit in the map and is refused.
    return usr_auth_rsg_allowed(a, s->map_rsg) ? 0 : EX_EGPERM;
}

// The near half stands for the P-VOL in both forms, so in the remote form the local array holds
// the S-VOL. The numbered steps depend on their order, since later ones overwrite or add to bytes
// set earlier.
int createpair(grp_context *ctx, int i, bool remote) {
    if (!valid(ctx, i)) return EX_COMERR;
    const pairop_req &rq = *ctx->req;
    dev_rec &d = ctx->devs[i];
    half n = remote ? remote_of(d) : local_of(d);
    half f = remote ? local_of(d) : remote_of(d);
    const uint32_t fl = rq.flags;
    const uint32_t op = rq.op_type;

    // 1. Type folding.
    uint32_t t = op;
    // t loses the cascade offset while op keeps the type as requested; steps 14 and 16 read op
    // because they must still tell the two apart. A cascaded resync is not folded, which step 21
    // relies on.
    if (t == cascaded(POP_CREATE)) t = POP_CREATE;
    if (t == cascaded(POP_CREATE_NOCOPY)) t = POP_CREATE_NOCOPY;
    if (t == cascaded(POP_CREATE_NOCOPY2)) t = POP_CREATE_NOCOPY2;
    if (remote && t == cascaded(POP_SWAPRESYNC_LOCAL)) t = POP_SWAPRESYNC_LOCAL;
    // A working copy: the journal steps set it to 0, while step 5 still compares the level given
    // in the request.
    int fence = rq.fence;
    const bool create = t == POP_CREATE || t == POP_CREATE_NOCOPY || t == POP_CREATE_NOCOPY2;
    const bool resync = t == POP_RESYNC || (remote && t == cascaded(POP_RESYNC));
    const bool swap = t == POP_SWAPRESYNC || t == POP_SWAPRESYNC_LOCAL;
    const bool inarr = inarray(d);
    const uint8_t ctx_ctgid = static_cast<uint8_t>(remote ? ctx->r_ctgid : ctx->l_ctgid);

    // 2. Collect mode.
    if (ctx->collect) return collect(ctx, i, remote, create);

    builder b(ctx, remote, CMDOP_CREATEPAIR, i);
    uint8_t *p = b.p();

    // 3. CTG mark of a synchronous consistency group.
    if (!resync && d.copy_mode == 0 && (fl & POPF_SYNCCTG)) {
        // Step 10 wipes these bytes again for swap types, which this condition does not exclude.
        p[CP_CTGMARK] = 0x80;
        p[CP_CTGID2] = p[CP_CTGID] = ctx_ctgid;
        p[CP_OPTS] = sel_bits(rq, 0, 0x40);
    }

    // 4. Journal ids.
    if (!resync && ((d.copy_mode == 0 && fence == FENCE_ASYNC) || (d.copy_mode != 0 && (fl & POPF_SYNCCTG)))) {
        // An id the half already reports wins over the option: with jnl bit 0 set and jnlid 5, a
        // given -jp 7 is ignored and 5 is used. -1 means that neither source has one.
        int pj = (n.jnl & 1) ? n.jnlid : (fl & POPF_JNLP) ? rq.jnl_p : -1;
        int sj = (f.jnl & 1) ? f.jnlid : (fl & POPF_JNLS) ? rq.jnl_s : -1;
        if (pj == -1 && sj == -1) {
            // With no id on either side, a CTQM half can't go on. Without CTQM the request is sent
            // with option 0x40 and no ids.
            if (n.ctqm) {
                dg_log(kNoJnlBoth, cmdname(ctx));
                return EX_REQARG;
            }
            p[CP_JNLOPT] = 0x40;
        } else if (pj == -1) {
            dg_log(kNoJnlP, cmdname(ctx));
            return EX_REQARG;
        } else if (sj == -1) {
            dg_log(kNoJnlS, cmdname(ctx));
            return EX_REQARG;
        } else {
            // The journal on the local array: the P-VOL's for the local
            // form, the S-VOL's for the remote form.
            int rc = jnl_rsg_check(ctx, d, remote ? sj : pj);
            if (rc != 0) return rc;
            // 0x44 accompanies a request that carries both ids, 0x40 one that carries none.
            p[CP_JNLOPT] = 0x44;
            p[CP_PJNL] = static_cast<uint8_t>(pj);
            p[CP_SJNL] = static_cast<uint8_t>(sj);
        }
        p[CP_OPTS] = sel_bits(rq, 0, 0x40);
        // A journal-based pair carries no fence level in the mode byte: for POP_CREATE step 11
        // then yields 1 + 4 * 0 = 1.
        fence = 0;
        p[CP_CTGID] = ctx_ctgid;
    }

    // 5. One-sided journal form.
    if (!inarr && create && (fl & POPF_JNLP) && !(fl & POPF_JNLS) && rq.fence == FENCE_NEVER) {
        // The id is stored plus one, so journal 0 becomes 1. Id 255 wraps to 0 in the byte and is
        // replaced by 0xFF, so the stored byte is never 0.
        uint8_t v = static_cast<uint8_t>(rq.jnl_p + 1);
        p[CP_ONESIDED] = v == 0 ? 0xFF : v;
        p[CP_AUX120] = 0;
        p[CP_AUXID] = rq.aux_id;
    }
    // 6.
    if (n.sp330) {
        p[CP_AUX120] = 0;
        p[CP_AUXID] = rq.aux_id;
    }

    // An explicit fence change comes before steps 8 and 9, so a pair with a CTGID is then handled
    // by the rules here and not simply given its old group again.
    if (resync && (fl & POPF_FENCE)) {
        // 7. Resync with a new fence level.
        if (n.ctgflags & PF_JOURNAL) {
            fence_msg(kFenceAsyncVol, cmdname(ctx));
            return EX_INVVOL;
        }
        if (fence == FENCE_ASYNC) {
            fence_msg(kFenceToAsync, cmdname(ctx));
            return EX_INVARG;
        }
        *n.fence = fence;
        if (fl & POPF_SYNCCTG) {
            p[CP_CTGMARK] = 0x80;
            p[CP_OPTS] = sel_bits(rq, 0, 0x40);
            // An in-array pair, or one without a CTGID, must be given a CTGID. A remote-copy pair
            // that has one keeps it, and giving another is refused.
            if (inarr || !(n.ctgflags & PF_HASCTG)) {
                if (!(fl & POPF_CTGID)) {
                    fence_msg(kFenceNoCtgid, cmdname(ctx));
                    return EX_INVVOL;
                }
                p[CP_CTGID] = static_cast<uint8_t>(rq.ctgid);
            } else {
                if (fl & POPF_CTGID) {
                    fence_msg(kFenceCtgidGiven, cmdname(ctx));
                    return EX_INVVOL;
                }
                p[CP_CTGID] = n.ctgid;
            }
            p[CP_CTGID2] = p[CP_CTGID];
        } else {
            // Changing to a level without SYNC-CTG clears the mark explicitly, even if the pair
            // had a CTGID.
            p[CP_CTGMARK] = 0;
            p[CP_OPTS] = sel_bits(rq, 0, 0x40);
        }
    } else if (resync && !inarr && (n.ctgflags & PF_HASCTG)) {
        // 8. Resync of a remote-copy pair with a CTGID.
        p[CP_CTGMARK] = 0x80;
        // The pair stays in its present group; the id is taken from the near half, not from the
        // request.
        p[CP_CTGID2] = p[CP_CTGID] = n.ctgid;
        p[CP_OPTS] = sel_bits(rq, 0, 0x40);
    } else if (resync && (n.ctgflags & PF_JOURNAL)) {
        // 9. Resync of a journal-based pair.
        p[CP_CTGID] = n.ctgid;
        p[CP_OPTS] = sel_bits(rq, 0, 0x40);
        // The 0x04 bit is added only for copy_mode 0 with SP221_JNL set.
        p[CP_JNLOPT] = ((n.sp221 & SP221_JNL) && d.copy_mode == 0) ? 0x44 : 0x40;
        fence = 0;
    }
    // 10. Swap forms.
    if (swap) {
        // Swaps carry only the 0x04 bit, without the 0x40 a resync has.
        p[CP_JNLOPT] = ((n.sp221 & SP221_JNL) && d.copy_mode == 0) ? 0x04 : 0;
        // Clears what steps 3 and 4 may have written. It has to happen before step 13, which adds
        // 4 to CP_OPTS and expects 0 there.
        p[CP_CTGID] = p[CP_OPTS] = p[CP_CTGID2] = p[CP_CTGMARK] = 0;
    }

    // 11. Mode and fence code.
    p[CP_TAG] = 0x62;
    // The low two bits hold the kind: 0 for no copy, 1 for create with copy, 3 for resync and
    // swap. The fence code starts at bit 2, so a resync with stored fence 2 gives 3 + 4 * 2 = 11.
    int mode = (t == POP_CREATE_NOCOPY || t == POP_CREATE_NOCOPY2) ? 0 : t == POP_CREATE ? 1 : 3;
    // A resync reads the level from the record, which step 7 may just have replaced; the local
    // fence variable is not used for it.
    int fcode = resync ? *n.fence : swap ? 0 : fence;
    p[CP_MODE] = static_cast<uint8_t>(mode + 4 * fcode);

    // 12. Pace and slot.
    p[38] = p[39] = 0;
    // A resync without an explicit pace keeps the one reported for the pair.
    p[CP_PACE] = (resync && !(fl & POPF_PACE)) ? n.pace : rq.copy_pace;
    p[36] = 0;
    // A zero divisor means a fixed 32 and also guards the division. Otherwise device 5 with a
    // divisor of 2 and a bias of 1 gets 5 / 2 + 1 = 3.
    p[CP_SLOT] = n.slotdiv == 0 ? 32 : static_cast<uint8_t>(i / n.slotdiv + rq.create_bias);

    // 13.
    p[CP_AUXMODE] = (fl & POPF_AUXMODE) ? rq.aux_mode : (d.copy_mode == 1 ? 1 : 0);
    if (resync && inarr) p[CP_INRESYNC] = (fl & POPF_INRESYNC) ? 1 : 0;
    // CP_OPTS is 0 after step 10, so this gives 4; step 14 can turn it into 6 for a journal pair.
    if (swap) p[CP_OPTS] = static_cast<uint8_t>(p[CP_OPTS] + 4);

    // 14. CTQM mode.
    bool ctqm_on = remote
                       ? (op == cascaded(POP_RESYNC) || op == cascaded(POP_SWAPRESYNC_LOCAL) || (d.l_ctqm && d.r_ctqm))
                       : (n.ctqm && (!create || f.ctqm));
    // A local create needs a CTQM mode on both halves, while other local types need it on the near
    // half only. The remote form needs both, except for the two cascaded types, which are accepted
    // as they are.
    if (ctqm_on) {
        if (swap) {
            if ((n.ctgflags & PF_JOURNAL) && !inarr) p[CP_OPTS] |= 0x02;
        } else {
            p[CP_OPTS] |= 0x02;
        }
    } else if (create && (n.ctqm || f.ctqm)) {
        // For a create, exactly one half has a CTQM mode here, since two would have set ctqm_on.
        dg_log(remote ? kCtqmMismatchR : kCtqmMismatchL, cmdname(ctx));
        return EX_EXTCTG;
    }

    // 15.
    if (fl & POPF_AUXCODE) p[CP_AUXCODE] = rq.aux_code;
    if (fl & POPF_POOLID) p[CP_POOL] = rq.pool_id;
    p[CP_MODECODE] = rq.mode_code;
    if (create) p[CP_FARBLK312] = f.ldevblk[312];

    // 16. O-time.
    if (fl & POPF_OTIME) {
        // A zero o-time has its own form byte, so it differs from a request that gives no o-time
        // at all.
        p[CP_OTIME_FORM] = rq.otime ? 0x80 : 0xC0;
        bool exempt = ((n.sp221 & SP221_JNL) && d.copy_mode == 0) ||
                      (remote && (op == cascaded(POP_RESYNC) || op == cascaded(POP_SWAPRESYNC_LOCAL)));
        // Only the upper bound is tested. An o-time of 300 is refused here, but when exempt, or
        // when both halves are jnl_known, it is stored as 0x01 0x2C.
        if (!exempt && (!d.l_jnl_known || !d.r_jnl_known) && rq.otime > OTIME_MAX) {
            ctl_errmsg(kOtimeRange, cmdname(ctx), OTIME_MAX);
            return EX_INVARG;
        }
        be16_put(p + CP_OTIME, static_cast<uint16_t>(rq.otime));
        p[CP_OTIME_OPT1] = rq.otime_opt1;
        p[CP_OTIME_OPT2] = rq.otime_opt2;
    }

    // 17.
    if (t == POP_CREATE_NOCOPY2) p[CP_TYPE24] = 0x10;
    if (rq.selection == POP_SEL_VOLUME) p[CP_SELVOL] = 0x80;

    // 18. Identity block.
    if (create && f.vid[0]) {
        // A first byte of 0 means there is no virtual identity. A create names the far volume by
        // the far half's own record, a resync by what the near half reports about its peer; swaps
        // send none.
        vid_put(p, f.vid);
        p[CP_VIDLDEV] = f.ldevblk[2];
        p[CP_VIDLDEV + 1] = f.ldevblk[3];
    } else if (resync && n.peer_vid[0]) {
        vid_put(p, n.peer_vid);
        if (inarr) be16_put(p + CP_VIDLDEV, static_cast<uint32_t>(n.svol_ldev));
    }

    // 19. Addresses.
    if (resync) {
        // An existing pair is addressed as its status reports it. A create has no such status to
        // use, so both addresses are converted, and a swap sends only the near one.
        own_addr_put(p + CP_PADDR, n.own_addr);
        own_addr_put(p + CP_SADDR, n.peer_addr);
    } else if (swap) {
        conv_addr_put(p + CP_PADDR, n);
    } else if (create) {
        conv_addr_put(p + CP_PADDR, n);
        conv_addr_put(p + CP_SADDR, f);
    }

    // 20. Identities.
    if (resync) {
        ident_put(p + CP_PIDENT, n.addr->array_id, n.own_ldev);
        ident_put(p + CP_SIDENT, n.peer_serial, n.peer_ldev);
    } else if (swap) {
        if (remote)
            ident_put(p + CP_PIDENT, d.r_addr.array_id, d.r_peer_ldev);
        else
            ident_put(p + CP_PIDENT, d.l_peer_serial, d.l_peer_ldev);
    } else if (create) {
        ident_put(p + CP_PIDENT, n.addr->array_id, n.own_ldev);
        if (remote)
            ident_put(p + CP_SIDENT, d.l_own_serial, d.l_own_ldev);
        else
            ident_put(p + CP_SIDENT, d.r_addr.array_id, d.r_own_ldev);
    }

    // 21. LDEV bytes.
    if (remote ? t == cascaded(POP_RESYNC) : t == POP_RESYNC) {
        // The P-VOL number is split over two places because byte 3 already belongs to the S-VOL:
        // 0x1234 puts 0x34 at 2 and 0x12 at 40.
        p[CP_PLDEV_LO] = static_cast<uint8_t>(n.pvol_ldev);
        p[CP_PLDEV_HI] = static_cast<uint8_t>(n.pvol_ldev >> 8);
        p[CP_SLDEV_LO] = static_cast<uint8_t>(n.svol_ldev);
    } else if (swap || create || remote) {
        // A plain resync in the remote form also comes here, through the last test, and uses the
        // numbers in the LDEV blocks (high byte at 2, low byte at 3) instead of the pair status.
        p[CP_PLDEV_LO] = n.ldevblk[3];
        p[CP_PLDEV_HI] = n.ldevblk[2];
        p[CP_SLDEV_LO] = swap ? 0 : f.ldevblk[3];
    }

    // 22. A virtual LDEV needs a capable P-VOL array. The unit comes from
    // the daemon: its record is looked up, and without one the array's own
    // version word answers.
    if (create && f.vid[0]) {
        // The level is the second-lowest byte of the version word: 0x1802 gives 0x18 = 24, which
        // just passes CP_MIN_CAPLEVEL.
        int level;
        if (remote) {
            level = (d.r_spver >> 8) & 0xFF;
        } else {
            const usr_auth_rec *a = usr_auth_at(rq.auth_recs, d.l_unit);
            level = a ? (a->mc_version >> 8) & 0xFF : (d.l_spver >> 8) & 0xFF;
        }
        // Refused before the login block is added, so nothing has been sent.
        if (level < CP_MIN_CAPLEVEL) {
            dg_log(kNoVldev, cmdname(ctx));
            return EX_EPPERM;
        }
    }

    // 23, 24.
    b.login(ctx, i);
    return b.exec(ctx, "CREATEPAIR");
}

// ---- SUSPPAIR ----

bool in(uint32_t t, std::initializer_list<uint32_t> set) {
    for (uint32_t v : set)
        if (t == v) return true;
    return false;
}

// Types are not folded here: the remote form lists the cascaded types beside the plain ones, while
// the local form recognizes a cascade by POPF_LOCAL.
int susppair(grp_context *ctx, int i, bool remote) {
    if (!valid(ctx, i)) return EX_COMERR;
    const pairop_req &rq = *ctx->req;
    dev_rec &d = ctx->devs[i];
    half n = remote ? remote_of(d) : local_of(d);
    half f = remote ? local_of(d) : remote_of(d);
    const uint32_t fl = rq.flags;
    const uint32_t t = rq.op_type;
    const bool inarr = inarray(d);

    // 1.
    uint8_t opcode = ((fl & POPF_SPLITMODE) && rq.split_mode == 2) ? CMDOP_SUSPPAIR2 : CMDOP_SUSPPAIR;
    // 2.
    if (ctx->collect) return collect(ctx, i, remote, false);
    // 3. The CTG-request mark stays set even when the request fails.
    if (((n.ctgflags & (PF_JOURNAL | PF_HASCTG)) && !(n.spflags & SPF_80)) ||
        ((n.spflags & SPF_80) && (n.spflags & SPF_40)))
        ctx->ctg_req = 1;

    // 4, 5.
    builder b(ctx, remote, opcode, i);
    uint8_t *p = b.p();
    // SUSPPAIR has its own layout: the addresses sit at 44 and 48, not at 48 and 52 as in
    // CREATEPAIR. Of the header's offsets only CP_VID and CP_VIDLDEV are used.
    p[0] = 0x63;

    // 6, 7. Split kind and option bits.
    const bool jnl_rule = (n.ctgflags & PF_JOURNAL) && !inarr;
    const bool p_types = remote ? in(t, {POP_SPLIT_P, POP_SPLIT_P2, cascaded(POP_SPLIT_P), cascaded(POP_SPLIT_P2)})
                                : in(t, {POP_SPLIT_P, POP_SPLIT_P2});
    const bool p25 = remote ? in(t, {POP_SPLIT_P2, cascaded(POP_SPLIT_P2)}) : t == POP_SPLIT_P2;
    if (t == POP_SPLIT_SINGLE)
        p[1] = 1;
    else if (p_types)
        p[1] = jnl_rule ? 2 : 1;
    else
        p[1] = 2;
    bool a = remote ? in(t, {POP_SPLIT_SVOL, POP_SWAPSUSP, POP_SPLIT_RB, cascaded(POP_SPLIT_SVOL),
                             cascaded(POP_SWAPSUSP_LOCAL), cascaded(POP_SPLIT_RB)})
                    : in(t, {POP_SPLIT_SVOL, POP_SWAPSUSP_LOCAL, POP_SPLIT_RB});
    // On a journal pair POP_SPLIT_P2 also sends kind 2, and this bit is what separates it from
    // POP_SPLIT_P.
    if (p25 && jnl_rule) a = true;
    p[41] = static_cast<uint8_t>((a ? 0x80 : 0) + (t == POP_SPLIT_PSUE ? 0x40 : 0));

    // 8.
    const bool t12 = remote ? in(t, {POP_CREATE_SPLIT, cascaded(POP_CREATE_SPLIT)}) : t == POP_CREATE_SPLIT;
    // Only a create-split without an explicit pace reuses the pair's pace.
    p[96] = (t12 && !(fl & POPF_PACE)) ? n.pace : rq.copy_pace;
    p[97] = rq.aux_mode;

    // 9, 10. Group bits.
    if (!inarr && (n.ctgflags & PF_HASCTG)) {
        // This branch comes first, so a journal pair that also has a CTGID sends the id and never
        // gets the 0x40 bit of the branch below.
        p[93] = n.ctgid;
        p[42] = p[94] = sel_bits(rq, 0x80, 0);
    } else if (n.ctgflags & PF_JOURNAL) {
        p[42] = sel_bits(rq, 0x80, 0);
        if (n.ctqm == 0 && p_types && !inarr) p[42] |= 0x40;
    }
    // The group bits above are 0x80 and 0x40, so adding 2 leaves them intact: a group swap split
    // gives 0x82.
    if (remote ? in(t, {POP_SWAPSUSP, cascaded(POP_SWAPSUSP_LOCAL)}) : t == POP_SWAPSUSP_LOCAL)
        p[42] = static_cast<uint8_t>(p[42] + 2);
    if (remote ? in(t, {POP_SPLIT_RB, cascaded(POP_SPLIT_RB)}) : t == POP_SPLIT_RB) p[42] |= 3;

    // 11.
    if (fl & POPF_AUXCODE) p[98] = rq.aux_code;
    p[95] = rq.mode_code;
    if (fl & POPF_POOLID) p[99] = rq.pool_id;
    p[134] = rq.aux_id;

    // 12. Split mode and name.
    if ((fl & POPF_SPLITMODE) && (rq.split_mode == 1 || rq.split_mode == 2)) {
        p[100] = rq.split_mode == 2 ? 0xC0 : 0x40;
        if (rq.split_mode == 2) p[101] = rq.split_aux;
        // The name is copied without its NUL, and one that fills the whole field is taken in full.
        std::memcpy(p + 102, rq.split_name, strnlen(rq.split_name, sizeof rq.split_name));
    }

    // 13 to 16. The local form's flag 0x200 is the remote form's cascaded
    // types; the excepted types differ likewise.
    const bool cas = remote ? in(t, {cascaded(POP_SPLIT_P), cascaded(POP_SPLIT), cascaded(POP_SPLIT_SVOL),
                                     cascaded(POP_CREATE_SPLIT), cascaded(POP_SPLIT_P2)})
                            : (fl & POPF_LOCAL) != 0;
    const bool exc = remote ? in(t, {POP_SWAPSUSP, POP_SPLIT_RB, cascaded(POP_SWAPSUSP_LOCAL), cascaded(POP_SPLIT_RB)})
                            : in(t, {POP_SWAPSUSP_LOCAL, POP_SPLIT_RB});
    const bool exc13 = remote ? in(t, {POP_SWAPSUSP, POP_SWAPSUSP_LOCAL, POP_SPLIT_RB, cascaded(POP_SWAPSUSP_LOCAL),
                                       cascaded(POP_SPLIT_RB)})
                              : in(t, {POP_SWAPSUSP, POP_SWAPSUSP_LOCAL, POP_SPLIT_RB});
    const bool prim = (fl & POPF_PRIMARY) != 0;
    // A local POP_SWAPSUSP_LOCAL with POPF_LOCAL is split between the rules: it sends no identity
    // block and uses the exception form of the addresses, but steps 15 and 16 still treat it as
    // cascaded.
    const bool cas14 = cas && (remote || t != POP_SWAPSUSP_LOCAL);

    // 13. Identity block.
    if (cas14) {
        if (n.peer_vid[0]) {
            vid_put(p, n.peer_vid);
            if (inarr) be16_put(p + CP_VIDLDEV, static_cast<uint32_t>(n.svol_ldev));
        }
    } else if (!exc13) {
        if (remote) {
            if (n.peer_vid[0]) {
                vid_put(p, n.peer_vid);
                if (inarr) {
                    // With POPF_PRIMARY the partner's LDEV comes from the far half's LDEV block;
                    // otherwise it comes from the S-VOL number in the pair status.
                    if (prim) {
                        p[CP_VIDLDEV] = f.ldevblk[2];
                        p[CP_VIDLDEV + 1] = f.ldevblk[3];
                    } else {
                        be16_put(p + CP_VIDLDEV, static_cast<uint32_t>(n.svol_ldev));
                    }
                }
            }
        } else if (!prim) {
            vid_put(p, n.peer_vid);
            if (inarr) be16_put(p + CP_VIDLDEV, static_cast<uint32_t>(n.svol_ldev));
        } else if (f.vid[0]) {
            vid_put(p, f.vid);
            p[CP_VIDLDEV] = f.ldevblk[2];
            p[CP_VIDLDEV + 1] = f.ldevblk[3];
        }
    }

    // 14. Addresses: the addressed volume at 44, its partner at 48.
    if (cas14 || (!exc && !prim)) {
        own_addr_put(p + 44, n.own_addr);
        own_addr_put(p + 48, n.peer_addr);
    } else if (exc) {
        // The exception types send just one address, and the near volume goes into the partner's
        // place.
        conv_addr_put(p + 48, n);
    } else {
        // With POPF_PRIMARY the pair status is not used: both addresses are converted from the two
        // halves' own records, and steps 15 and 16 likewise take the LDEV numbers from there.
        conv_addr_put(p + 44, n);
        conv_addr_put(p + 48, f);
    }

    // 15, 16. Identities and LDEV bytes.
    if (cas || (!exc && !prim)) {
        ident_put(p + 4, n.addr->array_id, n.own_ldev);
        ident_put(p + 18, n.peer_serial, n.peer_ldev);
        p[2] = static_cast<uint8_t>(n.pvol_ldev);
        p[40] = static_cast<uint8_t>(n.pvol_ldev >> 8);
        p[3] = static_cast<uint8_t>(n.svol_ldev);
    } else if (exc) {
        // Only the partner's fields are written for these types; the identity at 4 and bytes 2 and
        // 40 are left alone.
        ident_put(p + 18, n.peer_serial, n.peer_ldev);
        p[3] = n.ldevblk[3];
    } else {
        ident_put(p + 4, n.addr->array_id, n.own_ldev);
        if (remote)
            ident_put(p + 18, d.l_own_serial, d.l_own_ldev);
        else
            ident_put(p + 18, d.r_addr.array_id, d.r_own_ldev);
        p[2] = n.ldevblk[3];
        p[40] = n.ldevblk[2];
        p[3] = f.ldevblk[3];
    }

    // 17, 18.
    b.login(ctx, i);
    return b.exec(ctx, "SUSPPAIR");
}

// ---- ERASEPAIR ----

int erasepair(grp_context *ctx, int i, bool remote) {
    if (!valid(ctx, i)) return EX_COMERR;
    const pairop_req &rq = *ctx->req;
    dev_rec &d = ctx->devs[i];
    half n = remote ? remote_of(d) : local_of(d);
    const uint32_t t = rq.op_type;
    const bool inarr = inarray(d);
    // True when the request names both volumes of the pair. Other types send 0x40 in byte 1 and
    // describe the volumes from device records instead of the pair status.
    const bool both = remote ? (t == POP_DELETE || t == cascaded(POP_DELETE)) : t == POP_DELETE;

    // 1.
    if (ctx->collect) return collect(ctx, i, remote, false);
    // 2. The CTG-request mark stays set even when the request fails.
    if (!inarr && (n.ctgflags & (PF_JOURNAL | PF_HASCTG))) ctx->ctg_req = 1;

    // 3, 4.
    builder b(ctx, remote, CMDOP_ERASEPAIR, i);
    uint8_t *p = b.p();
    p[0] = 0x64;
    p[1] = both ? 0 : 0x40;

    // 5. Group bits.
    p[32] = 0;
    if (n.ctgflags & (PF_JOURNAL | PF_HASCTG)) {
        // An in-array pair sends no CTGID but still gets the group bit in byte 32 below.
        if (!inarr && (n.ctgflags & PF_HASCTG)) {
            if (rq.selection == POP_SEL_GROUP && n.ctqm) p[49] = 0x80;
            p[48] = n.ctgid;
        }
        p[32] = sel_bits(rq, 0x40, 0);
    }
    // 6.
    p[74] = rq.erase_opt;

    // 7. Identity block.
    if (both) {
        // A delete of both sides identifies the partner; a one-sided delete identifies the near
        // volume itself.
        if (n.peer_vid[0]) {
            vid_put(p, n.peer_vid);
            if (inarr) be16_put(p + CP_VIDLDEV, static_cast<uint32_t>(n.svol_ldev));
        }
    } else if (n.vid[0]) {
        vid_put(p, n.vid);
    }

    // 8 to 10. Addresses, identities, LDEV bytes.
    if (both) {
        own_addr_put(p + 36, n.own_addr);
        own_addr_put(p + 40, n.peer_addr);
        ident_put(p + 4, n.addr->array_id, n.own_ldev);
        ident_put(p + 18, n.peer_serial, n.peer_ldev);
        // The P-VOL's high byte goes to 33 in this request, since the second address begins at 40.
        p[2] = static_cast<uint8_t>(n.pvol_ldev);
        p[33] = static_cast<uint8_t>(n.pvol_ldev >> 8);
        p[3] = static_cast<uint8_t>(n.svol_ldev);
    } else if (remote) {
        conv_addr_put(p + 36, local_of(d));
        conv_addr_put(p + 40, n);
        ident_put(p + 18, d.r_peer_serial, d.r_peer_ldev);
        p[2] = d.l_ldevblk[3];
        p[33] = d.r_ldevblk[2];
        p[3] = d.r_ldevblk[3];
    } else {
        conv_addr_put(p + 40, n);
        // With POPF_LOCAL only the peer identity known to the local half is sent; otherwise both
        // identities come from the remote half.
        if (rq.flags & POPF_LOCAL) {
            ident_put(p + 18, d.l_peer_serial, d.l_peer_ldev);
        } else {
            ident_put(p + 4, d.r_addr.array_id, d.r_own_ldev);
            ident_put(p + 18, d.r_peer_serial, d.r_peer_ldev);
        }
        p[33] = d.l_ldevblk[2];
        p[3] = d.l_ldevblk[3];
    }

    // 11.
    b.login(ctx, i);
    return b.exec(ctx, "ERASEPAIR");
}

// Runs one builder over the devices in index order and stops at the first nonzero result; requests
// already sent for earlier devices are not undone. An empty context returns 0.
template <int (*fn)(grp_context *, int, bool)>
int all(grp_context *ctx, bool remote) {
    if (!ctx) return EX_COMERR;
    for (int i = 0; i < ctx->count; ++i) {
        int rc = fn(ctx, i, remote);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

// The flag picks the receiving array: false makes the local half the near one, true the remote
// half.
int lcmd_createpair(grp_context *ctx, int i) { return createpair(ctx, i, false); }
int rcmd_createpair(grp_context *ctx, int i) { return createpair(ctx, i, true); }
int lcmd_createpair_all(grp_context *ctx) { return all<createpair>(ctx, false); }
int rcmd_createpair_all(grp_context *ctx) { return all<createpair>(ctx, true); }

int lcmd_susppair(grp_context *ctx, int i) { return susppair(ctx, i, false); }
int rcmd_susppair(grp_context *ctx, int i) { return susppair(ctx, i, true); }
int lcmd_erasepair(grp_context *ctx, int i) { return erasepair(ctx, i, false); }
int rcmd_erasepair(grp_context *ctx, int i) { return erasepair(ctx, i, true); }
int lcmd_susppair_all(grp_context *ctx) { return all<susppair>(ctx, false); }
int rcmd_susppair_all(grp_context *ctx) { return all<susppair>(ctx, true); }
int lcmd_erasepair_all(grp_context *ctx) { return all<erasepair>(ctx, false); }
int rcmd_erasepair_all(grp_context *ctx) { return all<erasepair>(ctx, true); }
