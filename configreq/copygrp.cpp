/*
 * Builds the requests that register, delete, change and list copy groups, LDEV groups and resource
 * groups. Each entry point checks the record, opens a frame on its row of copygrp_rows, fills the
 * parameter bytes and sends it. Resource-group changes first pick the addressed object from the
 * option bits and, where the permission test applies, look up the group it belongs to on a private
 * copy of the record. Most lists go through the paging engine with the layouts in copygrp_pages,
 * while the copy-group list does its own paging. List buffers are left in the record for its
 * holder to free.
 */
#include "configreq/copygrp.h"

#include <cstdlib>
#include <cstring>

#include "configreq/cfgperm.h"
#include "configreq/hostent.h"
#include "configreq/raidgrp.h"
#include "daemonlink/addrqry.h"
#include "daemonlink/lunport.h"
#include "foundation/exitcodes.h"

namespace {

// The OPT_ bits are tested in options and the OPT2_ bits in options2. The words are separate: 0x4
// is OPT_JNL in the first and OPT2_SSID in the second, so a mask must be used with its own word.
constexpr uint32_t OPT_JNL = 0x4;
constexpr uint32_t OPT_MU = 0x10000;
constexpr uint32_t OPT_NAME = 0x40;
constexpr uint32_t OPT2_SSID = 0x4;
constexpr uint32_t OPT2_REMOTE = 0x1000;
constexpr uint32_t OPT2_SWITCH = 0x400;
constexpr uint32_t OPT2_GROUP = 0x800000;
// Operations under which the parity-group list names parity groups and
// external volume groups.
constexpr int32_t OP_PGRP = 0x30D0;
constexpr int32_t OP_EXTGRP = 0x30E0;

// Rows made with this macro differ in name, extension code, p2 and guard alone. A set request that
// needs another value in a shared column has to be written out as a full row.
#define CGRP_SET(name, code, p2, guard) \
    {name, 0xF5, cfg_addr::ext, code, -1, CFG_FLAG_DEV, false, cfg_b227::mode, -1, cfg_auth::words, true, p2, \
     -1, -1, guard, false, false, nullptr}
#define CGRP_GET(name, op, code, p2, b227, auth, page) \
    {name, op, cfg_addr::ext, code, -1, CFG_FLAG_DEV, false, b227, -1, auth, false, p2, -1, -1, false, false, \
     false, page}

// Every list pointer of a record, so that a copy can start without them.
constexpr cfg_target kTargets[] = {cfg_target::hst_list, cfg_target::map_list, cfg_target::list,
                                   cfg_target::sslist, cfg_target::cache_list, cfg_target::rsg_list};

// A whole-record copy for a lookup: its lists start empty and whatever the
// lookup leaves in them is freed with it.
struct res_copy {
    cfgreq_res r;
    cfgreq_ctx c;
    // src.ctx is dereferenced here, so the record must have passed ok() first. The copy then
    // points at its own context, which lets a lookup change options or the operation without the
    // caller seeing it.
    explicit res_copy(const cfgreq_res &src) : r(src), c(*src.ctx) {
        r.ctx = &c;
        // The source's buffers must be dropped from the copy, or the destructor would free lists
        // that the caller still owns.
        r.hst_list = r.map_list = r.list = r.sslist = r.cache_list = r.rsg_list = nullptr;
        r.hst_list_len = r.map_list_len = r.list_len = r.sslist_len = r.cache_list_len = r.rsg_list_len = 0;
    }
    ~res_copy() {
        for (cfg_target t : kTargets) cfg_list_free(&r, t);
    }
    // A member-wise copy would share the list pointers and free them twice, and its ctx would
    // still point into the first object.
    res_copy(const res_copy &) = delete;
    res_copy &operator=(const res_copy &) = delete;
};

// What a lookup found: the object's resource group, and whether the
// permission test takes it.
struct found {
    int n;
    bool test;
};
using lookup_fn = int (*)(const cfgreq_res &res, const char *cmd, found *out);

// The look_ functions fill out even when the exchange failed, so its content counts only after a
// result that is not negative.
int look_ldev(const cfgreq_res &res, const char *cmd, found *out) {
    res_copy k(res);
    int rc = lcmd_ldev_map_rsgid(&k.r, k.c.ldev, k.c.unit, cmd);
    *out = {k.r.ldev_rsgid, true};
    return rc;
}

int look_port(const cfgreq_res &res, const char *cmd, found *out) {
    res_copy k(res);
    int rc = lcmd_get_lun_port(&k.r, cmd);
    *out = {k.r.port_rsgid, true};
    return rc;
}

// Parity groups and external volume groups are listed by the operation
// that names their kind; a group the array does not list is not tested.
int look_group(const cfgreq_res &res, const char *cmd, int32_t operation, found *out) {
    res_copy k(res);
    // Both kinds are looked up with bit 0x1 set, and the operation alone tells them apart. An
    // external volume group, chosen by bit 0x2, therefore has both bits set in the copy.
    k.c.options2 |= 0x1;
    k.c.operation = operation;
    int rc = lcmd_get_cli_param_raidgrpprv(&k.r, cmd);
    *out = {k.r.pg_rsgid, k.r.count > 0};
    return rc;
}
int look_pgrp(const cfgreq_res &res, const char *cmd, found *out) { return look_group(res, cmd, OP_PGRP, out); }
int look_extgrp(const cfgreq_res &res, const char *cmd, found *out) { return look_group(res, cmd, OP_EXTGRP, out); }

int look_hostgrp(const cfgreq_res &res, const char *cmd, found *out) {
    res_copy k(res);
    // The host group's address comes from the context, but the lookup takes it from the at_
    // fields, so they must be set before the call. The resource group is then read from bytes 4
    // and 5 of the reply, big-endian.
    k.r.at_port = k.c.port;
    k.r.at_hostgrp = k.c.hostgrp;
    int rc = lcmd_get_lun_hst_at(&k.r, cmd);
    *out = {static_cast<int>(be16_get(k.r.reply + 4)), true};
    return rc;
}

// The numbers an object sends at p[58..59] and p[60..61].
enum class num : uint8_t { none, ldev, grpno, grpsub, port, hostgrp };
// The value kind 15 and 16 send at p[80..81].
enum class extra : uint8_t { none, ldev, port };

// One row holds all that depends on the object's kind: the bit that selects it, the code and
// numbers it sends, and the lookup that finds its resource group. A new kind needs a row here and,
// if its numbers are new, a case in num_of.
struct rsg_case {
    bool second;  // the bit is of options2
    uint32_t bit;
    uint8_t object;
    num a, b;
    extra x;
    lookup_fn lookup;
};

// The first row whose bit is set names the object.
const rsg_case kCases[] = {
    {false, 0x8, 1, num::ldev, num::none, extra::ldev, look_ldev},
    {true, 0x1, 2, num::grpno, num::grpsub, extra::none, look_pgrp},
    {true, 0x2, 3, num::grpno, num::grpsub, extra::none, look_extgrp},
    {false, 0x200000, 5, num::port, num::hostgrp, extra::none, look_hostgrp},
    {false, 0x1, 4, num::port, num::none, extra::port, look_port},
};

// Row order decides when several bits are set. Options of 0x200001 match both the host-group row
// and the port row, and the host group wins because it stands first, so object 5 is sent and not
// 4. Null means that no object was named and the request concerns the group itself.
const rsg_case *object_case(const cfgreq_ctx *c) {
    for (const rsg_case &k : kCases)
        if (((k.second ? c->options2 : c->options) & k.bit) != 0) return &k;
    return nullptr;
}

// An unused number is sent as 0, so an LDEV or a port still writes its second number field.
uint32_t num_of(const cfgreq_ctx *c, num v) {
    switch (v) {
    case num::none: return 0;
    case num::ldev: return c->ldev;
    case num::grpno: return c->grpno;
    case num::grpsub: return c->grpsub;
    case num::port: return static_cast<uint32_t>(c->port);
    case num::hostgrp: return c->hostgrp;
    }
    return 0;
}

// The permission test of an object: no lookup unless the test applies (a
// group outside the map fails exactly then); n stays 0 without one.
int object_check(const cfgreq_res &res, const char *cmd, const rsg_case &k, int *n) {
    *n = 0;
    const cfgreq_ctx *c = res.ctx;
    // Group -1 serves as a probe. It lies outside the map, so the answer is 0 only if the test
    // does not apply, as with a check mode that is not negative or a serial of 0. Any other answer
    // means that the real group has to be fetched and tested.
    if (cfg_rsg_check(c, -1) == 0) return 0;
    // Without the unit's record no group can pass: nothing to look up.
    if (!cfg_auth_rec(c)) return EX_EGPERM;
    found f{0, false};
    int rc = k.lookup(res, cmd, &f);
    if (rc < 0) return rc;
    *n = f.n;
    // A parity group or external volume group that the array did not list passes without a test,
    // though its looked-up number is still handed back in n.
    return f.test ? cfg_rsg_check(c, f.n) : 0;
}

void put_object(cfg_frame &f, const cfgreq_ctx *c, const rsg_case &k) {
    f.u8(RSG_OBJECT_AT, k.object);
    f.be16(RSG_NUM1_AT, num_of(c, k.a));
    f.be16(RSG_NUM2_AT, num_of(c, k.b));
}

// A kind without an extra value leaves p[80..81] as the frame had them. The callers use this only
// when the context's kind matches the request, not when an object is merely put into or taken out
// of a group.
void put_extra(cfg_frame &f, const cfgreq_ctx *c, const rsg_case &k) {
    if (k.x == extra::ldev) f.be16(80, c->v2_400000);
    if (k.x == extra::port) f.be16(80, c->v1_1);
}

void put_remote(cfg_frame &f, const cfgreq_ctx *c) {
    f.u8(73, c->rdkc_id);
    f.be32(76, static_cast<uint32_t>(c->rdkc_serial));
}

// The LDEV list of an LDEV group.
void put_ldevs(cfg_frame &f, const cfgreq_ctx *c) {
    if (c->ldevcnt < 0 || c->ldevcnt > CFGREQ_LDEVS) {
        f.fail(EX_INVARG);
        return;
    }
    f.be16(114, static_cast<uint32_t>(c->ldevcnt));
    for (int i = 0; i < c->ldevcnt; ++i) f.be16(118 + 4 * i, cfgreq_ldev_at(c, i));
}

// Folds the positive results of a send into 0, so the set requests return 0 or a negative code.
int finish(cfg_frame &f, const char *cmd) {
    int rc = f.send(cmd);
    return rc < 0 ? rc : 0;
}

bool ok(const cfgreq_res *res) { return res && res->ctx; }

// These values index copygrp_pages, so the order here and the order of the layouts must change
// together.
enum : int { PG_LDEVGRP, PG_RSRCGRP, PG_DETAIL };

}  // namespace

