/*
 * Finds a CTGID that a group can use on its arrays, or checks a designated one, and stores the
 * outcome in the group context. old_style takes the id one array proposes, pair_bitmap looks for
 * an id free on two arrays, and all_bitmap does so over whole rings; all of them send through ask.
 * An id of -1 in the context means not chosen yet, so calls for further devices return early.
 * ctgid_checkfg and the grpchk functions test ids, and keep what they tested or took as reference
 * in the context for later devices.
 */
#include "daemonlink/ctgid.h"

#include <cstring>

#include "daemonlink/grpctx.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/pairop.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/runstate.h"

namespace {

// ---- Texts ----

// Lines shared by the forms: command name, request tag (L_CMD, R_CMD,
// Primary:R_CMD, ...) and request name, then the values.
const char kRcLine[] = "[%s] %s(%s) ERROR :rc = %d\n";
const char kMax0Line[] = "[%s] %s(%s) ERROR :MAXCTGID is 0. Not supported CTGID.\n";
// Both spellings are the system's own: the ALL forms write the first.
const char kNoMapAllLine[] = "[%s] %s(%s) ERROR :CTGID bitmap is not suppored.\n";
const char kNoMapLine[] = "[%s] %s(%s) ERROR :CTGID bitmap is not supported.\n";
const char kCrossedLine[] = "[%s] %s(%s) ERROR : Group(%s) crossed Multiple DKC.\n";
const char kAllUsedLine[] = "[%s] %s(%s) ERROR : All CTGID has already been used.\n";
const char kNoNewLine[] = "[%s] %s(%s) ERROR : Cannot get a new CTGID.\n";
const char kNoUseLine[] = "[%s] %s(%s) ERROR : Cannot use the designated CTGID(%d).\n";
const char kKjRangeLine[] = "[%s] %s(%s) ERROR : requires '0 <= CTGID(%d) <= KJMAXCTGID(%d)'.\n";
const char kRangeLine[] = "[%s] %s(%s) ERROR : requires '0 <= CTGID(%d) <= DAXOMAXCTGID(%d)'.\n";
const char kNoneFreeLine[] = "[%s] %s(%s) ERROR : No CTGID which is free on all DKCs exists.\n";
const char kDifferentLine[] =
    "[%s] %s(%s) ERROR : A different CTGID(%d) is used in the group. (designated CTGID:%d)\n";
const char kUsedLine[] = "[%s] %s(%s) ERROR : designated CTGID(%d) is already used.\n";

const char kKjRangeMsg[] = "%s: requires '0 <= KJCTGID <= %d'\n";
const char kRangeMsg[] = "%s: requires '0 <= DAXOCTGID <= %d'\n";
const char kUsedMsg[] = "%s: designated CTGID(%d) is already used.\n";

const char kL[] = "L_CMD";
const char kR[] = "R_CMD";
const char kGetCtgid[] = "GETCTGID";
const char kFromBitmap[] = "GETCTGIDFROMBITMAP";
const char kFromAll[] = "GETCTGIDFROMALLBITMAP";
const char kFromCas[] = "GETCTGIDFROMCASBITMAP";
const char kCheckFg[] = "CHECKCTGIDFG";

// The old style's messages, [row][0 local, 1 remote]; each is logged with
// the command name first.
enum old_row {
    // Rows come in two blocks of the same order, IA for in-array copy and RC for remote copy. kOld
    // must follow this order, and the values passed must fit the row's format.
    OLD_IA_MAX0,
    OLD_IA_RANGE,     // designated id and maximum
    OLD_IA_RANGE_MSG,  // console: command and maximum
    OLD_IA_ALLUSED,
    OLD_IA_OTHER,     // the id byte
    OLD_RC_MAX0,
    OLD_RC_RANGE,
    OLD_RC_RANGE_MSG,
    OLD_RC_ALLUSED,
    OLD_RC_OTHER,
    OLD_ROWS
};
const char *const kOld[OLD_ROWS][2] = {
    {"[%s] L_CMD(GETCTGID) ERROR :MAXVIRNCTGID is 0. Not support VIRNCTGID.\n",
     "[%s] R_CMD(GETCTGID) ERROR :MAXCTGID is 0. Not support VIRNCTGID.\n"},
    {"[%s] L_CMD(GETCTGID) ERROR :requires '0 <= CTGID(%d) <= MAXVIRNCTGID(%d)'.\n",
     "[%s] R_CMD(GETCTGID) ERROR : requires '0 <= VIRNCTGID(%d) <= VIRNMAXCTGID(%d)'.\n"},
    {"%s: requires '0 <= VIRNCTGID <= %d'\n", "%s: requires '0 <= VIRNCTGID <= %d'\n"},
    {"[%s] L_CMD(GETCTGID) ERROR : All VIRNCTGID has already been used.\n",
     "[%s] R_CMD(GETCTGID) ERROR : All CTGID has already been used in VIRN.\n"},
    {"[%s] L_CMD(GETCTGID) ERROR : Cannot get a new VIRNCTGID. The biggest VIRNCTGID is %d.\n",
     "[%s] R_CMD(GETCTGID) ERROR : Cannot get a new VIRNCTGID. The biggest VIRNCTGID is %d.\n"},
    {"[%s] L_CMD(GETCTGID) ERROR :DAXOMAXCTGID is 0. Not supported DAXOCTGID.\n",
     "[%s] R_CMD(GETCTGID) ERROR :MAXCTGID is 0. Not supported DAXOAsync and KJ.\n"},
    {"[%s] L_CMD(GETCTGID) ERROR : requires '0 <= CTGID(%d) <= DAXOMAXCTGID(%d)'.\n",
     "[%s] R_CMD(GETCTGID) ERROR : requires '0 <= CTGID(%d) <= MAXCTGID(%d)'.\n"},
    {"%s: requires '0 <= DAXOCTGID <= %d'\n", "%s: requires '0 <= CTGID <= %d'\n"},
    {"[%s] L_CMD(GETCTGID) ERROR : All CTGID has already been used in NVB.\n",
     "[%s] R_CMD(GETCTGID) ERROR : All CTGID has already been used in NVB.\n"},
    {"[%s] L_CMD(GETCTGID) ERROR : Cannot get a new CTGID. The biggest CTGID for DAXO is %d.\n",
     "[%s] R_CMD(GETCTGID) ERROR : Cannot get a new CTGID. The biggest CTGID for DAXO is %d.\n"},
};

// The formats come from the tables above, out of the compiler's sight: each
// call passes the values its row's comment names.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename... A>
void logf(const char *fmt, A... a) {
    dg_log(fmt, a...);
}
template <typename... A>
void consolef(const char *fmt, A... a) {
    if (ctl_msgon()) ctl_errmsg(fmt, a...);
}
#pragma GCC diagnostic pop

// ---- Context helpers ----

const pairop_req kNoReq{};
// Gives an empty request when the context has none, so that the callers can read its flags without
// a null test.
const pairop_req &rq(const grp_context *c) { return c->req ? *c->req : kNoReq; }
const char *cmdname(const grp_context *c) { return c->cmdname ? c->cmdname : ""; }
bool designated(const pairop_req &r) { return (r.flags & POPF_CTGID) != 0; }
int desig_id(const pairop_req &r) { return static_cast<int32_t>(r.ctgid); }
bool inarray(const dev_rec &d) { return (d.copy_mode & 1) != 0; }
// Bit 0x80 on either half is enough. The per-side forms ask a single array on each side, so an id
// found there would not cover a group spread over several.
bool crossed(const dev_rec &d) { return ((d.l_multi | d.r_multi) & 0x80) != 0; }
// Both halves must have a known journal. The answer decides between the KJ limit and message and
// the plain ones.
bool jnl_both(const dev_rec *d) { return d && d->l_jnl_known && d->r_jnl_known; }

// A consistency group is asked for: remote copy with an ASYNC fence, or a
// synchronous consistency group of either copy kind.
bool wants_ctg(const pairop_req &r) {
    return (r.flags & POPF_SYNCCTG) || (r.copy_mode == 0 && r.fence == FENCE_ASYNC);
}

int reply_max(const uint8_t *rep) { return rep[CTG_MAX]; }
bool has_map(const uint8_t *rep) { return (rep[CTG_HASMAP] & CTG_HASMAP_BIT) != 0; }
// An array's share of the limit: the second maximum when given.
int contribution(const uint8_t *rep) { return rep[CTG_MAX2] ? rep[CTG_MAX2] : rep[CTG_MAX]; }
int min_of(int a, int b) { return a < b ? a : b; }
// Bits count from the top of each byte: id 10 is byte 1, mask 0x20.
bool bit_set(const uint8_t *map, int n) { return (map[n / 8] & (0x80 >> (n % 8))) != 0; }

void dump(const char *title, const uint8_t *map) { dg_hexdump(1, title, map, CTG_MAP_LEN); }

// ---- The request ----

enum ask_kind {
    ASK_FLAG,   // with the CTGID flag (every form but the designated old style)
    ASK_PLAIN,  // the designated old style: no CTGID flag
};

// Sends the CTGID GETLDEV for the local (or remote) half of device dev of
// ctx and copies the reply area into reply. A failure is logged with the
// tag and name given and returned.
int ask(const grp_context *ctx, int dev, bool remote, ask_kind kind, const char *cmd,
        const char *tag, const char *name, uint8_t *reply) {
    int rc;
    if (remote) {
        rcmd_req req;
        rcmd_prepare(&req, ctx->group);
        // An address that cannot be built ends the call before anything is sent, with -1 and no
        // log line.
        if (rcmd_setaddr(&req.body, ctx, dev, CMD_ADDR_DEV) < 0) return -1;
        req.body.opcode = CMDOP_GETLDEV;
        if (kind == ASK_FLAG) {
            req.body.flags |= CMDF_CTGID;
            req.body.mu_limit = 0xFF;
            req.body.rsg_lo = 0;
        }
        rc = cm_sndrcv(&req, 0, R_CMD, R_CMD_LEN, &req);
        // The reply is written on success alone, so callers must test the result before reading
        // it.
        if (rc >= 0) std::memcpy(reply, req.body.param, CMD_PARAM_LEN);
    } else {
        lcmd_req req;
        lcmd_prepare(&req);
        if (lcmd_setaddr(&req.body, ctx, dev, CMD_ADDR_DEV) < 0) return -1;
        req.body.opcode = CMDOP_GETLDEV;
        // The local request sets the fields below for both kinds, whereas the remote one leaves
        // them as prepared when no CTGID flag is wanted.
        if (kind == ASK_FLAG) req.body.flags |= CMDF_CTGID;
        req.body.ldev = 0;
        req.body.mu_limit = 0xFF;
        req.body.rsg_lo = 0;
        rc = cm_sndrcv(&req, 0, L_CMD, L_CMD_LEN, &req);
        if (rc >= 0) std::memcpy(reply, req.body.param, CMD_PARAM_LEN);
    }
    if (rc < 0) logf(kRcLine, cmd, tag, name, rc);
    return rc;
}

// The request of the bitmap forms: a failure, no maximum (-16) and, where
// no fall-back exists, no bitmap (-16) end the operation. 0 or the result.
int ask_map(const grp_context *ctx, int dev, bool remote, const char *cmd, const char *tag,
            const char *name, const char *nomap_line, uint8_t *reply) {
    int rc = ask(ctx, dev, remote, ASK_FLAG, cmd, tag, name, reply);
    if (rc < 0) return rc;
    // A maximum of 0 is how an array says that it has no CTGIDs, so the rest of the reply is not
    // used.
    if (reply_max(reply) == 0) {
        logf(kMax0Line, cmd, tag, name);
        return EX_INVCMD;
    }
    // With a null nomap_line a missing bitmap is no error here; pair_bitmap relies on this to test
    // has_map itself and fall back.
    if (nomap_line && !has_map(reply)) {
        logf(nomap_line, cmd, tag, name);
        return EX_INVCMD;
    }
    return 0;
}

int refuse_crossed(const grp_context *ctx, const char *tag, const char *name, const char *group) {
    char g[33];
    name_copy(g, sizeof g, group, 32);
    logf(kCrossedLine, cmdname(ctx), tag, name, g);
    return EX_EXTCTG;
}

// ---- Old style ----

int old_style(grp_context *ctx, int i, bool remote) {
    const pairop_req &r = rq(ctx);
    // References into the context let the same code fill either side. Only the side asked is
    // changed.
    int32_t &id = remote ? ctx->r_ctgid : ctx->l_ctgid;
    int32_t &max = remote ? ctx->r_maxctgid : ctx->l_maxctgid;
    // Nothing is asked when this side already has an id, when the request is not to be sent, when
    // no consistency group is wanted, or while collecting. Returning 0 lets a caller run this for
    // device after device and pay for one request.
    if (id != -1 || (r.flags & POPF_NOSEND) || !(r.fence == FENCE_ASYNC || (r.flags & POPF_SYNCCTG)) ||
        ctx->collect)
        return 0;
    const dev_rec *d = grp_dev(ctx, i);
    if (!d) return -1;
    const char *cmd = cmdname(ctx);
    const char *tag = remote ? kR : kL;
    if (crossed(*d)) return refuse_crossed(ctx, tag, kGetCtgid, ctx->group);

    const bool want = designated(r);
    uint8_t rep[CMD_PARAM_LEN];
    // Device 0 is the one addressed, while device i decides which reply bytes are read and whether
    // the group is refused as crossed.
    int rc = ask(ctx, 0, remote, want ? ASK_PLAIN : ASK_FLAG, cmd, tag, kGetCtgid, rep);
    if (rc < 0) return rc;

    const bool ia = inarray(*d);
    const int side = remote ? 1 : 0;
    const int found = rep[ia ? CTG_IA_FOUND : CTG_RC_FOUND];
    const int pid = rep[ia ? CTG_IA_ID : CTG_RC_ID];
    const int m = rep[ia ? CTG_IA_MAX : CTG_MAX];
    if (m == 0) {
        logf(kOld[ia ? OLD_IA_MAX0 : OLD_RC_MAX0][side], cmd);
        return EX_INVCMD;
    }
    if (want) {
        // The array's maximum is stored before the range test, so it stays in the context even
        // when the designated id is refused. The id itself is stored only within 0..m: with m =
        // 127, id 127 is accepted and 128 is not.
        max = m;
        int want_id = desig_id(r);
        if (want_id >= 0 && want_id <= m) {
            id = want_id;
            return 0;
        }
        logf(kOld[ia ? OLD_IA_RANGE : OLD_RC_RANGE][side], cmd, want_id, m);
        consolef(kOld[ia ? OLD_IA_RANGE_MSG : OLD_RC_RANGE_MSG][side], cmd, m);
        return EX_INVARG;
    }
    // Without a designated id the array proposes one, and the found byte says whether the id byte
    // can be used.
    if (found) {
        id = pid;
        max = m;
        return 0;
    }
    // When nothing was found, 255 in the id byte means that all ids are taken. Another value is
    // logged as the biggest id.
    if (pid == 255) {
        logf(kOld[ia ? OLD_IA_ALLUSED : OLD_RC_ALLUSED][side], cmd);
        return ia ? EX_ENOCTG : EX_ENXCTG;
    }
    logf(kOld[ia ? OLD_IA_OTHER : OLD_RC_OTHER][side], cmd, pid);
    return EX_ENOCTG;
}

// ---- Bitmap style, one array per side ----

struct pair_form {
    const grp_context *ctx1;  // first request: its context and half
    bool remote1;
    const char *tag1, *name1;
    const grp_context *ctx2;  // second request
    bool remote2;
    const char *tag2, *name2;
    const char *pick_name;  // L_CMD(...) of the choice's failures
    const char *title1, *title2;
};

// Steps shared by ctgid_frombitmap and ctgid_fromcasbitmap; dst takes the
// results, device i of dst gives the journal-group flags. fallback runs
// the old style when an array has no bitmap.
int pair_bitmap(grp_context *dst, int i, const pair_form &f, int (*fallback)(grp_context *, int)) {
    // Both replies are needed before an id can be judged. The ids go into dst before the final
    // limit test, so a caller must go by the return value and not by the stored id.
    const pairop_req &r = rq(dst);
    const char *cmd = cmdname(dst);
    const dev_rec *d = grp_dev(dst, i);
    if (!d) return -1;
    uint8_t one[CMD_PARAM_LEN], two[CMD_PARAM_LEN];
    int rc = ask_map(f.ctx1, 0, f.remote1, cmd, f.tag1, f.name1, nullptr, one);
    if (rc < 0) return rc;
    // One array without a bitmap is enough to leave this method. Nothing has been stored in dst
    // yet, so the old style starts with the ids still unset.
    if (!has_map(one)) return fallback(dst, i);
    rc = ask_map(f.ctx2, 0, f.remote2, cmd, f.tag2, f.name2, nullptr, two);
    if (rc < 0) return rc;
    if (!has_map(two)) return fallback(dst, i);

    int id;
    if (designated(r)) {
        id = desig_id(r);
        dst->l_ctgid = dst->r_ctgid = id;
        // A designated id passes when both arrays agree, whether free on both or taken on both.
        // Free on one side and taken on the other becomes -3. An id above an array's maximum
        // counts as not free there.
        if (ctgid_isfree(one, id) != ctgid_isfree(two, id)) id = -3;
    } else {
        // Candidates come from the first bitmap and are tested against the second. If the first
        // has 3 and 4 free and the second has 3 taken, the loop rejects 3 and settles on 4. It
        // ends with -1 once the first bitmap has no more.
        id = ctgid_nextfree(one, 0);
        while (id >= 0 && !ctgid_isfree(two, id)) id = ctgid_nextfree(one, id + 1);
        if (id >= 0) dst->l_ctgid = dst->r_ctgid = id;
    }
    if (id == -1 || id == -2 || id == -3) {
        if (id == -1)
            logf(kAllUsedLine, cmd, kL, f.pick_name);
        else if (id == -2)
            logf(kNoNewLine, cmd, kL, f.pick_name);
        else
            logf(kNoUseLine, cmd, kL, f.pick_name, desig_id(r));
        dump(f.title1, one + CTG_MAP);
        dump(f.title2, two + CTG_MAP);
        return EX_ENOCTG;
    }

    const bool kj = jnl_both(d);
    // Journal groups go by the first maximum. Otherwise one nonzero second maximum switches both
    // arrays to their shares: maxima 255 and 255 with second maxima 0 and 127 give 255 and 127, so
    // the limit is 127.
    int limit;
    if (kj)
        limit = min_of(reply_max(one), reply_max(two));
    else if (one[CTG_MAX2] || two[CTG_MAX2])
        limit = min_of(contribution(one), contribution(two));
    else
        limit = min_of(reply_max(one), reply_max(two));
    dst->l_maxctgid = dst->r_maxctgid = limit;
    // The search above ran up to the first maximum, which can exceed this limit. With the limit at
    // 127, a first common free id of 130 is refused here and reported as all used.
    if (id >= 0 && id <= limit) return 0;
    if (designated(r)) {
        logf(kj ? kKjRangeLine : kRangeLine, cmd, kL, kFromBitmap, desig_id(r), limit);
        consolef(kj ? kKjRangeMsg : kRangeMsg, cmd, limit);
        return EX_INVARG;
    }
    logf(kAllUsedLine, cmd, kL, kFromBitmap);
    dump(f.title1, one + CTG_MAP);
    dump(f.title2, two + CTG_MAP);
    return EX_ENOCTG;
}

// The local id stands for both sides, since pair_bitmap sets the two together.
bool bitmap_idle(const grp_context *ctx) {
    return ctx->collect || ctx->l_ctgid != -1 || !wants_ctg(rq(ctx));
}

// ---- Bitmap style over every array of the rings ----

struct all_pass {
    grp_context *ctx;  // whose ring is walked and whose devices are asked
    bool remote;       // the remote ring and halves, else the local ones
    const char *tag, *name;
};
struct all_form {
    all_pass pass[2];
    const char *tag, *name;        // the choice's lines
    const char *title[2];          // dumps, in this order,
    // Indexes into the accumulators, because the order of the dumps can differ from the order in
    // which the rings are walked.
    int dump_acc[2];               // of these accumulators
};

// Walks one ring, oldest node first, ORs every array's bitmap into acc and
// lowers dst's local maximum to each array's share.
int walk_ring(grp_context *dst, const all_pass &p, uint8_t *acc) {
    const char *cmd = cmdname(dst);
    const bool kj = jnl_both(grp_dev(p.ctx, 0));
    // The head is a list anchor: the loop starts behind it and stops on reaching it, so its own
    // dev is not asked. A null link ends the walk as well.
    ctg_node *head = p.remote ? &p.ctx->rring : &p.ctx->lring;
    uint8_t rep[CMD_PARAM_LEN];
    for (ctg_node *n = head->prev; n && n != head; n = n->prev) {
        // The all-array forms have no old style to fall back on, so one array without a bitmap
        // fails the whole walk.
        int rc = ask_map(p.ctx, n->dev, p.remote, cmd, p.tag, p.name, kNoMapAllLine, rep);
        if (rc < 0) return rc;
        // A bit set by one array stays set, so a clear bit at the end means that the id is free on
        // the whole ring.
        for (int k = 0; k < CTG_MAP_LEN; ++k) acc[k] |= rep[CTG_MAP + k];
        int share = kj ? reply_max(rep) : contribution(rep);
        // The local maximum is the running minimum over both passes, with -1 for no array seen
        // yet. Shares of 255, 127 and 255 leave 127.
        if (dst->l_maxctgid == -1 || share < dst->l_maxctgid) dst->l_maxctgid = share;
    }
    return 0;
}

int all_bitmap(grp_context *dst, const all_form &f) {
    const pairop_req &r = rq(dst);
    const char *cmd = cmdname(dst);
    uint8_t acc[2][CTG_MAP_LEN] = {};
    for (int k = 0; k < 2; ++k) {
        // Both rings must be walked before an id is chosen, as the maximum is not final until the
        // second pass is done.
        int rc = walk_ring(dst, f.pass[k], acc[k]);
        if (rc < 0) return rc;
    }
    int id;
    if (designated(r)) {
        id = desig_id(r);
        dst->l_ctgid = dst->r_ctgid = id;
        // This range test also protects the bit tests below from a negative id.
        if (id < 0 || id > dst->l_maxctgid) {
            const bool kj = jnl_both(grp_dev(dst, 0));
            logf(kj ? kKjRangeLine : kRangeLine, cmd, f.tag, f.name, id, dst->l_maxctgid);
            consolef(kj ? kKjRangeMsg : kRangeMsg, cmd, dst->l_maxctgid);
            return EX_INVARG;
        }
        // The two accumulated maps must agree on the id, as in pair_bitmap: taken on both sides is
        // accepted, taken on one becomes -3.
        if (bit_set(acc[0], id) != bit_set(acc[1], id)) id = -3;
    } else {
        id = -1;
        // The maximum comes from reply bytes; the map holds 256 ids.
        int top = min_of(dst->l_maxctgid, CTG_MAP_LEN * 8 - 1);
        // Takes the lowest id that is clear in both maps. If ids 0 and 1 are taken in one map and
        // 2 in the other, the result is 3. With no array seen, top is -1 and the search finds
        // nothing.
        for (int n = 0; n <= top; ++n)
            if (!bit_set(acc[0], n) && !bit_set(acc[1], n)) {
                id = n;
                break;
            }
        dst->l_ctgid = dst->r_ctgid = id;
    }
    if (id != -1 && id != -3) return 0;
    if (id == -1)
        logf(kNoneFreeLine, cmd, f.tag, f.name);
    else
        logf(kNoUseLine, cmd, f.tag, f.name, desig_id(r));
    for (int k = 0; k < 2; ++k) dump(f.title[k], acc[f.dump_acc[k]]);
    return EX_ENOCTG;
}

// ---- Consistency of a device half with the group ----

int grpchk(grp_context *ctx, int i, bool remote) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return -1;
    const pairop_req &r = rq(ctx);
    const uint8_t flags = remote ? d->r_ctgflags : d->l_ctgflags;
    const int dev_id = remote ? d->r_ctgid : d->l_ctgid;
    // State 0 exempts a half from the comparisons with the group's reference, and such a half does
    // not set that reference either.
    const bool smpl = (remote ? d->r_stat : d->l_stat) == 0;
    const bool resync = r.op_type == POP_RESYNC || (remote && r.op_type == POP_RESYNC + POP_CASCADE);
    const char *cmd = cmdname(ctx);
    char name[DEV_NAME_LEN + 1];
    name_copy(name, sizeof name, d->name, sizeof d->name);

