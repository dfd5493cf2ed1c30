// iSCSI requests of an array port (extension codes 22 and 23): ping,
// target discovery and login tests, target handles and CHAP users, the
// registered targets, and the translations between iSCSI names and WWNs.
#pragma once
#include <cstdint>

#include "configreq/cfgpage.h"

constexpr int32_t ISCSI_EXT_PING = 22;
constexpr int32_t ISCSI_EXT_TARG = 23;
// The array reported that a ping, discovery or login test failed.
constexpr int ISCSI_EFAIL = -255;

// Option bits read here.
constexpr uint32_t ISCSI_DETAIL_PDET = 0x1000;  // detail_sel: pdet_v2 is given
constexpr uint32_t ISCSI_DETAIL_USER = 0x4;     // detail_sel: a CHAP user is given
constexpr uint32_t ISCSI_OPT_SECRET = 0x40;     // options: a CHAP secret is given
constexpr uint32_t ISCSI_OPT_PORT = 0x1;        // options: the listings name the port
constexpr uint32_t ISCSI_OPT2_MODE = 0x400;     // options2: chap_mode is given
// The kind whose CHAP texts go out as given (and whose priority lookup
// marks p[20]).
constexpr int32_t ISCSI_KIND4 = 4;

// Parameter places.
enum : int {
    ISCSI_ID_AT = 12,       // identifier or handle sent back, 4 bytes
    ISCSI_PORT_AT = 16,
    ISCSI_SUB_AT = 17,      // ping forms: 0 when pdet_v2 follows; registered: which half
    ISCSI_PDET_AT = 18,
    ISCSI_NOPDET_AT = 22,   // target forms: 0 when pdet_v2 follows
    ISCSI_PADDR_AT = 23,    // ping and discovery: flag and 16 address bytes
    ISCSI_TADDR_AT = 27,    // target forms: flag and 16 address bytes
    ISCSI_WWN_AT = 44,
    ISCSI_AUTHMODE_AT = 52,
    ISCSI_MODE_AT = 53,
    ISCSI_HAS_USER_AT = 54,
    ISCSI_HAS_SECRET_AT = 55,
    ISCSI_STATUS_AT = 56,   // reply: status of a ping or login test
    ISCSI_NAME_AT = 56,     // iSCSI name or scrambled CHAP user, 224 bytes
    ISCSI_SECRET_AT = 280,  // scrambled CHAP secret, 32 bytes
    ISCSI_KEY_USER_AT = 312,
    ISCSI_KEY_SECRET_AT = 313,
    ISCSI_CONN_NAME_AT = 104,  // login test: the target's name, 223 bytes
};
constexpr int ISCSI_NAME_LEN = 224;
constexpr int ISCSI_USER_TEXT = 223;
constexpr int ISCSI_SECRET_LEN = 32;
// Reply status values.
constexpr uint8_t ISCSI_START_FAILED = 1;
constexpr uint8_t ISCSI_RESULT_FAILED = 3;

// Entries of the listings.
constexpr int ISCSI_DISC_ENTRY = 269;  // reply p[59..327]
constexpr int ISCSI_DISC_AT = 59;
constexpr int ISCSI_REG_ENTRY = 525;   // name half p[16..279], CHAP half p[52..312]
constexpr int ISCSI_REG_NAME_AT = 16;
constexpr int ISCSI_REG_NAME_LEN = 264;
constexpr int ISCSI_REG_CHAP_AT = 52;
constexpr int ISCSI_REG_CHAP_LEN = 261;
constexpr int ISCSI_INI_ENTRY = 476;   // reply p[16..491]
constexpr int ISCSI_INI_AT = 16;
constexpr int ISCSI_INI_USER_AT = 248;
constexpr int ISCSI_INI_KEY_AT = 472;

