/*
 * Lists snapshots, picks one of them, and sends the requests that register, delete, map, unmap,
 * exchange, resync, restore, split and rename them. The context's ssmode says how the caller names
 * the snapshots and decides most branches; ssmode2 and operation refine it.
 * lcmd_get_cli_param_getsnapshot gathers all pages into res->sslist, and getsnapshot_select walks
 * that list and copies the chosen entry into res->reply. Map and unmap may later take the LDEV
 * number from that copy, so the selection must have run on the same res before them. Deletion,
 * resync, restore and split send pairs from the LDEV lists in res and, with ssmode 2, a flag from
 * the first entry of sslist.
 */
#include "configreq/snapshot.h"

#include <cstdlib>
#include <cstring>

#include "configreq/cfgpage.h"
#include "daemonlink/grpchk.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"

namespace {

constexpr uint32_t kNone = 0xFFFF;
constexpr uint32_t OPT_POOL = 0x2;
constexpr uint32_t OPT_OPTBITS = 0x4000000;
constexpr uint32_t OPT_SPLIT_ATTR = 0x8000000;
// Operations of the calling command that the list and the selection test.
constexpr int32_t OP_NOCHECK = 0x3151;
constexpr int32_t OP_ANY = 0x2150;
constexpr int32_t OP_PAIRED = 0xF150;
constexpr int32_t OP_UNPAIRED = 0x10150;
constexpr int32_t OP_BY_MODE2 = 0x4150;

#define SNAP_GET(name, p2) \
    {name, 0xF2, cfg_addr::ext, SNAP_EXT, -1, CFG_FLAG_DEV, false, cfg_b227::zero, -1, cfg_auth::words, \
     false, p2, -1, -1, false, false, false, nullptr}
#define SNAP_SET(name, p2) \
    {name, 0xF5, cfg_addr::ext, SNAP_EXT, -1, CFG_FLAG_DEV, false, cfg_b227::zero, -1, cfg_auth::words, \
     true, p2, -1, -1, false, false, false, nullptr}

// The set name as a terminated text for the log lines.
struct name_buf {
    char s[CFGREQ_TEXT + 1];
};
// The buffer is zeroed and one byte longer than the name, so a name that fills its whole field
// still ends in a zero. It is returned by value and lives until the log call that uses it is done.
name_buf name_of(const cfgreq_ctx *c) {
    name_buf b{};
    std::memcpy(b.s, c->name_text, CFGREQ_TEXT);
    return b;
}

// Writes three 16-bit LDEV numbers as entry i, with 0xFFFF in a place that names no volume. The
// caller keeps i below SNAP_VOL_MAX, since the entries reach exactly to the end of the writable
// parameters.
void put_vol(cfg_frame &f, int i, uint32_t a, uint32_t b, uint32_t c) {
    int at = SNAP_VOL_AT + SNAP_VOL_SIZE * i;
    f.be16(at, a);
    f.be16(at + 2, b);
    f.be16(at + 4, c);
}

// One entry per pair of the two LDEV lists. The request holds 49 entries
// and the lists 64 numbers: a count outside that is refused.
void put_pairs(cfg_frame &f, const cfgreq_res *res) {
    if (res->count < 0 || res->count > SNAP_VOL_MAX) {
        f.fail(EX_INVARG);
        return;
    }
    for (int i = 0; i < res->count; ++i)
        put_vol(f, i, be16_get(res->ldev_list[i]), be16_get(res->ldev_list2[i]), kNone);
}

// The first listed snapshot's flag; no list reads as the flag clear.
void put_flag36(cfg_frame &f, const cfgreq_res *res) {
    // The length is tested before the byte is read, so a list too short for the flag also counts
    // as clear.
    if (res->sslist && res->sslist_len > SNAPE_FLAG36 && (res->sslist[SNAPE_FLAG36] & 0x80)) f.u8(80, 1);
}

// Entries, their number and the flag as RESYNC/RESTORE and SPLIT send them.
void put_pair_form(cfg_frame &f, const cfgreq_res *res) {
    const cfgreq_ctx *c = res->ctx;
    put_pairs(f, res);
    // With ssmode 2 the number sent is that of the entries just put. Otherwise it is the context's
    // ldevcnt, while the entries still come from res->count, so a caller has to fill both.
    if (c->ssmode == 2) {
        f.be16(SNAP_VOLCNT_AT, static_cast<uint32_t>(res->count));
        put_flag36(f, res);
    } else {
        f.be16(SNAP_VOLCNT_AT, static_cast<uint32_t>(c->ldevcnt));
    }
}

// LDEV number of the snapshot last selected (its entry in the reply).
uint32_t selected_ldev(const cfgreq_res *res) {
    // Valid only after getsnapshot_select has filled this place in the same res.
    return be16_get(res->reply + SNAP_SELECTED_AT + SNAPE_LDEV);
}

// LDEV number the caller named for the snapshot.
uint32_t named_ldev(const cfgreq_ctx *c) { return static_cast<uint32_t>(c->v1_10000) & 0xFFFF; }

// The snapshot of a map or unmap: named with ssmode 4, else the one selected.
uint32_t snap_ldev(const cfgreq_res *res) { return res->ctx->ssmode == 4 ? named_ldev(res->ctx) : selected_ldev(res); }

// The set's name and a single volume entry to follow.
void put_name_one(cfg_frame &f, const cfgreq_ctx *c) {
    f.text(16, 64, c->name_text, CFGREQ_TEXT);
    f.be16(SNAP_VOLCNT_AT, 1);
}

// Turns any result of 0 or more into 0, so callers of the setting functions see only success or a
// negative code.
int finish(cfg_frame &f, const char *cmd) {
    int rc = f.send(cmd);
    return rc < 0 ? rc : 0;
}

bool ok(const cfgreq_res *res) { return res && res->ctx; }

// Whether an entry of ssmode 3 is accepted for the calling operation.
bool mode3_accepts(const cfgreq_ctx *c, const uint8_t *e, int cls) {
    uint32_t ldev2 = be16_get(e + SNAPE_LDEV2);
    bool flag45 = (e[SNAPE_FLAG45] & 0x40) != 0;
    switch (c->operation) {
    case OP_ANY: return true;
    case OP_PAIRED: return ldev2 != kNone;
    case OP_UNPAIRED: return ldev2 == kNone;
    // Here the class decides. Class 3 with flag45 set is accepted for ssmode2 1 and refused for 5;
    // with the flag clear it is the other way round. Other classes pass for both, while 2 and 3
    // refuse classes 1 and 2.
    case OP_BY_MODE2:
        switch (c->ssmode2) {
        case 2:
        case 3: return cls != 1 && cls != 2;
        case 1: return cls != 3 || flag45;
        case 5: return cls != 3 || !flag45;
        default: return false;
        }
    default: return false;
    }
}

}  // namespace

