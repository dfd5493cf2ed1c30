// Replies to the paged configuration queries come from the arrays: their
// counts, page counts and later counts must never make the engine write
// outside its buffer, read outside the record or ask for a size it cannot
// hold. The first byte picks a query from the table, the second how the
// allocator behaves; then a list of replies: a flag byte (bit 0: a reply
// the link refuses, another kind; bit 1: the daemon's rc is negative), a
// length byte and that many bytes placed at p[0] of a reply that is
// otherwise the request itself. The responder fails when the input runs
// out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "commands/userauth.h"
#include "configreq/cfglist.h"
#include "configreq/cfgpage.h"
#include "configreq/cfgperm.h"
#include "configreq/copygrp.h"
#include "configreq/hostent.h"
#include "configreq/iscsi.h"
#include "configreq/jnlpool.h"
#include "configreq/ldevmap.h"
#include "configreq/ldevprov.h"
#include "configreq/portgrp.h"
#include "configreq/portprio.h"
#include "configreq/raidgrp.h"
#include "configreq/rcupath.h"
#include "configreq/sysreq.h"
#include "configreq/snapshot.h"
#include "daemonlink/daxomdc.h"
#include "foundation/daxodg.h"

namespace {

const uint8_t *g_data;
size_t g_left;
uint8_t g_last[CM_MSGMAX];
int g_len;
int g_alloc_mode;

int sink(const char *) { return 1; }

int on_request(void *, const void *msg, int len) {
    g_len = len < CM_MSGMAX ? len : CM_MSGMAX;
    memcpy(g_last, msg, static_cast<size_t>(g_len));
    return 0;
}

int on_reply(void *, void *buf, int size) {
    if (g_left < 2) return -1;
    int flags = g_data[0];
    size_t n = g_data[1];
    g_data += 2, g_left -= 2;
    if (n > g_left) n = g_left;
    auto *m = static_cast<uint8_t *>(buf);
    memcpy(m, g_last, static_cast<size_t>(g_len < size ? g_len : size));
    memcpy(m + CFGW_PARAM, g_data, n);
    g_data += n, g_left -= n;
    cm_stamp_reply(m, (flags & 1) ? L_CMD + 1 : L_CMD, (flags & 2) ? -7 : 0, g_len);
    return g_len;
}

// Mode 0: any size up to 1 MB; 1: nothing; 2: up to one page.
void *alloc(size_t n) {
    size_t cap = g_alloc_mode == 0 ? (1u << 20) : g_alloc_mode == 1 ? 0 : 480;
    return n <= cap ? malloc(n) : nullptr;
}

// Queries over a list the caller owns: a buffer of exactly the size they
// need, taken back before the harness frees what a query allocated.
template <size_t N, int (*Q)(cfgreq_res *, const char *)>
int over_own_list(cfgreq_res *res, const char *cmd) {
    static uint8_t buf[N];
    res->list = buf;
    res->list_len = N;
    int rc = Q(res, cmd);
    res->list = nullptr;
    res->list_len = 0;
    return rc;
}
// The SSB text must stay inside its buffer and end in a NUL.
int ssb_text(cfgreq_res *, const char *) {
    const char *t = lcmd_get_usr_auth_getlasterr_ssbmsg(0, 0x1234, 0x5678);
    return t ? static_cast<int>(strlen(t)) : -1;
}
int mig_query(cfgreq_res *res, const char *cmd) {
    res->ctx->kind = 14;
    return lcmd_get_cli_param_mig_pw2gx(res, cmd);
}
int mp_busy(cfgreq_res *res, const char *cmd) { return lcmd_mp_busy(res, 1, 2, cmd); }

// An item list is read up to its end item, which must lie inside it.
int walk_items(cfglist_item *l) {
    if (!l) return -1;
    size_t n = 0;
    while (l[n].type != CFGLIST_END) ++n;
    volatile uint8_t last = l[n].name[0];
    (void)last;
    std::free(l);
    return 0;
}

// A resource-group registration whose permission test runs, so that the
// object's lookup reads a reply.
int with_check(cfgreq_res *res, const char *cmd, uint32_t options, uint32_t options2) {
    static usr_auth_rec *recs = usr_auth_records(2);
    recs[0].serial = 1;
    res->ctx->auth = recs;
    res->ctx->unit = 0;
    res->ctx->options = options;
    res->ctx->options2 = options2;
    res->ctx->kind = 15;
    cfgperm_force_mode(-1);
    int rc = lcmd_set_cli_param_setrsrcgrp_reg(res, cmd);
    cfgperm_force_mode(0);
    return rc;
}

constexpr cfg_target kTargets[] = {cfg_target::hst_list, cfg_target::map_list, cfg_target::list,
                                   cfg_target::sslist, cfg_target::cache_list, cfg_target::rsg_list};

using query = int (*)(cfgreq_res *, const char *);
const query kQueries[] = {
    lcmd_ldev_map_all_ln,
    lcmd_ldev_map_all_ln_first,
    lcmd_getldev_at,
    lcmd_getldev_at_forced,
    lcmd_get_cli_param_raidgrpprv,
    [](cfgreq_res *r, const char *c) {
        r->ctx->options2 |= 0x1;  // the short entries
        return lcmd_get_cli_param_raidgrpprv(r, c);
    },
    lcmd_get_cli_param_raidgrpprv_allopt,
    lcmd_get_cli_param_eldevprov_pathgrps,
    lcmd_get_cli_param_eldevprov_pathgrp,
    over_own_list<ELDEV_WWN_BYTES, lcmd_get_cli_param_eldevprov_wwn>,
    over_own_list<ELDEV_PORT_BYTES, lcmd_get_cli_param_eldevprov_port>,
    over_own_list<sizeof(jnlg_query), lcmd_getjnlginfo_op1>,
    [](cfgreq_res *r, const char *c) { return lcmd_getpoolinfo_vbtpm(r, 5, c); },
    [](cfgreq_res *r, const char *c) { return lcmd_getpoolinfo_cfg(r, 5, c); },
    lcmd_get_lun_grp_ln,
    lcmd_get_lun_grp_ln_list,
    lcmd_get_lun_grp_ln_ex,
    lcmd_get_lun_grp_ln_ex_list,
    lcmd_get_lun_grp_ln_allhgrp,
    lcmd_get_lun_grp_ln_iscsiname,
    lcmd_set_lun_port,
    lcmd_get_lun_hst,
    lcmd_get_lun_hst_at,
    lcmd_get_lun_hst_hmo,
    lcmd_get_lun_wwn,
    lcmd_get_lun_wwn_wwn_name,
    lcmd_get_lun_wwn_iscsiname,
    lcmd_get_lun_wwn_chapuser_initiator,
    lcmd_get_lun_wwn_chapuser_target,
    lcmd_get_qpx_login_ln,
    lcmd_get_qpx_login_ln_iscsiname,
    lcmd_get_qpx_conf_ln,
    lcmd_get_qpx_priority,
    lcmd_get_ldev_qpx_priority,
    lcmd_get_ldev_qpx_io,
    // Remote-copy paths, iSCSI, system requests.
    lcmd_get_cli_param_rcupath_remoteport,
    lcmd_get_cli_param_rcupath_remotedkcs,
    lcmd_get_cli_param_rcupath_remotepaths,
    lcmd_get_cli_param_iscsi_ping,
    lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target,
    lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target_list,
    lcmd_get_cli_param_iscsi_ping_opt_iscsi_conn_target,
    lcmd_get_cli_param_iscsi_ping_opt_iscsi_conn_target_result,
    lcmd_get_cli_param_iscsi_targ_get_hdl,
    lcmd_get_cli_param_iscsi_targ_get_registered_iscsiname,
    lcmd_get_cli_param_iscsi_targ_get_registered_chapinfo,
    lcmd_iscsi_targ_registered,
    lcmd_get_cli_param_iscsi_targ_ini_chap,
    lcmd_get_cli_param_iscsi_targ_get_wwn_from_iscsiname,
    lcmd_get_cli_param_iscsi_targ_get_iscsiname_from_wwn,
    lcmd_get_cli_param_iscsi_targ_get_qpxwwn_from_iscsiname,
    lcmd_get_cli_param_iscsi_targ_get_iscsiname_from_qpxwwn,
    lcmd_get_usr_auth_getlasterr,
    ssb_text,
    mig_query,
    lcmd_get_cli_param_get_l_sysop,
    lcmd_get_cli_param_get_quorum,
    over_own_list<504, lcmd_get_cli_param_get_drive>,
    mp_busy,
    // Snapshot sets: the list, the choice of one and the check.
    [](cfgreq_res *r, const char *c) {
        r->ctx->ssmode = 1;  // pages by the page limit
        return lcmd_get_cli_param_getsnapshot(r, c);
    },
    lcmd_get_cli_param_getsnapshot,
    [](cfgreq_res *r, const char *c) {
        r->ctx->ssmode = 3;
        r->ctx->operation = 0x4150;
        r->ctx->ssmode2 = 5;
        return getsnapshot_select(r, c);
    },
    getsnapshot_select,
    getsnapshot_check,
    // Item lists: decoded, walked to their end item, freed.
    [](cfgreq_res *r, const char *c) { return walk_items(lcmd_get_cli_param_getldevgrp(c, 1, "LG", r->ctx)); },
    [](cfgreq_res *r, const char *c) { return walk_items(lcmd_get_cli_param_getrsrcgrp(c, 1, 7, nullptr, r->ctx)); },
    [](cfgreq_res *r, const char *c) { return walk_items(lcmd_ldev_list_ex(c, 1, 0, r->ctx)); },
    [](cfgreq_res *r, const char *c) { return walk_items(lcmd_ldev_list(c, 1, 15, r->ctx)); },
    [](cfgreq_res *r, const char *c) { return lcmd_ldev_list_ex_bitmap(r, 16, c); },
    lcmd_dkc_cache,
    // Copy, LDEV and resource groups.
    [](cfgreq_res *r, const char *c) { return lcmd_get_cli_param_getcpygrp(r, "CG", c); },
    lcmd_get_cli_param_getcpygrp_all,
    lcmd_get_cli_param_getldevgrp_list,
    lcmd_get_cli_param_getrsrcgrp_list,
    lcmd_get_cli_param_getrsrcgrp_detail,
    lcmd_get_usr_auth_rsrcgrplock,
    // The permission lookups of a resource-group registration.
    [](cfgreq_res *r, const char *c) { return with_check(r, c, 0x8, 0); },
    [](cfgreq_res *r, const char *c) { return with_check(r, c, 0, 0x1); },
    [](cfgreq_res *r, const char *c) { return with_check(r, c, 0x200000, 0); },
    [](cfgreq_res *r, const char *c) { return with_check(r, c, 0x1, 0); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const cm_responder resp{on_request, on_reply, nullptr};
    static bool once = [] {
        dg_setsink(sink, sink);
        cfgpage_set_alloc(alloc);
        return true;
    }();
    (void)once;
    if (size < 2) return 0;
    query q = kQueries[data[0] % (sizeof kQueries / sizeof kQueries[0])];
    g_alloc_mode = data[1] % 3;
    g_data = data + 2;
    g_left = size - 2;
    cm_set_responder(&resp);
    cfgreq_ctx ctx{};
    ctx.serial = -1;
    ctx.ldev = 0x123;
    cfgreq_res res{};
    res.ctx = &ctx;
    ctx.ext_pathgrp = 7;
    res.at_port = 5;
    ctx.port = 37;
    ctx.hostgrp = 29;
    ctx.operation = 0x4012;  // SET_LUN_PORT reads its detail block too
    ctx.detail_sel = 0xFFFFFFFF;
    strcpy(ctx.ipv4_addr, "10.0.0.1");
    strcpy(ctx.ipv4_mask, "255.255.0.0");
    strcpy(ctx.ipv4_gw, "10.0.0.254");
    strcpy(ctx.ipv6_local, "auto");
    strcpy(ctx.ipv6_global, "2001:db8::1");
    strcpy(ctx.ipv6_gw, "::1");
    strcpy(ctx.isns_addr, "fe80::1");
    q(&res, "fuzz");
    // A buffer left in the record must be as long as it says.
    for (auto t : kTargets) {
        uint8_t *b = nullptr;
        size_t n = 0;
        switch (t) {
        case cfg_target::hst_list: b = res.hst_list, n = res.hst_list_len; break;
        case cfg_target::map_list: b = res.map_list, n = res.map_list_len; break;
        case cfg_target::list: b = res.list, n = res.list_len; break;
        case cfg_target::sslist: b = res.sslist, n = res.sslist_len; break;
        case cfg_target::cache_list: b = res.cache_list, n = res.cache_list_len; break;
        case cfg_target::rsg_list: b = res.rsg_list, n = res.rsg_list_len; break;
        }
        if (b && n) {
            volatile uint8_t last = b[n - 1];
            (void)last;
        }
        cfg_list_free(&res, t);
    }
    cm_set_responder(nullptr);
    return 0;
}
