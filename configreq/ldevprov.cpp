/*
 * Builds and sends the LDEV, external-volume, port and journal-registration settings, and runs the
 * external path queries. A builder opens a cfg_frame on its row of ldevprov_rows, preset writes
 * the bytes its family shares, the builder's own bytes follow, and send ends it; later writes
 * replace earlier ones, so this order matters. Most settings pass through simple, while creating
 * and changing an LDEV have longer bodies that can return before sending. The creation may first
 * run queries on copies of the result to test the resource group. Path-group queries leave their
 * paging to cfg_page_run, and the WWN and port queries share list_query.
 */
#include "configreq/ldevprov.h"

#include <cstring>
#include <memory>
#include <new>

#include "configreq/cfgperm.h"
#include "configreq/raidgrp.h"
#include "daemonlink/addrqry.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/harddata.h"
#include "foundation/exitcodes.h"

namespace {

constexpr int kExtLdev = 6;
constexpr int kExtJnl = 8;
constexpr int kExtEldev = 10;
constexpr int kExtPortattr = 16;
constexpr int kExtT10pi = 24;

// All bits set marks v1_8000 as not given; the creation then sends eight bytes of 0xFF instead of
// a 48-bit number.
constexpr uint64_t kNotGiven64 = ~uint64_t{0};

// What a setting builder presets before its own bytes.
enum fills : unsigned {
    F_LDEV = 1,   // p[110..118] 0xFF, ldev at p[16..17]
    F_ELDEV = 2,  // p[82] = 1, p[102] = 0xFE
    F_GRP = 4,    // grpno, grpsub at p[16..19]
    F_PATH = 8,   // port, ext_wwn, ext_pathgrp at p[32..41], p[78..79]
};

// Adds bits to a request byte and keeps those already there, so it has to run before send, while
// the frame still holds the request.
void orb(cfg_frame &f, int at, uint8_t bits) { f.u8(at, f.get_u8(at) | bits); }

// F_LDEV and F_GRP both write p[16..17], so a caller picks one of them. The 0xFF and 0xFE values
// are defaults that a builder replaces when the matching option is given.
void preset(cfg_frame &f, const cfgreq_ctx &c, unsigned what) {
    if (what & F_LDEV) {
        f.fill(110, 0xFF, 9);
        f.be16(16, c.ldev);
    }
    if (what & F_ELDEV) {
        f.u8(82, 1);
        f.u8(102, 0xFE);
    }
    if (what & F_GRP) {
        f.be16(16, c.grpno);
        f.be16(18, c.grpsub);
    }
    if (what & F_PATH) {
        f.be16(32, static_cast<uint32_t>(c.port));
        f.bytes(34, c.ext_wwn, sizeof c.ext_wwn);
        f.be16(78, c.ext_pathgrp);
    }
}

// Negative codes pass through unchanged; zero and positive results become 0, so callers see only
// failure or 0.
int result_of(int rc) { return rc < 0 ? rc : 0; }

// A setting request made of its row, the presets and optionally a few
// bytes of its own.
int simple(int row, unsigned what, cfgreq_res *res, const char *cmd,
           void (*own)(cfg_frame &, const cfgreq_ctx &) = nullptr) {
    cfg_frame f(ldevprov_rows[row], res);
    // Without a context the frame goes to send unfilled and the return code comes from there. own
    // runs after preset because several builders replace preset bytes.
    if (res && res->ctx) {
        preset(f, *res->ctx, what);
        if (own) own(f, *res->ctx);
    }
    return result_of(f.send(cmd));
}

// ---- The permission checks of the creation ----

// A resource group outside the map is refused exactly when the test
// applies (check mode on, an auth array, a unit with a login).
bool rsg_test_applies(const cfgreq_ctx &c) { return cfg_rsg_check(&c, -1) != 0; }

// Goes from the pool to an LDEV number in the pool information, from that LDEV to its resource
// group, and tests the group against the user's context. The LDEV-map request works on a copy, so
// the caller's retval, follow_serial and ldev_rsgid keep their values.
int pool_check(cfgreq_res *res, const char *cmd) {
    const cfgreq_ctx &c = *res->ctx;
    std::unique_ptr<dev_rec> d(new (std::nothrow) dev_rec());
    if (!d) return EX_ENOMEM;
    d->addr_serial = c.serial;
    int rc = lcmd_getpoolinfo_addr(d.get(), c.poolid, c.unit, cmd);
    if (rc < 0) return rc;
    // The LDEV-map request answers the array that answered the pool query.
    cfgreq_res copy = *res;
    copy.follow_serial = -2;
    copy.retval = d->l_addr_array;
    // The LDEV number is stored high byte first: bytes 0x01 and 0x2C give 0x012C, which is 300.
    int ldev = (d->l_poolinfo[LDEVPROV_POOL_LDEV_AT] << 8) | d->l_poolinfo[LDEVPROV_POOL_LDEV_AT + 1];
    rc = lcmd_ldev_map_rsgid(&copy, ldev, c.unit, cmd);
    if (rc < 0) return rc;
    return cfg_rsg_check(&c, copy.ldev_rsgid);
}

// Asks for the parity group with a changed operation and option word, so both the context and the
// result are copied and the caller's stay as they are. The group test still takes the caller's
// context. The list is cleared before the query and freed after it, whatever the outcome, so the
// caller's own list is neither reused nor freed here.
int pgrp_check(cfgreq_res *res, const char *cmd) {
    const cfgreq_ctx &c = *res->ctx;
    cfgreq_ctx qc = c;
    qc.options2 |= 0x1;  // the short entries
    qc.operation = (c.options2 & 0x2) ? LDEVPROV_OP_PG_Q2 : LDEVPROV_OP_PG_Q1;
    cfgreq_res qr = *res;
    qr.ctx = &qc;
    // The copy's pages are its own, also those of a failed query.
    qr.list = nullptr;
    qr.list_len = 0;
    int rc = lcmd_get_cli_param_raidgrpprv(&qr, cmd);
    // pg_rsgid is read only after a successful query that returned at least one entry.
    if (rc >= 0 && qr.count > 0) rc = cfg_rsg_check(&c, qr.pg_rsgid);
    cfg_list_free(&qr, cfg_target::list);
    return result_of(rc);
}

// The bytes the pool forms of the creation share.
void pool_common(cfg_frame &f, const cfgreq_ctx &c) {
    if (c.options & 0x800000) f.u8(187, 1);
    if (c.options2 & 0x2000000) {
        f.u8(120, 1);
        f.u8(121, c.v2_2000000);
    }
    // Values 8 and 9 give the same p[4] and p[204] as in set_v2_20; with any other value a
    // creation leaves p[4] at the 0 of its row.
    if ((c.options2 & 0x20) && (c.v2_20 == 8 || c.v2_20 == 9)) {
        f.u8(4, 15);
        f.u8(204, c.v2_20 == 8 ? 1 : 2);
    }
}

// ---- The LDEV setting: kind 4 takes the first option that applies ----

void set_v2_20(cfg_frame &f, const cfgreq_ctx &c) {
    // p[4] names the sort of change and the other bytes carry its value. Values 0 to 2 share a
    // branch because the value itself goes to p[171]; 3 and 4 differ only in the byte that takes
    // bit 0x10.
    switch (c.v2_20) {
    case 0:
    case 1:
    case 2:
        f.u8(4, 4);
        f.u8(171, c.v2_20);
        break;
    case 3:
        f.u8(4, 5);
        orb(f, 65, 0x10);
        break;
    case 4:
        f.u8(4, 5);
        orb(f, 67, 0x10);
        break;
    case 5:
        f.u8(4, 9);
        // The order of these steps decides p[182]: it starts at 1, v2_20p turns it to 0, and
        // v2_20q or v2_20r turns it back to 1. With v2_20p = 5, v2_20q = 3 and v2_20r = 0 the
        // request carries p[182] = 1, p[188] = 5 and p[186] = 3. A v2_20r that is not zero
        // replaces the p[186] of v2_20q.
        f.u8(182, 1);
        if (c.v2_20p) {
            f.u8(182, 0);
            f.u8(188, c.v2_20p);
        }
        if (c.v2_20q) {
            f.u8(186, c.v2_20q);
            f.u8(182, 1);
        }
        if (c.v2_20r) {
            f.u8(182, 1);
            f.u8(186, c.v2_20r);
            // A first byte of 0xFF means that no v2_20s is sent; p[189] tells whether the bytes
            // from p[190] on count.
            if (c.v2_20s[0] == 0xFF) {
                f.u8(189, 0);
            } else {
                f.u8(189, 1);
                f.bytes(190, c.v2_20s, sizeof c.v2_20s);
            }
        }
        break;
    case 6:
        f.u8(4, 9);
        f.u8(182, 2);
        break;
    case 7:
        f.u8(4, 10);
        f.u8(183, 1);
        break;
    case 8:
    case 9:
        f.u8(4, 15);
        f.u8(204, c.v2_20 == 8 ? 1 : 2);
        break;
    default: break;  // option 0
    }
}

// One choice of the LDEV change: when tests the option bits, fill writes p[4] and the values. The
// table order is the priority, since only the first match is filled: with options2 0x20 and
// options 0x40 both set, set_v2_20 runs and the name is not sent. The entry for options2 0x80000
// fills nothing, yet it ends the search and leaves p[4] at 0.
struct set_option {
    bool (*when)(const cfgreq_ctx &);
    void (*fill)(cfg_frame &, const cfgreq_ctx &);
};
// clang-format off
const set_option kSetOptions[] = {
    {[](const cfgreq_ctx &c) { return (c.options2 & 0x20) != 0; }, set_v2_20},
    {[](const cfgreq_ctx &c) { return (c.options & 0x40) != 0; },
     [](cfg_frame &f, const cfgreq_ctx &c) { f.u8(4, 6); f.text(132, 32, c.name_text, sizeof c.name_text); }},
    {[](const cfgreq_ctx &c) { return (c.options2 & 0x10) != 0; },
     [](cfg_frame &f, const cfgreq_ctx &c) { f.u8(4, 8); f.u8(118, c.v2_10); }},
    {[](const cfgreq_ctx &c) { return (c.options2 & 0x80000) != 0; },
     [](cfg_frame &, const cfgreq_ctx &) {}},
    {[](const cfgreq_ctx &c) { return (c.options2 & 0x4) != 0; },
     [](cfg_frame &f, const cfgreq_ctx &c) { f.u8(4, 11); f.be16(32, c.v2_4); }},
    {[](const cfgreq_ctx &c) { return (c.options & 0x2000) != 0; },
     [](cfg_frame &f, const cfgreq_ctx &c) {
         f.u8(4, 12);
         // The value is recoded: 1 is sent as 2, 0 as 1, and anything else as 0.
         f.u8(184, c.v1_2000a == 1 ? 2 : c.v1_2000a == 0 ? 1 : 0);
         f.u8(185, c.v1_2000b);
     }},
    {[](const cfgreq_ctx &c) { return (c.options2 & 0x2000000) != 0; },
     [](cfg_frame &f, const cfgreq_ctx &c) { f.u8(4, 13); f.u8(120, 1); f.u8(121, c.v2_2000000); }},
    {[](const cfgreq_ctx &c) { return (c.options2 & 0x1000) != 0; },
     [](cfg_frame &f, const cfgreq_ctx &c) {
         f.u8(4, 14);
         // A serial of 0 selects the form without a target: p[196] = 2 and no identifiers. Any
         // other serial is sent together with objid and rdkc_id.
         if (c.rdkc_serial != 0) {
             f.u8(196, 1);
             f.u8(197, c.objid);
             f.u8(198, c.rdkc_id);
             f.be32(200, static_cast<uint32_t>(c.rdkc_serial));
         } else {
             f.u8(196, 2);
         }
     }},
    {[](const cfgreq_ctx &c) { return (c.options & 0x800) != 0; },
     [](cfg_frame &f, const cfgreq_ctx &c) { f.u8(4, 16); f.u8(206, c.v1_800 == 1 ? 1 : 0); }},
    {[](const cfgreq_ctx &c) { return (c.options3 & 0xC) != 0 || (c.options & 0x8000000) != 0; },
     [](cfg_frame &f, const cfgreq_ctx &c) { f.u8(4, 17); f.bytes(212, c.v3_4, sizeof c.v3_4); }},
};

// The external-volume setting: every chosen option fills its byte, and
// p[4] names the last one.
struct eldev_option {
    // word and value are pointers to members, so one loop can serve options from different option
    // words: when bit is set in word, p4 goes to p[4] and the value to p[at].
    uint32_t cfgreq_ctx::*word;
    uint32_t bit;
    uint8_t p4;
    int at;
    uint8_t cfgreq_ctx::*value;
};
// With options2 0x200 and 0x400 both set, p[82] and p[83] are filled and p[4] becomes 3, then 4.
// Reordering the rows therefore changes what is sent. The rows for p[82] and p[102] replace values
// from preset.
const eldev_option kEldevOptions[] = {
    {&cfgreq_ctx::options2, 0x200, 3, 82, &cfgreq_ctx::v2_200},
    {&cfgreq_ctx::options2, 0x400, 4, 83, &cfgreq_ctx::onoff},
    {&cfgreq_ctx::options2, 0x10, 10, 102, &cfgreq_ctx::v2_10},
    {&cfgreq_ctx::options2, 0x8000000, 11, 106, &cfgreq_ctx::v2_8000000},
    {&cfgreq_ctx::options, 0x800, 12, 107, &cfgreq_ctx::v1_800},
};
// clang-format on

// ---- The queries ----

// One path group: its paths, how many device entries follow (at most
// five kept) and those entries, as one record per page.
int put_pathgrp(const cfg_frame &f, int, uint8_t *dst, size_t room, void *) {
    // The record is built in full and then cut to the room left, so a short buffer gets its
    // beginning and is not overrun. A reply that reports 7 devices stores 5 in byte 160. All five
    // entry places are copied whatever that number is, so a reader must go by the count byte.
    uint8_t rec[ELDEV_GRP_RECORD];
    f.copy_out(rec, ELDEV_GRP_PATHS_AT, ELDEV_GRP_PATHS);
    uint32_t n = f.get_u8(ELDEV_GRP_NDEV_AT);
    rec[ELDEV_GRP_PATHS] = static_cast<uint8_t>(n < ELDEV_GRP_MAXDEV ? n : ELDEV_GRP_MAXDEV);
    f.copy_out(rec + ELDEV_GRP_PATHS + 1, ELDEV_GRP_DEVS_AT, ELDEV_GRP_DEVS);
    std::memcpy(dst, rec, room < sizeof rec ? room : sizeof rec);
    return 0;
}

// clang-format off
const cfg_page_spec kPages[] = {
    {ELDEV_GRPS_COUNT_AT, 2, -1, cfg_pages::minus1_div, cfg_buf::pages, ELDEV_GRPS_PER_PAGE, ELDEV_GRPS_ENTRY,
     ELDEV_GRPS_ENTRIES_AT, ELDEV_GRPS_PAGE, ELDEV_GRPS_PAGE, cfg_zero::one_page, cfg_fail::keep, cfg_target::list,
     nullptr, nullptr, nullptr},
    {ELDEV_GRP_PAGES_AT, 2, -1, cfg_pages::as_given, cfg_buf::entries, 1, ELDEV_GRP_RECORD, ELDEV_GRP_PATHS_AT,
     ELDEV_GRP_RECORD, ELDEV_GRP_RECORD, cfg_zero::no_buffer, cfg_fail::keep, cfg_target::list, nullptr, nullptr,
     put_pathgrp},
};
// clang-format on

// The WWN and port queries read and write the start of the caller's list.
bool list_holds(const cfgreq_res *res, size_t n) { return res && res->list && res->list_len >= n; }

// The caller must have tested with list_holds that the list has room for the same number of bytes.
// A failed send leaves list and count untouched. Only res->count is capped at 3; the copied byte
// 39 of the list keeps the number as reported.
int list_query(cfg_frame &f, cfgreq_res *res, const char *cmd, int bytes) {
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    uint32_t n = f.get_u8(ELDEV_LIST_COUNT_AT);
    res->count = static_cast<int32_t>(n < ELDEV_LIST_MAX ? n : ELDEV_LIST_MAX);
    f.copy_out(res->list, 0, bytes);
    return 0;
}

}  // namespace