// Indexed by the SNAP_ROW_ enumeration, so the order must match it. DEL and DEL/TREE share
// operation 2, and RESYNC and RESTORE share 6; what tells them apart in the request is the
// parameter bytes their builders put.
const cfg_row snapshot_rows[] = {
    SNAP_GET("GET_CLI_PARAM/GETSNAPSHOT", 0),
    SNAP_GET("GET_CLI_PARAM/GETSNAPSHOT", 0),
    SNAP_SET("SET_CLI_PARAM/SETSNAPSHOT/REG", 1),
    SNAP_SET("SET_CLI_PARAM/SETSNAPSHOT/DEL", 2),
    SNAP_SET("SET_CLI_PARAM/SETSNAPSHOT/DEL/TREE", 2),
    SNAP_SET("SET_CLI_PARAM/SETSNAPSHOT/MAP", 3),
    SNAP_SET("SET_CLI_PARAM/SETSNAPSHOT/UNMAP", 4),
    SNAP_SET("SET_CLI_PARAM/SETSNAPSHOT/EXCHG", 5),
    SNAP_SET("SET_CLI_PARAM/SETSNAPSHOT/RESYNC", 6),
    SNAP_SET("SET_CLI_PARAM/SETSNAPSHOT/RESTORE", 6),
    SNAP_SET("SET_CLI_PARAM/SETSNAPSHOT/SPLIT", 7),
    SNAP_SET("SET_CLI_PARAM/SETSNAPSHOT/RENAME", 8),
};
static_assert(sizeof snapshot_rows / sizeof snapshot_rows[0] == SNAP_ROWS);
static_assert(SNAP_VOL_AT + SNAP_VOL_SIZE * SNAP_VOL_MAX == CFG_PARAM_WRITABLE);
// The entries end where the limit field begins, so copying a full page takes in nothing of that
// field.
static_assert(SNAP_ENTRIES_AT + SNAP_PAGE_BYTES == SNAP_LIMIT_AT);

// Derives the class from the kind bit and the status byte. A negative class becomes 0, which the
// list and the selection both treat as an entry that holds no snapshot.
int snapshot_class(const uint8_t *entry) {
    int cls = pstat_class((entry[SNAPE_KIND] & 0x80) ? 1 : 0, entry[SNAPE_STATUS]);
    return cls < 0 ? 0 : cls;
}

