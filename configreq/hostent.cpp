/*
 * Builds the requests that read and set the hosts a host group admits, and stores the replies in
 * the caller's cfgreq_res. A request takes its row of hostent_rows by enum index, becomes a
 * cfg_frame, gets the parameter bytes of its form and is sent. Lists run through the page code,
 * steered by the row's cfg_page_spec and its hooks: one alters the request for a later page, the
 * other stores a page in its own way. A frame's message buffer holds the request before an
 * exchange and the reply after it, so the lists that handle page 0 themselves first keep a copy of
 * the request.
 */
#include "configreq/hostent.h"

#include <cstring>

#include "configreq/cfgperm.h"
#include "configreq/portgrp.h"
#include "daemonlink/authreq.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/pairop.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"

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
// Byte 2 has two uses: it starts the two-byte host group number in the host requests and holds the
// form in the login and configuration lists.
constexpr int P_LOGIN_FORM = 2;
// Reply byte 3 holding 1 means the array answered in the /64 form, whose entries are 144 bytes
// instead of 48.
constexpr int R_LOGIN_64 = 3;
constexpr int R_QPX_MODE = 1;

// Reply count and entries of every list here.
constexpr int COUNT_AT = 20;
constexpr int ENTRIES_AT = 24;

// Declared ahead because kPages needs their addresses, while later_wwn_name in turn needs
// hostent_rows, which is defined after kPages.
int put_hst(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *user);
int put_chap(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *user);
void later_wwn_name(cfg_frame &f, int page, void *user);
void later_login(cfg_frame &f, int page, void *user);

// For each layout below, copy equals per_page times entry, for example 6 x 80 = 480. Keep the
// three in step when a layout changes.
constexpr cfg_page_spec page_layout(cfg_pages rule, cfg_buf buf, int per_page, int entry, int copy,
                             cfg_zero zero, cfg_target target = cfg_target::list,
                             void (*later)(cfg_frame &, int, void *) = nullptr,
                             int (*put)(const cfg_frame &, int, uint8_t *, size_t, void *) = nullptr) {
    // Filled by position, so the order must follow the fields of cfg_page_spec. The copy size goes
    // in twice, and a failed list is freed and nulled for all layouts here.
    return cfg_page_spec{COUNT_AT, 4, -1, rule, buf, per_page, entry, ENTRIES_AT, copy, copy, zero,
                         cfg_fail::free_null, target, nullptr, later, put};
}

// These names index kPages, so both must keep one order; a new layout goes in at the same place in
// each.
enum { PG_HST, PG_WWN0, PG_WWN1, PG_WWN2, PG_CHAP, PG_LOGIN, PG_LOGIN_64, PG_LOGIN_ISCSI, PG_CONF,
       PG_CONF_64 };
const cfg_page_spec kPages[] = {
    page_layout(cfg_pages::div_plus1, cfg_buf::pages, HST_PER_PAGE, HST_ENTRY, HST_PAGE_BYTES,
         cfg_zero::one_page, cfg_target::hst_list, nullptr, put_hst),
    page_layout(cfg_pages::div_plus1, cfg_buf::pages, 60, 8, 480, cfg_zero::one_page),
    page_layout(cfg_pages::minus1_div, cfg_buf::div_plus1, 6, 80, 480, cfg_zero::one_page, cfg_target::list,
         later_wwn_name),
    page_layout(cfg_pages::per_entry, cfg_buf::entries, 1, 290, 290, cfg_zero::no_buffer),
    page_layout(cfg_pages::per_entry, cfg_buf::entries, 1, WWN_CHAP_ENTRY, WWN_CHAP_ENTRY, cfg_zero::no_buffer,
         cfg_target::list, nullptr, put_chap),
    page_layout(cfg_pages::minus1_div, cfg_buf::div_plus1, 10, 48, 480, cfg_zero::one_page, cfg_target::list,
         later_login),
    page_layout(cfg_pages::minus1_div, cfg_buf::div_plus1, 3, 144, 432, cfg_zero::one_page),
    page_layout(cfg_pages::per_entry, cfg_buf::entries, 1, 288, 288, cfg_zero::no_buffer),
    page_layout(cfg_pages::minus1_div, cfg_buf::div_plus1, 10, 48, 480, cfg_zero::one_page, cfg_target::list,
         later_login),
    page_layout(cfg_pages::minus1_div, cfg_buf::div_plus1, 3, 144, 432, cfg_zero::one_page),
};