// clang-format off
#define LDEV_SET(name, code, p2, p4) \
    {name, 0xF5, cfg_addr::ext, code, -1, 0x20, false, cfg_b227::zero, -1, cfg_auth::words, true, p2, p4, 0, \
     false, false, false, nullptr}
// p4 selects the query. Both path-group queries use 2 and are told apart by p[28..29]: 0xFFFF for
// every group, otherwise the number of one. The WWN and port queries take a single reply and have
// no page description.
#define ELDEV_GET(p4, page) \
    {"GET_CLI_PARAM, ext. code:ELDEVPROV", 0xF2, cfg_addr::ext, kExtEldev, -1, 0x20, false, cfg_b227::mode, -1, \
     cfg_auth::none, false, 0, p4, 0, false, false, false, page}
// The rows are taken by the enum values of the header, so both must keep the same order; a row
// added in one place alone shifts all that follow. The journal registration is written out because
// two of its fields differ from those of LDEV_SET.
const cfg_row ldevprov_rows[] = {
    LDEV_SET("SET_CLI_PARAM/LDEVPROV/REG", kExtLdev, 1, 0),
    LDEV_SET("SET_CLI_PARAM/LDEVPROV/DEL", kExtLdev, 2, 0),
    LDEV_SET("SET_CLI_PARAM/LDEVPROV/SET", kExtLdev, 3, 0),
    LDEV_SET("SET_CLI_PARAM/ELDEVPROV/REG/REGVOL", kExtEldev, 1, 0),
    LDEV_SET("SET_CLI_PARAM/ELDEVPROV/DEL/DELVOL", kExtEldev, 2, 5),
    LDEV_SET("SET_CLI_PARAM/ELDEVPROV/SET", kExtEldev, 3, 0),
    LDEV_SET("SET_CLI_PARAM/ELDEVPROV/SET/RSTRVOL", kExtEldev, 3, 1),
    LDEV_SET("SET_CLI_PARAM/ELDEVPORV/SET/DISCONNVOL", kExtEldev, 3, 2),
    LDEV_SET("SET_CLI_PARAM/ELDEVPROV/REG/ADDPATH", kExtEldev, 3, 9),
    LDEV_SET("SET_CLI_PARAM/ELDEVPORV/DEL/DELPATH", kExtEldev, 3, 8),
    LDEV_SET("SET_CLI_PARAM/ELDEVPROV/SET/CHKPATH", kExtEldev, 3, 6),
    LDEV_SET("SET_CLI_PARAM/ELDEVPROV/SET/DISCONNPATH", kExtEldev, 3, 7),
    LDEV_SET("SET_CLI_PARAM/ELDEVPROV/SET/PORTATTR", kExtPortattr, 3, 0),
    LDEV_SET("SET_CLI_PARAM/ELDEVPROV/SET/PORTOPT/T10PI", kExtT10pi, 3, 1),
    {"SET_CLI_PARAM/SET_JNLINFO/REG", 0xF5, cfg_addr::ext, kExtJnl, -1, 0x20, true, cfg_b227::mode, -1,
     cfg_auth::words, true, 1, 0, 0, false, false, false, nullptr},
    ELDEV_GET(2, &kPages[0]),
    ELDEV_GET(2, &kPages[1]),
    ELDEV_GET(1, nullptr),
    ELDEV_GET(0, nullptr),
};
#undef LDEV_SET
#undef ELDEV_GET
// clang-format on

