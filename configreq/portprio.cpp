/*
 * Registers, removes and prioritises hosts on a port or an LDEV and reads the priority settings
 * and I/O figures back. Each call opens a cfg_frame on its row of portprio_rows, writes the kind,
 * the host's name or WWN and the values at fixed byte places, and ends in query or set_send.
 * Answers land in res->reply, with the mode byte also in res->qpx_mode. The calls that name an
 * iSCSI host group take it from res->grp_name, so a host-group lookup has to fill that first.
 */
#include "configreq/portprio.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int P_KIND = 3;
constexpr int P_NAME = 4;
constexpr int P_LONG_NAME = 40;
constexpr int P_LONG_NAME2 = 104;
constexpr int P_SHORT_NAME2 = 24;
constexpr int P_ITEMS = 23;
// The 64-byte name of a prioritize request starts here because at P_NAME it would run over the
// flag at 20, the value at 24 and the unit at 28.
constexpr int P_PRIO_LONG = 30;
constexpr int P_PRIO_FLAG = 20;
constexpr int P_PRIO_VALUE = 24;
constexpr int P_PRIO_UNIT = 28;
constexpr int P_LDEV_SEL = 19;
constexpr int P_LDEV_ITEMS = 23;
constexpr int P_LDEV_WWN = 24;
constexpr int P_LDEV_FLAG = 32;
constexpr int P_LDEV_VALUE = 33;
constexpr int P_LDEV_UNIT = 37;
constexpr int R_QPX_MODE = 1;
constexpr int WWN_TEXT = 16;
constexpr int NAME = CFGREQ_TEXT;

constexpr uint32_t OPT_WWN = 0x20;
constexpr uint32_t OPT_VALUE = 0x100;
constexpr uint32_t OPT2_FLAG = 0x400;
// A value of the context's kind, not of qpx_kind, whose iSCSI group value is 4.
constexpr int KIND_ISCSI = 2;

// The setting argument switches two columns together, the block716 authorisation and the flag
// after it, so a query cannot end up with only one of them.
constexpr cfg_row host(const char *name, uint8_t op, bool setting, cfg_addr addr = cfg_addr::port) {
    return cfg_row{name, op, addr, 0, -1, CFG_FLAG_DEV, false, cfg_b227::mode, -1,
                   setting ? cfg_auth::block716 : cfg_auth::none, setting, -1, -1, -1, false, false, false,
                   nullptr};
}
constexpr cfg_row ldev(const char *name, uint8_t op, bool setting) {
    return cfg_row{name, op, cfg_addr::zero, 0, -1, 0x00, false, cfg_b227::zero, 100,
                   setting ? cfg_auth::block716 : cfg_auth::none, setting, -1, -1, -1, false, true, false,
                   nullptr};
}

}  // namespace

// The order must follow the QPX_ROW constants; the assertion below checks the number of rows only.
const cfg_row portprio_rows[] = {
    host("GET_QPX_PRIORITY", 0xC5, false),
    host("GET_QPX_IO_EXPORT", 0xDA, false, cfg_addr::arg),
    host("QPX_REGISTER", 0xC2, true),
    host("QPX_REMOVE", 0xC1, true),
    host("QPX_PRIORITIZE", 0xC0, true),
    ldev("GET_LDEV_QPX_PRIORITY", 0xD1, false),
    ldev("GET_LDEV_QPX_IO", 0xD0, false),
    ldev("LDEV_QPX_REGISTER", 0xD2, true),
    ldev("LDEV_QPX_REMOVE", 0xD3, true),
};
static_assert(sizeof portprio_rows / sizeof portprio_rows[0] == PORTPRIO_ROWS);

// Callers share the one buffer, so a result must be used before the next call and not from two
// threads at once. The uses here pass it straight to f.text.
const char *wwn_text(const uint8_t wwn[8]) {
    static char text[WWN_TEXT + 1];
    snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x%02x%02x", wwn[0], wwn[1], wwn[2], wwn[3], wwn[4],
             wwn[5], wwn[6], wwn[7]);
    return text;
}