// A query of the family: port (or at_port) at word 204, mode at byte 227.
constexpr cfg_row query(const char *name, uint8_t op, const cfg_page_spec *page = nullptr,
                        cfg_addr addr = cfg_addr::port, bool follow = false, int16_t p2 = -1,
                        cfg_b227 b227 = cfg_b227::mode) {
    // Filled by position like the page layouts. Only the arguments of query differ between the
    // reading rows; the fixed values are common to the family.
    return cfg_row{name, op, addr, 0, -1, CFG_FLAG_DEV, false, b227, -1, cfg_auth::none, false,
                   p2, -1, -1, false, false, follow, page};
}
// A setting request of the family: reqflags, and the session words at 716.
constexpr cfg_row setting(const char *name, uint8_t op, cfg_auth auth = cfg_auth::block716) {
    return cfg_row{name, op, cfg_addr::port, 0, -1, CFG_FLAG_DEV, true, cfg_b227::mode, -1, auth, true,
                   -1, -1, -1, false, false, false, nullptr};
}

}  // namespace

// Indexed by the row enum in the header, so the order here must match it. The five GET_LUN_WWN
// forms must also stay consecutive, since get_wwn adds the form number to the first row.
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
// Catches a row added or lost on one side only; two rows swapped still pass, so compare the order
// by hand.
static_assert(sizeof hostent_rows / sizeof hostent_rows[0] == HOSTENT_ROWS);

namespace {

// Page 0 of the host entries also carries the host group's mode and bits.
int put_hst(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *user) {
    // user is cast without a check, so a page run that uses this hook must be given the
    // cfgreq_res. Later pages leave the mode and bits as page 0 set them.
    if (page == 0) {
        auto *res = static_cast<cfgreq_res *>(user);
        res->hst_mode = static_cast<int32_t>(f.get_u8(HST_MODE_AT));
        f.copy_out(res->hst_bits, HST_BITS_AT, HST_BITS_OLD);
    }
    // room is what is left of the destination, so a short remainder cuts the copy instead of
    // overrunning the list.
    size_t n = room < HST_PAGE_BYTES ? room : HST_PAGE_BYTES;
    return f.copy_out(dst, HST_ENTRIES_AT, static_cast<int>(n)) < 0 ? EX_INVARG : 0;
}

// A CHAP user comes scrambled with the key that travels at its end; it is
// stored readable, the key left in place.
int put_chap(const cfg_frame &f, int, uint8_t *dst, size_t room, void *) {
    // The entry is worked on in a local copy, because the destination may have room for fewer than
    // its 229 bytes.
    uint8_t e[WWN_CHAP_ENTRY];
    if (f.copy_out(e, ENTRIES_AT, WWN_CHAP_ENTRY) < 0) return EX_INVARG;
    // Unscrambled in place over bytes 4 to 227. The key at byte 228 lies just past that range (4 +
    // 224 = 228), so it is still intact when read and when stored.
    auth_unscramble(e + WWN_CHAP_TEXT_AT, e + WWN_CHAP_TEXT_AT, WWN_CHAP_TEXT, e[WWN_CHAP_KEY_AT]);
    size_t n = room < sizeof e ? room : sizeof e;
    std::memcpy(dst, e, n);
    return 0;
}

// Later pages of the WWN&NAME list are named by their own request name.
void later_wwn_name(cfg_frame &f, int, void *) {
    // The request name comes from the row, so a new frame is made from the later row. The old
    // message is copied into it before it replaces f, which keeps the form and group name already
    // filled in.
    cfg_frame g(hostent_rows[WWN_ROW_1_LATER], f.res());
    g.msg() = f.msg();
    f = g;
}

// Later pages of the plain login and configuration lists ask with form 0.
void later_login(cfg_frame &f, int, void *) { f.u8(P_LOGIN_FORM, 0); }

// Shared by the two single-page queries and called only after a send that did not fail. The whole
// parameter area is kept in res->reply besides the decoded fields.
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
    // The group comes from at_hostgrp, to go with the at_port row; lcmd_get_lun_hst takes both
    // from the context instead.
    if (res) f.be16(P_HOSTGRP, static_cast<uint32_t>(res->at_hostgrp));
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    store_hst_at(f, res);
    return 0;
}

