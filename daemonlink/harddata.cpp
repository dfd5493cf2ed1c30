/*
 * Builds and sends the requests for HARD data, journal group, pool and sequence data, and unpacks
 * the answers into a device record. Each call clears a request on its stack, fills opcode and
 * address, and sends it; the reply comes back in the same buffer, so the body is read only after
 * the result proves non-negative, and a failed call leaves the stored answers as they were. The
 * record is the shared state: SETHARDDATA merges the caller's choices with the values kept there,
 * so GETHARDDATA has to have filled the record first. The helpers at the top hold the fills and
 * copies that several requests share.
 */
#include "daemonlink/harddata.h"

#include <cstring>

#include "daemonlink/addrqry.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/pairop.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"

namespace {

// Stands in an empty string for a missing command name, because the result is formatted with %s in
// the log lines.
const char *cmdname(const grp_context *ctx) { return ctx->cmdname ? ctx->cmdname : ""; }

// The fields common to the forms by address.
void addr_head(lcmd_req *q, uint8_t opcode, int mu_no, int ldev, int unit) {
    // Clearing comes first because lcmd_prepare wipes the whole record; any field a caller sets
    // before addr_head would be lost.
    lcmd_prepare(q);
    q->body.opcode = opcode;
    q->body.array_id = -1;
    q->body.mu_no = mu_no;
    // The field holds 16 bits. Besides an LDEV number it carries the journal group or pool number
    // in the queries below.
    q->body.ldev = static_cast<uint16_t>(ldev);
    q->body.fctbl = -1;
    q->body.unit = unit;
    q->body.mu_limit = 0xFF;
}

// The device forms of the journal and pool queries: no address, the slot
// names the journal group or pool.
struct side_fill {
    const char *name;
    int32_t array_id;
    int32_t mu_no;
    int32_t slot;
    int32_t fctbl;
    int32_t unit;
};

// Works on the body alone, so the same fill serves L_CMD and R_CMD requests. The body must already
// be cleared: port, target, LUN and flags are not set here and go out as 0.
void info_head(cmd_body *b, uint8_t opcode, const side_fill &s) {
    b->opcode = opcode;
    name_copy(b->devname, sizeof b->devname, s.name, DEV_NAME_LEN);
    b->array_id = s.array_id;
    b->mu_no = s.mu_no;
    b->ldev = static_cast<uint16_t>(s.slot);
    b->fctbl = s.fctbl;
    b->unit = s.unit;
    b->mu_limit = 0xFF;
}

// dst must have room for 506 bytes: 504 from the parameter area, then the 2 bytes of the reply
// word. That is the size of JNLGINFO_LEN and POOLINFO_LEN.
void copy_info(uint8_t *dst, const cmd_body &b) {
    // The reply area and the reply word lie back to back.
    std::memcpy(dst, b.param, CMD_PARAM_LEN);
    std::memcpy(dst + CMD_PARAM_LEN, b.reply_word, 2);
}

// Joins a 16-bit high part and a 32-bit low part: the bytes 12 34 56 78 9A BC (hex) give
// 0x123456789ABC.
uint64_t be48_get(const uint8_t *p) {
    return (static_cast<uint64_t>(be16_get(p)) << 32) | be32_get(p + 2);
}
// Inverse of be48_get. Bits 48 to 63 of v are dropped, since be16_put keeps only the low 16 bits
// of the upper half.
void be48_put(uint8_t *p, uint64_t v) {
    be16_put(p, static_cast<uint32_t>(v >> 32));
    be32_put(p + 2, static_cast<uint32_t>(v));
}

// Unpacks a GETHARDDATA reply. What it stores is also the base for the next SETHARDDATA: fields
// the request does not override are sent back from here, and l_sp239 with ret_flags decides
// whether a guard change is allowed.
void store_hard(dev_rec *d, const cmd_body &b) {
    const uint8_t *r = b.param;
    d->hard_a = r[HARD_A_AT];
    d->hard_w = be48_get(r + HARD_W_AT);
    d->hard_x = be32_get(r + HARD_X_AT);
    d->hard_f = r[HARD_F_AT];
    d->hard_y = be16_get(r + HARD_Y_AT);
    d->hard_b = r[HARD_B_AT];
    d->hard_c = r[HARD_C_AT];
    d->hard_d = r[HARD_D_AT];
    d->hard_e = r[HARD_E_AT];
    for (int k = 0; k < 4; ++k) d->hard_cnt[k] = static_cast<int32_t>(be32_get(r + HARD_CNT_AT + 4 * k));
    d->l_sp239 = r[HARD_GUARD_AT];
    d->ret_flags = r[HARD_RETFLAGS_AT];
    d->ret_time = static_cast<int32_t>(be32_get(r + HARD_RETTIME_AT));
    d->hard_g = r[HARD_G_AT];
    // The serial inside the reply area replaces the address's array id, while the id in the fixed
    // part of the body goes to l_addr_array below. The two come from different places in the
    // reply.
    d->l_addr.array_id = static_cast<int32_t>(be32_get(r + HARD_SERIAL_AT));
    name_copy(d->l_sp_group, sizeof d->l_sp_group, reinterpret_cast<const char *>(r + HARD_GROUP_AT), 32);
    name_copy(d->l_sp_device, sizeof d->l_sp_device, reinterpret_cast<const char *>(r + HARD_DEVICE_AT), 32);
    name_copy(d->l_sp_name3, sizeof d->l_sp_name3, reinterpret_cast<const char *>(r + HARD_NAME3_AT), 64);
    d->l_noperm = b.perm;
    d->l_addr_array = b.array_id;
    d->l_addr_unit = b.unit;
}

}  // namespace

