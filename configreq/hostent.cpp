#include "configreq/hostent.h"

#include <cstring>

#include "commands/authreq.h"
#include "commands/exitcodes.h"
#include "commands/pairop.h"
#include "configreq/cfgperm.h"
#include "configreq/portgrp.h"
#include "daemonlink/grpctx.h"
#include "foundation/daxodg.h"

namespace {

constexpr uint8_t OP_GET_LUN_HST = 0xE1;
constexpr uint8_t OP_SET_LUN_HST = 0xE5;
constexpr uint8_t OP_GET_LUN_WWN = 0xC9;
constexpr uint8_t OP_SET_LUN_WWN = 0xE4;
constexpr uint8_t OP_QPX_LOGIN = 0xD9;
constexpr uint8_t OP_QPX_CONF = 0xD8;
constexpr uint8_t OP_CHECK_SLPR = 0x0F;

// Parameter places of the requests.
constexpr int P_FORM = 1;
constexpr int P_HOSTGRP = 2;
constexpr int P_GRP_NAME = 4;
constexpr int P_SET_FORM = 6;
constexpr int P_LOGIN_FORM = 2;
constexpr int R_LOGIN_64 = 3;
constexpr int R_QPX_MODE = 1;

// Reply count and entries of every list here.
constexpr int COUNT_AT = 20;
constexpr int ENTRIES_AT = 24;

int put_hst(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *user);
int put_chap(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *user);
void later_wwn_name(cfg_frame &f, int page, void *user);
void later_login(cfg_frame &f, int page, void *user);

constexpr cfg_page_spec spec(cfg_pages rule, cfg_buf buf, int per_page, int entry, int copy,
                             cfg_zero zero, cfg_target target = cfg_target::list,
                             void (*later)(cfg_frame &, int, void *) = nullptr,
                             int (*put)(const cfg_frame &, int, uint8_t *, size_t, void *) = nullptr) {
    return cfg_page_spec{COUNT_AT, 4, -1, rule, buf, per_page, entry, ENTRIES_AT, copy, copy, zero,
                         cfg_fail::free_null, target, nullptr, later, put};
}

enum { PG_HST, PG_WWN0, PG_WWN1, PG_WWN2, PG_CHAP, PG_LOGIN, PG_LOGIN_64, PG_LOGIN_ISCSI, PG_CONF,
       PG_CONF_64 };
const cfg_page_spec kPages[] = {
    spec(cfg_pages::div_plus1, cfg_buf::pages, HST_PER_PAGE, HST_ENTRY, HST_PAGE_BYTES,
         cfg_zero::one_page, cfg_target::hst_list, nullptr, put_hst),
    spec(cfg_pages::div_plus1, cfg_buf::pages, 60, 8, 480, cfg_zero::one_page),
    spec(cfg_pages::minus1_div, cfg_buf::div_plus1, 6, 80, 480, cfg_zero::one_page, cfg_target::list,
         later_wwn_name),
    spec(cfg_pages::per_entry, cfg_buf::entries, 1, 290, 290, cfg_zero::no_buffer),
    spec(cfg_pages::per_entry, cfg_buf::entries, 1, WWN_CHAP_ENTRY, WWN_CHAP_ENTRY, cfg_zero::no_buffer,
         cfg_target::list, nullptr, put_chap),
    spec(cfg_pages::minus1_div, cfg_buf::div_plus1, 10, 48, 480, cfg_zero::one_page, cfg_target::list,
         later_login),
    spec(cfg_pages::minus1_div, cfg_buf::div_plus1, 3, 144, 432, cfg_zero::one_page),
    spec(cfg_pages::per_entry, cfg_buf::entries, 1, 288, 288, cfg_zero::no_buffer),
    spec(cfg_pages::minus1_div, cfg_buf::div_plus1, 10, 48, 480, cfg_zero::one_page, cfg_target::list,
         later_login),
    spec(cfg_pages::minus1_div, cfg_buf::div_plus1, 3, 144, 432, cfg_zero::one_page),
};

// A query of the family: port (or at_port) at word 204, mode at byte 227.
constexpr cfg_row query(const char *name, uint8_t op, const cfg_page_spec *page = nullptr,
                        cfg_addr addr = cfg_addr::port, bool follow = false, int16_t p2 = -1,
                        cfg_b227 b227 = cfg_b227::mode) {
    return cfg_row{name, op, addr, 0, -1, CFG_FLAG_DEV, false, b227, -1, cfg_auth::none, false,
                   p2, -1, -1, false, false, follow, page};
}
// A setting request of the family: reqflags, and the session words at 716.
constexpr cfg_row setting(const char *name, uint8_t op, cfg_auth auth = cfg_auth::block716) {
    return cfg_row{name, op, cfg_addr::port, 0, -1, CFG_FLAG_DEV, true, cfg_b227::mode, -1, auth, true,
                   -1, -1, -1, false, false, false, nullptr};
}

}  // namespace