int lcmd_get_lun_hst_hmo(cfgreq_res *res, const char *cmd) {
    cfg_frame f(hostent_rows[HST_ROW_HMO], res);
    if (res) f.be16(P_HOSTGRP, static_cast<uint32_t>(res->at_hostgrp));
    // Place 19 carries the mode in the reply; in the request a 1 there asks for the 32-byte host
    // bits.
    f.u8(HST_MODE_AT, 1);
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    store_hst_at(f, res);
    // Must follow store_hst_at, which writes the 12 old bytes to the start of the same hst_bits.
    // With any flag but 1 those 12 bytes stand.
    if (f.get_u8(HST_HMO_FLAG_AT) == 1) f.copy_out(res->hst_bits, HST_HMO_BITS_AT, HST_HMO_BITS);
    return 0;
}

namespace {

constexpr int P_SWITCH = 18;
constexpr int P_HST_MODE = 19;
constexpr int P_HST_BITS = 20;
constexpr int P_HST_ID = 24;
constexpr int P_HST_ATTR = 26;
constexpr int P_LDEV_N = 29;
// Two bytes for each LDEV number: the limit of 36 fills bytes 30 to 101 and ends right before
// place 102.
constexpr int P_LDEVS = 30;
constexpr int P_CHAP_FLAG = 102;
constexpr int P_CHAP_CODE = 106;
constexpr int P_HST_NAME = 102;
constexpr int P_ENTRY_N = 114;
// Eight bytes for each entry, entry k at 115 + 8k: entry 43, the last one allowed with session
// words, starts at 459, and entry 47 at 491.
constexpr int P_ENTRIES = 115;
constexpr int P_HST_BYTE = 7;
constexpr int P_HST_VALUE = 8;
constexpr int P_HST_VALUE2 = 108;  // two bytes, then four at 110
constexpr int P_HST_VALUE4 = 110;

constexpr int HST_KIND_CHAP = 4;
constexpr int HST_KIND_LDEV_ALT = 6;
constexpr uint32_t HST_OPT_BITS = 0x100000;
constexpr uint32_t HST_OPT2_CHAP = 0x400;
constexpr int32_t HST_OP_NAME = 0x4022;
constexpr int HST_NAME_LEN = 32;
constexpr int HST_FORM_BITS = 6;
constexpr int HST_FORM_NAME = 7;
constexpr int HST_FORM_SWITCH = 8;
constexpr int HST_FORM_LDEV = 4;
constexpr int HST_FORM_LDEV_ALT = 5;
// The device form's build-only bits of the pair-operation request.
constexpr uint32_t POP_BUILD_ONLY = POPF_NOSEND | 0x10000;

// Mode 1 gives 2; all other modes, 0 included, give 1.
uint32_t chap_code(uint8_t mode) { return mode == 1 ? 2 : 1; }

// The six value bytes go out last byte first.
void put_reversed6(cfg_frame &f, int at, const uint8_t v[6]) {
    // v[0] lands at at + 5 and v[5] at at. For P_HST_VALUE the bytes fill 8 to 13, with v[0] at
    // 13.
    for (int i = 0; i < 6; ++i) f.u8(at + 5 - i, v[i]);
}

// Folds positive results to 0, so the setting functions give either 0 or a negative code.
int set_send(cfg_frame &f, const char *cmd) {
    int rc = f.send(cmd);
    return rc < 0 ? rc : 0;
}

}  // namespace

