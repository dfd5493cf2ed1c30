/*
 * Builds the requests that change a port or a host group, and reads host groups back singly, as
 * lists or for a device. An entry point takes its row of portgrp_rows, opens a cfg_frame on it,
 * writes fields at fixed byte places, sends, and reads the answer from the same frame into the
 * cfgreq_res record. Lists use the shared page code with a cfg_page_spec, while grp_ln_one picks
 * one group out of its page. Setting a port merges given values into current ones, so the port's
 * entry must already be in res->reply.
 */
#include "configreq/portgrp.h"

#include <cstdint>
#include <cstring>

#include "configreq/addrconv.h"
#include "daemonlink/authrec.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/lunport.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"

namespace {

constexpr uint8_t OP_SET_LUN_PORT = 0xE2;
constexpr uint8_t OP_GET_LUN_GRP_LN = 0xD7;
constexpr uint8_t OP_SET_LUN_GRP = 0xE3;

// Request places.
constexpr int P_FORM = 1;
constexpr int P_SERVED = 2;  // reply: the form the array served
// Byte 2 of the SET_LUN_GRP request; P_SERVED reads the same byte, but in an answer.
constexpr int P_HOSTGRP = 2;
constexpr int P_RSG_FIRST = 6;
constexpr int P_RSG_LAST = 8;
constexpr int P_KIND = 22;
constexpr int P_GRP_TEXT = 24;
constexpr int P_GRP_ISCSI = 88;
constexpr int R_GRP_WORD = 6;  // GET_LUN_GRP: the device's host group

// Reply bytes a single host-group answer keeps in the record.
constexpr int GRPLN_REPLY = 504;
// The 24 bytes before the entries plus one full page: 30 names of 16 bytes make the 504 above, 7
// names of 64 bytes make 472 here.
constexpr int GRPLN_EX_REPLY = 472;
constexpr int ISCSI_PORT_TYPE = 4;

// The four lists share the place of the 4-byte count and the start of the entries. The copy
// argument fills both copy sizes of the spec and is a full page of entries: 30 * 16 = 480, 7 * 64
// = 448, 6 * 80 = 480, or a single 290-byte iSCSI entry.
constexpr cfg_page_spec page_layout(cfg_pages rule, cfg_buf buf, int per_page, int entry, int copy,
                             cfg_zero zero) {
    return cfg_page_spec{GRPLN_COUNT_AT, 4, -1, rule, buf, per_page, entry, GRPLN_ENTRIES_AT, copy, copy,
                         zero, cfg_fail::free_null, cfg_target::list, nullptr, nullptr, nullptr};
}

const cfg_page_spec kList = page_layout(cfg_pages::div_plus1, cfg_buf::pages, GRPLN_PER_PAGE, GRPLN_NAME,
                                 GRPLN_PER_PAGE * GRPLN_NAME, cfg_zero::one_page);
const cfg_page_spec kExList = page_layout(cfg_pages::div_plus1, cfg_buf::pages, GRPLN_EX_PER_PAGE, GRPLN_EX_NAME,
                                   GRPLN_EX_PER_PAGE * GRPLN_EX_NAME, cfg_zero::one_page);
const cfg_page_spec kAllList = page_layout(cfg_pages::div_plus1, cfg_buf::div_plus1, GRPLN_ALL_PER_PAGE,
                                    GRPLN_ALL_ENTRY, GRPLN_ALL_PER_PAGE * GRPLN_ALL_ENTRY,
                                    cfg_zero::one_page);
const cfg_page_spec kIscsi = page_layout(cfg_pages::per_entry, cfg_buf::entries, 1, GRPLN_ISCSI_ENTRY,
                                  GRPLN_ISCSI_ENTRY, cfg_zero::no_buffer);

// A row without a page spec serves a single answer. A list row carries its layout, because
// cfg_page_run is handed only the frame and has to find the spec through the row.
constexpr cfg_row query(const char *name, const cfg_page_spec *page = nullptr,
                        cfg_addr addr = cfg_addr::port, cfg_b227 b227 = cfg_b227::mode) {
    return cfg_row{name, OP_GET_LUN_GRP_LN, addr, 0, -1, CFG_FLAG_DEV, false, b227, -1, cfg_auth::none,
                   false, -1, -1, -1, false, false, false, page};
}
constexpr cfg_row setting(const char *name, uint8_t op) {
    return cfg_row{name, op, cfg_addr::port, 0, -1, CFG_FLAG_DEV, true, cfg_b227::mode, -1,
                   cfg_auth::block716, true, -1, -1, -1, false, false, false, nullptr};
}

}  // namespace

