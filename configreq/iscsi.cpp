/*
 * Fills and sends the iSCSI requests of an array port and copies what callers need from the
 * replies back into their cfgreq_res. A builder takes its row of iscsi_rows for a cfg_frame,
 * writes context fields at the ISCSI_..._AT places and sends once, while the three listings hand
 * the frame to cfg_page_run, which calls back through iscsi_pages. The result record carries state
 * between calls in ping_id, qry_id, conn_id, targ_hdl, reg_index, name_out and wwn_out. So a
 * discovery start comes before its list, a login test before its result, and targ_hdl must be
 * filled before a target's CHAP user is registered.
 */
#include "configreq/iscsi.h"

#include <algorithm>
#include <cstring>

#include "configreq/addrconv.h"
#include "daemonlink/authreq.h"
#include "foundation/exitcodes.h"

namespace {

// Tested before the context is read. When it fails, a builder leaves the frame unfilled and
// returns whatever f.send or cfg_page_run makes of it.
bool usable(const cfgreq_res *res) { return res && res->ctx; }

// Copies from p[0], so an ISCSI_..._AT offset means the same byte in res->reply as in the frame;
// the registered CHAP code depends on that.
void keep_reply(const cfg_frame &f, cfgreq_res *res) { f.copy_out(res->reply, 0, CFGREQ_REPLY_SIZE); }

// Flag and address bytes of an address text at p[at..at+16].
int put_addr(cfg_frame &f, int at, const char *text, const char *label, const char *cmd) {
    // One flag byte and 16 address bytes. A text that does not convert returns before f.bytes, so
    // the callers can give up with nothing sent.
    uint8_t addr[17] = {};
    if (addr_ipv4or6(addr, text, label, cmd) < 0) return EX_INVARG;
    f.bytes(at, addr, sizeof addr);
    return 0;
}

// p[17..19] of the discovery forms, p[22] and p[18..19] of the target forms.
void put_pdet(cfg_frame &f, int flag_at, const cfgreq_ctx *c) {
    // The flag is inverted: 0 announces a value in p[18..19], 1 says there is none and 0xFFFF
    // takes its place.
    if (c->detail_sel & ISCSI_DETAIL_PDET) {
        f.u8(flag_at, 0);
        f.be16(ISCSI_PDET_AT, static_cast<uint32_t>(c->pdet_v2));
    } else {
        f.u8(flag_at, 1);
        f.be16(ISCSI_PDET_AT, 0xFFFF);
    }
}

// Without the option bit 0xFF goes out in place of a port; with it, the low byte of the context's
// port.
uint8_t port_or_any(const cfgreq_ctx *c) {
    return (c->options & ISCSI_OPT_PORT) ? static_cast<uint8_t>(c->port) : 0xFF;
}

void put_name(cfg_frame &f, const cfgreq_ctx *c) {
    f.text(ISCSI_NAME_AT, ISCSI_NAME_LEN, c->iscsi_name, sizeof c->iscsi_name);
}

void take_name(const cfg_frame &f, cfgreq_res *res) {
    // A name can fill all 224 bytes without a terminator, so one is written behind it; name_out
    // therefore needs at least 225 bytes.
    f.copy_out(res->name_out, ISCSI_NAME_AT, ISCSI_NAME_LEN);
    res->name_out[ISCSI_NAME_LEN] = '\0';
}

// Sends a query and keeps its reply; -255 when the reply's status is bad.
int query(cfg_frame &f, cfgreq_res *res, const char *cmd, int bad_status = -1) {
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    // The reply is kept before its status is judged, so it can still be read after -255. The
    // default bad_status of -1 switches the test off. Requests that return a name must leave it
    // off, because the name starts at p[56], the same byte as the status.
    keep_reply(f, res);
    if (bad_status >= 0 && f.get_u8(ISCSI_STATUS_AT) == static_cast<uint32_t>(bad_status)) return ISCSI_EFAIL;
    return 0;
}

// A query about the target the context names by address, port and iSCSI
// name.
int query_target(cfg_frame &f, cfgreq_res *res, const char *cmd) {
    // This also sends, so a caller has to write its own extra fields, such as the pdet_v2 pair,
    // beforehand.
    const cfgreq_ctx *c = res->ctx;
    if (put_addr(f, ISCSI_TADDR_AT, c->ipv4_addr, "target address", cmd) < 0) return EX_INVARG;
    f.u8(ISCSI_PORT_AT, static_cast<uint8_t>(c->port));
    put_name(f, c);
    return query(f, res, cmd);
}

// The CHAP user and secret, scrambled with a key each. The kind-4 form
// sends what is given and marks it; the other form sends scrambled zeros
// and the authentication and mode bytes.
void put_chap(cfg_frame &f, const cfgreq_ctx *c, bool given) {
    int k1 = 0, k2 = 0;
    // k1 belongs to the user and k2 to the secret. The pairing must hold both where the texts are
    // scrambled and where the keys are stored, or the texts cannot be recovered.
    auth_scramble_keys(&k2, &k1);
    uint8_t user[ISCSI_NAME_LEN] = {};
    uint8_t secret[ISCSI_SECRET_LEN] = {};
    if (given) {
        bool has_user = (c->detail_sel & ISCSI_DETAIL_USER) != 0;
        bool has_secret = (c->options & ISCSI_OPT_SECRET) != 0;
        if (has_user) {
            // At most 223 of the 224 bytes are copied, so a zero remains behind even the longest
            // user name.
            size_t n = 0;
            while (n < ISCSI_USER_TEXT && c->chap_user[n] != '\0') ++n;
            std::memcpy(user, c->chap_user, n);
        }
        if (has_secret) {
            // The secret may use all 32 bytes and then has no terminator; a shorter one is
            // followed by zeros.
            size_t n = 0;
            while (n < ISCSI_SECRET_LEN && c->chap_secret[n] != '\0') ++n;
            std::memcpy(secret, c->chap_secret, n);
        }
        // Neither given: the array clears both.
        f.u8(ISCSI_HAS_USER_AT, (has_user || !has_secret) ? 1 : 0);
        // With only a user the two marks are 1 and 0, with only a secret 0 and 1, with both 1 and
        // 1. With neither they are also 1 and 1, over texts of zeros.
        f.u8(ISCSI_HAS_SECRET_AT, (has_secret || !has_user) ? 1 : 0);
    } else {
        // The codes are crossed: chap_flag 1 is sent as 2, 2 as 1, anything else as 0. A chap_mode
        // of 1 is likewise sent as 2, but any other mode as 1, and only when its option bit is
        // set.
        f.u8(ISCSI_AUTHMODE_AT, c->chap_flag == 1 ? 2 : c->chap_flag == 2 ? 1 : 0);
        if (c->options2 & ISCSI_OPT2_MODE) f.u8(ISCSI_MODE_AT, c->chap_mode == 1 ? 2 : 1);
    }
    // The full arrays are scrambled in place, zero padding included, because the whole fields are
    // sent and not just the text.
    auth_scramble(user, user, sizeof user, k1);
    auth_scramble(secret, secret, sizeof secret, k2);
    f.bytes(ISCSI_NAME_AT, user, sizeof user);
    f.bytes(ISCSI_SECRET_AT, secret, sizeof secret);
    f.u8(ISCSI_KEY_USER_AT, static_cast<uint32_t>(k1));
    f.u8(ISCSI_KEY_SECRET_AT, static_cast<uint32_t>(k2));
    // This clears the local arrays only. The frame still holds the scrambled texts and both keys,
    // so a caller of put_chap has to finish through send_and_wipe.
    auth_wipe(user, sizeof user);
    auth_wipe(secret, sizeof secret);
}

// The scrambled texts and their keys leave no copy behind, sent or not.
int send_and_wipe(cfg_frame &f, const char *cmd) {
    int rc = f.send(cmd);
    // Runs before rc is judged, so success and failure both pass through it. It clears the message
    // itself, so no reply field can be read from f afterwards.
    auth_wipe(&f.msg(), sizeof f.msg());
    return rc < 0 ? rc : 0;
}

void put_registered(cfg_frame &f, const cfgreq_res *res, bool chap) {
    // The name half sends 0 at p[17] and a port byte; the CHAP half sends 1 and leaves the port
    // byte alone. Both name the target by reg_index and the handle held in targ_hdl.
    f.word(CFGW_PAGE, res->reg_index);
    if (!chap) f.u8(ISCSI_PORT_AT, port_or_any(res->ctx));
    f.u8(ISCSI_SUB_AT, chap ? 1 : 0);
    f.bytes(ISCSI_ID_AT, res->targ_hdl, sizeof res->targ_hdl);
}

void take_registered_name(const cfg_frame &f, cfgreq_res *res) {
    keep_reply(f, res);
    // Replaces the handle just sent; the next registered request sends this one.
    f.copy_out(res->targ_hdl, ISCSI_ID_AT, sizeof res->targ_hdl);
}

// One discovered target per request.
int put_discovered(const cfg_frame &f, int, uint8_t *dst, size_t room, void *) {
    cfgreq_res *res = f.res();
    // Kept ahead of the status test, so the reply is still there for the caller when status 3 ends
    // the listing with nothing copied to dst.
    keep_reply(f, res);
    if (f.get_u8(ISCSI_STATUS_AT) == ISCSI_RESULT_FAILED) return ISCSI_EFAIL;
    if (room < ISCSI_DISC_ENTRY) return EX_INVARG;
    return f.copy_out(dst, ISCSI_DISC_AT, ISCSI_DISC_ENTRY) < 0 ? EX_INVARG : 0;
}

// The registered walk: request i names target i with the handle the last
// reply gave.
void walk_later(cfg_frame &g, int page, void *) {
    cfgreq_res *res = g.res();
    // The CHAP request inside walk_put takes its page from reg_index. Without this line, entries
    // after the first would ask for their CHAP half with page 0.
    res->reg_index = page;
    g.bytes(ISCSI_ID_AT, res->targ_hdl, sizeof res->targ_hdl);
}

// Entry i: the name half from this reply, the CHAP half from a second
// request for the same target.
int walk_put(const cfg_frame &f, int, uint8_t *dst, size_t room, void *user) {
    cfgreq_res *res = f.res();
    if (room < ISCSI_REG_ENTRY) return EX_INVARG;
    // Must come before the CHAP request, which sends the handle stored here.
    take_registered_name(f, res);
    // The name half has to be copied out now, since the CHAP request overwrites reply. The
    // finished entry is 264 bytes from p[16..279] followed by 261 from p[52..312], 525 in all,
    // with the key of the user as its last byte.
    std::memcpy(dst, res->reply + ISCSI_REG_NAME_AT, ISCSI_REG_NAME_LEN);
    int rc = lcmd_get_cli_param_iscsi_targ_get_registered_chapinfo(res, static_cast<const char *>(user));
    if (rc < 0) return rc;
    std::memcpy(dst + ISCSI_REG_NAME_LEN, res->reply + ISCSI_REG_CHAP_AT, ISCSI_REG_CHAP_LEN);
    return 0;
}

// One initiator CHAP user per request, unscrambled in the entry.
int put_ini_chap(const cfg_frame &f, int, uint8_t *dst, size_t room, void *) {
    if (room < ISCSI_INI_ENTRY) return EX_INVARG;
    if (f.copy_out(dst, ISCSI_INI_AT, ISCSI_INI_ENTRY) < 0) return EX_INVARG;
    // The entry begins at p[16], so the user at p[248] lies at dst + 232. Only the copy in the
    // entry is unscrambled, with the key read from the frame.
    uint8_t *u = dst + (ISCSI_INI_USER_AT - ISCSI_INI_AT);
    auth_unscramble(u, u, ISCSI_USER_TEXT, static_cast<int>(f.get_u8(ISCSI_INI_KEY_AT)));
    return 0;
}

// Values shared by the three listings, in the field order of cfg_page_spec. The arguments are the
// entry size, its place in the reply, the callback that stores an entry and the one that prepares
// a later request. The registered walk gives place 0 because its entry is joined from two replies.
#define ISCSI_SPEC(entry, at, put, later)                                                                    \
    {0, 2, -1, cfg_pages::per_entry, cfg_buf::entries, 1, entry, at, entry, entry, cfg_zero::no_buffer,     \
     cfg_fail::free_null, cfg_target::list, nullptr, later, put}

}  // namespace