int lcmd_set_cli_param_ldevprov_reg(cfgreq_res *res, const char *cmd) {
    cfg_frame f(ldevprov_rows[LDEVPROV_ROW_REG], res);
    if (!res || !res->ctx) return f.send(cmd);
    const cfgreq_ctx &c = *res->ctx;
    preset(f, c, F_LDEV);
    if (c.options2 & 0x4) f.be16(32, c.v2_4);
    // 18 characters; a name of 18 goes unterminated.
    if (c.options & 0x40) f.text(34, 18, c.name_text, sizeof c.name_text);
    if (c.options & 0x8000) {
        // The number fills the last six of eight bytes: 0x1000 gives p[62] = 0x10 and p[63] = 0.
        // The form for a value not given covers p[56..57] too, and p[54] is sent in both cases.
        if (c.v1_8000 == kNotGiven64)
            f.fill(56, 0xFF, 8);
        else
            f.be48(58, c.v1_8000);
        f.u8(54, c.v1_8000b);
    }
    orb(f, 65, 0x04);

    bool check = rsg_test_applies(c);
    // Four exclusive sources of the new LDEV, the first match winning: options2 0x400000, a pool
    // by poolid, options 0x2, and otherwise a parity group. Bits in p[64] mark the first three.
    // The poolid and parity-group branches run their checks before send, so a refusal leaves
    // nothing created.
    if (c.options2 & 0x400000) {
        orb(f, 64, 0x40);
        f.be16(176, 0xFFFF);
        f.u8(207, 1);
        f.be16(208, c.v2_400000);
        pool_common(f, c);
    } else if (c.options & 0x40000) {
        orb(f, 64, 0x40);
        if (check) {
            int rc = pool_check(res, cmd);
            if (rc < 0) return rc;
        }
        f.be16(176, c.poolid);
        pool_common(f, c);
        if (c.options3 & 0x4) f.bytes(212, c.v3_4, sizeof c.v3_4);
    } else if (c.options & 0x2) {
        orb(f, 64, 0x08);
        if (c.options2 & 0x2000000) {
            f.u8(120, 1);
            f.u8(121, c.v2_2000000);
        }
    } else {
        f.be16(70, c.grpno);
        f.be16(72, c.grpsub);
        if (check) {
            int rc = pgrp_check(res, cmd);
            if (rc < 0) return rc;
        }
        f.u8(74, (c.options2 & 0x2) ? 2 : 1);
        if (c.options2 & 0x8) {
            // Turns the preset 0xFF bytes into one eight-byte number, high byte first. A v2_8
            // starting 0x00, 0x10 with zeros after it means 0x1000 and gives p[116] = 0x10 and
            // p[117] = 0x00. Without the option the 0xFF bytes stay.
            f.u8(110, 0);
            f.u8(111, 0);
            for (int i = 0; i < 6; ++i) f.u8(112 + i, c.v2_8[5 - i]);  // kept least significant first
        }
    }
    if (c.options2 & 0x200) f.u8(210, 1);
    if (c.options2 & 0x10) f.u8(118, c.v2_10);
    return result_of(f.send(cmd));
}