// Indexed by the row constants of the header, so both must keep the same order. The assertion
// below compares only the number of rows and does not notice two rows that changed places.
const cfg_row portgrp_rows[] = {
    setting("SET_LUN_PORT", OP_SET_LUN_PORT),
    query("GET_LUN_GRP_LN"),
    query("GET_LUN_GRP_LN/EX"),
    query("GET_LUN_GRP_LN", &kList),
    query("GET_LUN_GRP_LN/EX", &kExList),
    query("GET_LUN_GRP_LN/ALLHGRP", &kAllList, cfg_addr::at_port),
    query("GET_LUN_GRP_LN/ISCSINAME", &kIscsi),
    setting("SET_LUN_GRP", OP_SET_LUN_GRP),
    query("GET_LUN_GRP", nullptr, cfg_addr::arg, cfg_b227::zero),
};
static_assert(sizeof portgrp_rows / sizeof portgrp_rows[0] == PORTGRP_ROWS);

// The order matters for the two rows at offset 11: with both 0x8000 and 0x10000 selected,
// v5_second writes zeros and then the value, and v5_first afterwards overwrites all four bytes, so
// its layout is the one sent. The label is used only by the converters, hence null where the
// conversion is none.
const pdet_row pdet_rows[] = {
    {29, 4, 0x10, pdet_src::ipv4_addr, pdet_conv::ipv4, "Address for IPv4"},
    {33, 4, 0x20, pdet_src::ipv4_mask, pdet_conv::ipv4, "Subnet Mask for IPv4"},
    {37, 4, 0x40, pdet_src::ipv4_gw, pdet_conv::ipv4, "Gateway Address for IPv4"},
    {58, 17, 0x80, pdet_src::ipv6_local, pdet_conv::ipv6_auto, "Link Local Address for IPv6"},
    {92, 17, 0x100, pdet_src::ipv6_global, pdet_conv::ipv6_auto, "Global Address for IPv6"},
    {128, 16, 0x200, pdet_src::ipv6_gw, pdet_conv::ipv6, "Gateway Address for IPv6"},
    {237, 17, 0x400, pdet_src::isns_addr, pdet_conv::ipv4or6, "iSNS Server Address"},
    {0, 2, 0x800, pdet_src::v1, pdet_conv::none, nullptr},
    {195, 2, 0x1000, pdet_src::v2, pdet_conv::none, nullptr},
    {254, 2, 0x2000, pdet_src::v3, pdet_conv::none, nullptr},
    {216, 4, 0x4000, pdet_src::v4, pdet_conv::none, nullptr},
    {11, 4, 0x8000, pdet_src::v5_second, pdet_conv::none, nullptr},
    {11, 4, 0x10000, pdet_src::v5_first, pdet_conv::none, nullptr},
    {57, 1, 0x10000000, pdet_src::sw, pdet_conv::none, nullptr},
    {197, 1, 0x20000000, pdet_src::sw, pdet_conv::none, nullptr},
    {198, 1, 0x40000000, pdet_src::sw, pdet_conv::none, nullptr},
    {199, 1, 0x80000000, pdet_src::window, pdet_conv::none, nullptr},
    {236, 1, 0x1000000, pdet_src::sw, pdet_conv::none, nullptr},
    {10, 1, 0x2000000, pdet_src::sw, pdet_conv::none, nullptr},
};
const int pdet_row_count = static_cast<int>(sizeof pdet_rows / sizeof pdet_rows[0]);