// The first two layouts are alike: they derive the pages from the entry count and keep a partly
// filled list when a later page fails. The detail layout takes the number of pages from the reply,
// stores the separate entry count in the record and frees its list on failure. All three give a
// one-page buffer for a count of 0.
const cfg_page_spec copygrp_pages[] = {
    {GRPQ_COUNT_AT, 2, -1, cfg_pages::minus1_div, cfg_buf::pages, GRPLIST_PER_PAGE, GRPLIST_ENTRY,
     GRPQ_ENTRIES_AT, GRPLIST_PAGE_BYTES, GRPLIST_PAGE_BYTES, cfg_zero::one_page, cfg_fail::keep,
     cfg_target::list, nullptr, nullptr, nullptr},
    {GRPQ_COUNT_AT, 2, -1, cfg_pages::minus1_div, cfg_buf::pages, GRPLIST_PER_PAGE, GRPLIST_ENTRY,
     GRPQ_ENTRIES_AT, GRPLIST_PAGE_BYTES, GRPLIST_PAGE_BYTES, cfg_zero::one_page, cfg_fail::keep,
     cfg_target::list, nullptr, nullptr, nullptr},
    {GRPQ_PAGES_AT, 2, GRPQ_COUNT_AT, cfg_pages::as_given, cfg_buf::pages, RSGDETAIL_PER_PAGE, RSGDETAIL_ENTRY,
     GRPQ_ENTRIES_AT, RSGDETAIL_PAGE_BYTES, RSGDETAIL_PAGE_BYTES, cfg_zero::one_page, cfg_fail::free_null,
     cfg_target::rsg_list, nullptr, nullptr, nullptr},
};