// iscsi_rows points into this table by index, so the order here must stay in step with it.
const cfg_page_spec iscsi_pages[] = {
    ISCSI_SPEC(ISCSI_DISC_ENTRY, ISCSI_DISC_AT, put_discovered, nullptr),
    ISCSI_SPEC(ISCSI_REG_ENTRY, 0, walk_put, walk_later),
    ISCSI_SPEC(ISCSI_INI_ENTRY, ISCSI_INI_AT, put_ini_chap, nullptr),
};
#undef ISCSI_SPEC

// Rows that read. A page spec is given just for the listings run by cfg_page_run; rows with
// nullptr are sent once.
#define ISCSI_GET(name, code, p4, page)                                                                    \
    {name, 0xF2, cfg_addr::ext, code, -1, 0x20, false, cfg_b227::zero, -1, cfg_auth::words, false, -1, p4, -1, \
     false, false, false, page}
// Rows that write. They differ from each other only in the name and the p2 and p4 pair.
#define ISCSI_SET(name, p2, p4)                                                                               \
    {name, 0xF5, cfg_addr::ext, ISCSI_EXT_TARG, -1, 0x20, false, cfg_b227::zero, -1, cfg_auth::words, true, p2, \
     p4, -1, false, false, false, nullptr}

// Indexed by the ISCSI_ROW_ constants, so both orders must match. Some neighbours, such as the
// login test and its result, have equal rows and are told apart by the fields their builders
// write.
const cfg_row iscsi_rows[] = {
    ISCSI_GET("GET_CLI_PARAM/ISCSI_PING", ISCSI_EXT_PING, 0, nullptr),
    ISCSI_GET("GET_CLI_PARAM/ISCSI_PING/OPT_ISCSI_QRY_TARGET", ISCSI_EXT_PING, 1, nullptr),
    ISCSI_GET("GET_CLI_PARAM/ISCSI_PING/OPT_ISCSI_QRY_TARGET", ISCSI_EXT_PING, 1, &iscsi_pages[0]),
    ISCSI_GET("GET_CLI_PARAM/ISCSI_PING/OPT_ISCSI_CONN_TARGET", ISCSI_EXT_PING, 2, nullptr),
    ISCSI_GET("GET_CLI_PARAM/ISCSI_PING/OPT_ISCSI_CONN_TARGET", ISCSI_EXT_PING, 2, nullptr),
    ISCSI_GET("GET_CLI_PARAM/ISCSI_TARG/GET_HDL", ISCSI_EXT_TARG, 0, nullptr),
    ISCSI_SET("SET_CLI_PARAM/ISCSI_TARG/REG/TARG_CHAP", 1, 0),
    ISCSI_SET("SET_CLI_PARAM/ISCSI_TARG/DEL/ISCSI_TARG", 2, 1),
    ISCSI_SET("SET_CLI_PARAM/ISCSI_TARG/REG/INI_CHAP", 3, 2),
    ISCSI_GET("GET_CLI_PARAM/ISCSI_TARG/GET_REGISTERED_ISCSINAME", ISCSI_EXT_TARG, 1, nullptr),
    ISCSI_GET("GET_CLI_PARAM/ISCSI_TARG/GET_REGISTERED_ISCSINAME", ISCSI_EXT_TARG, 1, &iscsi_pages[1]),
    ISCSI_GET("GET_CLI_PARAM/ISCSI_TARG/GET_REGISTERED_CHAPINFO", ISCSI_EXT_TARG, 1, nullptr),
    ISCSI_GET("GET_CLI_PARAM/ISCSI_TARG/INI_CHAP", ISCSI_EXT_TARG, 4, &iscsi_pages[2]),
    ISCSI_GET("GET_CLI_PARAM/ISCSI_TARG/GET_WWN_FROM_ISCSINAME", ISCSI_EXT_TARG, 2, nullptr),
    ISCSI_GET("GET_CLI_PARAM/ISCSI_TARG/GET_ISCSINAME_FROM_WWN", ISCSI_EXT_TARG, 3, nullptr),
    ISCSI_GET("GET_CLI_PARAM/ISCSI_TARG/GET_QPXWWN_FROM_ISCSINAME", ISCSI_EXT_TARG, 5, nullptr),
    ISCSI_GET("GET_CLI_PARAM/ISCSI_TARG/GET_ISCSINAME_FROM_QPXWWN", ISCSI_EXT_TARG, 6, nullptr),
};
#undef ISCSI_GET
#undef ISCSI_SET
// Catches a missing or surplus row, but not two rows that changed places.
static_assert(sizeof iscsi_rows / sizeof iscsi_rows[0] == ISCSI_ROWS);