namespace {

// An address field of the context as a terminated text, whatever it holds.
struct addr_text {
    // One byte more than the field, so a text that fills the whole field still gets its
    // terminator.
    char s[CFGREQ_ADDR_TEXT + 1];
    explicit addr_text(const char (&f)[CFGREQ_ADDR_TEXT]) {
        std::memcpy(s, f, sizeof f);
        s[CFGREQ_ADDR_TEXT] = '\0';
    }
};

// Returns a pointer to the whole array, not to its first character, so that addr_text can check
// the length at compile time. Sources that are not addresses give null, which put_addr turns into
// EX_INVARG.
const char (*addr_field(const cfgreq_ctx *c, pdet_src s))[CFGREQ_ADDR_TEXT] {
    switch (s) {
    case pdet_src::ipv4_addr: return &c->ipv4_addr;
    case pdet_src::ipv4_mask: return &c->ipv4_mask;
    case pdet_src::ipv4_gw: return &c->ipv4_gw;
    case pdet_src::ipv6_local: return &c->ipv6_local;
    case pdet_src::ipv6_global: return &c->ipv6_global;
    case pdet_src::ipv6_gw: return &c->ipv6_gw;
    case pdet_src::isns_addr: return &c->isns_addr;
    default: return nullptr;
    }
}

// Converts one address text into its place of the detail block; the
// converter starts from what the block holds ("auto" keeps it).
int put_addr(cfg_frame &f, const pdet_row &r, const cfgreq_ctx *c, const char *cmd) {
    const auto *field = addr_field(c, r.src);
    if (!field) return EX_INVARG;
    addr_text t(*field);
    uint8_t out[17];
    int at = PORT_DETAIL_AT + r.d;
    if (f.copy_out(out, at, r.width) < 0) return EX_INVARG;
    int rc = -1;
    switch (r.conv) {
    case pdet_conv::ipv4: rc = addr_ipv4(out, t.s, r.label, cmd); break;
    case pdet_conv::ipv6_auto: rc = addr_ipv6_auto(out, t.s, r.label, cmd); break;
    case pdet_conv::ipv6: rc = addr_ipv6(out, t.s, r.label, cmd); break;
    case pdet_conv::ipv4or6: rc = addr_ipv4or6(out, t.s, r.label, cmd); break;
    case pdet_conv::none: break;
    }
    if (rc < 0) return EX_INVARG;
    f.bytes(at, out, r.width);
    return 0;
}

// The selector bits of detail_sel over the detail block, in table order.
int apply_detail(cfg_frame &f, const cfgreq_ctx *c, const char *cmd) {
    for (int i = 0; i < pdet_row_count; ++i) {
        const pdet_row &r = pdet_rows[i];
        if (!(c->detail_sel & r.bit)) continue;
        int at = PORT_DETAIL_AT + r.d;
        if (r.conv != pdet_conv::none) {
            if (put_addr(f, r, c, cmd) < 0) return EX_INVARG;
            continue;
        }
        switch (r.src) {
        case pdet_src::v1: f.be16(at, static_cast<uint32_t>(c->pdet_v1)); break;
        case pdet_src::v2: f.be16(at, static_cast<uint32_t>(c->pdet_v2)); break;
        case pdet_src::v3: f.be16(at, static_cast<uint32_t>(c->pdet_v3)); break;
        case pdet_src::v4: f.be32(at, c->pdet_v4); break;
        case pdet_src::v5_first:
            f.be16(at, static_cast<uint32_t>(c->pdet_v5));
            f.be16(at + 2, 0);
            break;
        case pdet_src::v5_second:
            f.be16(at, 0);
            f.be16(at + 2, static_cast<uint32_t>(c->pdet_v5));
            break;
        // The same bit is looked up in two words: detail_sel says that the switch is to be
        // written, pdet_bits says whether it becomes 1 or 0.
        case pdet_src::sw: f.u8(at, (c->pdet_bits & r.bit) ? 1 : 0); break;
        case pdet_src::window:
            // Without a size given the block keeps the code the port has.
            if (c->options & PORTOPT_WINDOW) {
                int code = port_window_code(c->window_size);
                if (code < 0) {
                    dg_log("[%s] designated size(%d) is not valid for window size.\n", cmd,
                           static_cast<int>(c->window_size));
                    return EX_INVARG;
                }
                f.u8(at, static_cast<uint32_t>(code));
            }
            break;
        default: break;
        }
    }
    return 0;
}

// Keeps a null command name out of the %s of the log call and of the converters.
const char *who(const char *cmd) { return cmd ? cmd : ""; }

// A single host-group answer: the count must cover hostgrp, then the page
// that holds it.
int grp_ln_one(cfgreq_res *res, const char *cmd, int row, int form, int per_page, int name_len,
               int keep_len) {
    cfg_frame f(portgrp_rows[row], res);
    f.u8(P_FORM, static_cast<uint32_t>(form));
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    // An array that answers an EX request in the plain form lays out 16-byte names, so the lookup
    // starts again with the plain row. The entry_size of 16 set by lcmd_get_lun_grp_ln_ex then
    // stays in force.
    if (form == GRPLN_FORM_EX && f.get_u8(P_SERVED) == GRPLN_FORM_NAME) return lcmd_get_lun_grp_ln(res, cmd);
    uint32_t hg = res->ctx->hostgrp;
    // Group numbers start at 0, so a count of 30 covers 0 to 29 and hostgrp 30 ends here, before a
    // page that does not hold it is asked for.
    if (f.get_be32(GRPLN_COUNT_AT) <= hg) return EX_ENOOBJ;
    // A new frame is needed because the first one now holds an answer instead of a request.
    cfg_frame g(portgrp_rows[row], res);
    g.u8(P_FORM, static_cast<uint32_t>(form));
    g.word(CFGW_PAGE, static_cast<int32_t>(hg / static_cast<uint32_t>(per_page)));
    rc = g.send(cmd);
    if (rc < 0) return rc;
    g.copy_out(res->reply, 0, keep_len);
    int at = GRPLN_ENTRIES_AT + name_len * static_cast<int>(hg % static_cast<uint32_t>(per_page));
    // Names may fill their whole entry without a terminator, so grp_name needs room for name_len +
    // 1 bytes, 65 in the EX form. Clearing it first leaves nothing of a longer earlier name.
    std::memset(res->grp_name, 0, sizeof res->grp_name);
    g.copy_out(res->grp_name, at, name_len);
    res->grp_name[name_len] = '\0';
    if (form == GRPLN_FORM_EX) res->entry_size = GRPLN_EX_NAME;
    return 0;
}

}  // namespace