// The CGRP_ROW_ values index this table. The assertion after it compares only the number of rows,
// so two swapped rows would compile and send each other's request.
const cfg_row copygrp_rows[] = {
    CGRP_SET("SET_CLI_PARAM/SETCPYGRP/REG", CPYGRP_EXT, 1, false),
    CGRP_SET("SET_CLI_PARAM/SETCPYGRP/DEL", CPYGRP_EXT, 2, false),
    CGRP_SET("SET_CLI_PARAM/SETLDEVGRP/REG", LDEVGRP_EXT, 1, false),
    CGRP_SET("SET_CLI_PARAM/SETLDEVGRP/DEL", LDEVGRP_EXT, 2, false),
    CGRP_SET("SET_CLI_PARAM/SETLDEVGRP/SET", LDEVGRP_EXT, 3, false),
    CGRP_SET("SET_CLI_PARAM/SETRSRCGRP/REG", RSRCGRP_EXT, 1, true),
    CGRP_SET("SET_CLI_PARAM/SETRSRCGRP/SET/REG", RSRCGRP_EXT, 3, true),
    CGRP_SET("SET_CLI_PARAM/SETRSRCGRP/DEL", RSRCGRP_EXT, 2, true),
    CGRP_SET("SET_CLI_PARAM/SETRSRCGRP/SET/DEL", RSRCGRP_EXT, 3, true),
    CGRP_SET("SET_CLI_PARAM/SETRSRCGRP/SET", RSRCGRP_EXT, 3, false),
    CGRP_GET("GET_CLI_PARAM, ext. code:GETCPYGRP", 0xF2, CPYGRP_EXT, 0, cfg_b227::mode, cfg_auth::none, nullptr),
    CGRP_GET("GET_CLGRP, ext. code:GET_CPYGRP", 0xF2, CPYGRP_EXT, 0, cfg_b227::mode, cfg_auth::none, nullptr),
    CGRP_GET("GET_CLI_PARAM, ext. code:GETLDEVGRP", 0xF2, LDEVGRP_EXT, 0, cfg_b227::mode, cfg_auth::none,
             &copygrp_pages[PG_LDEVGRP]),
    CGRP_GET("GET_CLI_PARAM, ext. code:GETRSRCGRP", 0xF2, RSRCGRP_EXT, 0, cfg_b227::mode, cfg_auth::none,
             &copygrp_pages[PG_RSRCGRP]),
    CGRP_GET("GET_CLI_PARAM/GETRSRCGRP/DETAIL", 0xF2, RSRCGRP_EXT, 1, cfg_b227::zero, cfg_auth::words,
             &copygrp_pages[PG_DETAIL]),
    CGRP_GET("GET_USR_AUTH, ext. code:RSRCGRPLOCK, actioncode:0", 0xF4, RSRCGRPLOCK_EXT, 0, cfg_b227::mode,
             cfg_auth::words, nullptr),
};
static_assert(sizeof copygrp_rows / sizeof copygrp_rows[0] == CGRP_ROWS);
// The last LDEV of a full list must still fit the writable parameter area, so raising CFGREQ_LDEVS
// is checked here at compile time. The next two assertions do the same for the entries read from a
// reply page.
static_assert(118 + 4 * (CFGREQ_LDEVS - 1) + 2 <= CFG_PARAM_WRITABLE);
static_assert(GRPQ_ENTRIES_AT + GRPLIST_PAGE_BYTES <= CFG_PARAM_READABLE);
static_assert(GRPQ_ENTRIES_AT + RSGDETAIL_PAGE_BYTES <= CFG_PARAM_READABLE);