int lcmd_set_cli_param_ldevprov_del(cfgreq_res *res, const char *cmd) {
    return simple(LDEVPROV_ROW_DEL, F_LDEV, res, cmd, [](cfg_frame &f, const cfgreq_ctx &c) {
        // The row has already put 2 in p[2]; this operation replaces it, which works because own
        // bytes are written after the row's.
        if (c.operation == LDEVPROV_OP_DEL_ALT) {
            f.u8(2, 3);
            f.u8(4, 18);
        }
    });
}

int lcmd_set_cli_param_ldevprov_set(cfgreq_res *res, const char *cmd) {
    cfg_frame f(ldevprov_rows[LDEVPROV_ROW_SET], res);
    if (!res || !res->ctx) return f.send(cmd);
    const cfgreq_ctx &c = *res->ctx;
    preset(f, c, F_LDEV);
    // Kind 10 without options2 0x40 falls to the next test and is refused, as it is not kind 4. A
    // v2_40 below 4 is sent as it is with p[4] = 1; 4 and 5 share p[4] = 2 and differ in p[122];
    // larger values only set p[4] = 3.
    if (c.kind == 10 && (c.options2 & 0x40)) {
        if (c.v2_40 < 4) {
            f.u8(4, 1);
            f.u8(169, c.v2_40);
        } else if (c.v2_40 == 4) {
            f.u8(4, 2);
            if (c.options2 & 0x80) {
                f.u8(122, 2);
                f.be32(124, c.v2_80);
            } else {
                f.u8(122, 1);
            }
        } else if (c.v2_40 == 5) {
            f.u8(4, 2);
            f.u8(122, 3);
        } else {
            f.u8(4, 3);
        }
    } else if (c.kind != 4) {
        return EX_OPTINV;
    } else {
        // When no option matches, the request still goes out with p[4] = 0.
        for (const set_option &o : kSetOptions)
            if (o.when(c)) {
                o.fill(f, c);
                break;
            }
    }
    return result_of(f.send(cmd));
}