int lcmd_get_cli_param_getsnapshot_name(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    // These modes need no lookup by set name, so they succeed without a request and leave ss_setno
    // unchanged.
    if (c->ssmode == 1 || c->ssmode == 4 || c->ssmode == 5) return 0;
    cfg_frame f(snapshot_rows[SNAP_ROW_NAME], res);
    f.text(16, 32, c->name_text, CFGREQ_TEXT);
    f.be16(4, kNone);
    int rc = f.exchange(cmd);
    if (rc < 0) return rc;
    if (f.get_be16(SNAP_COUNT_AT) == 0) {
        dg_log("Snapshotset-name '%s' is not found.\n", name_of(c).s);
        return EX_ENOOBJ;
    }
    res->ss_setno = static_cast<int32_t>(f.get_be16(SNAP_SETNO_AT));
    return 0;
}

// Checks the set name, then reads page after page into one zeroed block whose size is settled by
// the first reply. On success the caller owns sslist and has to free it. A failing page, or a list
// found to have changed, frees what was read.
int lcmd_get_cli_param_getsnapshot(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    res->ss_class = 0;
    int rc = lcmd_get_cli_param_getsnapshot_name(res, cmd);
    if (rc < 0) return rc;
    res->sslist = nullptr;
    res->sslist_len = 0;
    uint32_t cont = 0;
    uint32_t pages = 1;
    int32_t announced = 0;
    int32_t retval = 0, ret_unit = 0;
    for (uint32_t i = 0; i < pages; ++i) {
        cfg_frame f(snapshot_rows[SNAP_ROW_LIST], res);
        // With ssmode 3 the name is not sent; getsnapshot_select compares it with the listed
        // entries instead.
        if (c->ssmode != 3) f.text(16, 32, c->name_text, CFGREQ_TEXT);
        f.be16(4, c->ssmode == 1 || c->ssmode == 2 ? kNone : c->ldev);
        f.word(CFGW_PAGE, static_cast<int32_t>(i));
        // Each request after the first carries the continuation value of the reply before it, so
        // the pages can only be read in order.
        if (i > 0) f.be32(SNAP_CONT_AT, cont);
        rc = f.exchange(cmd);
        if (rc < 0) {
            cfg_list_free(res, cfg_target::sslist);
            return rc;
        }
        if (i == 0) {
            uint32_t n = f.get_be16(SNAP_PAGES_AT);
            // For ssmode 1, sixteen pages are allowed beyond the reported number, up to a cap of
            // an eighth of the limit field, or 64 if that is zero. With 10 pages reported and a
            // limit of 160 the cap is 20, so 20 pages are read; with a limit of 0 it is 26.
            if (c->ssmode == 1) {
                uint32_t m = f.get_be16(SNAP_LIMIT_AT);
                uint32_t cap = m != 0 ? m / 8 : 64;
                pages = n + 16 < cap ? n + 16 : cap;
            } else {
                pages = n;
            }
            // At least one page is kept, because the first reply is already here and its entries
            // are copied below.
            if (pages < 1) pages = 1;
            size_t bytes = static_cast<size_t>(pages) * SNAP_PAGE_BYTES;
            res->sslist = static_cast<uint8_t *>(std::calloc(1, bytes));
            if (!res->sslist) return EX_ENOMEM;
            res->sslist_len = bytes;
            announced = static_cast<int32_t>(f.get_be16(SNAP_COUNT_AT));
        }
        // Overwritten by every page, so after the loop it is the last page's count and not a sum.
        res->count = static_cast<int32_t>(f.get_be16(SNAP_COUNT_AT));
        uint8_t *page = res->sslist + static_cast<size_t>(i) * SNAP_PAGE_BYTES;
        f.copy_out(page, SNAP_ENTRIES_AT, SNAP_PAGE_BYTES);
        for (int k = 0; k < SNAP_PER_PAGE; ++k) {
            int cls = snapshot_class(page + SNAP_ENTRY * k);
            // The last entry with a class other than 0 wins; ss_class stays 0 only if no entry on
            // any page holds a snapshot.
            if (cls != 0) res->ss_class = cls;
        }
        cont = f.get_be32(SNAP_CONT_AT);
        retval = f.word_at(CFGW_VALUE);
        ret_unit = f.word_at(CFGW_UNIT);
    }
    // The first page's count is the reference. If it said 5 and the last page says 6, the list
    // changed while it was being read, and it is dropped rather than handed out half old.
    if (c->ssmode != 1 && res->count > announced) {
        cfg_list_free(res, cfg_target::sslist);
        return EX_CHGOBJ;
    }
    // No entry holds a snapshot. The modes that ask by set name fail and free the list; the others
    // succeed with a count of 0 but keep the list, which the caller still has to free.
    if (c->ssmode != 1 && res->ss_class == 0 && c->operation != OP_NOCHECK) {
        res->count = 0;
        if (c->ssmode == 2 || c->ssmode == 6 || c->ssmode == 18) {
            cfg_list_free(res, cfg_target::sslist);
            dg_log("Snapshotset-name '%s' has no snapshots.\n", name_of(c).s);
            return EX_ENOOBJ;
        }
    }
    res->retval = retval;
    res->ret_unit = ret_unit;
    return 0;
}