// Splits on the kind: all kinds but 4 send LDEV numbers and host-group entries, while kind 4 sends
// the CHAP flag and then host bits, a host name or neither.
int lcmd_set_lun_hst(cfgreq_res *res, const char *cmd) {
    if (!res || !res->ctx) return cfg_frame(hostent_rows[HST_ROW_SET], res).exchange(cmd);
    const cfgreq_ctx *c = res->ctx;
    // Without session words the entries may use the whole parameter area.
    bool words = cfg_auth_rec(c) != nullptr;
    // The row decides whether session words are placed in the message, and with that how many
    // entries fit; the limit test below must use the same words value.
    cfg_frame f(hostent_rows[words ? HST_ROW_SET : HST_ROW_SET_NOAUTH], res);
    int code = cfg_kind_code(c->kind);
    f.be16(P_HOSTGRP, c->hostgrp);
    // The kind code is only the starting value; the bits and name forms of kind 4 overwrite it
    // further down.
    f.u8(P_SET_FORM, static_cast<uint32_t>(code) & 0xFF);
    f.u8(P_HST_MODE, c->set_hst_mode);
    if (c->kind != HST_KIND_CHAP) {
        f.be16(P_HST_ID, c->hst_id);
        f.u8(P_HST_ATTR, c->hst_attr);
        // An LDEV count out of range is clamped, not refused: -1 sends none and 40 sends the first
        // 36. The entry count below is refused instead.
        int n = res->count < 0 ? 0 : res->count > HST_MAX_LDEVS ? HST_MAX_LDEVS : res->count;
        f.u8(P_LDEV_N, static_cast<uint32_t>(n));
        f.bytes(P_LDEVS, res->ldev_list, 2 * n);
        int m = c->grp_entries;
        // Entry 48 would run past the parameter area, entry 44 onto the
        // session words.
        if (m < 0 || m > (words ? HST_MAX_ENTRIES_AUTH : HST_MAX_ENTRIES)) {
            // Tested before the loop writes anything, so no entry can reach past its limit. The
            // failure is set on the frame and exchange returns it, the same way out as for other
            // bad input.
            f.fail(EX_INVARG);
            return f.exchange(cmd);
        }
        f.u8(P_ENTRY_N, static_cast<uint32_t>(m));
        for (int k = 0; k < m; ++k) {
            // Entry 1, for example, has its value at 123, the host group at 125 and the host ID at
            // 127. Group and ID repeat in each entry; only the value differs.
            int at = P_ENTRIES + 8 * k;
            f.u8(at, static_cast<uint32_t>(c->grp_entry_val[k]) & 0xFF);
            f.be16(at + 2, c->hostgrp);
            f.be16(at + 4, c->hst_id);
        }
        return set_send(f, cmd);
    }
    f.u8(P_CHAP_FLAG, c->chap_flag);
    if (c->options2 & HST_OPT2_CHAP) f.u8(P_CHAP_CODE, chap_code(c->chap_mode));
    // Tested before the operation, so a request with both the bits option and the name operation
    // goes out as a bits request.
    if (c->options & HST_OPT_BITS) {
        f.u8(P_SET_FORM, HST_FORM_BITS);
        // Form 's' sends 32 bytes and 'r' writes no bits at all, only the form byte; any other
        // value sends the 12 old bytes.
        if (c->hst_bits_form == 's')
            f.bytes(P_HST_BITS, c->set_hst_bits, HST_HMO_BITS);
        else if (c->hst_bits_form != 'r')
            f.bytes(P_HST_BITS, c->set_hst_bits, HST_BITS_OLD);
    } else if (c->operation == HST_OP_NAME) {
        f.u8(P_SET_FORM, HST_FORM_NAME);
        f.be16(P_HST_ID, c->hst_id);
        // The name field covers bytes 102 to 133 and so the CHAP flag at 102 and code at 106
        // written above. Writing it last lets the name win.
        f.text(P_HST_NAME, HST_NAME_LEN, c->name_text, sizeof c->name_text);
    }
    return set_send(f, cmd);
}