// ---- HARD data ----

int lcmd_setharddata(grp_context *ctx, int i) {
    // The record is only read in this function, never updated. After a successful write it still
    // holds the old values, and a further write would merge with those unless GETHARDDATA is
    // called in between.
    dev_rec *d = grp_dev(ctx, i);
    if (!d || !ctx->req) return EX_COMERR;
    const pairop_req &rq = *ctx->req;
    const uint32_t f = rq.flags;
    lcmd_req q;
    lcmd_prepare(&q);
    q.body.opcode = CMDOP_SETHARDDATA;
    lcmd_setaddr(&q.body, ctx, i, CMD_ADDR_DEV);
    uint8_t *p = q.body.param;
    // Each field comes from the request if its flag is set, otherwise from the record, so that a
    // partial change sends the other fields with their known values. W, X and Y share one flag and
    // are replaced together.
    p[HARD_A_AT] = (f & POPF_HARD_A) ? rq.hard_a : d->hard_a;
    be48_put(p + HARD_W_AT, (f & POPF_HARD_WXY) ? rq.hard_w : d->hard_w);
    be32_put(p + HARD_X_AT, (f & POPF_HARD_WXY) ? rq.hard_x : d->hard_x);
    p[HARD_F_AT] = (f & POPF_HARD_F) ? rq.hard_f : d->hard_f;
    be16_put(p + HARD_Y_AT, (f & POPF_HARD_WXY) ? rq.hard_y : d->hard_y);
    p[HARD_B_AT] = (f & POPF_HARD_B) ? rq.hard_b : d->hard_b;
    static constexpr uint8_t k20[4] = {1, 1, 3, 2};
    std::memcpy(p + 20, k20, 4);
    p[HARD_C_AT] = (f & POPF_HARD_C) ? rq.hard_c : d->hard_c;
    // Depends on the merged byte C, so it must follow the line that stores it.
    p[28] = (p[HARD_C_AT] & 0x10) ? 12 : 14;
    p[29] = 2;
    p[30] = 15;
    p[31] = 4;
    p[HARD_D_AT] = (f & POPF_HARD_D) ? rq.hard_d : d->hard_d;
    p[36] = 4;
    p[37] = 4;
    p[HARD_E_AT] = (f & POPF_HARD_E) ? rq.hard_e : d->hard_e;
    // Tests the merged bytes, not just the request's. With A = 64 in the record, a request that
    // changes only F to 0 is refused too.
    if (p[HARD_A_AT] >= 64 && p[HARD_F_AT] == 0) return EX_ERANGE;
    // Without this flag the guard bytes and the retention time stay 0 from lcmd_prepare, including
    // the byte at HARD_GUARDSET_AT that goes with a guard change.
    if (f & POPF_GUARD) {
        // A guard attribute held by its retention time must not be dropped.
        if (d->l_sp239 & d->ret_flags & static_cast<uint8_t>(~rq.guard_flags)) {
            // Reached when a bit is set in the record, held in ret_flags and missing from the
            // request. With l_sp239 = 3, ret_flags = 2 and guard_flags = 1, the test gives 3 & 2 &
            // 0xFE = 2 and the write is refused; with guard_flags = 2 it gives 0 and passes.
            dg_log("[%s] Retention time is left. :R-time=%d, (DRflag=%x,inputflag=%x)\n", cmdname(ctx),
                   d->ret_time, d->ret_flags, rq.guard_flags);
            return EX_EPRORT;
        }
        p[HARD_GUARDSET_AT] = 1;
        p[HARD_GUARD_AT] = rq.guard_flags;
        be32_put(p + HARD_RETTIME_AT, rq.retention);
    }
    // Fills bytes 468 to 471 of the same parameter area, clear of the fields set above.
    lcmd_loginblk(p, ctx, i);
    // Comes after the checks, so a build-only call still reports a range or retention error.
    if (f & POPF_NOSEND) return 0;
    int rc = lcmd_send(&q, cmdname(ctx), "SETHARDDATA");
    // A positive daemon result is folded to 0; callers see only 0 or a negative code.
    return rc < 0 ? rc : 0;
}

