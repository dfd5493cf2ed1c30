// Replies to the requests by address come from the daemon and the arrays:
// LDEV discovery over any answers, LDEV_MAP, HARD data, journal and pool
// information, and the journal check of CREATEPAIR that chains them, must
// never read or write out of bounds. The input is a control byte and then
// a list of replies, each a control byte (0x01 the receive fails, 0x02 a
// refusing rc) and up to 628 body bytes.
#include <cstdint>
#include <cstring>

#include "commands/userauth.h"
#include "daemonlink/addrqry.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/harddata.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/pairop.h"
#include "daemonlink/pairreq.h"
#include "foundation/daxodg.h"
#include "fuzz/reply_feed.h"

namespace {

constexpr size_t BODY = L_CMD_LEN - CM_HDRLEN;
int on_reply(void *, void *buf, int size) {
    if (reply_feed::left < 1 || size < reply_feed::len) return -1;
    uint8_t ctl = reply_feed::data[0];
    ++reply_feed::data, --reply_feed::left;
    if (ctl & 0x01) return -1;
    size_t n = reply_feed::left < BODY ? reply_feed::left : BODY;
    memset(buf, 0, static_cast<size_t>(reply_feed::len));
    // The body sits after the routing prefix in an R_CMD.
    size_t at = reply_feed::len == R_CMD_LEN ? 220 : CM_HDRLEN;
    memcpy(static_cast<uint8_t *>(buf) + at, reply_feed::data, n);
    reply_feed::data += n, reply_feed::left -= n;
    cm_stamp_reply(buf, reply_feed::kind, (ctl & 0x02) ? -9 : 0, reply_feed::len);
    return reply_feed::len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const cm_responder resp{reply_feed::on_request, on_reply, nullptr};
    static usr_auth_rec *recs = [] {
        usr_auth_rec *r = usr_auth_records(2);
        r[0].serial = 64015;
        r[0].rsg_bitmap[0] = 0xF0;
        return r;
    }();
    if (size < 1) return 0;
    const uint8_t c = data[0];
    reply_feed::start(&resp, data + 1, size - 1);
    ldev_cache_reset();

    ldev_search s{};
    s.flags = c & (LDEVS_F_START | LDEVS_F_KEY2);
    s.auth = (c & 1) ? recs : nullptr;
    s.unit = (c >> 1) & 3;  // 2 and 3 lie outside the records
    s.serial = -1;
    s.port = (c & 0x40) ? -1 : (c & 0x04) ? 300 + 20000 : 0x11;
    s.ldev = 0x100;
    s.last_target = 2;
    s.last_lun = 3;
    ldev_scanaddr("fuzz", &s);
    ldev_scanaddr("fuzz", &s);  // once more from the cache

    dev_rec *d = new dev_rec{};
    d->addr_serial = (c & 0x08) ? -2 : -1;
    lcmd_getjnlginfo_addr(d, 3, 0, 0, "fuzz");
    lcmd_ldev_map_dev(d, 0x234, 0, "fuzz");
    lcmd_getharddata_addr(d, 0x11, 0, 0, 0, 0, 0x10, 0, "fuzz");
    lcmd_getpoolinfo_addr(d, 1, 0, "fuzz");
    delete d;

    // A create of an asynchronous pair runs the journal check first.
    pairop_req rq{};
    rq.op_type = 1;
    rq.fence = FENCE_ASYNC;
    rq.flags = POPF_JNLP | POPF_JNLS | ((c & 0x80) ? POPF_NOSEND : 0);
    rq.auth_recs = recs;
    rq.selection = POP_SEL_GROUP;
    rq.mu_no = POP_MU_NONE;
    grp_context *ctx = new grp_context{};
    ctgnode_init(&ctx->lring);
    ctgnode_init(&ctx->rring);
    ctx->devs = new dev_rec[1]{};
    ctx->count = 1;
    ctx->req = &rq;
    ctx->cmdname = "fuzz";
    lcmd_createpair(ctx, 0);
    lcmd_getharddata(ctx, 0);
    rcmd_getseqdata(ctx, 0);
    grp_free(ctx);

    cm_set_responder(nullptr);
    return 0;
}