// Tries 1 << 7 up to 1 << 11; 1024 is 1 << 10 and gives code 3. Sizes between the powers of two, 0
// and negative values match nothing.
int port_window_code(int32_t size) {
    for (int i = 0; i <= 4; ++i)
        if (size == (1 << (7 + i))) return i;
    return -1;
}

// Fills the request in three layers: the port's current entry, the settings whose option bits are
// given, and for the two detail operations the detail block as patched by apply_detail. Any error
// while filling returns before the request is sent.
int lcmd_set_lun_port(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portgrp_rows[PORT_ROW_SET], res);
    if (!res || !res->ctx) return f.exchange(cmd);
    const cfgreq_ctx *c = res->ctx;
    // The port's current entry is read from the record at an offset the
    // port gives.
    if (c->port < 0 || c->port > 255) {
        f.fail(EX_INVARG);
        return f.exchange(cmd);
    }
    // Entries are 16 bytes, and the port's place within its page selects one. The bytes must be
    // taken now: the detail query below brings its own answer into res->reply, where this pointer
    // would then read something else.
    const uint8_t *e = res->reply + LUNPORT_ENTRIES + 16 * (c->port % LUNPORT_PER_PAGE);
    uint32_t o = c->options;
    // Entry byte n goes to request byte 24 + n, so e[2] lands at 26 and e[7] at 31. PORTOPT_SET23
    // governs two bytes at once, 28 and 29.
    f.u8(26, (o & PORTOPT_SET0) ? c->port_set[0] : e[2]);
    f.u8(27, (o & PORTOPT_SET1) ? c->port_set[1] : e[3]);
    f.u8(28, (o & PORTOPT_SET23) ? c->port_set[2] : e[4]);
    f.u8(29, (o & PORTOPT_SET23) ? c->port_set[3] : e[5]);
    f.u8(31, (o & PORTOPT_SET4) ? c->port_set[4] : e[7]);
    if (c->operation == PORT_OP_DETAIL_A || c->operation == PORT_OP_DETAIL_B) {
        int rc = lcmd_get_lun_port_detail(res, cmd);
        if (rc != 0) return rc;
        // The whole current block goes in first, so that detail values without a selector bit are
        // written back unchanged.
        f.bytes(PORT_DETAIL_AT, res->reply + PORT_DETAIL_AT, PORT_DETAIL_LEN);
        rc = apply_detail(f, c, who(cmd));
        if (rc < 0) return rc;
    }
    // Even a request that is only built reports its words.
    if (f.error() == 0 && f.build_only()) {
        f.keep();
        return 0;
    }
    int rc = f.exchange(cmd);
    if (rc < 0) return rc;
    f.keep();
    return 0;
}