int lcmd_set_cli_param_eldevprov_reg_regvol(cfgreq_res *res, const char *cmd) {
    return simple(ELDEV_ROW_REGVOL, F_ELDEV | F_GRP, res, cmd, [](cfg_frame &f, const cfgreq_ctx &c) {
        f.be16(32, static_cast<uint32_t>(c.port));
        f.bytes(34, c.ext_wwn, sizeof c.ext_wwn);
        f.be16(80, c.ext_lun);
        f.be16(78, c.ext_pathgrp);
        // Without this option p[82] keeps the preset 1. The same option also sets p[103] below, to
        // 1 for a v2_200 of 2 and to 0 for other values.
        if (c.options2 & 0x200) f.u8(82, c.v2_200);
        if (c.options2 & 0x400) f.u8(108, c.onoff == 1 ? 1 : 0);
        if (c.options & 0x40) f.text(84, 18, c.name_text, sizeof c.name_text);
        if (c.options2 & 0x10) f.u8(102, c.v2_10);
        if (c.options2 & 0x2000000) f.be16(104, c.v2_2000000);
        if (c.options2 & 0x200) f.u8(103, c.v2_200 == 2 ? 1 : 0);
    });
}

int lcmd_set_cli_param_eldevprov_del_delvol(cfgreq_res *res, const char *cmd) {
    // v3_400 counts only while its option bit is set; without the bit its value is neither tested
    // nor sent.
    if (res && res->ctx && (res->ctx->options3 & 0x400) && res->ctx->v3_400 > 1) return EX_INVARG;
    return simple(ELDEV_ROW_DELVOL, F_ELDEV | F_GRP, res, cmd, [](cfg_frame &f, const cfgreq_ctx &c) {
        if (c.options3 & 0x400) f.u8(109, c.v3_400);
    });
}

