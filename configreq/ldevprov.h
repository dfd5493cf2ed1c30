// LDEV provisioning (create, delete, change an LDEV), external volumes and
// external paths (register, delete, change, query), port attributes and
// the journal-volume registration.
#pragma once
#include "configreq/cfgpage.h"

// Operation codes the builders test.
constexpr int32_t LDEVPROV_OP_DEL_ALT = 0x2071;  // delete as action 3, option 18
constexpr int32_t LDEVPROV_OP_PG_Q1 = 0x30D0;    // parity-group check without options2 0x2
constexpr int32_t LDEVPROV_OP_PG_Q2 = 0x30E0;    // ... with it

// Places of the pool information the creation reads.
constexpr int LDEVPROV_POOL_LDEV_AT = 52;

// External path-group lists.
constexpr int ELDEV_GRPS_COUNT_AT = 38;  // number of path groups, 16 bits
constexpr int ELDEV_GRPS_ENTRIES_AT = 40;
constexpr int ELDEV_GRPS_ENTRY = 112;
constexpr int ELDEV_GRPS_PER_PAGE = 4;
constexpr int ELDEV_GRPS_PAGE = ELDEV_GRPS_ENTRY * ELDEV_GRPS_PER_PAGE;  // 448
// One path group: a record of 441 bytes per page.
constexpr int ELDEV_GRP_PAGES_AT = 0;
constexpr int ELDEV_GRP_PATHS_AT = 40;   // eight 20-byte path entries
constexpr int ELDEV_GRP_PATHS = 160;
constexpr int ELDEV_GRP_NDEV_AT = 203;   // entries that follow, at most 5 kept
constexpr int ELDEV_GRP_DEVS_AT = 204;   // five 56-byte entries
constexpr int ELDEV_GRP_DEVS = 280;
constexpr int ELDEV_GRP_MAXDEV = 5;
constexpr int ELDEV_GRP_RECORD = ELDEV_GRP_PATHS + 1 + ELDEV_GRP_DEVS;  // 441
constexpr uint16_t ELDEV_NO_PATHGRP = 0xFFFF;
// The WWN and port queries.
constexpr int ELDEV_LIST_COUNT_AT = 39;
constexpr int ELDEV_LIST_MAX = 3;
constexpr int ELDEV_WWN_BYTES = 448;
constexpr int ELDEV_PORT_BYTES = 400;

extern const cfg_row ldevprov_rows[];
enum : int {
    LDEVPROV_ROW_REG,
    LDEVPROV_ROW_DEL,
    LDEVPROV_ROW_SET,
    ELDEV_ROW_REGVOL,
    ELDEV_ROW_DELVOL,
    ELDEV_ROW_SET,
    ELDEV_ROW_RSTRVOL,
    ELDEV_ROW_DISCONNVOL,
    ELDEV_ROW_ADDPATH,
    ELDEV_ROW_DELPATH,
    ELDEV_ROW_CHKPATH,
    ELDEV_ROW_DISCONNPATH,
    ELDEV_ROW_PORTATTR,
    ELDEV_ROW_T10PI,
    JNLINFO_ROW_REG,
    ELDEV_ROW_PATHGRPS,
    ELDEV_ROW_PATHGRP,
    ELDEV_ROW_WWN,
    ELDEV_ROW_PORT,
    LDEVPROV_ROWS
};

// Creates an LDEV; checks first, while the resource-group test applies,
// that the user holds the resource group of the pool or parity group.
// -55 when not; a failed pool, LDEV-map or parity-group query as it came.
int lcmd_set_cli_param_ldevprov_reg(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_ldevprov_del(cfgreq_res *res, const char *cmd);
// Changes an LDEV: kind 10 with options2 0x40, else kind 4 by the first
// option given; -8 for another kind, nothing sent.
int lcmd_set_cli_param_ldevprov_set(cfgreq_res *res, const char *cmd);

int lcmd_set_cli_param_eldevprov_reg_regvol(cfgreq_res *res, const char *cmd);
// -3, nothing sent, for a v3_400 other than 0 or 1.
int lcmd_set_cli_param_eldevprov_del_delvol(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_eldevprov_set(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_eldevprov_set_rstrvol(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_eldevprov_set_disconnvol(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_eldevprov_reg_addpath(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_eldevprov_del_delpath(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_eldevprov_set_chkpath(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_eldevprov_set_disconnpath(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_eldevprov_set_portattr(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_eldevprov_set_portopt_t10pi(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_set_jnlinfo_reg(cfgreq_res *res, const char *cmd);

// Every external path group into list (448 bytes a page, count the number
// of groups). Pages read before a later failure stay in list.
int lcmd_get_cli_param_eldevprov_pathgrps(cfgreq_res *res, const char *cmd);
// One path group (ext_pathgrp; 0xFFFF sends nothing): count = pages, list
// = one 441-byte record per page. No pages leave list as it was.
int lcmd_get_cli_param_eldevprov_pathgrp(cfgreq_res *res, const char *cmd);
// Over the start of the caller's list (at least 448 and 400 bytes, else
// -3 and nothing sent): count = at most 3.
int lcmd_get_cli_param_eldevprov_wwn(cfgreq_res *res, const char *cmd);
int lcmd_get_cli_param_eldevprov_port(cfgreq_res *res, const char *cmd);