// Takes the first entry that fits the mode and leaves its copy in res->reply. The list is only a
// means here: it is freed on every path that read it, so the caller finds sslist released even on
// success.
int getsnapshot_select(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    if (c->ssmode == 2) return EX_ENOOBJ;
    int rc = lcmd_get_cli_param_getsnapshot(res, cmd);
    if (rc < 0) {
        cfg_list_free(res, cfg_target::sslist);
        return rc;
    }
    // The count is the last page's; the walk stays inside what was listed.
    size_t held = res->sslist ? res->sslist_len / SNAP_ENTRY : 0;
    size_t n = res->count > 0 ? static_cast<size_t>(res->count) : 0;
    if (n > held) n = held;
    bool found = false;
    rc = EX_ENOOBJ;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *e = res->sslist + i * SNAP_ENTRY;
        int cls = snapshot_class(e);
        // An entry without a snapshot is passed over but still uses up one of the n places.
        if (cls == 0) continue;
        bool kind = (e[SNAPE_KIND] & 0x80) != 0;
        bool accept = false;
        if (c->ssmode == 3) {
            // Both tests must hold: the name has to match in its first 32 bytes and the kind bit
            // must be clear.
            if (std::strncmp(reinterpret_cast<const char *>(e), c->name_text, 32) != 0 || kind) continue;
            // The first entry with the right name is kept as a fallback, so the call succeeds even
            // if mode3_accepts refuses them all. For OP_PAIRED and OP_UNPAIRED there is no
            // fallback: found stays false, and without an accepted entry the result is EX_ENOOBJ
            // although the reply place has been written.
            if (!found) {
                std::memcpy(res->reply + SNAP_SELECTED_AT, e, SNAP_ENTRY);
                if (c->operation != OP_PAIRED && c->operation != OP_UNPAIRED) found = true;
            }
            accept = mode3_accepts(c, e, cls);
        } else if (c->ssmode == 5) {
            accept = kind;
        } else {
            // An entry with the kind bit clear is matched by its LDEV number. One with the bit set
            // is taken only when v1_10000 is 0.
            accept = (!kind && be16_get(e + SNAPE_LDEV) == named_ldev(c)) ||
                     (kind && c->v1_10000 == 0);
        }
        if (accept) {
            std::memcpy(res->reply + SNAP_SELECTED_AT, e, SNAP_ENTRY);
            rc = 0;
            break;
        }
    }
    if (rc != 0 && found) rc = 0;
    cfg_list_free(res, cfg_target::sslist);
    return rc;
}

// Tells whether a fitting snapshot exists without touching the caller's res. The selection runs on
// a copied context and a temporary result, so the chosen entry is not passed on and a later map or
// unmap cannot rely on it.
int getsnapshot_check(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    if (c->ssmode == 1 || c->ssmode == 2) return 0;
    cfgreq_ctx copy = *c;
    // The looser modes are enough for a check: 3 becomes 5, which takes the first snapshot with
    // the kind bit set, and 6 becomes 4, which goes by the LDEV number in v1_10000.
    if (copy.ssmode == 3)
        copy.ssmode = 5;
    else if (copy.ssmode == 6)
        copy.ssmode = 4;
    cfgreq_res tmp{};
    tmp.ctx = &copy;
    int rc = getsnapshot_select(&tmp, cmd);
    cfg_list_free(&tmp, cfg_target::sslist);
    return rc;
}

int lcmd_set_cli_param_setsnapshot_reg(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    cfg_frame f(snapshot_rows[SNAP_ROW_REG], res);
    // The name field covers p[16..79], so it has to be put before the attribute, which would
    // otherwise be overwritten at p[79].
    put_name_one(f, c);
    put_vol(f, 0, c->ldev, kNone, c->ldevcnt > 1 ? cfgreq_ldev_at(c, 1) : kNone);
    f.be16(108, (c->options & OPT_POOL) ? c->poolid : kNone);
    f.be16(110, kNone);
    // The attribute takes the name's last byte.
    f.u8(79, c->ss_attr);
    if (c->options & OPT_OPTBITS) {
        if (c->ss_optbits & 0x1) f.u8(80, 1);
        if (c->ss_optbits & 0x2) f.u8(82, 2);
        // Bits 0x4 and 0x8 share p[83]; if both are set, 0x4 wins and 2 is sent.
        if (c->ss_optbits & 0x4)
            f.u8(83, 2);
        else if (c->ss_optbits & 0x8)
            f.u8(83, 1);
    }
    return finish(f, cmd);
}