int lcmd_set_cli_param_eldevprov_set(cfgreq_res *res, const char *cmd) {
    return simple(ELDEV_ROW_SET, F_ELDEV | F_GRP, res, cmd, [](cfg_frame &f, const cfgreq_ctx &c) {
        // The loop has no break, unlike the one for LDEV changes, so several options can travel in
        // one request.
        for (const eldev_option &o : kEldevOptions)
            if (c.*o.word & o.bit) {
                f.u8(4, o.p4);
                f.u8(o.at, c.*o.value);
            }
    });
}

int lcmd_set_cli_param_eldevprov_set_rstrvol(cfgreq_res *res, const char *cmd) {
    // Needs no bytes of its own: p[4] = 1 from the row is what separates it from the disconnect
    // request, which has 2.
    return simple(ELDEV_ROW_RSTRVOL, F_ELDEV | F_GRP, res, cmd);
}

int lcmd_set_cli_param_eldevprov_set_disconnvol(cfgreq_res *res, const char *cmd) {
    return simple(ELDEV_ROW_DISCONNVOL, F_ELDEV | F_GRP, res, cmd);
}

int lcmd_set_cli_param_eldevprov_reg_addpath(cfgreq_res *res, const char *cmd) {
    // The four path requests send the same presets and differ only in the p[4] of their rows: 9
    // adds, 8 deletes, 6 checks and 7 disconnects.
    return simple(ELDEV_ROW_ADDPATH, F_ELDEV | F_PATH, res, cmd);
}

