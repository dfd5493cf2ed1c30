// Copy groups (extension code 1), LDEV groups (2) and resource groups (4):
// registration and deletion, objects moved into and out of resource groups
// under the resource-group permission test, and the queries of copy groups,
// LDEV groups, resource groups and a resource group's lock.
#pragma once
#include "configreq/cfgpage.h"

constexpr int CPYGRP_EXT = 1;
constexpr int LDEVGRP_EXT = 2;
constexpr int RSRCGRP_EXT = 4;
constexpr int RSRCGRPLOCK_EXT = 2;
constexpr int CPYGRP_ENTRY = 104;
constexpr int CPYGRP_PER_PAGE = 4;
constexpr int CPYGRP_PAGE_BYTES = CPYGRP_ENTRY * CPYGRP_PER_PAGE;  // 416
constexpr int GRPLIST_ENTRY = 38;
constexpr int GRPLIST_PER_PAGE = 12;
constexpr int GRPLIST_PAGE_BYTES = GRPLIST_ENTRY * GRPLIST_PER_PAGE;  // 456
constexpr int RSGDETAIL_ENTRY = 64;
constexpr int RSGDETAIL_PER_PAGE = 7;
constexpr int RSGDETAIL_PAGE_BYTES = RSGDETAIL_ENTRY * RSGDETAIL_PER_PAGE;  // 448
constexpr int RSGLOCK_BYTES = 288;
// Reply places of the group queries.
constexpr int GRPQ_PAGES_AT = 0;
constexpr int GRPQ_COUNT_AT = 16;
constexpr int GRPQ_ENTRIES_AT = 18;
// Object places of the resource-group settings.
constexpr int RSG_GROUP_AT = 48;   // resource-group number
constexpr int RSG_OBJECT_AT = 56;  // object code
constexpr int RSG_NUM1_AT = 58;
constexpr int RSG_NUM2_AT = 60;
constexpr int RSG_KIND_REG = 15;   // kind: register the object with its own group
constexpr int RSG_KIND_DEL = 16;

extern const cfg_row copygrp_rows[];
extern const cfg_page_spec copygrp_pages[];
enum : int {
    CGRP_ROW_CPY_REG,
    CGRP_ROW_CPY_DEL,
    CGRP_ROW_LDEV_REG,
    CGRP_ROW_LDEV_DEL,
    CGRP_ROW_LDEV_SET,
    CGRP_ROW_RSG_REG,
    CGRP_ROW_RSG_SET_REG,
    CGRP_ROW_RSG_DEL,
    CGRP_ROW_RSG_SET_DEL,
    CGRP_ROW_RSG_SET,
    CGRP_ROW_GETCPYGRP,
    CGRP_ROW_GETCPYGRP_LATER,
    CGRP_ROW_GETLDEVGRP,
    CGRP_ROW_GETRSRCGRP,
    CGRP_ROW_GETRSRCGRP_DETAIL,
    CGRP_ROW_RSRCGRPLOCK,
    CGRP_ROWS
};

int lcmd_set_cli_param_setcpygrp_reg(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_setcpygrp_del(cfgreq_res *res, const char *cmd);
// The LDEV list of an LDEV group: an ldevcnt outside 0..64 is refused with
// -3, nothing sent.
int lcmd_set_cli_param_setldevgrp_reg(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_setldevgrp_del(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_setldevgrp_set(cfgreq_res *res, const char *cmd);
// Resource groups, and objects moved into or out of one. While the
// permission test applies, the object's group is looked up on the array
// first: its failure, or -55 for a group the user may not use, is returned
// before anything is sent.
int lcmd_set_cli_param_setrsrcgrp_reg(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_setrsrcgrp_del(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_setrsrcgrp_set(cfgreq_res *res, const char *cmd);

// One copy group by name: the whole reply area into reply.
int lcmd_get_cli_param_getcpygrp(cfgreq_res *res, const char *name, const char *cmd);
// Every copy group into list (pages x 416 bytes); a later page's failure
// keeps list for the caller to free.
int lcmd_get_cli_param_getcpygrp_all(cfgreq_res *res, const char *cmd);
// LDEV groups (the one named name_text with options 0x40) into list, pages
// x 456 bytes; kept on a later page's failure.
int lcmd_get_cli_param_getldevgrp_list(cfgreq_res *res, const char *cmd);
int lcmd_get_cli_param_getrsrcgrp_list(cfgreq_res *res, const char *cmd);
// Resource-group details into rsg_list, pages x 448 bytes; freed on a
// later page's failure.
int lcmd_get_cli_param_getrsrcgrp_detail(cfgreq_res *res, const char *cmd);
// The lock state of resource group hostgrp: 288 bytes into list, count 1;
// the daemon's result.
int lcmd_get_usr_auth_rsrcgrplock(cfgreq_res *res, const char *cmd);