int lcmd_set_cli_param_setcpygrp_reg(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    cfg_frame f(copygrp_rows[CGRP_ROW_CPY_REG], res);
    // Both fields start as all ones and stay so where the option is not given. The fills must come
    // before the option blocks, which overwrite parts of them.
    f.fill(80, 0xFF, 4);
    f.fill(120, 0xFF, 4);
    f.text(16, 32, c->name_text, CFGREQ_TEXT);
    f.text(48, 32, c->name_text2, CFGREQ_TEXT);
    f.text(88, 32, c->name_text3, CFGREQ_TEXT);
    // The order matters, since the marker replaces the high byte just written. A v1_10000 of 1
    // gives 00 01, which becomes FE 01 when bit 0 of mu_form is clear. Only the first field gets
    // this number, and p[120..121] stay all ones.
    if (c->options & OPT_MU) {
        f.be16(80, static_cast<uint32_t>(c->v1_10000) & 0xFFFF);
        // A journal mirror's MU number is marked in its first byte.
        if (!(c->mu_form & 1)) f.u8(80, 0xFE);
    }
    if (c->options & OPT_JNL) {
        // One journal for both LDEV groups.
        f.u8(82, 0);
        f.u8(83, c->objid);
        f.u8(122, 0);
        f.u8(123, c->objid);
    }
    return finish(f, cmd);
}