int lcmd_getharddata(grp_context *ctx, int i) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return EX_COMERR;
    lcmd_req q;
    lcmd_prepare(&q);
    q.body.opcode = CMDOP_GETHARDDATA;
    // The result needs no check: it fails only for an index grp_dev rejects, and that was ruled
    // out above.
    lcmd_setaddr(&q.body, ctx, i, CMD_ADDR_DEV);
    int rc = lcmd_send(&q, cmdname(ctx), "GETHARDDATA");
    if (rc < 0) return rc;
    store_hard(d, q.body);
    return 0;
}

int lcmd_getharddata_addr(dev_rec *d, int port, int target, int lun, int mu_no, int flags,
                          uint16_t ldev, int unit, const char *cmd) {
    lcmd_req q;
    addr_head(&q, CMDOP_GETHARDDATA, mu_no, ldev, unit);
    q.body.port = port;
    q.body.target = target;
    q.body.lun = lun;
    // This assigns the whole flags byte, so it must precede addr_serial_put, which may add the
    // serial flag to it.
    q.body.flags = static_cast<uint8_t>(flags | CMDF_DEVREC);
    q.body.rsg_lo = static_cast<uint8_t>(d->l_rsg);
    // Uses up the record's addr_serial, so a caller that wants a serial sent must set it again
    // before the next call by address.
    addr_serial_put(&q.body, d);
    int rc = lcmd_send(&q, cmd ? cmd : "", "GETHARDDATA");
    if (rc < 0) return rc;
    store_hard(d, q.body);
    return 0;
}

// ---- Journal groups ----

int lcmd_getjnlginfo_addr(dev_rec *d, uint16_t jnlgroup, int mu_no, int unit, const char *cmd) {
    lcmd_req q;
    addr_head(&q, CMDOP_GETJNLGINFO, mu_no, jnlgroup, unit);
    addr_serial_put(&q.body, d);
    int rc = lcmd_send(&q, cmd ? cmd : "", "GETJNLGINFO");
    if (rc < 0) return rc;
    copy_info(d->l_jnlginfo, q.body);
    // The array id from the reply becomes the record's own, and lcmd_getjnlginfo sends it in later
    // queries for this record.
    d->l_addr.array_id = q.body.array_id;
    d->jnl_replyw = be16_get(q.body.reply_word);
    d->l_mu_rc = q.body.mu_remote;
    d->l_mu_ic = q.body.mu_inarray;
    d->l_mulimit = q.body.mu_limit;
    d->l_addr_array = q.body.array_id;
    d->l_addr_unit = q.body.unit;
    return 0;
}

// Unlike the form by address, this keeps only the 506-byte block; MU counts, array id and unit in
// the record stay as they were.
int lcmd_getjnlginfo(grp_context *ctx, int i) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return EX_COMERR;
    lcmd_req q;
    lcmd_prepare(&q);
    info_head(&q.body, CMDOP_GETJNLGINFO,
              {d->name, d->l_addr.array_id, d->l_addr.mu_no, d->l_sp276, d->l_fctbl, d->l_unit});
    int rc = lcmd_send(&q, cmdname(ctx), "GETJNLGINFO");
    if (rc < 0) return rc;
    copy_info(d->l_jnlginfo, q.body);
    return 0;
}

// Asks the partner's daemon, which is chosen by the group name in the routing prefix, and writes
// only to the remote half of the record.
int rcmd_getjnlginfo(grp_context *ctx, int i) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return EX_COMERR;
    rcmd_req q;
    rcmd_prepare(&q, ctx->group);
    info_head(&q.body, CMDOP_GETJNLGINFO,
              {d->name, d->r_addr.array_id, d->r_addr.mu_no, d->r_sp276, d->r_fctbl, d->r_unit});
    int rc = rcmd_send(&q, cmdname(ctx), "GETJNLGINFO");
    if (rc < 0) return rc;
    copy_info(d->r_jnlginfo, q.body);
    d->r_addr_array = q.body.array_id;
    d->r_addr_unit = q.body.unit;
    return 0;
}