int lcmd_get_lun_grp_ln(cfgreq_res *res, const char *cmd) {
    if (!res || !res->ctx) return cfg_frame(portgrp_rows[GRPLN_ROW_NAME], res).exchange(cmd);
    return grp_ln_one(res, cmd, GRPLN_ROW_NAME, GRPLN_FORM_NAME, GRPLN_PER_PAGE, GRPLN_NAME, GRPLN_REPLY);
}

// The entry size starts at the plain 16 bytes and grp_ln_one raises it to 64 only after an EX page
// was read, so callers can tell from it which form they got.
int lcmd_get_lun_grp_ln_ex(cfgreq_res *res, const char *cmd) {
    if (!res || !res->ctx) return cfg_frame(portgrp_rows[GRPLN_ROW_EX], res).exchange(cmd);
    res->entry_size = GRPLN_NAME;
    return grp_ln_one(res, cmd, GRPLN_ROW_EX, GRPLN_FORM_EX, GRPLN_EX_PER_PAGE, GRPLN_EX_NAME,
                      GRPLN_EX_REPLY);
}

int lcmd_get_lun_grp_ln_list(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portgrp_rows[GRPLN_ROW_LIST], res);
    f.u8(P_FORM, GRPLN_FORM_NAME);
    return cfg_page_run(f, cmd, res);
}

// Sends page one itself instead of using cfg_page_run, because the served form has to be known
// before the entries are read with the 64-byte layout.
int lcmd_get_lun_grp_ln_ex_list(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portgrp_rows[GRPLN_ROW_EX_LIST], res);
    if (!res || !res->ctx) return f.exchange(cmd);
    res->entry_size = GRPLN_NAME;
    f.u8(P_FORM, GRPLN_FORM_EX);
    // The exchange replaces the frame's content with the answer; this copy keeps the request from
    // which cfg_page_rest asks for the further pages.
    const cfg_frame req0 = f;
    int rc = f.exchange(cmd);
    if (rc < 0) return rc;
    if (f.get_u8(P_SERVED) == GRPLN_FORM_NAME) return lcmd_get_lun_grp_ln_list(res, cmd);
    uint32_t count = f.get_be32(GRPLN_COUNT_AT);
    res->count = static_cast<int32_t>(count);
    rc = cfg_page_rest(f, req0, kExList, count, cmd, res);
    if (rc < 0) return rc;
    res->entry_size = GRPLN_EX_NAME;
    return 0;
}

