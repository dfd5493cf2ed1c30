/*
 * Sends the CTQM orders and reads for one half of device i. Each public function only fixes the
 * half and the order or kind of read, then passes on to setorder or getdata. Both fill a fresh
 * half_req through build, which prepares and addresses the record before the opcode goes in, and
 * hand it to the local or remote sender. A plain read also copies its reply into the device
 * record, which keeps the bytes of the last successful read.
 */
#include "daemonlink/ctqmreq.h"

#include <cstring>

#include "daemonlink/grpctx.h"
#include "daemonlink/lcmdrec.h"
#include "foundation/exitcodes.h"

namespace {

const char *cmdname(const grp_context *ctx) { return ctx->cmdname ? ctx->cmdname : ""; }

const char kSetOrder[] = "SETCTQMORDER";
const char kGetData[] = "GETCTQMDATA";
const char kGetDataLk[] = "GETCTQMDATA/LK";

// Order 8 sets the code byte alone. Order 5 with ctqm 0x01020304 puts 01 02 03 04 in bytes 5 to 8;
// order 6 fills those four with FF and ignores ctqm.
void order_param(uint8_t *p, int order, uint32_t ctqm) {
    p[CTQM_ORD_CODE] = static_cast<uint8_t>(order);
    if (order == 6) {
        p[CTQM_ORD_SUB] = 2;
        be32_put(p + CTQM_ORD_MARK, 0xFFFFFFFFu);
    } else if (order == 5) {
        be32_put(p + CTQM_ORD_MARK, ctqm);
    }
}

// One record per half; the helpers below treat both alike.
struct half_req {
    bool remote;
    lcmd_req l;
    rcmd_req r;
    cmd_body &body() { return remote ? r.body : l.body; }
};

int build(half_req &q, grp_context *ctx, int i, uint8_t opcode) {
    if (q.remote) {
        rcmd_prepare(&q.r, ctx->group);
        if (rcmd_setaddr(&q.r.body, ctx, i, CMD_ADDR_DEV) < 0) return -1;
    } else {
        lcmd_prepare(&q.l);
        if (lcmd_setaddr(&q.l.body, ctx, i, CMD_ADDR_DEV) < 0) return -1;
    }
    q.body().opcode = opcode;
    return 0;
}

int setorder(grp_context *ctx, int i, bool remote, int order, uint32_t ctqm) {
    half_req q{remote, {}, {}};
    if (build(q, ctx, i, CMDOP_SETCTQMORDER) < 0) return -1;
    order_param(q.body().param, order, ctqm);
    int rc = remote ? rcmd_exec(&q.r, ctx, kSetOrder) : lcmd_exec(&q.l, ctx, kSetOrder);
    // A positive result is folded into 0, so callers see only 0 or a negative code.
    return rc < 0 ? rc : 0;
}

// The reads go out even while the request says build only: the commission
// needs their answers to decide.
int getdata(grp_context *ctx, int i, bool remote, bool lk) {
    half_req q{remote, {}, {}};
    if (build(q, ctx, i, lk ? CMDOP_GETCTQMDATA_LK : CMDOP_GETCTQMDATA) < 0) return -1;
    const char *name = lk ? kGetDataLk : kGetData;
    int rc = remote ? rcmd_send(&q.r, cmdname(ctx), name) : lcmd_send(&q.l, cmdname(ctx), name);
    if (rc < 0) return rc;
    // The reply is read from the same area that carried the parameters.
    const uint8_t *reply = q.body().param;
    // Returns ahead of the copy below, so CTQM data stored by an earlier plain read stays as it
    // was.
    if (lk) return reply[CTQM_LK_UNUSABLE] == 1 ? EX_INVVOL : 0;
    dev_rec *d = grp_dev(ctx, i);
    std::memcpy(remote ? d->r_ctqmdata : d->l_ctqmdata, reply, CTQM_DATA_LEN);
    return 0;
}

}  // namespace

// getdata copies CTQM_DATA_LEN bytes whatever the field's size; a resized array stops the build
// here instead of being overrun or part filled.
static_assert(sizeof(dev_rec::l_ctqmdata) == CTQM_DATA_LEN);
static_assert(sizeof(dev_rec::r_ctqmdata) == CTQM_DATA_LEN);

int lcmd_setctqmorder8(grp_context *ctx, int i) { return setorder(ctx, i, false, 8, 0); }
int rcmd_setctqmorder8(grp_context *ctx, int i) { return setorder(ctx, i, true, 8, 0); }
int lcmd_setctqmorder6(grp_context *ctx, int i) { return setorder(ctx, i, false, 6, 0); }
int rcmd_setctqmorder6(grp_context *ctx, int i) { return setorder(ctx, i, true, 6, 0); }
int lcmd_setctqmorder5(grp_context *ctx, int i, uint32_t ctqm) { return setorder(ctx, i, false, 5, ctqm); }
int rcmd_setctqmorder5(grp_context *ctx, int i, uint32_t ctqm) { return setorder(ctx, i, true, 5, ctqm); }

int lcmd_getctqmdata(grp_context *ctx, int i) { return getdata(ctx, i, false, false); }
int rcmd_getctqmdata(grp_context *ctx, int i) { return getdata(ctx, i, true, false); }
int lcmd_getctqmdata_lk(grp_context *ctx, int i) { return getdata(ctx, i, false, true); }
int rcmd_getctqmdata_lk(grp_context *ctx, int i) { return getdata(ctx, i, true, true); }
