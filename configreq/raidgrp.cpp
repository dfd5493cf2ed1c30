/*
 * Queries RAID groups page by page, changes their attributes, and creates or deletes parity
 * groups. The rows share the extended address form and differ in operation, extension code and
 * page layout; run_query serves the three list forms through cfg_page_run. Creation is the
 * involved path: it finds the level in raid_level_table, checks the group and drive counts,
 * applies the defaults of kYesNo and only then lays out the group blocks and sends. It also writes
 * effective values back into the caller's context.
 */
#include "configreq/raidgrp.h"

#include <cstring>

#include "foundation/exitcodes.h"

namespace {

constexpr int kExtRaidgrp = 17;
constexpr int kExtPgrp = 20;

// Page 0 also names the group's resource group; every page copies its
// entries as they came.
int put_with_rsgid(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *) {
    if (page == 0) f.res()->pg_rsgid = static_cast<int32_t>(f.get_be16(RAIDGRP_RSGID_AT));
    const cfg_page_spec &s = *f.row().page;
    size_t n = static_cast<size_t>(s.copy_bytes) < room ? static_cast<size_t>(s.copy_bytes) : room;
    return f.copy_out(dst, s.entries_at, static_cast<int>(n)) < 0 ? EX_INVARG : 0;
}

constexpr cfg_page_spec page_of(int entry, int per_page, bool rsgid) {
    return {RAIDGRP_COUNT_AT,     2,
            -1,                   cfg_pages::minus1_div,
            cfg_buf::pages,       per_page,
            entry,                RAIDGRP_ENTRIES_AT,
            entry * per_page,     entry * per_page,
            cfg_zero::one_page,   cfg_fail::keep,
            cfg_target::list,     nullptr,
            nullptr,              rsgid ? put_with_rsgid : nullptr};
}

// The query rows point at these by index: long, short, all options. A new layout belongs at the
// end.
const cfg_page_spec kPages[] = {
    page_of(RAIDGRP_LONG_ENTRY, RAIDGRP_LONG_PER_PAGE, true),
    page_of(RAIDGRP_SHORT_ENTRY, RAIDGRP_SHORT_PER_PAGE, true),
    page_of(RAIDGRP_ALLOPT_ENTRY, RAIDGRP_ALLOPT_PER_PAGE, false),
};

// Yes/no value of the creation request: its context field, the option bit
// that says it was given, the default otherwise, and what 1 and 0 send.
struct yesno {
    uint8_t cfgreq_ctx::*field;
    uint32_t cfgreq_ctx::*word;
    uint32_t bit;
    uint8_t dflt;
    int at;
    uint8_t yes, no;
};
// The first two send 2 for no, the last sends 0. Only v3_200 defaults to yes, so a request without
// options sends 2, 1 and 0 at bytes 337 to 339.
const yesno kYesNo[] = {
    {&cfgreq_ctx::v3_100, &cfgreq_ctx::options3, 0x100, 0, 337, 1, 2},
    {&cfgreq_ctx::v3_200, &cfgreq_ctx::options3, 0x200, 1, 338, 1, 2},
    {&cfgreq_ctx::onoff, &cfgreq_ctx::options2, 0x400, 0, 339, 1, 0},
};

void put_group(cfg_frame &f, int at, uint16_t no, uint16_t sub) {
    f.be16(at, no);
    f.be16(at + 2, sub);
}

// The level's code for a group count; no groups at all take the level's
// one code, which a level coded by count does not have.
int level_code(const raid_level_row &lv, int groups) {
    if (groups > 0) return lv.code[groups - 1];
    for (int16_t k : lv.code)
        if (k != lv.code[0]) return -1;
    return lv.code[0];
}

// Turns a positive result of send into 0. The parity-group calls below do not use it and pass such
// a result on.
int result_of(int rc) { return rc < 0 ? rc : 0; }

// Every operation other than RAIDGRP_OP_QUERY1 sends selector 2, and the selector has to go into
// both byte 5 and byte 20. A null record or context skips the fields and is left to cfg_page_run.
int run_query(const cfg_row &row, cfgreq_res *res, const char *cmd) {
    cfg_frame f(row, res);
    if (res && res->ctx) {
        const cfgreq_ctx &c = *res->ctx;
        put_group(f, 16, c.grpno, c.grpsub);
        uint32_t sel = c.operation == RAIDGRP_OP_QUERY1 ? 1 : 2;
        f.u8(5, sel);
        f.u8(20, sel);
    }
    return cfg_page_run(f, cmd);
}

}  // namespace