const cfg_row hostent_rows[] = {
    query("GET_LUN_HST", OP_GET_LUN_HST, &kPages[PG_HST], cfg_addr::port, true),
    query("GET_LUN_HST", OP_GET_LUN_HST, nullptr, cfg_addr::at_port),
    query("GET_LUN_HST/HMO", OP_GET_LUN_HST, nullptr, cfg_addr::at_port),
    setting("SET_LUN_HST", OP_SET_LUN_HST),
    setting("SET_LUN_HST", OP_SET_LUN_HST, cfg_auth::none),
    query("GET_LUN_WWN", OP_GET_LUN_WWN, &kPages[PG_WWN0]),
    query("GET_LUN_WWN", OP_GET_LUN_WWN, &kPages[PG_WWN1]),
    query("GET_LUN_WWN/ISCSINAME", OP_GET_LUN_WWN, &kPages[PG_WWN2]),
    query("GET_LUN_WWN/CHAPUSER/INITIATOR", OP_GET_LUN_WWN, &kPages[PG_CHAP]),
    query("GET_LUN_WWN/CHAPUSER/TARGET", OP_GET_LUN_WWN, &kPages[PG_CHAP]),
    query("GET_LUN_WWN/WWN&NAME", OP_GET_LUN_WWN, &kPages[PG_WWN1]),
    setting("SET_LUN_WWN", OP_SET_LUN_WWN),
    query("GET_QPX_LOGIN_LN", OP_QPX_LOGIN, &kPages[PG_LOGIN], cfg_addr::port, false, 1),
    query("GET_QPX_LOGIN_LN/64", OP_QPX_LOGIN, &kPages[PG_LOGIN_64], cfg_addr::port, false, 1),
    query("GET_QPX_LOGIN_LN/ISCSINAME", OP_QPX_LOGIN, &kPages[PG_LOGIN_ISCSI], cfg_addr::port, false, 2),
    query("GET_QPX_CONF_LN", OP_QPX_CONF, &kPages[PG_CONF], cfg_addr::port, false, 1),
    query("GET_QPX_CONF_LN/64", OP_QPX_CONF, &kPages[PG_CONF_64], cfg_addr::port, false, 1),
    query("CHECK_SLPR", OP_CHECK_SLPR, nullptr, cfg_addr::port, false, -1, cfg_b227::slpr_no),
};
static_assert(sizeof hostent_rows / sizeof hostent_rows[0] == HOSTENT_ROWS);

namespace {

// Page 0 of the host entries also carries the host group's mode and bits.
int put_hst(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *user) {
    if (page == 0) {
        auto *res = static_cast<cfgreq_res *>(user);
        res->hst_mode = static_cast<int32_t>(f.get_u8(HST_MODE_AT));
        f.copy_out(res->hst_bits, HST_BITS_AT, HST_BITS_OLD);
    }
    size_t n = room < HST_PAGE_BYTES ? room : HST_PAGE_BYTES;
    return f.copy_out(dst, HST_ENTRIES_AT, static_cast<int>(n)) < 0 ? EX_INVARG : 0;
}

// A CHAP user comes scrambled with the key that travels at its end; it is
// stored readable, the key left in place.
int put_chap(const cfg_frame &f, int, uint8_t *dst, size_t room, void *) {
    uint8_t e[WWN_CHAP_ENTRY];
    if (f.copy_out(e, ENTRIES_AT, WWN_CHAP_ENTRY) < 0) return EX_INVARG;
    auth_unscramble(e + WWN_CHAP_TEXT_AT, e + WWN_CHAP_TEXT_AT, WWN_CHAP_TEXT, e[WWN_CHAP_KEY_AT]);
    size_t n = room < sizeof e ? room : sizeof e;
    std::memcpy(dst, e, n);
    return 0;
}

// Later pages of the WWN&NAME list are named by their own request name.
void later_wwn_name(cfg_frame &f, int, void *) {
    cfg_frame g(hostent_rows[WWN_ROW_1_LATER], f.res());
    g.msg() = f.msg();
    f = g;
}

// Later pages of the plain login and configuration lists ask with form 0.
void later_login(cfg_frame &f, int, void *) { f.u8(P_LOGIN_FORM, 0); }

void store_hst_at(const cfg_frame &f, cfgreq_res *res) {
    res->count = static_cast<int32_t>(f.get_be32(HST_COUNT_AT));
    res->hst_mode = static_cast<int32_t>(f.get_u8(HST_MODE_AT));
    f.copy_out(res->hst_bits, HST_BITS_AT, HST_BITS_OLD);
    f.copy_out(res->reply, 0, CMD_PARAM_LEN);
}

}  // namespace

int lcmd_get_lun_hst(cfgreq_res *res, const char *cmd) {
    cfg_frame f(hostent_rows[HST_ROW_GET], res);
    if (res && res->ctx) f.be16(P_HOSTGRP, res->ctx->hostgrp);
    return cfg_page_run(f, cmd, res);
}

int lcmd_get_lun_hst_at(cfgreq_res *res, const char *cmd) {
    cfg_frame f(hostent_rows[HST_ROW_AT], res);
    if (res) f.be16(P_HOSTGRP, static_cast<uint32_t>(res->at_hostgrp));
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    store_hst_at(f, res);
    return 0;
}

int lcmd_get_lun_hst_hmo(cfgreq_res *res, const char *cmd) {
    cfg_frame f(hostent_rows[HST_ROW_HMO], res);
    if (res) f.be16(P_HOSTGRP, static_cast<uint32_t>(res->at_hostgrp));
    f.u8(HST_MODE_AT, 1);
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    store_hst_at(f, res);
    if (f.get_u8(HST_HMO_FLAG_AT) == 1) f.copy_out(res->hst_bits, HST_HMO_BITS_AT, HST_HMO_BITS);
    return 0;
}