namespace {

// The search is bounded because a text that fills its field has no terminator. 15 characters still
// count as short, 16 as long.
bool long_name(const char (&t)[NAME]) { return strnlen(t, NAME) > QPX_SHORT_NAME; }

// The host a per-host request names: its WWN, the iSCSI host group, or a
// name text.
void name_field(cfg_frame &f, const cfgreq_res *res) {
    const cfgreq_ctx *c = res->ctx;
    if (c->options & OPT_WWN)
        f.text(P_NAME, WWN_TEXT, wwn_text(c->wwn), WWN_TEXT + 1);
    else if (c->qpx_kind == QPX_KIND_ISCSI_GRP)
        f.text(P_NAME, NAME, res->grp_name, sizeof res->grp_name);
    else
        f.text(P_NAME, NAME, c->name_text, NAME);
}

// Copies the full reply size into the record, since the callers of these queries read their
// figures from there. A failed send returns before this code touches the record.
int query(cfg_frame &f, cfgreq_res *res, const char *cmd) {
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    f.copy_out(res->reply, 0, CFGREQ_REPLY_SIZE);
    res->qpx_mode = static_cast<int32_t>(f.get_u8(R_QPX_MODE));
    return 0;
}

int set_send(cfg_frame &f, const char *cmd) {
    int rc = f.send(cmd);
    return rc < 0 ? rc : 0;
}

bool usable(const cfgreq_res *res) { return res && res->ctx; }

}  // namespace

int lcmd_get_qpx_priority(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portprio_rows[QPX_ROW_PRIORITY], res);
    if (!usable(res)) return f.exchange(cmd);
    f.u8(P_KIND, res->ctx->qpx_kind);
    name_field(f, res);
    return query(f, res, cmd);
}

// The port comes from the argument and not from the context. The host is chosen without the group
// branch of name_field, so the name text is used for the iSCSI group kind as well.
int lcmd_get_qpx_io_export(cfgreq_res *res, int port, const char *cmd) {
    cfg_frame f(portprio_rows[QPX_ROW_IO_EXPORT], res, port);
    if (!usable(res)) return f.exchange(cmd);
    const cfgreq_ctx *c = res->ctx;
    f.u8(P_KIND, c->qpx_kind);
    if (c->options & OPT_WWN)
        f.text(P_NAME, WWN_TEXT, wwn_text(c->wwn), WWN_TEXT + 1);
    else
        f.text(P_NAME, NAME, c->name_text, NAME);
    return query(f, res, cmd);
}

// One long name moves both names to the 64-byte places at 40 and 104: a 5-character name_text with
// a 20-character name_text2 is sent entirely in the long layout. The two layouts are never mixed
// within a request.
int lcmd_qpx_register(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portprio_rows[QPX_ROW_REGISTER], res);
    if (!usable(res)) return f.exchange(cmd);
    const cfgreq_ctx *c = res->ctx;
    // Outside iSCSI the kind is translated: the WWN kind 1 goes out as 2 and every other kind as
    // 3. For iSCSI qpx_kind is sent untouched.
    uint8_t kind = c->kind == KIND_ISCSI ? c->qpx_kind : c->qpx_kind == QPX_KIND_WWN ? 2 : 3;
    f.u8(P_KIND, kind);
    bool lng = long_name(c->name_text) || long_name(c->name_text2);
    if (lng)
        f.text(P_LONG_NAME, NAME, c->name_text, NAME);
    else
        f.text(P_NAME, QPX_SHORT_NAME, c->name_text, NAME);
    // With one item the second place holds the WWN, if given. An iSCSI request does not send
    // name_text2, though a long one still selects the long layout above.
    if (c->name_text2[0] == '\0' || c->kind == KIND_ISCSI) {
        f.u8(P_ITEMS, 1);
        if (c->options & OPT_WWN)
            f.text(lng ? P_LONG_NAME2 : P_SHORT_NAME2, WWN_TEXT, wwn_text(c->wwn), WWN_TEXT + 1);
    } else {
        f.u8(P_ITEMS, 2);
        if (lng)
            f.text(P_LONG_NAME2, NAME, c->name_text2, NAME);
        else
            f.text(P_SHORT_NAME2, QPX_SHORT_NAME, c->name_text2, NAME);
    }
    return set_send(f, cmd);
}

// Uses the row of lcmd_qpx_register with item code 3 and always the long places: the group name
// from the record first, then the name from the context.
int lcmd_qpx_register_grp(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portprio_rows[QPX_ROW_REGISTER], res);
    if (!usable(res)) return f.exchange(cmd);
    const cfgreq_ctx *c = res->ctx;
    f.u8(P_KIND, c->qpx_kind);
    f.text(P_LONG_NAME, NAME, res->grp_name, sizeof res->grp_name);
    f.u8(P_ITEMS, 3);
    f.text(P_LONG_NAME2, NAME, c->name_text, NAME);
    return set_send(f, cmd);
}