int lcmd_get_cli_param_iscsi_ping(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_PING], res);
    if (!usable(res)) return f.send(cmd);
    const cfgreq_ctx *c = res->ctx;
    if (put_addr(f, ISCSI_PADDR_AT, c->ipv4_addr, "ping address", cmd) < 0) return EX_INVARG;
    f.u8(ISCSI_PORT_AT, static_cast<uint8_t>(c->port));
    f.bytes(ISCSI_ID_AT, res->ping_id, sizeof res->ping_id);
    static const uint8_t kNone[4] = {};
    // An all-zero identifier marks the first call of a ping.
    bool first = std::memcmp(res->ping_id, kNone, sizeof kNone) == 0;
    int rc = query(f, res, cmd);
    if (rc < 0) return rc;
    // Stored only from a first call with status 0, so a failed start leaves ping_id zero and the
    // next call starts again. Later calls never replace it; the caller zeroes it to begin another
    // ping. A nonzero status still returns 0 and is read from reply.
    if (first && f.get_u8(ISCSI_STATUS_AT) == 0) f.copy_out(res->ping_id, ISCSI_ID_AT, sizeof res->ping_id);
    return 0;
}

namespace {

// Shared by the start and the list, so both requests describe the discovery with the same address,
// port and pdet_v2 fields.
int discovery(cfg_frame &f, const cfgreq_res *res, const char *cmd) {
    const cfgreq_ctx *c = res->ctx;
    if (put_addr(f, ISCSI_PADDR_AT, c->ipv4_addr, "iSCSI target address", cmd) < 0) return EX_INVARG;
    f.u8(ISCSI_PORT_AT, static_cast<uint8_t>(c->port));
    put_pdet(f, ISCSI_SUB_AT, c);
    return 0;
}

}  // namespace

int lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_QRY_TARGET], res);
    if (!usable(res)) return f.send(cmd);
    if (discovery(f, res, cmd) < 0) return EX_INVARG;
    int rc = query(f, res, cmd, ISCSI_START_FAILED);
    if (rc < 0) return rc;
    if (f.get_u8(ISCSI_STATUS_AT) == 0) {
        // The identifier is a fixed value, not one taken from the reply. Statuses other than 0 and
        // 1 also return 0 but leave qry_id as it was.
        static const uint8_t kFirst[4] = {0, 0, 0, 1};
        std::memcpy(res->qry_id, kFirst, sizeof kFirst);
    }
    return 0;
}

int lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target_list(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_QRY_TARGET_LIST], res);
    if (!usable(res)) return cfg_page_run(f, cmd);
    if (discovery(f, res, cmd) < 0) return EX_INVARG;
    f.bytes(ISCSI_ID_AT, res->qry_id, sizeof res->qry_id);
    int rc = cfg_page_run(f, cmd);
    // With a list present, put_discovered has already kept the reply and checked the status of its
    // entries, so only the empty case goes on.
    if (rc < 0 || res->list) return rc;
    // No target: the engine stored nothing from the one reply.
    keep_reply(f, res);
    return f.get_u8(ISCSI_STATUS_AT) == ISCSI_RESULT_FAILED ? ISCSI_EFAIL : 0;
}