int lcmd_set_cli_param_eldevprov_del_delpath(cfgreq_res *res, const char *cmd) {
    return simple(ELDEV_ROW_DELPATH, F_ELDEV | F_PATH, res, cmd);
}

int lcmd_set_cli_param_eldevprov_set_chkpath(cfgreq_res *res, const char *cmd) {
    return simple(ELDEV_ROW_CHKPATH, F_ELDEV | F_PATH, res, cmd);
}

int lcmd_set_cli_param_eldevprov_set_disconnpath(cfgreq_res *res, const char *cmd) {
    return simple(ELDEV_ROW_DISCONNPATH, F_ELDEV | F_PATH, res, cmd);
}

int lcmd_set_cli_param_eldevprov_set_portattr(cfgreq_res *res, const char *cmd) {
    return simple(ELDEV_ROW_PORTATTR, 0, res, cmd, [](cfg_frame &f, const cfgreq_ctx &c) {
        // The port takes p[16..17], the place where other requests carry an LDEV or group number,
        // so no preset is used.
        f.be16(16, static_cast<uint32_t>(c.port));
        f.u8(32, c.portattr);
    });
}

int lcmd_set_cli_param_eldevprov_set_portopt_t10pi(cfgreq_res *res, const char *cmd) {
    return simple(ELDEV_ROW_T10PI, 0, res, cmd, [](cfg_frame &f, const cfgreq_ctx &c) {
        f.be16(16, static_cast<uint32_t>(c.port));
        // Off is sent as 2 here, not as 0 like p[108] of the volume registration.
        f.u8(32, c.onoff == 1 ? 1 : 2);
    });
}