int lcmd_set_lun_hst_switch(cfgreq_res *res, const char *cmd) {
    cfg_frame f(hostent_rows[HST_ROW_SET], res);
    if (!res || !res->ctx) return f.exchange(cmd);
    const cfgreq_ctx *c = res->ctx;
    f.be16(P_HOSTGRP, c->hostgrp);
    f.u8(P_SET_FORM, HST_FORM_SWITCH);
    // The value 1 goes out as 1, 0 goes out as 2, and anything else as 0.
    f.u8(P_SWITCH, c->port_set[4] == 1 ? 1 : c->port_set[4] == 0 ? 2 : 0);
    return set_send(f, cmd);
}

int lcmd_set_lun_hst_ldev(cfgreq_res *res, const char *cmd) {
    cfg_frame f(hostent_rows[HST_ROW_SET], res);
    if (!res || !res->ctx) return f.exchange(cmd);
    const cfgreq_ctx *c = res->ctx;
    // Kind 6 selects form 5, any other kind form 4. The device version below makes the same choice
    // from hst_kind 2.
    f.u8(P_SET_FORM, c->kind == HST_KIND_LDEV_ALT ? HST_FORM_LDEV_ALT : HST_FORM_LDEV);
    f.u8(P_HST_BYTE, c->hst_byte);
    put_reversed6(f, P_HST_VALUE, c->hst_value);
    f.u8(P_LDEV_N, 1);
    f.bytes(P_LDEVS, res->ldev_list[0], 2);
    // Read from the reply area of res, so the caller must have filled bytes 24 to 27 and 368 to
    // 369 before this call. The device version takes the same offsets from l_ldevblk.
    f.bytes(P_HST_VALUE2, res->reply + 368, 2);
    f.bytes(P_HST_VALUE4, res->reply + 24, 4);
    return set_send(f, cmd);
}

// Sends the same form as lcmd_set_lun_hst_ldev, with a context and result made on the stack from
// the device record. Nothing is handed back but the return code.
int lcmd_set_lun_hst_dev(grp_context *ctx, int i) {
    const char *cmd = ctx ? ctx->cmdname : nullptr;
    const dev_rec *d = grp_dev(ctx, i);
    const pairop_req *req = ctx ? ctx->req : nullptr;
    // The request is framed from the device's own words.
    cfgreq_ctx c{};
    c.serial = -1;
    cfgreq_res r{};
    r.ctx = &c;
    // A null device, as for an index outside the table, ends here before any of its fields are
    // read.
    if (!d || !req) {
        cfg_frame f(hostent_rows[HST_ROW_SET], &r);
        f.fail(EX_INVARG);
        return f.exchange(cmd);
    }
    // Only the last four decimal digits are the port: 20003 gives 3.
    c.port = d->l_addr.port % 10000;
    c.unit = d->l_unit;
    c.reqflags = req->hst_flags;
    // Either of the two bits is enough to have the request built without being sent.
    if (req->flags & POP_BUILD_ONLY) c.flags = CFGREQ_NOSEND;
    // The session words go only where the resource-group check is on and
    // the unit's record is in use; the guard answers exactly that for a
    // group that no user holds.
    c.auth = req->auth_recs;
    // The records go into c before the test because cfg_rsg_check is given only c. EX_EGPERM is
    // the wanted answer here, not an error; any other result takes the session words out again.
    if (cfg_rsg_check(&c, -1) != EX_EGPERM) c.auth = nullptr;
    r.mode = d->copy_mode;
    // Made only now that c and r are filled, since the frame is built from them. Both are locals,
    // so the frame must not outlive this call.
    cfg_frame f(hostent_rows[HST_ROW_SET], &r);
    f.u8(P_SET_FORM, req->hst_kind == 2 ? HST_FORM_LDEV_ALT : HST_FORM_LDEV);
    put_reversed6(f, P_HST_VALUE, req->hst_value);
    f.u8(P_LDEV_N, 1);
    f.bytes(P_LDEVS, d->l_ldevblk + 2, 2);
    f.bytes(P_HST_VALUE2, d->l_ldevblk + 368, 2);
    f.bytes(P_HST_VALUE4, d->l_ldevblk + 24, 4);
    return set_send(f, cmd);
}