int lcmd_set_cli_param_setcpygrp_del(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    cfg_frame f(copygrp_rows[CGRP_ROW_CPY_DEL], res);
    f.text(16, 32, res->ctx->name_text, CFGREQ_TEXT);
    return finish(f, cmd);
}

int lcmd_set_cli_param_setldevgrp_reg(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    cfg_frame f(copygrp_rows[CGRP_ROW_LDEV_REG], res);
    f.text(16, 32, c->name_text, CFGREQ_TEXT);
    f.text(48, 32, c->name_text2, CFGREQ_TEXT);
    put_ldevs(f, c);
    return finish(f, cmd);
}

// The LDEV list is sent with the deletion as well, so ldevcnt must be valid here too, and 0 is
// accepted.
int lcmd_set_cli_param_setldevgrp_del(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    cfg_frame f(copygrp_rows[CGRP_ROW_LDEV_DEL], res);
    f.text(16, 32, c->name_text, CFGREQ_TEXT);
    put_ldevs(f, c);
    return finish(f, cmd);
}

// Adds nothing from the context to the parameter bytes, and what is sent comes from the row and
// the frame's own setup.
int lcmd_set_cli_param_setldevgrp_set(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    cfg_frame f(copygrp_rows[CGRP_ROW_LDEV_SET], res);
    return finish(f, cmd);
}