int lcmd_get_cli_param_iscsi_ping_opt_iscsi_conn_target(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_CONN_TARGET], res);
    if (!usable(res)) return f.send(cmd);
    // The target of the login test comes from the result record, not from the context, so at_port,
    // conn_flag, conn_addr and name_out must be filled first. The address arrives in binary form
    // and needs no conversion.
    f.u8(ISCSI_PORT_AT, static_cast<uint8_t>(res->at_port));
    f.u8(ISCSI_PADDR_AT, res->conn_flag);
    f.bytes(ISCSI_PADDR_AT + 1, res->conn_addr, sizeof res->conn_addr);
    f.text(ISCSI_CONN_NAME_AT, ISCSI_USER_TEXT, res->name_out, sizeof res->name_out);
    int rc = query(f, res, cmd, ISCSI_START_FAILED);
    if (rc < 0) return rc;
    // The result request sends this identifier; it is replaced only when the test started with
    // status 0.
    if (f.get_u8(ISCSI_STATUS_AT) == 0) f.copy_out(res->conn_id, ISCSI_ID_AT, sizeof res->conn_id);
    return 0;
}

int lcmd_get_cli_param_iscsi_ping_opt_iscsi_conn_target_result(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_CONN_TARGET_RESULT], res);
    if (!usable(res)) return f.send(cmd);
    f.bytes(ISCSI_ID_AT, res->conn_id, sizeof res->conn_id);
    // Only status 3 becomes -255. Other statuses return 0, and the caller reads them from reply.
    return query(f, res, cmd, ISCSI_RESULT_FAILED);
}

