// The CTGID, GET_LUN_PORT and CTQM requests read array answers relayed by
// the daemon: every reply byte they read must stay within its record, and
// every table they build must be released or handed over.
// The input: two control bytes (request flags and designated CTGID, the
// port number), then a list of replies, each a flag byte (bit 0: stamp
// the header as the daemon does), a length byte pair and that many bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "commands/pairop.h"
#include "daemonlink/ctgid.h"
#include "daemonlink/ctqmreq.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/lunport.h"
#include "foundation/daxodg.h"
#include "configreq/cfgreq.h"

namespace {

const uint8_t *g_data;
size_t g_left;
int g_kind;

int sink(const char *) { return 1; }

int on_request(void *, const void *msg, int) {
    memcpy(&g_kind, static_cast<const char *>(msg) + 112, 4);
    return 0;
}

int on_reply(void *, void *buf, int size) {
    if (g_left < 3) return -1;
    int flags = g_data[0];
    int n = g_data[1] | (g_data[2] << 8);
    g_data += 3, g_left -= 3;
    if (static_cast<size_t>(n) > g_left) n = static_cast<int>(g_left);
    memset(buf, 0, static_cast<size_t>(size));
    memcpy(buf, g_data, static_cast<size_t>(n < size ? n : size));
    g_data += n, g_left -= static_cast<size_t>(n);
    if ((flags & 1) && n >= CM_HDRLEN && n <= size) {
        int32_t rc;
        memcpy(&rc, static_cast<char *>(buf) + 120, 4);
        cm_stamp_reply(buf, g_kind, rc, n);
    }
    return n;
}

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
    static const cm_responder resp{on_request, on_reply, nullptr};
    static bool once = [] {
        dg_setsink(sink, sink);
        return true;
    }();
    (void)once;
    if (size < 2) return 0;
    uint8_t ctl = data[0];
    int8_t port = static_cast<int8_t>(data[1]);
    g_data = data + 2;
    g_left = size - 2;
    cm_set_responder(&resp, 0, 7);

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