// p[4] tells the forms apart. Without an object it is 0, or 2 when OPT2_GROUP names a group in
// v2_800000. With an object it is 6 if the context's kind is RSG_KIND_REG and 1 otherwise. The row
// must agree with that choice, because it carries the p2 value of the request.
int lcmd_set_cli_param_setrsrcgrp_reg(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    const rsg_case *k = object_case(c);
    if (!k) {
        bool move = (c->options2 & OPT2_GROUP) != 0;
        cfg_frame f(copygrp_rows[move ? CGRP_ROW_RSG_SET_REG : CGRP_ROW_RSG_REG], res);
        f.text(16, 32, c->name_text, CFGREQ_TEXT);
        if (move) {
            f.u8(4, 2);
            f.be16(RSG_GROUP_AT, c->v2_800000);
        } else {
            f.u8(4, 0);
            if (c->options2 & OPT2_REMOTE) put_remote(f, c);
        }
        return finish(f, cmd);
    }
    int n = 0;
    // The check comes before the set frame is built, so a refused or failed lookup ends the call
    // before any change has been sent.
    int rc = object_check(*res, cmd, *k, &n);
    if (rc < 0) return rc;
    bool own = c->kind == RSG_KIND_REG;
    cfg_frame f(copygrp_rows[own ? CGRP_ROW_RSG_REG : CGRP_ROW_RSG_SET_REG], res);
    put_object(f, c, *k);
    if (!own) {
        f.u8(4, 1);
        // The group sent is the caller's rsgid. The object's present group, returned in n, served
        // only the check.
        f.be16(RSG_GROUP_AT, static_cast<uint32_t>(res->rsgid));
        return finish(f, cmd);
    }
    f.u8(4, 6);
    // n is the group found by the lookup, or 0 when the permission test did not apply and nothing
    // was looked up.
    f.be16(RSG_GROUP_AT, static_cast<uint32_t>(n));
    put_extra(f, c, *k);
    // Only an LDEV carries these two. Each is written when its option is set, and the name gets 18
    // bytes here instead of the 32 that a group name has.
    if (k->x == extra::ldev) {
        if (c->options2 & OPT2_SSID) f.be16(82, c->ssids[0]);
        if (c->options & OPT_NAME) f.text(84, 18, c->name_text, CFGREQ_TEXT);
    }
    return finish(f, cmd);
}

// Mirrors the registration: without an object the group rsgid itself is deleted with p[4] at 0,
// and with one p[4] is 7 for kind RSG_KIND_DEL and 1 otherwise. The object forms send no group
// number, so n is needed only as the output of the check.
int lcmd_set_cli_param_setrsrcgrp_del(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    const rsg_case *k = object_case(c);
    if (!k) {
        cfg_frame f(copygrp_rows[CGRP_ROW_RSG_DEL], res);
        f.u8(4, 0);
        f.be16(RSG_GROUP_AT, static_cast<uint32_t>(res->rsgid));
        return finish(f, cmd);
    }
    int n = 0;
    int rc = object_check(*res, cmd, *k, &n);
    if (rc < 0) return rc;
    bool own = c->kind == RSG_KIND_DEL;
    cfg_frame f(copygrp_rows[own ? CGRP_ROW_RSG_DEL : CGRP_ROW_RSG_SET_DEL], res);
    put_object(f, c, *k);
    if (own) {
        f.u8(4, 7);
        put_extra(f, c, *k);
    } else {
        f.u8(4, 1);
    }
    return finish(f, cmd);
}

int lcmd_set_cli_param_setrsrcgrp_set(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    cfg_frame f(copygrp_rows[CGRP_ROW_RSG_SET], res);
    f.be16(RSG_GROUP_AT, static_cast<uint32_t>(res->rsgid));
    // The remote option wins if both bits are set, and the switch is then ignored. With neither
    // bit the request goes out as form 4 with just the group number.
    if (c->options2 & OPT2_REMOTE) {
        f.u8(4, 3);
        put_remote(f, c);
    } else if (c->options2 & OPT2_SWITCH) {
        f.u8(4, 5);
        // An onoff of 1 is sent as 1 and any other value, 0 included, as 2.
        f.u8(72, c->onoff == 1 ? 1 : 2);
    } else {
        f.u8(4, 4);
    }
    return finish(f, cmd);
}

int lcmd_get_cli_param_getcpygrp(cfgreq_res *res, const char *name, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    cfg_frame f(copygrp_rows[CGRP_ROW_GETCPYGRP], res);
    f.text(16, 32, name, 32);
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    f.copy_out(res->reply, 0, CFGREQ_REPLY_SIZE);
    return 0;
}