namespace {

int get_wwn(cfgreq_res *res, const char *cmd, int form) {
    // Relies on the form and row enums running in step: form 4, the CHAP target, adds 4 to
    // WWN_ROW_0 and reaches WWN_ROW_4.
    cfg_frame f(hostent_rows[WWN_ROW_0 + form], res);
    f.u8(P_FORM, static_cast<uint32_t>(form));
    // The name field holds 16 bytes for the plain WWN form and 64 for the other four.
    if (res) f.text(P_GRP_NAME, form == WWN_FORM_WWN ? 16 : 64, res->grp_name, sizeof res->grp_name);
    return cfg_page_run(f, cmd, res);
}

}  // namespace

int lcmd_get_lun_wwn(cfgreq_res *res, const char *cmd) { return get_wwn(res, cmd, WWN_FORM_WWN); }
int lcmd_get_lun_wwn_wwn_name(cfgreq_res *res, const char *cmd) { return get_wwn(res, cmd, WWN_FORM_WWN_NAME); }
int lcmd_get_lun_wwn_iscsiname(cfgreq_res *res, const char *cmd) { return get_wwn(res, cmd, WWN_FORM_ISCSINAME); }
int lcmd_get_lun_wwn_chapuser_initiator(cfgreq_res *res, const char *cmd) {
    return get_wwn(res, cmd, WWN_FORM_CHAP_INITIATOR);
}
int lcmd_get_lun_wwn_chapuser_target(cfgreq_res *res, const char *cmd) {
    return get_wwn(res, cmd, WWN_FORM_CHAP_TARGET);
}

namespace {

// What SET_LUN_WWN sends for an operation.
enum class wwn_body : uint8_t { none, wwn, iscsi, chap };
struct wwn_op {
    int32_t operation;
    // A kind code of 1, for instance, goes out as 1 for a WWN, 4 for an iSCSI name and 7 for a
    // CHAP user.
    int8_t add;       // added to the kind code in byte 6
    wwn_body body;
    bool extra;       // with option 0x40: the name (0x4083) or the secret (0x4085)
};
// Each operation appears once; the lookup in lcmd_set_lun_wwn depends on that, as it keeps the
// last match.
const wwn_op kWwnOps[] = {
    {0x1080, 0, wwn_body::wwn, false},   {0x2080, 0, wwn_body::wwn, false},
    {0x4080, 0, wwn_body::wwn, false},   {0x4081, 0, wwn_body::wwn, false},
    {0x4083, 3, wwn_body::iscsi, true},  {0x1081, 3, wwn_body::iscsi, false},
    {0x2081, 3, wwn_body::iscsi, false}, {0x4082, 3, wwn_body::iscsi, false},
    {0x4085, 6, wwn_body::chap, true},   {0x1082, 6, wwn_body::chap, false},
    {0x2082, 6, wwn_body::chap, false},  {0x4084, 6, wwn_body::chap, false},
};
constexpr uint32_t WWN_OPT_NAME = 0x40;
constexpr int P_WWN = 24;
constexpr int P_WWN_NAME = 40;
constexpr int P_ISCSI_NAME2 = 282;
constexpr int ISCSI_NAME2_LEN = 32;
constexpr int P_ISCSI = 26;
constexpr int P_CHAP_CODE_W = 26;
// The 224 user bytes fill 28 to 251, so their key at 252 follows directly. The secret's key sits
// at 253, apart from the secret at 284.
constexpr int P_CHAP_USER = 28;
constexpr int P_KEY1 = 252;
constexpr int P_KEY2 = 253;
constexpr int P_SECRET = 284;
constexpr int SECRET_LEN = 32;

// Scratch of the CHAP texts, wiped however the request ends.
struct chap_scratch {
    uint8_t user[CFGREQ_ISCSI_NAME];
    uint8_t secret[SECRET_LEN];
    // Zeroing supplies the terminating zero and the padding of the user text, as only the
    // characters themselves are copied in later.
    chap_scratch() { std::memset(this, 0, sizeof *this); }
    ~chap_scratch() { auth_wipe(this, sizeof *this); }
    chap_scratch(const chap_scratch &) = delete;
    chap_scratch &operator=(const chap_scratch &) = delete;
};

// Wipes the message buffer (it carries the CHAP texts and their keys).
struct msg_wipe {
    cfg_frame &f;
    ~msg_wipe() { auth_wipe(&f.msg(), sizeof(lcmd_req)); }
};

}  // namespace