    if (!smpl) {
        if (ctx->ref_ctgid == -1) {
            // The first half with a nonzero state fixes the reference id for the group. The side's
            // chosen id comes first, then the device's own id when its flags have 0x80 or 0x01,
            // and otherwise the side's current id.
            int side_id = remote ? ctx->r_ctgid : ctx->l_ctgid;
            if (side_id == -1)
                side_id = (flags & 0x81) ? dev_id : (remote ? ctx->cur_r_ctgid : ctx->cur_l_ctgid);
            ctx->ref_ctgid = side_id;
        }
        if (ctx->ref_ctgflags == -1) ctx->ref_ctgflags = flags & 0x81;
        // A resync that gives a fence ignores a difference in bit 0x01. Flags 0x01 against a
        // reference of 0x00 differ by 0x01, which mask 0x80 lets pass and mask 0x81 refuses. A
        // difference in 0x80 is refused in both cases.
        const int mask = resync && (r.flags & POPF_FENCE) ? 0x80 : 0x81;
        if ((flags ^ ctx->ref_ctgflags) & mask) {
            const char *type = inarray(*d) ? "with CTGID / with no CTGID" : "ASYNC/KJ/SYNC-CTG/SYNC(no CTGID)";
            if (remote)
                dg_log("remote:[%s] Inconsist of volume type (%s) in devname[%s]\n", cmd, type, name);
            else
                dg_log("local:[%s] Inconsist of volume type (%s) of devname[%s]\n", cmd, type, name);
            return EX_ENQVOL;
        }
    }
    const uint32_t all3 = POPF_FENCE | POPF_CTGID | POPF_SYNCCTG;
    // This test does not depend on the state or on the reference: a remote-copy resync that
    // designates a CTGID must name the id the device already has, if bit 0x01 says it has one.
    if (resync && (r.flags & all3) == all3 && !inarray(*d) && (flags & 0x01) && dev_id != desig_id(r)) {
        dg_log("%s:[%s] Inconsist of CTGID[%d] in devname[%s] with designated CTGID[%d]\n",
               remote ? "remote" : "local", cmd, dev_id, name, desig_id(r));
        return EX_ENQCTG;
    }
    // Ids are compared just for halves with 0x80 or 0x01 set; without either bit the device's id
    // is not considered.
    if (!smpl && dev_id != ctx->ref_ctgid && (flags & 0x81)) {
        dg_log("%s:[%s] Inconsist of CTGID[%d] in devname[%s] with %d\n", remote ? "remote" : "local",
               cmd, dev_id, name, static_cast<int>(ctx->ref_ctgid));
        return EX_ENQCTG;
    }
    return 0;
}

}  // namespace

