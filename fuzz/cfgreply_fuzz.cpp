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

#include "configreq/cfgpage.h"
#include "configreq/iscsi.h"
#include "configreq/ldevmap.h"
#include "configreq/rcupath.h"
#include "configreq/sysreq.h"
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

// The SSB text must stay inside its buffer and end in a NUL.
int ssb_text(cfgreq_res *, const char *) {
    const char *t = lcmd_get_usr_auth_getlasterr_ssbmsg(0, 0x1234, 0x5678);
    return t ? static_cast<int>(strlen(t)) : -1;
}
int mig_query(cfgreq_res *res, const char *cmd) {
    res->ctx->kind = 14;
    return lcmd_get_cli_param_mig_pw2gx(res, cmd);
}
int drive_page(cfgreq_res *res, const char *cmd) {
    uint8_t drives[504] = {};
    res->list = drives;
    res->list_len = sizeof drives;
    int rc = lcmd_get_cli_param_get_drive(res, cmd);
    res->list = nullptr;
    res->list_len = 0;
    return rc;
}
int mp_busy(cfgreq_res *res, const char *cmd) { return lcmd_mp_busy(res, 1, 2, cmd); }

using query = int (*)(cfgreq_res *, const char *);
const query kQueries[] = {
    lcmd_ldev_map_all_ln,
    lcmd_ldev_map_all_ln_first,
    lcmd_getldev_at,
    lcmd_getldev_at_forced,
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
    drive_page,
    mp_busy,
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
    strcpy(ctx.ipv4_addr, "10.0.0.1");
    cfgreq_res res{};
    res.ctx = &ctx;
    res.at_port = 5;
    q(&res, "fuzz");
    // A buffer left in the record must be as long as it says.
    if (res.map_list && res.map_list_len) {
        volatile uint8_t last = res.map_list[res.map_list_len - 1];
        (void)last;
    }
    if (res.list && res.list_len) {
        volatile uint8_t last = res.list[res.list_len - 1];
        (void)last;
    }
    cfg_list_free(&res, cfg_target::map_list);
    cfg_list_free(&res, cfg_target::list);
    cm_set_responder(nullptr);
    return 0;
}