// Looks the operation up in kWwnOps, which gives the form byte and the kind of body, then fills
// that body and sends.
int lcmd_set_lun_wwn(cfgreq_res *res, const char *cmd) {
    cfg_frame f(hostent_rows[WWN_ROW_SET], res);
    // Declared after f, so it is destroyed before f and its reference is still valid. It acts on
    // all returns below, after the exchange has produced the result.
    msg_wipe wipe{f};
    if (!res || !res->ctx) return f.exchange(cmd);
    const cfgreq_ctx *c = res->ctx;
    f.be16(P_HOSTGRP, c->hostgrp);
    const wwn_op *op = nullptr;
    for (const wwn_op &o : kWwnOps)
        if (o.operation == c->operation) op = &o;
    // An operation outside the table is still sent, with the host group as its only parameter set
    // here.
    if (!op) return set_send(f, cmd);
    int code = cfg_kind_code(c->kind);
    f.u8(P_SET_FORM, static_cast<uint32_t>(code + op->add) & 0xFF);
    bool named = (c->options & WWN_OPT_NAME) != 0;
    switch (op->body) {
    case wwn_body::wwn:
        f.bytes(P_WWN, c->wwn, sizeof c->wwn);
        if (named) f.text(P_WWN_NAME, CFGREQ_TEXT, c->name_text, sizeof c->name_text);
        break;
    case wwn_body::iscsi:
        if (op->extra && named) f.text(P_ISCSI_NAME2, ISCSI_NAME2_LEN, c->name_text, sizeof c->name_text);
        f.text(P_ISCSI, GRPLN_ISCSI_NAME, c->iscsi_name, sizeof c->iscsi_name);
        break;
    case wwn_body::chap: {
        int k1 = 0, k2 = 0;
        // The first key returned is k2, used for the secret; the second is k1, used for the user
        // name. Each travels in its own byte so the receiver can unscramble the text.
        auth_scramble_keys(&k2, &k1);
        chap_scratch s;
        // Only operation 0x4085 with option 0x40 carries a secret; otherwise the secret and its
        // key byte are left unwritten.
        if (op->extra && named) {
            std::memcpy(s.secret, c->chap_secret, SECRET_LEN);
            // Scrambled in the scratch copy, so the caller's context keeps its readable secret and
            // the message never holds it in the clear.
            auth_scramble(s.secret, s.secret, SECRET_LEN, k2);
            f.bytes(P_SECRET, s.secret, SECRET_LEN);
            f.u8(P_KEY2, static_cast<uint32_t>(k2));
        }
        f.u8(P_CHAP_CODE_W, chap_code(c->chap_mode));
        // 223 characters at most and a terminating zero, all 224 scrambled.
        size_t n = strnlen(c->chap_user, CFGREQ_ISCSI_NAME - 1);
        std::memcpy(s.user, c->chap_user, n);
        auth_scramble(s.user, s.user, CFGREQ_ISCSI_NAME, k1);
        f.bytes(P_CHAP_USER, s.user, CFGREQ_ISCSI_NAME);
        f.u8(P_KEY1, static_cast<uint32_t>(k1));
        break;
    }
    case wwn_body::none: break;
    }
    return set_send(f, cmd);
}