int lcmd_get_cli_param_iscsi_targ_get_hdl(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_GET_HDL], res);
    if (!usable(res)) return f.send(cmd);
    // Written before query_target, which sends the frame. The target forms keep this flag at
    // p[22], not p[17].
    put_pdet(f, ISCSI_NOPDET_AT, res->ctx);
    int rc = query_target(f, res, cmd);
    if (rc < 0) return rc;
    f.copy_out(res->targ_hdl, ISCSI_ID_AT, sizeof res->targ_hdl);
    return 0;
}

int lcmd_set_cli_param_iscsi_targ_reg_targ_chap(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_REG_TARG_CHAP], res);
    if (!usable(res)) return f.send(cmd);
    f.bytes(ISCSI_ID_AT, res->targ_hdl, sizeof res->targ_hdl);
    // Kind 4 sends the user and secret from the context; other kinds send scrambled zeros with the
    // authentication bytes.
    put_chap(f, res->ctx, res->ctx->kind == ISCSI_KIND4);
    return send_and_wipe(f, cmd);
}

int lcmd_set_cli_param_iscsi_targ_reg_ini_chap(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_REG_INI_CHAP], res);
    if (!usable(res)) return f.send(cmd);
    // The initiator's user is tied to a port, so no handle is sent, and the texts go out as given
    // whatever the kind.
    f.u8(ISCSI_PORT_AT, static_cast<uint8_t>(res->ctx->port));
    put_chap(f, res->ctx, true);
    return send_and_wipe(f, cmd);
}

int lcmd_set_cli_param_iscsi_targ_del_iscsi_targ(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_DEL_ISCSI_TARG], res);
    if (!usable(res)) return f.send(cmd);
    const cfgreq_ctx *c = res->ctx;
    // The target to delete is named by port, address and iSCSI name; targ_hdl is not used.
    f.u8(ISCSI_PORT_AT, static_cast<uint8_t>(c->port));
    if (put_addr(f, ISCSI_TADDR_AT, c->ipv4_addr, "iSCSI target address", cmd) < 0) return EX_INVARG;
    put_name(f, c);
    int rc = f.send(cmd);
    return rc < 0 ? rc : 0;
}