int lcmd_qpx_remove(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portprio_rows[QPX_ROW_REMOVE], res);
    if (!usable(res)) return f.exchange(cmd);
    const cfgreq_ctx *c = res->ctx;
    f.u8(P_KIND, c->qpx_kind);
    // The kind alone decides here, so the WWN is sent for kind 1 even without the option bit that
    // the other calls test.
    if (c->qpx_kind == QPX_KIND_WWN)
        f.text(P_NAME, WWN_TEXT, wwn_text(c->wwn), WWN_TEXT + 1);
    else if (c->qpx_kind == QPX_KIND_ISCSI_GRP)
        f.text(P_NAME, NAME, res->grp_name, sizeof res->grp_name);
    else
        f.text(P_NAME, NAME, c->name_text, NAME);
    return set_send(f, cmd);
}

int lcmd_qpx_prioritize(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portprio_rows[QPX_ROW_PRIORITIZE], res);
    if (!usable(res)) return f.exchange(cmd);
    const cfgreq_ctx *c = res->ctx;
    f.u8(P_KIND, c->qpx_kind);
    if (c->options & OPT_WWN)
        f.text(P_NAME, WWN_TEXT, wwn_text(c->wwn), WWN_TEXT + 1);
    else if (c->qpx_kind == QPX_KIND_ISCSI_GRP)
        f.text(P_PRIO_LONG, NAME, res->grp_name, sizeof res->grp_name);
    else if (long_name(c->name_text))
        f.text(P_PRIO_LONG, NAME, c->name_text, NAME);
    else
        f.text(P_NAME, QPX_SHORT_NAME, c->name_text, NAME);
    // The flag byte is written in either case, as 0 when the option is absent; value and unit are
    // left out of the request unless a value was given.
    f.u8(P_PRIO_FLAG, (c->options2 & OPT2_FLAG) ? c->qpx_flag : 0);
    if (c->options & OPT_VALUE) {
        f.be32(P_PRIO_VALUE, c->qpx_value);
        f.u8(P_PRIO_UNIT, c->qpx_unit);
    }
    return set_send(f, cmd);
}

int lcmd_get_ldev_qpx_priority(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portprio_rows[QPX_ROW_LDEV_PRIORITY], res);
    if (!usable(res)) return f.exchange(cmd);
    return query(f, res, cmd);
}

int lcmd_get_ldev_qpx_io(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portprio_rows[QPX_ROW_LDEV_IO], res);
    if (!usable(res)) return f.exchange(cmd);
    // The selector goes to byte 0 in this query, but to byte 19 in the two LDEV settings.
    f.u8(0, res->qpx_sel);
    return query(f, res, cmd);
}

int lcmd_ldev_qpx_register(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portprio_rows[QPX_ROW_LDEV_REGISTER], res);
    if (!usable(res)) return f.exchange(cmd);
    const cfgreq_ctx *c = res->ctx;
    f.u8(P_LDEV_SEL, res->qpx_sel);
    f.u8(P_LDEV_ITEMS, 1);
    f.bytes(P_LDEV_WWN, c->wwn, sizeof c->wwn);
    f.u8(P_LDEV_FLAG, (c->options2 & OPT2_FLAG) ? c->qpx_flag : 0);
    // The division drops the remainder: 5000 with a unit byte goes out as 4, and anything below
    // 1024 as 0. lcmd_qpx_prioritize sends its value undivided.
    if (c->options & OPT_VALUE) {
        // A value with a unit byte is sent in units of 1024.
        uint32_t v = c->qpx_unit != 0 ? c->qpx_value / 1024 : c->qpx_value;
        f.be32(P_LDEV_VALUE, v);
        f.u8(P_LDEV_UNIT, c->qpx_unit);
    }
    return set_send(f, cmd);
}

// Names the host by the same selector, item count and binary WWN places as the register call, so
// those must stay in step.
int lcmd_ldev_qpx_remove(cfgreq_res *res, const char *cmd) {
    cfg_frame f(portprio_rows[QPX_ROW_LDEV_REMOVE], res);
    if (!usable(res)) return f.exchange(cmd);
    const cfgreq_ctx *c = res->ctx;
    f.u8(P_LDEV_SEL, res->qpx_sel);
    f.u8(P_LDEV_ITEMS, 1);
    f.bytes(P_LDEV_WWN, c->wwn, sizeof c->wwn);
    return set_send(f, cmd);
}
