// Configuration listings come from the daemon: any stream of L_RDCFG
// replies must end in a context whose every record was filled, or in a
// failure with nothing allocated, and never read or write out of bounds.
// The input is a list of replies, each a control byte and up to 144 body
// bytes (the reply from offset 128 on). Control bits: 0x01 the receive
// fails; 0x02 a refusing rc; 0x04 keep the body's own group name (else the
// requested one); 0x18 the marker: 0 keep the body's, 0x08 more follow,
// 0x10 last, 0x18 restart.
#include <cstdint>
#include <cstring>

#include "daemonlink/daxomdc.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/pairop.h"
#include "foundation/daxodg.h"
#include "fuzz/reply_feed.h"

namespace {

constexpr size_t BODY = L_RDCFG_LEN - CM_HDRLEN;
int on_reply(void *, void *buf, int size) {
    if (reply_feed::left < 1 || size < L_RDCFG_LEN) return -1;
    uint8_t ctl = reply_feed::data[0];
    ++reply_feed::data, --reply_feed::left;
    if (ctl & 0x01) return -1;
    size_t n = reply_feed::left < BODY ? reply_feed::left : BODY;
    auto *m = static_cast<rdcfg_msg *>(buf);
    memset(buf, 0, L_RDCFG_LEN);
    memcpy(reinterpret_cast<uint8_t *>(buf) + CM_HDRLEN, reply_feed::data, n);
    reply_feed::data += n, reply_feed::left -= n;
    if (!(ctl & 0x04)) {
        memset(m->group, 0, sizeof m->group);
        memcpy(m->group, "G", 1);
    }
    static const int32_t markers[] = {0, 0, RDCFG_LAST, RDCFG_RESTART};
    if (ctl & 0x18) m->marker = markers[(ctl >> 3) & 3];
    cm_stamp_reply(buf, reply_feed::kind, (ctl & 0x02) ? -9 : 0, L_RDCFG_LEN);
    return L_RDCFG_LEN;
}

void walk(grp_context *ctx) {
    if (!ctx) return;
    for (int i = 0; i < ctx->count; ++i) {
        lcmd_req l;
        lcmd_prepare(&l);
        lcmd_setaddr(&l.body, ctx, i, CMD_ADDR_PAIR);
        lcmd_param_addr(l.body.param, ctx, i);
        lcmd_loginblk(l.body.param, ctx, i);
        grp_lfence(ctx, i);
        grp_lldevs(ctx, i);
        grp_lportname(&ctx->devs[i]);
        ctgnode_find_local(ctx, ctx->devs[i].l_addr.array_id, ctx->devs[i].l_jnl, ctx->devs[i].l_jnlid);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const cm_responder resp{reply_feed::on_request, on_reply, nullptr};
    if (size < 1) return 0;
    reply_feed::start(&resp, data + 1, size - 1);

    pairop_req req[2]{};
    req[0].selection = (data[0] & 1) ? POP_SEL_VOLUME : POP_SEL_GROUP;
    req[0].mu_no = (data[0] & 2) ? 1 : POP_MU_NONE;
    req[0].copy_mode = (data[0] >> 2) & 1;
    req[0].flags = (data[0] & 8) ? (POPF_JNLP | POPF_JNLS) : 0;
    memcpy(req[0].group, "G", 1);
    memcpy(req[0].volume, "V", 1);
    memcpy(req[1].group, "G", 1);
    grp_context *ctx = nullptr;
    if (data[0] & 0x10)
        grp_lrdcfg_cas(&ctx, req, "fuzz");
    else
        grp_lrdcfg(&ctx, req, "fuzz");
    walk(ctx);
    grp_free(ctx);

    cm_set_responder(nullptr);
    return 0;
}