// ---- Bit tests ----

int ctgid_isfree(const uint8_t *reply, int n) {
    // As unsigned, a negative id becomes a huge number and fails the maximum test, so it reads as
    // not free and the map is not touched.
    unsigned u = static_cast<unsigned>(n);
    if (u > reply[CTG_MAX]) return 0;
    return bit_set(reply + CTG_MAP, static_cast<int>(u)) ? 0 : 1;
}

// Returns the lowest free id from n up to and including the maximum, or -1. The maximum is one
// byte, so the scan stays within the 256 ids of the map. A caller continues a search by passing
// the last id plus one.
int ctgid_nextfree(const uint8_t *reply, int n) {
    const int max = reply[CTG_MAX];
    if (n < 0) return -1;
    int m = n;
    while (m <= max && bit_set(reply + CTG_MAP, m)) ++m;
    return m <= max ? m : -1;
}

// ---- Operations ----

int lcmd_getctgid(grp_context *ctx, int i) { return old_style(ctx, i, false); }
int rcmd_getctgid(grp_context *ctx, int i) { return old_style(ctx, i, true); }

// Chooses one id for both halves from the local and the remote array. The side argument matters
// only when a bitmap is missing: 0 asks the local array in the old style, another value the remote
// one.
int ctgid_frombitmap(grp_context *ctx, int i, int side) {
    if (bitmap_idle(ctx)) return 0;
    const dev_rec *d = grp_dev(ctx, i);
    if (!d) return -1;
    if (crossed(*d)) return refuse_crossed(ctx, kL, kFromBitmap, ctx->group);
    pair_form f{ctx, false, kL, kFromBitmap, ctx, true, kR, kFromBitmap,
                kFromBitmap, "local bitmap", "remote bitmap"};
    return pair_bitmap(ctx, i, f, side == 0 ? lcmd_getctgid : rcmd_getctgid);
}