int lcmd_set_cli_param_setsnapshot_del(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    cfg_frame f(snapshot_rows[SNAP_ROW_DEL], res);
    put_pairs(f, res);
    f.be16(SNAP_VOLCNT_AT, static_cast<uint32_t>(res->count));
    if (res->ctx->ssmode == 2) put_flag36(f, res);
    return finish(f, cmd);
}

int lcmd_set_cli_param_setsnapshot_del_tree(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    cfg_frame f(snapshot_rows[SNAP_ROW_DEL_TREE], res);
    // Marks the request as the tree form; it names one volume only and does not use the LDEV
    // lists.
    f.u8(84, 1);
    f.be16(SNAP_VOLCNT_AT, 1);
    put_vol(f, 0, res->ctx->ldev, kNone, kNone);
    return finish(f, cmd);
}

int lcmd_set_cli_param_setsnapshot_map(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    cfg_frame f(snapshot_rows[SNAP_ROW_MAP], res);
    f.be16(SNAP_VOLCNT_AT, 1);
    put_vol(f, 0, c->ldev, snap_ldev(res), cfgreq_ldev_at(c, 1));
    return finish(f, cmd);
}

int lcmd_set_cli_param_setsnapshot_unmap(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    cfg_frame f(snapshot_rows[SNAP_ROW_UNMAP], res);
    f.be16(SNAP_VOLCNT_AT, 1);
    // Modes 3 and 4 name the volume and its snapshot; any other mode gives just the context's
    // LDEV, in the third place.
    if (c->ssmode == 3 || c->ssmode == 4) {
        put_vol(f, 0, c->ldev, snap_ldev(res), kNone);
    } else {
        put_vol(f, 0, kNone, kNone, c->ldev);
    }
    return finish(f, cmd);
}

int lcmd_set_cli_param_setsnapshot_exchg(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    cfg_frame f(snapshot_rows[SNAP_ROW_EXCHG], res);
    put_name_one(f, c);
    put_vol(f, 0, kNone, c->ssmode == 4 ? named_ldev(c) : kNone, c->ldev);
    return finish(f, cmd);
}

int lcmd_set_cli_param_setsnapshot_resync(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    // Only an ssmode2 of 2 takes the resync row; the attribute and the mark in p[81] are added for
    // 3 alone.
    cfg_frame f(snapshot_rows[c->ssmode2 == 2 ? SNAP_ROW_RESYNC : SNAP_ROW_RESTORE], res);
    if (c->ssmode2 == 3) {
        f.u8(79, c->ss_attr);
        f.u8(81, 1);
    }
    put_pair_form(f, res);
    return finish(f, cmd);
}

int lcmd_set_cli_param_setsnapshot_split(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    cfg_frame f(snapshot_rows[SNAP_ROW_SPLIT], res);
    if (c->ssmode2 == 5) {
        f.u8(83, 1);
        // The attribute is sent with 0x80 taken off, so 0x85 goes out as 0x05. Zero is kept as
        // zero, since the subtraction would turn it into 0x80.
        if (c->options & OPT_SPLIT_ATTR) f.u8(79, c->ss_attr != 0 ? static_cast<uint8_t>(c->ss_attr - 0x80) : 0);
    }
    put_pair_form(f, res);
    return finish(f, cmd);
}

int lcmd_set_cli_param_setsnapshot_rename(cfgreq_res *res, const char *cmd) {
    if (!ok(res)) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    cfg_frame f(snapshot_rows[SNAP_ROW_RENAME], res);
    put_name_one(f, c);
    if (c->ssmode == 6) {
        put_vol(f, 0, c->ldev, named_ldev(c), kNone);
    } else if (c->ssmode == 18) {
        // put_name_one has just set the volume count to 1. This form renames by name alone, so the
        // count goes back to 0 and the second name follows from p[378].
        f.be16(SNAP_VOLCNT_AT, 0);
        f.text(378, 64, c->name_text2, CFGREQ_TEXT);
    } else {
        put_vol(f, 0, kNone, kNone, c->ldev);
    }
    return finish(f, cmd);
}
