/*
 * Supplies the session words of a request and decides whether the unit's user may touch a resource
 * group. Both start from the record that cfg_auth_rec finds for the context's unit. The check mode
 * comes from the daemon link unless a test has forced one, and that override is global until
 * cfgperm_reset.
 */
#include "configreq/cfgperm.h"

#include <cstring>

#include "daemonlink/authrec.h"
#include "daemonlink/dgcmd.h"
#include "foundation/exitcodes.h"

namespace {

bool g_forced = false;
int g_mode = -1;

int check_mode() { return g_forced ? g_mode : dg_rsgchk(); }

void word_put(lcmd_req *req, int off, int32_t v) {
    std::memcpy(reinterpret_cast<uint8_t *>(req) + off, &v, sizeof v);
}

}  // namespace

const usr_auth_rec *cfg_auth_rec(const cfgreq_ctx *c) {
    if (!c || !c->auth) return nullptr;
    return usr_auth_at(c->auth, c->unit);
}

void cfg_auth_put(lcmd_req *req, const cfgreq_ctx *c, cfg_auth where) {
    uint8_t *m = reinterpret_cast<uint8_t *>(req);
    if (where == cfg_auth::ffff) {
        word_put(req, CFGW_INC, 0xFFFF);
        word_put(req, CFGW_HDL, 0xFFFF);
        return;
    }
    if (where == cfg_auth::none) return;
    const usr_auth_rec *r = cfg_auth_rec(c);
    if (!r) return;
    if (where == cfg_auth::words) {
        word_put(req, CFGW_INC, r->inc);
        word_put(req, CFGW_HDL, r->hdl);
    } else {
        // The block form holds 16-bit big-endian values inside the parameter area, so inc is cut
        // to its low half: 0x12345 is sent as 0x2345. The words form keeps full 32-bit host-order
        // values.
        be16_put(m + CFGW_PARAM + CFG_AUTH_BLOCK, static_cast<uint32_t>(r->inc) & 0xFFFF);
        be16_put(m + CFGW_PARAM + CFG_AUTH_BLOCK + 2, r->hdl);
    }
}

int cfg_rsg_check(const cfgreq_ctx *c, int rsg) {
    if (!c || check_mode() >= 0 || !c->auth) return 0;
    // A unit that has no record cannot show the right, so it has none.
    const usr_auth_rec *r = cfg_auth_rec(c);
    if (!r) return EX_EGPERM;
    if (r->serial == 0) return 0;
    return usr_auth_rsg_allowed(r, rsg) ? 0 : EX_EGPERM;
}

void cfgperm_force_mode(int mode) {
    g_forced = true;
    g_mode = mode;
}

void cfgperm_reset() {
    g_forced = false;
    g_mode = -1;
}