// Compares the remote array of pri with the remote array of cas. Results go into pri alone, and
// device i is looked up there as well.
int ctgid_fromcasbitmap(grp_context *pri, grp_context *cas, int i) {
    if (bitmap_idle(pri)) return 0;
    const dev_rec *d = grp_dev(pri, i);
    if (!d) return -1;
    if (crossed(*d)) return refuse_crossed(pri, kL, kFromCas, d->r_sp_group);
    pair_form f{pri, true, "Primary:R_CMD", kFromCas, cas, true, "Secondary:R_CMD",
                "CAS GETCTGIDFROMCASBITMAP", kFromCas, "Primary bitmap", "Secondary bitmap"};
    // The fall-back asks pri's remote array, since the local halves take no part in this form.
    return pair_bitmap(pri, i, f, rcmd_getctgid);
}

// Takes no device index: the rings name one device per array to ask, so there is no crossed test
// and a group may span several arrays.
int ctgid_fromallbitmap(grp_context *ctx) {
    if (ctx->l_ctgid != -1 || !wants_ctg(rq(ctx))) return 0;
    all_form f{{{ctx, false, kL, kFromAll}, {ctx, true, kR, kFromAll}},
               kL, kFromAll, {"local bitmaps", "remote bitmaps"}, {0, 1}};
    return all_bitmap(ctx, f);
}

