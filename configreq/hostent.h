// The hosts a host group admits: host entries (GET_LUN_HST, SET_LUN_HST),
// WWNs, iSCSI names and CHAP users (GET_LUN_WWN, SET_LUN_WWN), the hosts
// logged in to a port and its configured priority hosts, and the SLPR
// check of a port.
#pragma once
#include "configreq/cfgpage.h"

struct grp_context;

// Reply places of GET_LUN_HST.
constexpr int HST_BITS_AT = 6;       // 12 host-bit bytes
constexpr int HST_BITS_OLD = 12;
constexpr int HST_HMO_FLAG_AT = 18;  // 1: the 32 bytes from HST_HMO_BITS_AT
constexpr int HST_MODE_AT = 19;
constexpr int HST_HMO_BITS_AT = 20;
constexpr int HST_HMO_BITS = 32;
constexpr int HST_COUNT_AT = 20;  // LUN style: count, then entries
constexpr int HST_ENTRIES_AT = 24;
constexpr int HST_PER_PAGE = 60;
constexpr int HST_ENTRY = 8;
constexpr int HST_PAGE_BYTES = HST_PER_PAGE * HST_ENTRY;  // 480

// SET_LUN_HST limits: LDEV numbers a request carries, host-group entries
// that fit into the parameter area, and those that fit below the session
// words when they are sent.
constexpr int HST_MAX_LDEVS = 36;
constexpr int HST_MAX_ENTRIES = 48;
constexpr int HST_MAX_ENTRIES_AUTH = 44;

// GET_LUN_WWN forms.
enum : int {
    WWN_FORM_WWN,
    WWN_FORM_WWN_NAME,
    WWN_FORM_ISCSINAME,
    WWN_FORM_CHAP_INITIATOR,
    WWN_FORM_CHAP_TARGET,
    WWN_FORMS
};
constexpr int WWN_CHAP_ENTRY = 229;     // reply bytes 24 to 252
constexpr int WWN_CHAP_TEXT_AT = 4;     // within the entry: 224 scrambled bytes
constexpr int WWN_CHAP_TEXT = 224;
constexpr int WWN_CHAP_KEY_AT = 228;    // within the entry

extern const cfg_row hostent_rows[];
enum : int {
    HST_ROW_GET,
    HST_ROW_AT,
    HST_ROW_HMO,
    HST_ROW_SET,         // with the session words at 716 to 719
    HST_ROW_SET_NOAUTH,  // the whole parameter area free for entries
    WWN_ROW_0,           // forms 0 to 4 in order
    WWN_ROW_1,
    WWN_ROW_2,
    WWN_ROW_3,
    WWN_ROW_4,
    WWN_ROW_1_LATER,     // later pages of form 1
    WWN_ROW_SET,
    QPX_ROW_LOGIN,
    QPX_ROW_LOGIN_64,
    QPX_ROW_LOGIN_ISCSI,
    QPX_ROW_CONF,
    QPX_ROW_CONF_64,
    SLPR_ROW_CHECK,
    HOSTENT_ROWS
};

// Host entries of hostgrp at port into hst_list (pages of 60 x 8 bytes,
// count / 60 + 1 pages); count, hst_mode and the 12 host-bit bytes from
// page 0. Honours the follow-up marker.
int lcmd_get_lun_hst(cfgreq_res *res, const char *cmd);
// Page 0 alone for at_port and at_hostgrp: count, hst_mode, the 12
// host-bit bytes and the reply.
int lcmd_get_lun_hst_at(cfgreq_res *res, const char *cmd);
// As lcmd_get_lun_hst_at, asking for the 32-byte host bits.
int lcmd_get_lun_hst_hmo(cfgreq_res *res, const char *cmd);

// SET_LUN_HST by kind, options and operation. More host-group entries than
// fit (48, or 44 with the session words) are refused with -3.
int lcmd_set_lun_hst(cfgreq_res *res, const char *cmd);
int lcmd_set_lun_hst_switch(cfgreq_res *res, const char *cmd);
// One host entry for the first LDEV of ldev_list.
int lcmd_set_lun_hst_ldev(cfgreq_res *res, const char *cmd);
// One host entry for device i of a group context; -3 for an index outside
// its device table.
int lcmd_set_lun_hst_dev(grp_context *ctx, int i);

// GET_LUN_WWN forms into list, named by grp_name.
int lcmd_get_lun_wwn(cfgreq_res *res, const char *cmd);
int lcmd_get_lun_wwn_wwn_name(cfgreq_res *res, const char *cmd);
int lcmd_get_lun_wwn_iscsiname(cfgreq_res *res, const char *cmd);
int lcmd_get_lun_wwn_chapuser_initiator(cfgreq_res *res, const char *cmd);
int lcmd_get_lun_wwn_chapuser_target(cfgreq_res *res, const char *cmd);
// SET_LUN_WWN by operation. The CHAP texts travel scrambled; the request
// and every copy of them are wiped after the exchange.
int lcmd_set_lun_wwn(cfgreq_res *res, const char *cmd);

// Hosts logged in to port; continues in the /64 form when the array
// answers so.
int lcmd_get_qpx_login_ln(cfgreq_res *res, const char *cmd);
// The /64 form from its first reply (page 0) on.
int lcmd_get_qpx_login_ln_64(cfgreq_res *res, const char *cmd, const lcmd_req *first);
int lcmd_get_qpx_login_ln_iscsiname(cfgreq_res *res, const char *cmd);
// Configured priority hosts of port; qpx_mode from the first reply.
int lcmd_get_qpx_conf_ln(cfgreq_res *res, const char *cmd);
int lcmd_get_qpx_conf_ln_64(cfgreq_res *res, const char *cmd, const lcmd_req *first);
int lcmd_check_slpr(cfgreq_res *res, const char *cmd);
