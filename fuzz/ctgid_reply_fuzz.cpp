// The CTGID, GET_LUN_PORT and CTQM requests read array answers relayed by
// the daemon: every reply byte they read must stay within its record, and
// every table they build must be released or handed over.
// The input: two control bytes (request flags and designated CTGID, the
// port number), then a list of replies, each a flag byte (bit 0: stamp
// the header as the daemon does), a length byte pair and that many bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "daemonlink/pairop.h"
#include "daemonlink/ctgid.h"
#include "daemonlink/ctqmreq.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/lunport.h"
#include "foundation/daxodg.h"
#include "daemonlink/cfgreq.h"
#include "fuzz/reply_feed.h"

namespace {

grp_context *make_ctx(const pairop_req *req, int n) {
    auto *c = new grp_context{};
    c->req = req;
    c->cmdname = "fuzz";
    strcpy(c->group, "G");
    c->l_ctgid = c->l_maxctgid = c->r_ctgid = c->r_maxctgid = -1;
    c->ref_ctgid = c->ref_ctgflags = c->tested_ctgid = -1;
    c->cur_l_ctgid = c->cur_r_ctgid = -1;
    ctgnode_init(&c->lring);
    ctgnode_init(&c->rring);
    c->count = n;
    c->devs = new dev_rec[n]{};
    for (int i = 0; i < n; ++i) {
        ctgnode_add(&c->lring, 1 + i, 0, 0, i);
        ctgnode_add(&c->rring, 2 + i, 0, 0, i);
    }
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const cm_responder resp{reply_feed::on_request, reply_feed::framed_reply, nullptr};
    if (size < 2) return 0;
    uint8_t ctl = data[0];
    int8_t port = static_cast<int8_t>(data[1]);
    reply_feed::start(&resp, data + 2, size - 2);

    pairop_req req{};
    req.op_type = (ctl & 0x80) ? POP_RESYNC + POP_CASCADE : POP_RESYNC;
    req.fence = FENCE_ASYNC;
    req.flags = POPF_FENCE | POPF_SYNCCTG | ((ctl & 1) ? POPF_CTGID : 0u);
    req.ctgid = static_cast<uint32_t>(static_cast<int8_t>(ctl) >> 1);
    req.copy_mode = ctl & 0x40 ? 1 : 0;
    grp_context *a = make_ctx(&req, 2);
    grp_context *b = make_ctx(&req, 1);
    a->devs[1].copy_mode = req.copy_mode;

    ctgid_frombitmap(a, 1, ctl & 2 ? 1 : 0);
    a->l_ctgid = a->r_ctgid = -1;
    ctgid_fromallbitmap(a);
    a->l_ctgid = a->r_ctgid = -1;
    ctgid_fromcasbitmap(a, b, 0);
    a->l_ctgid = a->r_ctgid = -1;
    ctgid_casallbitmap(a, b);
    a->l_ctgid = a->r_ctgid = -1;
    lcmd_getctgid(a, 1);
    rcmd_getctgid(a, 1);
    ctgid_checkfg(a, 0);
    grpchk_lctgid(a, 1);
    grpchk_rctgid(a, 0);
    lcmd_getctqmdata(a, 1);
    rcmd_getctqmdata_lk(a, 0);

    cfgreq_ctx cc{};
    cc.port = port;
    cc.serial = -1;
    cfgreq_res rec{};
    rec.ctx = &cc;
    lcmd_get_lun_port(&rec, "fuzz");
    lcmd_get_lun_port_detail(&rec, "fuzz");
    lcmd_get_lun_port_all(&rec, "fuzz");
    lunport_free(&rec);

    grp_free(a);
    grp_free(b);
    cm_set_responder(nullptr);
    return 0;
}