int lcmd_get_cli_param_iscsi_targ_get_registered_iscsiname(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_REGISTERED_NAME], res);
    if (!usable(res)) return f.send(cmd);
    put_registered(f, res, false);
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    take_registered_name(f, res);
    return 0;
}

int lcmd_get_cli_param_iscsi_targ_get_registered_chapinfo(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_REGISTERED_CHAP], res);
    if (!usable(res)) return f.send(cmd);
    put_registered(f, res, true);
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    f.copy_out(res->targ_hdl, ISCSI_ID_AT, sizeof res->targ_hdl);
    keep_reply(f, res);
    // Unscrambled in the kept copy, p[56..278]. The key at p[312] lies outside that range and
    // stays readable, and walk_put copies the result from here.
    uint8_t *u = res->reply + ISCSI_NAME_AT;
    auth_unscramble(u, u, ISCSI_USER_TEXT, res->reply[ISCSI_KEY_USER_AT]);
    return 0;
}

int lcmd_iscsi_targ_registered(cfgreq_res *res, const char *cmd) {
    // The walk starts at target 0 whatever an earlier call left in reg_index; targ_hdl goes into
    // the first request as it stands.
    if (usable(res)) res->reg_index = 0;
    cfg_frame f(iscsi_rows[ISCSI_ROW_REGISTERED_WALK], res);
    if (!usable(res)) return cfg_page_run(f, cmd);
    put_registered(f, res, false);
    // cmd travels as the callback's user pointer so that walk_put can pass it to the CHAP request;
    // the cast only fits the parameter type, and walk_put reads it as const again.
    int rc = cfg_page_run(f, cmd, const_cast<char *>(cmd));
    if (rc < 0 || res->list) return rc;
    // No target registered: only the first reply was read.
    take_registered_name(f, res);
    return 0;
}

int lcmd_get_cli_param_iscsi_targ_ini_chap(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_INI_CHAP], res);
    if (usable(res)) f.u8(ISCSI_PORT_AT, port_or_any(res->ctx));
    return cfg_page_run(f, cmd);
}

int lcmd_get_cli_param_iscsi_targ_get_wwn_from_iscsiname(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_WWN_FROM_NAME], res);
    if (!usable(res)) return f.send(cmd);
    int rc = query_target(f, res, cmd);
    if (rc < 0) return rc;
    f.copy_out(res->wwn_out, ISCSI_WWN_AT, sizeof res->wwn_out);
    return 0;
}

int lcmd_get_cli_param_iscsi_targ_get_iscsiname_from_wwn(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_NAME_FROM_WWN], res);
    if (!usable(res)) return f.send(cmd);
    // wwn_out is the input here, so it must hold a WWN from the caller or an earlier lookup.
    f.bytes(ISCSI_WWN_AT, res->wwn_out, sizeof res->wwn_out);
    int rc = query(f, res, cmd);
    if (rc < 0) return rc;
    take_name(f, res);
    return 0;
}

int lcmd_get_cli_param_iscsi_targ_get_qpxwwn_from_iscsiname(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_QPXWWN_FROM_NAME], res);
    if (!usable(res)) return f.send(cmd);
    if (res->ctx->kind == ISCSI_KIND4) f.u8(20, 1);
    put_name(f, res->ctx);
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    // Only the WWN is taken; unlike the lookup through query_target, this one leaves reply
    // untouched.
    f.copy_out(res->wwn_out, ISCSI_WWN_AT, sizeof res->wwn_out);
    return 0;
}

int lcmd_get_cli_param_iscsi_targ_get_iscsiname_from_qpxwwn(cfgreq_res *res, const char *cmd) {
    cfg_frame f(iscsi_rows[ISCSI_ROW_NAME_FROM_QPXWWN], res);
    if (!usable(res)) return f.send(cmd);
    f.bytes(ISCSI_WWN_AT, res->wwn_out, sizeof res->wwn_out);
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    take_name(f, res);
    return 0;
}