// Unlike the EX list there is no plain form to fall back to: an array that serves another form
// gives EX_ENOSUP.
int lcmd_get_lun_grp_ln_allhgrp(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portgrp_rows[GRPLN_ROW_ALLHGRP], res);
    if (!res || !res->ctx) return f.exchange(cmd);
    // Cleared up front so that the early returns leave no list from an earlier call. The pointer
    // is only overwritten here, not freed.
    res->list = nullptr;
    res->list_len = 0;
    uint16_t first = 0, last = 0;
    usr_auth_rsgrange(res->ctx->auth, res->ctx->unit, &first, &last);
    f.u8(P_FORM, GRPLN_FORM_ALLHGRP);
    f.be16(P_RSG_FIRST, first);
    f.be16(P_RSG_LAST, last);
    const cfg_frame req0 = f;
    int rc = f.exchange(cmd);
    if (rc < 0) return rc;
    if (f.get_u8(P_SERVED) != GRPLN_FORM_ALLHGRP) return EX_ENOSUP;
    uint32_t count = f.get_be32(GRPLN_COUNT_AT);
    uint32_t count2 = f.get_be32(GRPLN_COUNT2_AT);
    res->count = static_cast<int32_t>(count);
    res->count2 = static_cast<int32_t>(count2);
    // With both counts zero there are no pages to collect, so the paging is skipped and the answer
    // is kept as it is.
    if (count == 0 && count2 == 0) {
        f.keep();
        return 0;
    }
    // The pages must reach the end of the longer of the two lists: with counts 8 and 13, paging
    // runs for 13.
    return cfg_page_rest(f, req0, kAllList, count > count2 ? count : count2, cmd, res);
}

int lcmd_get_lun_grp_ln_iscsiname(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portgrp_rows[GRPLN_ROW_ISCSI], res);
    if (!res || !res->ctx) return f.exchange(cmd);
    res->entry_size = GRPLN_NAME;
    f.u8(P_FORM, GRPLN_FORM_ISCSINAME);
    int rc = cfg_page_run(f, cmd, res);
    if (rc < 0) return rc;
    // Without a list the size stays at 16. With one it gives the 223-byte name length, not the 290
    // bytes by which kIscsi steps from entry to entry.
    if (res->list) res->entry_size = GRPLN_ISCSI_NAME;
    return 0;
}

int lcmd_set_lun_grp(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portgrp_rows[GRP_ROW_SET], res);
    if (!res || !res->ctx) return f.exchange(cmd);
    const cfgreq_ctx *c = res->ctx;
    f.be16(P_HOSTGRP, c->hostgrp);
    int code = cfg_kind_code(c->kind);
    f.u8(P_KIND, static_cast<uint32_t>(code) & 0xFF);
    // Only kind code 2 carries names, and the iSCSI name is added only when the record's port type
    // says so. The record's port_type must therefore be set before this call.
    if (code == 2) {
        f.text(P_GRP_TEXT, CFGREQ_TEXT, c->name_text, sizeof c->name_text);
        if (res->port_type == ISCSI_PORT_TYPE)
            f.text(P_GRP_ISCSI, GRPLN_ISCSI_NAME, c->iscsi_name, sizeof c->iscsi_name);
    }
    int rc = f.send(cmd);
    return rc < 0 ? rc : 0;
}

// Runs on a context and record of its own on the stack, so nothing of a caller's session is needed
// or changed. The port goes to the frame as an argument, which is why the table row takes its
// address from there.
int lcmd_get_lun_grp(dev_rec *d, int port, int unit, const char *cmd) {
    // The device's own words: no serial, no session, mode 0.
    cfgreq_ctx c{};
    c.serial = -1;
    c.unit = unit;
    cfgreq_res r{};
    r.ctx = &c;
    cfg_frame f(portgrp_rows[GRP_ROW_GET], &r, port);
    f.u8(P_FORM, GRPLN_FORM_NAME);
    // The assignments after send dereference d, so a null d is marked as a failure first and the
    // negative result returns before them.
    if (!d) f.fail(EX_INVARG);
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    d->l_hostgrp = static_cast<uint16_t>(f.get_be16(R_GRP_WORD));
    d->l_addr_array = f.word_at(CFGW_VALUE);
    d->l_addr_unit = f.word_at(CFGW_UNIT);
    return 0;
}