extern const cfg_row iscsi_rows[];
extern const cfg_page_spec iscsi_pages[];
enum : int {
    ISCSI_ROW_PING,
    ISCSI_ROW_QRY_TARGET,
    ISCSI_ROW_QRY_TARGET_LIST,
    ISCSI_ROW_CONN_TARGET,
    ISCSI_ROW_CONN_TARGET_RESULT,
    ISCSI_ROW_GET_HDL,
    ISCSI_ROW_REG_TARG_CHAP,
    ISCSI_ROW_DEL_ISCSI_TARG,
    ISCSI_ROW_REG_INI_CHAP,
    ISCSI_ROW_REGISTERED_NAME,
    ISCSI_ROW_REGISTERED_WALK,
    ISCSI_ROW_REGISTERED_CHAP,
    ISCSI_ROW_INI_CHAP,
    ISCSI_ROW_WWN_FROM_NAME,
    ISCSI_ROW_NAME_FROM_WWN,
    ISCSI_ROW_QPXWWN_FROM_NAME,
    ISCSI_ROW_NAME_FROM_QPXWWN,
    ISCSI_ROWS
};

// Every builder returns 0 or a negative code: -3 for an address text that
// does not convert, -255 for a failure status, -11 for a list buffer that
// cannot be had, or the daemon's code. The queries keep p[0..511] of the
// reply in reply unless said otherwise.

// Ping from port; the first call (ping_id all zero) keeps the array's
// identifier, later calls send it and read the progress.
int lcmd_get_cli_param_iscsi_ping(cfgreq_res *res, const char *cmd);
// Discovery of the targets at ipv4_addr: start (qry_id 00 00 00 01), then
// the discovered targets, one 269-byte entry per request, into list.
int lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target(cfgreq_res *res, const char *cmd);
int lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target_list(cfgreq_res *res, const char *cmd);
// Login test to name_out at conn_addr from at_port: start (conn_id), then
// its result.
int lcmd_get_cli_param_iscsi_ping_opt_iscsi_conn_target(cfgreq_res *res, const char *cmd);
int lcmd_get_cli_param_iscsi_ping_opt_iscsi_conn_target_result(cfgreq_res *res, const char *cmd);
// Handle of the target iscsi_name at ipv4_addr into targ_hdl.
int lcmd_get_cli_param_iscsi_targ_get_hdl(cfgreq_res *res, const char *cmd);

// CHAP user and secret of the target targ_hdl, and of the port's
// initiator; the texts travel scrambled, and every copy of them is wiped
// after the exchange.
int lcmd_set_cli_param_iscsi_targ_reg_targ_chap(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_iscsi_targ_reg_ini_chap(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_iscsi_targ_del_iscsi_targ(cfgreq_res *res, const char *cmd);

// Registered target reg_index: its name half, and its CHAP half with the
// user unscrambled; both take the next handle into targ_hdl.
int lcmd_get_cli_param_iscsi_targ_get_registered_iscsiname(cfgreq_res *res, const char *cmd);
int lcmd_get_cli_param_iscsi_targ_get_registered_chapinfo(cfgreq_res *res, const char *cmd);
// Every registered target with its CHAP half: count entries of 525 bytes
// in list; a failing request frees list.
int lcmd_iscsi_targ_registered(cfgreq_res *res, const char *cmd);
// The initiator CHAP users: count entries of 476 bytes in list, the user
// unscrambled; reply is left as it was.
int lcmd_get_cli_param_iscsi_targ_ini_chap(cfgreq_res *res, const char *cmd);

// Name and WWN lookups (wwn_out, name_out terminated). The two priority
// lookups keep only their result field.
int lcmd_get_cli_param_iscsi_targ_get_wwn_from_iscsiname(cfgreq_res *res, const char *cmd);
int lcmd_get_cli_param_iscsi_targ_get_iscsiname_from_wwn(cfgreq_res *res, const char *cmd);
int lcmd_get_cli_param_iscsi_targ_get_qpxwwn_from_iscsiname(cfgreq_res *res, const char *cmd);
int lcmd_get_cli_param_iscsi_targ_get_iscsiname_from_qpxwwn(cfgreq_res *res, const char *cmd);
