// Shared by the tests of the requests built on a group context: a context
// made by hand (no configuration read) and access to the parameter area of
// recorded requests and scripted replies.
#pragma once
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "daemonlink/grpctx.h"
#include "daemonlink/lcmdrec.h"

namespace ctxtest {

struct ctx_free {
    void operator()(grp_context *c) const { grp_free(c); }
};
using ctx_ptr = std::unique_ptr<grp_context, ctx_free>;

// n devices "dev0".. on array 64015 (local) and 64016 (remote), ports 16
// and 17, target 2, LUN 3 + i, first LDEV 0x100 + i on either side.
inline ctx_ptr make_ctx(const pairop_req *req, int n, const char *group = "G1",
                        const char *cmd = "twinmake") {
    auto *c = new grp_context{};
    c->req = req;
    c->cmdname = cmd;
    std::strncpy(c->group, group, sizeof c->group - 1);
    c->l_ctgid = c->l_maxctgid = c->r_ctgid = c->r_maxctgid = -1;
    c->ref_ctgid = c->ref_ctgflags = c->tested_ctgid = -1;
    c->cur_l_ctgid = c->cur_r_ctgid = -1;
    c->first_noted = 255;
    ctgnode_init(&c->lring);
    ctgnode_init(&c->rring);
    c->count = n;
    c->devs = new dev_rec[n > 0 ? n : 1]{};
    for (int i = 0; i < n; ++i) {
        dev_rec &d = c->devs[i];
        std::snprintf(d.name, sizeof d.name, "dev%d", i);
        d.l_addr = dev_addr{64015, 0, 16, 2, 3 + i, 0};
        d.r_addr = dev_addr{64016, 0, 17, 2, 3 + i, 0};
        d.l_unit = 0, d.r_unit = 1;
        d.l_fctbl = d.r_fctbl = FCTBL_NONE;
        d.l_ldevblk[1] = d.r_ldevblk[1] = 1;
        be16_put(d.l_ldevblk + 2, 0x100 + i);
        be16_put(d.r_ldevblk + 2, 0x100 + i);
        d.l_mulimit = 7, d.r_mulimit = 9;
        d.l_rsg = d.r_rsg = 0x1234;
        d.l_stat = d.r_stat = 3;
    }
    return ctx_ptr(c);
}

inline bool is_rcmd(const uint8_t *m) {
    cm_msghdr h;
    std::memcpy(&h, m, sizeof h);
    return h.kind == R_CMD;
}
// The command body of a recorded request or a reply in the making.
inline const cmd_body &body_of(const std::vector<uint8_t> &m) {
    return *reinterpret_cast<const cmd_body *>(m.data() + (is_rcmd(m.data()) ? 220 : 128));
}
inline uint8_t *param_of(unsigned char *m) { return m + (is_rcmd(m) ? 336 : 244); }

}  // namespace ctxtest