int lcmd_set_cli_param_set_jnlinfo_reg(cfgreq_res *res, const char *cmd) {
    return simple(JNLINFO_ROW_REG, 0, res, cmd, [](cfg_frame &f, const cfgreq_ctx &c) {
        f.be16(16, c.objid);
        if (c.options2 & 0x40000) {
            f.u8(36, 1);
            f.u8(37, c.v2_40000);
        } else {
            f.u8(36, 2);
            f.u8(37, 0);
        }
        // 0xFF stands for a v2_10 that was not given.
        f.u8(34, (c.options2 & 0x10) ? c.v2_10 : 0xFF);
        f.be16(70, static_cast<uint32_t>(c.ldevcnt));
        int n = c.ldevcnt < CFGREQ_LDEVS ? c.ldevcnt : CFGREQ_LDEVS;
        // Entries are four bytes apart with the LDEV number in the first two: the third starts at
        // 74 + 8 = 82, and the last of 64 at 326.
        for (int i = 0; i < n; ++i) f.be16(74 + 4 * i, cfgreq_ldev_at(&c, i));
    });
}

int lcmd_get_cli_param_eldevprov_pathgrps(cfgreq_res *res, const char *cmd) {
    cfg_frame f(ldevprov_rows[ELDEV_ROW_PATHGRPS], res);
    // Cleared before the run so that an early failure does not leave the count of a previous
    // query.
    if (res) res->count = 0;
    f.be16(28, 0xFFFF);
    return cfg_page_run(f, cmd);
}

int lcmd_get_cli_param_eldevprov_pathgrp(cfgreq_res *res, const char *cmd) {
    cfg_frame f(ldevprov_rows[ELDEV_ROW_PATHGRP], res);
    if (!res || !res->ctx) return cfg_page_run(f, cmd);
    res->count = 0;
    uint16_t grp = res->ctx->ext_pathgrp;
    // This value in p[28..29] would ask for every group, as the query above does, so it ends here
    // with count 0.
    if (grp == ELDEV_NO_PATHGRP) return 0;
    f.be16(28, grp);
    // The run can change list and list_len even when the reply has no pages, so both are kept for
    // putting back. After a failure they stay as the run left them.
    uint8_t *list = res->list;
    size_t len = res->list_len;
    int rc = cfg_page_run(f, cmd);
    if (rc == 0 && res->count == 0) {
        // No pages: the caller's list stays as it was.
        res->list = list;
        res->list_len = len;
    }
    return rc;
}

int lcmd_get_cli_param_eldevprov_wwn(cfgreq_res *res, const char *cmd) {
    if (!list_holds(res, ELDEV_WWN_BYTES) || !res->ctx) return EX_INVARG;
    const cfgreq_ctx &c = *res->ctx;
    cfg_frame f(ldevprov_rows[ELDEV_ROW_WWN], res);
    f.be16(16, static_cast<uint32_t>(c.port));
    f.bytes(20, c.ext_wwn, sizeof c.ext_wwn);
    // The list is input as well as output: its bytes 36 and 37 go into the request before the
    // reply overwrites them. The caller must set them for a first query; a repeated call with the
    // same list sends what the last reply had there.
    f.bytes(34, res->list + 36, 2);
    return list_query(f, res, cmd, ELDEV_WWN_BYTES);
}

int lcmd_get_cli_param_eldevprov_port(cfgreq_res *res, const char *cmd) {
    if (!list_holds(res, ELDEV_PORT_BYTES) || !res->ctx) return EX_INVARG;
    cfg_frame f(ldevprov_rows[ELDEV_ROW_PORT], res);
    // The first two bytes of the list hold the page number, high byte first: 0x00, 0x02 asks for
    // page 2. The reply overwrites them, so they have to be set again before another page is
    // requested.
    f.word(CFGW_PAGE, static_cast<int32_t>(be16_get(res->list)));
    f.be16(16, static_cast<uint32_t>(res->ctx->port));
    return list_query(f, res, cmd, ELDEV_PORT_BYTES);
}
