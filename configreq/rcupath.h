// Remote-copy connections of an array (extension code 12): remote ports,
// remote arrays with their SSIDs, and the paths between a local and a
// remote port; registered, deleted and listed page by page.
#pragma once
#include <cstddef>
#include <cstdint>

#include "configreq/cfgpage.h"

constexpr int32_t RCUPATH_EXT = 12;
// portopts: raddr_port is given.
constexpr uint32_t RCUPATH_PORTOPT_RPORT = 0x1000;
// options2: the five settings of SET/REMOTEDKC are given.
constexpr uint32_t RCUPATH_OPT2_SETTINGS = 0x8000;

// Forms of naming the remote array (rdkc_form).
enum : int32_t { RCUPATH_FORM_PATHGRP = 1, RCUPATH_FORM_CU = 2 };

// Parameter places of the settings.
enum : int {
    RCUP_SERIAL_AT = 16,   // twelve EBCDIC digits, p[16..27]
    RCUP_FORM_AT = 28,
    RCUP_ID_AT = 29,
    RCUP_PATHGRP_AT = 30,
    RCUP_SSIDBLK_AT = 32,  // cu, rcu, four SSIDs: p[32..43]
    RCUP_SSIDS_AT = 36,
    RCUP_SET_AT = 44,      // settings of a remote array, p[44..51]
    RCUP_LPORT_AT = 52,
    RCUP_RPORT_AT = 54,
    RCUP_RADDR_PORT_AT = 56,
    RCUP_NO_RADDR_PORT_AT = 58,
    RCUP_ADDR_AT = 59,     // flag, then 16 address bytes
};

// Reply layout of the three listings.
constexpr int RCUP_PAGES_AT = 0;       // number of pages, 16 bits
constexpr int RCUP_ON_PAGE_AT = 16;    // entries on this page, 16 bits
constexpr int RCUP_LIST_PER_PAGE = 12;
constexpr int RCUP_LIST_ENTRY = 40;
constexpr int RCUP_LIST_AT = 20;
constexpr int RCUP_LIST_PAGE_BYTES = RCUP_LIST_PER_PAGE * RCUP_LIST_ENTRY;  // 480
constexpr int RCUP_PATH_PER_PAGE = 8;
constexpr int RCUP_PATH_ENTRY = 8;
constexpr int RCUP_PATH_AT = 52;
constexpr int RCUP_PATH_PAGE_BYTES = RCUP_PATH_PER_PAGE * RCUP_PATH_ENTRY;  // 64

// The remote array at the head of the path listing; paths points at the
// first path entry, which follows the record in the same block.
struct rcupath_rdkc_rec {
    uint8_t p33;       // reply p[33]
    uint8_t p40[8];    // reply p[40..47]
    uint8_t p48;       // reply p[48]
    uint8_t *paths;
};
static_assert(sizeof(void *) != 8 || sizeof(rcupath_rdkc_rec) == 24);
static_assert(offsetof(rcupath_rdkc_rec, p40) == 1);
static_assert(offsetof(rcupath_rdkc_rec, p48) == 9);

extern const cfg_row rcupath_rows[];
extern const cfg_page_spec rcupath_pages[];
enum : int {
    RCUP_ROW_GET_REMOTEPORT,
    RCUP_ROW_REG_REMOTEPORT,
    RCUP_ROW_DEL_REMOTEPORT,
    RCUP_ROW_REG_REMOTEDKC,
    RCUP_ROW_DEL_REMOTEDKC,
    RCUP_ROW_SET_REMOTEDKC,
    RCUP_ROW_REG_SSID,
    RCUP_ROW_DEL_SSID,
    RCUP_ROW_REG_REMOTEPATH,
    RCUP_ROW_DEL_REMOTEPATH,
    RCUP_ROW_GET_REMOTEDKCS,
    RCUP_ROW_GET_REMOTEPATHS,
    RCUP_ROWS
};

// Settings: 0, or -8 for an rdkc_form other than 1 and 2 where the remote
// array is named, -3 for an address text that does not convert, or the
// daemon's negative code. Build-only returns 0 unsent.
int lcmd_set_cli_param_rcupath_reg_remoteport(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_rcupath_del_remoteport(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_rcupath_reg_remotedkc(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_rcupath_del_remotedkc(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_rcupath_set_remotedkc(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_rcupath_reg_remotedkc_ssid(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_rcupath_del_remotedkc_ssid(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_rcupath_reg_remotepath(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_rcupath_del_remotepath(cfgreq_res *res, const char *cmd);

// Listings into list (list_len its size) with count entries. Remote ports:
// n pages x 480 bytes, a failing page frees them. Remote arrays: n pages x
// 480 bytes, pages read so far kept on a failure. Paths of one remote
// array: an rcupath_rdkc_rec and n x 64 bytes of path entries in one
// block, pages read so far kept on a failure. No page counts more entries
// than it holds.
int lcmd_get_cli_param_rcupath_remoteport(cfgreq_res *res, const char *cmd);
int lcmd_get_cli_param_rcupath_remotedkcs(cfgreq_res *res, const char *cmd);
int lcmd_get_cli_param_rcupath_remotepaths(cfgreq_res *res, const char *cmd);