int lcmd_get_cli_param_getcpygrp_all(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    cfg_frame f(copygrp_rows[CGRP_ROW_GETCPYGRP], res);
    int rc = f.exchange(cmd);
    if (rc < 0) return rc;
    uint32_t count = f.get_be16(GRPQ_COUNT_AT);
    // A count of 0 still gives one page, so the caller gets a zeroed list instead of null. A count
    // equal to CPYGRP_PER_PAGE gives 1 page and one more entry gives 2.
    uint32_t pages = count == 0 ? 1 : (count - 1) / CPYGRP_PER_PAGE + 1;
    size_t bytes = static_cast<size_t>(pages) * CPYGRP_PAGE_BYTES;
    auto *buf = static_cast<uint8_t *>(std::calloc(1, bytes));
    if (!buf) return EX_ENOMEM;
    // The list is stored before the later pages are requested. If one of them fails, the caller
    // keeps the pages read so far, with zeros for the rest, and must still free the buffer.
    res->count = static_cast<int32_t>(count);
    res->list = buf;
    res->list_len = bytes;
    f.copy_out(buf, GRPQ_ENTRIES_AT, CPYGRP_PAGE_BYTES);
    // These are held back in locals and reach the record only after the last page, so a failure on
    // the way does not store an earlier page's values.
    int32_t retval = f.word_at(CFGW_VALUE), ret_unit = f.word_at(CFGW_UNIT);
    for (uint32_t k = 1; k < pages; ++k) {
        // Later pages name themselves differently in the error line.
        cfg_frame g(copygrp_rows[CGRP_ROW_GETCPYGRP_LATER], res);
        g.word(CFGW_PAGE, static_cast<int32_t>(k));
        rc = g.exchange(cmd);
        if (rc < 0) return rc;
        g.copy_out(buf + static_cast<size_t>(k) * CPYGRP_PAGE_BYTES, GRPQ_ENTRIES_AT, CPYGRP_PAGE_BYTES);
        retval = g.word_at(CFGW_VALUE);
        ret_unit = g.word_at(CFGW_UNIT);
    }
    res->retval = retval;
    res->ret_unit = ret_unit;
    return 0;
}

int lcmd_get_cli_param_getldevgrp_list(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    // Cleared first so that a failure on page 0 does not leave the count of an earlier query.
    res->count = 0;
    cfg_frame f(copygrp_rows[CGRP_ROW_GETLDEVGRP], res);
    if (res->ctx->options & OPT_NAME) f.text(16, 32, res->ctx->name_text, CFGREQ_TEXT);
    return cfg_page_run(f, cmd);
}

int lcmd_get_cli_param_getrsrcgrp_list(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    cfg_frame f(copygrp_rows[CGRP_ROW_GETRSRCGRP], res);
    return cfg_page_run(f, cmd);
}

int lcmd_get_cli_param_getrsrcgrp_detail(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    cfg_frame f(copygrp_rows[CGRP_ROW_GETRSRCGRP_DETAIL], res);
    return cfg_page_run(f, cmd);
}

int lcmd_get_usr_auth_rsrcgrplock(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    cfg_frame f(copygrp_rows[CGRP_ROW_RSRCGRPLOCK], res);
    // The context's hostgrp field supplies the number sent at p[16] here, although the request is
    // about a resource-group lock.
    f.be16(16, res->ctx->hostgrp);
    int rc = f.exchange(cmd);
    if (rc < 0) return rc;
    auto *buf = static_cast<uint8_t *>(std::malloc(RSGLOCK_BYTES));
    if (!buf) return EX_ENOMEM;
    f.copy_out(buf, 0, RSGLOCK_BYTES);
    res->count = 1;
    res->list = buf;
    res->list_len = RSGLOCK_BYTES;
    // The record is filled only after the exchange and the allocation have both succeeded, so an
    // error return leaves its list and count as they were. Unlike finish, a positive result is
    // passed on unchanged.
    f.keep();
    return rc;
}