// clang-format off
const cfg_row raidgrp_rows[] = {
    {"SET_CLI_PARAM/RAIDGRPPRV/SET", 0xF5, cfg_addr::ext, kExtRaidgrp, -1, 0x20, false, cfg_b227::mode, -1,
     cfg_auth::words, true, 3, -1, 0, false, false, false, nullptr},
    {"GET_CLI_PARAM, ext. code:RAIDGRPPRV", 0xF2, cfg_addr::ext, kExtRaidgrp, -1, 0x20, false, cfg_b227::mode, -1,
     cfg_auth::none, false, 1, 0, -1, false, false, false, &kPages[0]},
    {"GET_CLI_PARAM, ext. code:RAIDGRPPRV", 0xF2, cfg_addr::ext, kExtRaidgrp, -1, 0x20, false, cfg_b227::mode, -1,
     cfg_auth::none, false, 1, 1, -1, false, false, false, &kPages[1]},
    {"GET_CLI_PARAM, ext. code:RAIDGRPPRV/ALLOPT", 0xF2, cfg_addr::ext, kExtRaidgrp, -1, 0x20, false,
     cfg_b227::mode, -1, cfg_auth::none, false, 1, 2, -1, false, false, false, &kPages[2]},
    {"SET_CLI_PARAM/SET_PGRP", 0xF5, cfg_addr::ext, kExtPgrp, -1, 0x20, false, cfg_b227::zero, -1,
     cfg_auth::words, true, 1, 0, 0, false, false, false, nullptr},
    {"SET_CLI_PARAM/DEL_PGRP", 0xF5, cfg_addr::ext, kExtPgrp, -1, 0x20, false, cfg_b227::zero, -1,
     cfg_auth::words, true, 2, 0, 0, false, false, false, nullptr},
};

// Codes for 1, 2, 3 and 4 groups, -1 where that count has none, then the drives per group, which
// is the sum of the numbers in the name: 14D2P has 16.
const raid_level_row raid_level_table[] = {
    {"2D2D", {2, 4, -1, -1}, 4},
    {"3D1P", {3, 3, 3, 3}, 4},
    {"6D2P", {6, 6, 6, 6}, 8},
    {"7D1P", {7, 14, -1, 28}, 8},
    {"14D2P", {15, 15, 15, 15}, 16},
    {"2D1P", {0x50, 0x50, 0x50, 0x50}, 3},
    {"4D1P", {0x51, 0x51, 0x51, 0x51}, 5},
    {"5D1P", {0x52, 0x52, 0x52, 0x52}, 6},
    {"6D1P", {0x53, 0x53, 0x53, 0x53}, 7},
    {"8D1P", {0x54, 0x54, 0x54, 0x54}, 9},
    {"4D2P", {0x90, 0x90, 0x90, 0x90}, 6},
    {"8D2P", {0x91, 0x91, 0x91, 0x91}, 10},
    {"10D2P", {0x92, 0x92, 0x92, 0x92}, 12},
    {"12D2P", {0x93, 0x93, 0x93, 0x93}, 14},
};
// clang-format on
const int raid_level_rows = static_cast<int>(sizeof raid_level_table / sizeof raid_level_table[0]);

int lcmd_set_cli_param_raidgrpprv_set(cfgreq_res *res, const char *cmd) {
    cfg_frame f(raidgrp_rows[RAIDGRP_ROW_SET], res);
    if (res && res->ctx) {
        const cfgreq_ctx &c = *res->ctx;
        put_group(f, 16, c.grpno, c.grpsub);
        f.u8(20, (c.options2 & 0x1) ? 1 : 2);
        // Byte 4 selects what is changed: 2 with an on/off value at 21, 3 when the attribute
        // operation came without one, and 1 for any other operation, which takes its value at 22.
        if (c.operation == RAIDGRP_OP_SET_ATTR) {
            if (c.options2 & 0x400) {
                f.u8(4, 2);
                f.u8(21, c.onoff == 1 ? 1 : 0);
            } else {
                f.u8(4, 3);
            }
        } else {
            f.u8(4, 1);
            f.u8(22, c.v2_2000000);
        }
    }
    return result_of(f.send(cmd));
}

