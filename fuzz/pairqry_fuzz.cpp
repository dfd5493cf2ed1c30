// Pair-query replies come from the daemon and the arrays: whatever arrives
// must be decoded within the device record's bounds, and the checks must
// read what the decoders stored without leaving their tables.
// The input is a list of replies: a flag byte (bit 0: stamp the header as
// the daemon does, bit 1: keep the rc the input gives, else 0), a length
// byte pair and that many bytes. The queries of a two-device group run in
// the order the engine uses, then every check.
#include <cstdint>
#include <cstring>

#include "daemonlink/daxomdc.h"
#include "daemonlink/grpchk.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/pairop.h"
#include "daemonlink/pairqry.h"
#include "foundation/daxodg.h"
#include "fuzz/reply_feed.h"

namespace {

int on_reply(void *, void *buf, int size) {
    int flags = 0;
    int n = reply_feed::take_framed(buf, size, &flags);
    if (n < 0) return n;
    if (flags & 1) {
        // A well-formed reply of the request's kind and length, with the
        // input's bytes as its body.
        int32_t rc = 0;
        if (flags & 2) memcpy(&rc, static_cast<char *>(buf) + 120, 4);
        n = reply_feed::len;
        cm_stamp_reply(buf, reply_feed::kind, rc, n);
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const cm_responder resp{reply_feed::on_request, on_reply, nullptr};
    reply_feed::start(&resp, data, size);

    pairop_req req[2] = {};
    req[0].mu_no = size > 0 && (data[0] & 0x80) ? 1 : POP_MU_NONE;
    req[0].flags = POPF_JNLP;
    req[0].fence = size > 1 ? data[1] % 6 : 0;
    req[0].op_type = POP_CREATE;
    req[0].primary_side = POP_SIDE_LOCAL;
    strcpy(req[0].group, "G");

    grp_context *ctx = new grp_context{};
    ctx->req = req;
    ctx->cmdname = "fz";
    strcpy(ctx->group, "G");
    ctx->l_ctgid = ctx->r_ctgid = ctx->ref_ctgid = ctx->ref_ctgflags = -1;
    ctgnode_init(&ctx->lring);
    ctgnode_init(&ctx->rring);
    ctx->count = 2;
    ctx->devs = new dev_rec[2]{};
    for (int i = 0; i < 2; ++i) {
        strcpy(ctx->devs[i].name, i ? "d1" : "d0");
        ctx->devs[i].copy_mode = static_cast<uint8_t>(i);
        ctx->devs[i].l_waitw = -1;
    }

    for (int i = 0; i < 2; ++i) {
        lcmd_getldev(ctx, i);
        lcmd_showpairp(ctx, i);
        grp_rrdcfg(ctx, i);
        rcmd_getldev(ctx, i);
        rcmd_showpairp(ctx, i);
        lcmd_showpair(ctx, i);
        rcmd_showpair(ctx, i);
    }
    for (int i = 0; i < 2; ++i) {
        grpchk_fence(ctx, i);
        grpchk_voltype(ctx, i);
        grpchk_volsize(ctx, i);
        grpchk_jnlmuno(ctx, i);
        grpchk_rjnlmuno(ctx, i);
        caschk_fence(ctx, i);
        caschk_voltype(ctx, i);
        caschk_volsize(ctx, i);
        caschk_ctgid(ctx, i);
        caschk_muno(ctx, i);
    }
    grpchk_lclass(ctx);
    grpchk_rclass(ctx);
    grpchk_lstatus(ctx);
    grpchk_rstatus(ctx);
    grp_severity(ctx);
    grp_free(ctx);

    cm_set_responder(nullptr);
    return 0;
}