namespace {

// Continues a list whose page 0 has already arrived. conf is set for the configuration list, which
// also takes qpx_mode from that page.
int get_list_64(cfgreq_res *res, const char *cmd, const lcmd_req *first, int row, bool conf) {
    cfg_frame f(hostent_rows[row], res);
    if (!res || !res->ctx || !first) {
        f.fail(EX_INVARG);
        return f.exchange(cmd);
    }
    // Saved before the reply overwrites the message; the later pages are asked for from this copy.
    const cfg_frame req0 = f;
    f.msg() = *first;  // page 0 is the reply at hand
    // Tells the caller how to read list: 0 for 48-byte entries, 1 for 144-byte and 2 for the
    // 288-byte iSCSI name entries.
    res->qpx_form = 1;
    if (conf) res->qpx_mode = static_cast<int32_t>(f.get_u8(R_QPX_MODE));
    uint32_t count = f.get_be32(COUNT_AT);
    res->count = static_cast<int32_t>(count);
    return cfg_page_rest(f, req0, *hostent_rows[row].page, count, cmd, res);
}

int get_list(cfgreq_res *res, const char *cmd, int row, int row64, bool conf) {
    cfg_frame f(hostent_rows[row], res);
    if (!res || !res->ctx) return f.exchange(cmd);
    // Taken before the exchange, since afterwards f holds the reply and no longer the request.
    const cfg_frame req0 = f;
    int rc = f.exchange(cmd);
    if (rc < 0) return rc;
    // The reply at hand is passed on as page 0, so the array is not asked for it twice. It lies in
    // this frame's buffer, which stays alive during the call.
    if (f.get_u8(R_LOGIN_64) == 1) return get_list_64(res, cmd, &f.msg(), row64, conf);
    res->qpx_form = 0;
    if (conf) res->qpx_mode = static_cast<int32_t>(f.get_u8(R_QPX_MODE));
    uint32_t count = f.get_be32(COUNT_AT);
    res->count = static_cast<int32_t>(count);
    return cfg_page_rest(f, req0, *hostent_rows[row].page, count, cmd, res);
}

}  // namespace

int lcmd_get_qpx_login_ln(cfgreq_res *res, const char *cmd) {
    return get_list(res, cmd, QPX_ROW_LOGIN, QPX_ROW_LOGIN_64, false);
}

int lcmd_get_qpx_login_ln_64(cfgreq_res *res, const char *cmd, const lcmd_req *first) {
    return get_list_64(res, cmd, first, QPX_ROW_LOGIN_64, false);
}

// Has a fixed entry form and no switch to /64, so the common page run handles page 0 too.
int lcmd_get_qpx_login_ln_iscsiname(cfgreq_res *res, const char *cmd) {
    cfg_frame f(hostent_rows[QPX_ROW_LOGIN_ISCSI], res);
    if (!res || !res->ctx) return f.exchange(cmd);
    // Set before the run, so it holds 2 even when the query fails; the other lists set it only
    // after the first reply.
    res->qpx_form = 2;
    return cfg_page_run(f, cmd, res);
}

int lcmd_get_qpx_conf_ln(cfgreq_res *res, const char *cmd) {
    return get_list(res, cmd, QPX_ROW_CONF, QPX_ROW_CONF_64, true);
}

int lcmd_get_qpx_conf_ln_64(cfgreq_res *res, const char *cmd, const lcmd_req *first) {
    return get_list_64(res, cmd, first, QPX_ROW_CONF_64, true);
}

// The answer is the return code alone: nothing of the reply is stored. Its row puts the SLPR
// number in byte 227, where the other rows put the mode.
int lcmd_check_slpr(cfgreq_res *res, const char *cmd) {
    cfg_frame f(hostent_rows[SLPR_ROW_CHECK], res);
    int rc = f.exchange(cmd);
    return rc < 0 ? rc : 0;
}
