// Parity groups (RAID groups): change one, list them (long, short or
// all-option entries), create up to four together from a RAID level and
// their drive locations, delete one.
#pragma once
#include "configreq/cfgpage.h"

// Operation codes the builders test.
constexpr int32_t RAIDGRP_OP_QUERY1 = 0x30D0;  // queries: p[5] = p[20] = 1
constexpr int32_t RAIDGRP_OP_SET_ATTR = 0x40D0;

// Reply places of the queries.
constexpr int RAIDGRP_COUNT_AT = 22;    // number of entries, 16 bits
constexpr int RAIDGRP_RSGID_AT = 24;    // the group's resource group, 16 bits
constexpr int RAIDGRP_ENTRIES_AT = 32;

// Entry layouts: size and entries a page.
constexpr int RAIDGRP_LONG_ENTRY = 48, RAIDGRP_LONG_PER_PAGE = 9;
constexpr int RAIDGRP_SHORT_ENTRY = 24, RAIDGRP_SHORT_PER_PAGE = 19;
constexpr int RAIDGRP_ALLOPT_ENTRY = 32, RAIDGRP_ALLOPT_PER_PAGE = 14;

// Group blocks of the creation request.
constexpr int PGRP_MAX_GROUPS = 4;
constexpr int PGRP_MAX_DRIVES = 32;
constexpr int PGRP_BLOCK_AT = 16;
constexpr int PGRP_BLOCK = 80;

extern const cfg_row raidgrp_rows[];
enum : int {
    RAIDGRP_ROW_SET,
    RAIDGRP_ROW_LONG,
    RAIDGRP_ROW_SHORT,
    RAIDGRP_ROW_ALLOPT,
    RAIDGRP_ROW_SET_PGRP,
    RAIDGRP_ROW_DEL_PGRP,
    RAIDGRP_ROWS
};

// One row of the RAID-level table: the code for 1, 2, 3 and 4 groups (-1:
// that count is refused) and the drives each group takes.
struct raid_level_row {
    const char *text;
    int16_t code[PGRP_MAX_GROUPS];
    uint8_t drives;
};
extern const raid_level_row raid_level_table[];
extern const int raid_level_rows;

// Changes a parity group; 0 on success.
int lcmd_set_cli_param_raidgrpprv_set(cfgreq_res *res, const char *cmd);
// Lists parity groups into list (short entries with options2 bit 0x1);
// count, pg_rsgid, retval, ret_unit. Pages read before a later failure stay
// in list.
int lcmd_get_cli_param_raidgrpprv(cfgreq_res *res, const char *cmd);
// The same with the all-option entries; pg_rsgid is left alone.
int lcmd_get_cli_param_raidgrpprv_allopt(cfgreq_res *res, const char *cmd);
// Creates pgrp_cnt parity groups (forced to 1, also in the context, by
// options2 bit 0x1) and writes the defaults of the three yes/no values
// into the context. -3, nothing sent, for an unknown level, a count the
// level refuses, more groups or drives than the request holds, or a yes/no
// value other than 0 or 1. The request's result (0 or more) on success.
int lcmd_set_cli_param_set_pgrp(cfgreq_res *res, const char *cmd);
// Deletes one parity group; the request's result on success.
int lcmd_set_cli_param_del_pgrp(cfgreq_res *res, const char *cmd);