int ctgid_casallbitmap(grp_context *pri, grp_context *cas) {
    if (pri->l_ctgid != -1 || !wants_ctg(rq(pri))) return 0;
    // The cascade ring is walked first, but the dumps print the ring of pri first. The index pair
    // 1, 0 keeps each title with its own map.
    all_form f{{{cas, true, kR, "CAS GETCTGIDCASALLBITMAP"}, {pri, true, kR, "GETCTGIDCASALLBITMAP"}},
               kR, "GETCTGIDFROMCASALLBITMAP", {"remote bitmaps", "cascade remote bitmaps"}, {1, 0}};
    return all_bitmap(pri, f);
}

int ctgid_checkfg(grp_context *ctx, int i) {
    const pairop_req &r = rq(ctx);
    const uint32_t all3 = POPF_FENCE | POPF_SYNCCTG | POPF_CTGID;
    const bool cas = r.op_type == POP_RESYNC + POP_CASCADE;
    // Runs once per context, as tested_ctgid is set further down, and just for a resync that gives
    // a fence, a synchronous consistency group and a CTGID together.
    if (ctx->tested_ctgid != -1 || !(r.op_type == POP_RESYNC || cas) || (r.flags & all3) != all3) return 0;
    const dev_rec *d = grp_dev(ctx, i);
    if (!d) return -1;
    // A cascade resync does not ask the local array, so only the remote half can make it crossed.
    const bool multi = cas ? (d->r_multi & 0x80) != 0 : crossed(*d);
    if (multi) return refuse_crossed(ctx, kL, kGetCtgid, ctx->group);

    // The group's current CTGID: the remote side's, where it has one, over
    // the local side's.
    const bool whole = r.selection == POP_SEL_GROUP;
    const bool local_only = (r.flags & POPF_LOCAL) != 0;
    // For a whole-group operation the device's own id counts, provided it is remote copy with flag
    // 0x01. For a smaller selection the context's current ids are used, and -1 means the group has
    // none.
    int cur = -1;
    if (!cas) {
        if (!whole)
            cur = ctx->cur_l_ctgid;
        else if (!inarray(*d) && (d->l_ctgflags & 0x01))
            cur = d->l_ctgid;
    }
    if (!local_only) {
        int rc_id = -1;
        if (!whole)
            rc_id = ctx->cur_r_ctgid;
        else if (!inarray(*d) && (d->r_ctgflags & 0x01))
            rc_id = d->r_ctgid;
        if (rc_id != -1) cur = rc_id;
    }

    const char *cmd = cmdname(ctx);
    uint8_t lrep[CMD_PARAM_LEN] = {}, rrep[CMD_PARAM_LEN] = {};
    if (!cas) {
        int rc = ask_map(ctx, 0, false, cmd, kL, kGetCtgid, kNoMapLine, lrep);
        if (rc < 0) return rc;
    }
    if (!local_only) {
        int rc = ask_map(ctx, 0, true, cmd, kR, kGetCtgid, kNoMapLine, rrep);
        if (rc < 0) return rc;
    }
    // A side not asked counts as all free up to the other side's maximum.
    if (lrep[CTG_MAX] == 0) lrep[CTG_MAX] = rrep[CTG_MAX];
    // The maps start zeroed, which makes an unasked side free everywhere. Its second maximum stays
    // 0, so its share is the copied first maximum: a remote array with 255 and 127 gives shares of
    // 255 and 127, and the limit is 127.
    if (rrep[CTG_MAX] == 0) rrep[CTG_MAX] = lrep[CTG_MAX];

    const int want = desig_id(r);
    // Set before the verdict, so a refused id is not tested again for the next device; the caller
    // has to stop on the first error.
    ctx->tested_ctgid = want;
    const int limit = min_of(contribution(lrep), contribution(rrep));
    if (want < 0 || want > limit) {
        logf(kRangeLine, cmd, kL, kCheckFg, want, limit);
        consolef(kRangeMsg, cmd, limit);
        return EX_INVARG;
    }
    // A group that already has an id can keep it but not change it here.
    if (cur != -1 && cur != want) {
        logf(kDifferentLine, cmd, kL, kCheckFg, cur, want);
        return EX_ENQCTG;
    }
    // At this point a known current id equals the designated one, so a taken bit may be the
    // group's own use and is accepted. A group without an id needs the number free on both sides.
    if ((ctgid_isfree(lrep, want) && ctgid_isfree(rrep, want)) || cur != -1) return 0;
    consolef(kUsedMsg, cmd, want);
    logf(kUsedLine, cmd, kL, kCheckFg, want);
    dump("local bitmap", lrep + CTG_MAP);
    dump("remote bitmap", rrep + CTG_MAP);
    return EX_INVARG;
}

// Call these device by device on the same context: the first half with a nonzero state supplies
// the reference that the others are held to. Both sides share that one reference.
int grpchk_lctgid(grp_context *ctx, int i) { return grpchk(ctx, i, false); }
int grpchk_rctgid(grp_context *ctx, int i) { return grpchk(ctx, i, true); }