// ---- Pools ----

int lcmd_getpoolinfo_addr(dev_rec *d, uint16_t pool_id, int unit, const char *cmd) {
    lcmd_req q;
    addr_head(&q, CMDOP_GETPOOLINFO, 0, pool_id, unit);
    // Set only in this form; the device forms leave this parameter byte at 0.
    q.body.param[1] = 2;
    addr_serial_put(&q.body, d);
    int rc = lcmd_send(&q, cmd ? cmd : "", "GETPOOLINFO");
    if (rc < 0) return rc;
    copy_info(d->l_poolinfo, q.body);
    d->l_pool_w1 = be16_get(q.body.reply_word);
    d->l_addr_array = q.body.array_id;
    d->l_addr_unit = q.body.unit;
    d->l_addr.array_id = q.body.array_id;
    return 0;
}

// The pool asked for is taken from l_pool_w2, whereas the reply word lands in l_pool_w1, so
// repeated calls ask for the same pool.
int lcmd_getpoolinfo(grp_context *ctx, int i) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return EX_COMERR;
    lcmd_req q;
    lcmd_prepare(&q);
    info_head(&q.body, CMDOP_GETPOOLINFO,
              {d->name, d->l_addr.array_id, 0, d->l_pool_w2, d->l_fctbl, d->l_unit});
    int rc = lcmd_send(&q, cmdname(ctx), "GETPOOLINFO");
    if (rc < 0) return rc;
    copy_info(d->l_poolinfo, q.body);
    d->l_pool_w1 = be16_get(q.body.reply_word);
    d->l_addr_array = q.body.array_id;
    d->l_addr_unit = q.body.unit;
    return 0;
}

// Mirrors lcmd_getpoolinfo on the remote half, with r_pool_w2 as the slot.
int rcmd_getpoolinfo(grp_context *ctx, int i) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return EX_COMERR;
    rcmd_req q;
    rcmd_prepare(&q, ctx->group);
    info_head(&q.body, CMDOP_GETPOOLINFO,
              {d->name, d->r_addr.array_id, 0, d->r_pool_w2, d->r_fctbl, d->r_unit});
    int rc = rcmd_send(&q, cmdname(ctx), "GETPOOLINFO");
    if (rc < 0) return rc;
    copy_info(d->r_poolinfo, q.body);
    d->r_pool_w1 = be16_get(q.body.reply_word);
    d->r_addr_array = q.body.array_id;
    d->r_addr_unit = q.body.unit;
    return 0;
}

// ---- Sequence data ----

int lcmd_getseqdata(grp_context *ctx, int i) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return EX_COMERR;
    lcmd_req q;
    lcmd_prepare(&q);
    // The CTGID selects one of four opcodes, 64 groups to each: 130 / 64 = 2 gives 0x24. Only
    // CTGIDs 0 to 255 stay within 0x22 to 0x25; 0x26 already belongs to another request.
    q.body.opcode = cmdop_getseqdata(d->l_ctgid);
    lcmd_setaddr(&q.body, ctx, i, CMD_ADDR_DEV);
    // Calls cm_sndrcv directly instead of lcmd_send, so that the one error line can also name the
    // CTGID.
    int rc = cm_sndrcv(&q, 0, L_CMD, L_CMD_LEN, &q);
    if (rc < 0) {
        dg_log("[%s] L_CMD(GETSEQDATA) ERROR :rc = %d CTG = %d\n", cmdname(ctx), rc, d->l_ctgid);
        return rc;
    }
    // Takes the first 404 of the 504 reply bytes; the rest and the reply word are not kept.
    std::memcpy(d->l_seqdata, q.body.param, SEQDATA_LEN);
    return 0;
}

// The opcode comes from the remote half's CTGID, which need not equal the local one.
int rcmd_getseqdata(grp_context *ctx, int i) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return EX_COMERR;
    rcmd_req q;
    rcmd_prepare(&q, ctx->group);
    q.body.opcode = cmdop_getseqdata(d->r_ctgid);
    rcmd_setaddr(&q.body, ctx, i, CMD_ADDR_DEV);
    int rc = cm_sndrcv(&q, 0, R_CMD, R_CMD_LEN, &q);
    if (rc < 0) {
        dg_log("[%s] R_CMD(GETSEQDATA) ERROR :rc = %d RCTG = %d\n", cmdname(ctx), rc, d->r_ctgid);
        return rc;
    }
    std::memcpy(d->r_seqdata, q.body.param, SEQDATA_LEN);
    return 0;
}