int lcmd_get_cli_param_raidgrpprv(cfgreq_res *res, const char *cmd) {
    // A null record or context picks the long row without being dereferenced.
    bool shortform = res && res->ctx && (res->ctx->options2 & 0x1);
    return run_query(raidgrp_rows[shortform ? RAIDGRP_ROW_SHORT : RAIDGRP_ROW_LONG], res, cmd);
}

int lcmd_get_cli_param_raidgrpprv_allopt(cfgreq_res *res, const char *cmd) {
    return run_query(raidgrp_rows[RAIDGRP_ROW_ALLOPT], res, cmd);
}

// Every check returns EX_INVARG before anything is sent, but pgrp_cnt and defaulted yes/no fields
// may already have been changed in the context by then.
int lcmd_set_cli_param_set_pgrp(cfgreq_res *res, const char *cmd) {
    cfg_frame f(raidgrp_rows[RAIDGRP_ROW_SET_PGRP], res);
    if (!res || !res->ctx) return f.send(cmd);
    cfgreq_ctx &c = *res->ctx;
    if (c.options2 & 0x1) c.pgrp_cnt = 1;

    const raid_level_row *lv = nullptr;
    // The comparison ends at the field's size, so a level text without a terminator is not read
    // beyond it; a shared prefix alone does not match.
    for (int i = 0; i < raid_level_rows && !lv; ++i)
        if (std::strncmp(c.raid_level, raid_level_table[i].text, sizeof c.raid_level) == 0)
            lv = &raid_level_table[i];
    if (!lv) return EX_INVARG;
    int groups = c.pgrp_cnt;
    // The request holds four group blocks and the context 32 drive
    // locations: more would overwrite the request or read past the list.
    if (groups > PGRP_MAX_GROUPS || groups * lv->drives > PGRP_MAX_DRIVES) return EX_INVARG;
    // The lookup must follow the limit check, which keeps the index within the code list. 14D2P
    // passes that check with 2 groups, 32 drives, and fails with 3, 48 drives.
    int code = level_code(*lv, groups);
    if (code < 0) return EX_INVARG;
    f.u8(14, static_cast<uint32_t>(code));

    if (c.options2 & 0x2000000) f.u8(336, c.v2_2000000);
    f.u8(15, c.pgrp_cnt);

    for (const yesno &y : kYesNo) {
        // The default is stored in the context too, so the caller sees what was sent. Values other
        // than 0 and 1 are refused instead of being taken as yes.
        if (!(c.*y.word & y.bit)) c.*y.field = y.dflt;
        uint8_t v = c.*y.field;
        if (v > 1) return EX_INVARG;
        f.u8(y.at, v == 1 ? y.yes : y.no);
    }

    // Matters when the group count is 0: the loop then does not run, and the first block still
    // names the group. Otherwise the loop writes this place again.
    put_group(f, PGRP_BLOCK_AT, c.grpno, c.grpsub);
    for (int i = 0; i < groups; ++i) {
        int at = PGRP_BLOCK_AT + PGRP_BLOCK * i;
        if (c.options3 & 0x40)
            put_group(f, at, c.pgrp_ids[i][0], c.pgrp_ids[i][1]);
        else
            put_group(f, at, c.grpno, c.grpsub);
        for (int j = 0; j < lv->drives; ++j) {
            // Drive locations lie in one flat list, group after group. With 2D2D and two groups,
            // the third drive of the second group is entry 1 * 4 + 2 = 6 and goes to byte 8 + 4 *
            // 2 = 16 of its block.
            const uint16_t *loc = c.drive_locs[i * lv->drives + j];
            put_group(f, at + 8 + 4 * j, loc[0], loc[1]);
        }
    }
    return f.send(cmd);
}

int lcmd_set_cli_param_del_pgrp(cfgreq_res *res, const char *cmd) {
    cfg_frame f(raidgrp_rows[RAIDGRP_ROW_DEL_PGRP], res);
    if (res && res->ctx) {
        // Byte 15 is the group count, as in the creation request; a call deletes one group.
        f.u8(15, 1);
        put_group(f, 16, res->ctx->grpno, res->ctx->grpsub);
    }
    return f.send(cmd);
}
