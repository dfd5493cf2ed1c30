// Requests about an array as a whole: its last error and the text of an
// error's sense bytes, migration control, system options, quorum, spare
// drives, the drive list and the processor load.
#pragma once
#include <cstdint>

#include "configreq/cfgframe.h"

constexpr int32_t SYSREQ_EXT_LASTERR = 3;
constexpr int32_t SYSREQ_EXT_SPRDRIVE = 21;
constexpr int32_t SYSREQ_EXT_MIG = 25;
constexpr int32_t SYSREQ_EXT_SYSOP = 26;
constexpr int32_t SYSREQ_EXT_QUORUM = 28;
constexpr int32_t SYSREQ_EXT_DRIVE = 29;

// Option bits read here.
constexpr uint32_t SYSREQ_OPT2_ONOFF = 0x400;   // options2: onoff is given
constexpr uint32_t SYSREQ_OPT2_PGRP = 0x1;      // options2: grpno and grpsub are given
constexpr uint32_t SYSREQ_OPT3_DRIVE = 0x800;   // options3: drive_sel is given

constexpr int SYSREQ_SSB_TEXT = 128;     // longest SSB message text
constexpr int SYSREQ_MIG_ADDRS = 8;      // temporary addresses a context carries
constexpr int SYSREQ_MIG_ENTRY = 32;
constexpr int SYSREQ_MIG_ENTRY_AT = 24;
constexpr int SYSREQ_SYSOP_BITS_AT = 20;
// Bits of the option map p[20..507].
constexpr int SYSREQ_SYSOP_MAX = (CFG_PARAM_WRITABLE - SYSREQ_SYSOP_BITS_AT) * 8 - 1;  // 3903
constexpr int SYSREQ_DRIVE_BYTES = CMD_PARAM_LEN;  // 504

extern const cfg_row sysreq_rows[];
enum : int {
    SYSREQ_ROW_GETLASTERR,
    SYSREQ_ROW_SSBMSG,
    SYSREQ_ROW_CLRLASTERR,
    SYSREQ_ROW_GET_MIG,
    SYSREQ_ROW_SET_MIG,
    SYSREQ_ROW_GET_SYSOP,
    SYSREQ_ROW_SET_SYSOP,
    SYSREQ_ROW_GET_QUORUM,
    SYSREQ_ROW_SET_QUORUM,
    SYSREQ_ROW_SET_SPRDRIVE,
    SYSREQ_ROW_GET_DRIVE,
    SYSREQ_ROW_MP_BUSY,
    SYSREQ_ROWS
};

// The migration sub-operation named in the error line for p[4]; "-" from 4
// on.
const char *mig_pw2gx_subop(int p4);

// The last error into reply; 0 or the daemon's code.
int lcmd_get_usr_auth_getlasterr(cfgreq_res *res, const char *cmd);
int lcmd_set_usr_auth_clrlasterr(cfgreq_res *res, const char *cmd);
// The message text of sense values code1 and code2 on a unit: a static
// text (at most 128 characters) valid until the next call, or null when the
// array has none or the request failed.
const char *lcmd_get_usr_auth_getlasterr_ssbmsg(int unit, uint16_t code1, uint16_t code2);

// Migration query by kind (11, 3, 14; -8 for another) and setting with
// tmpaddr_cnt temporary addresses (0 to 8; -3 outside, -3 for a text that
// does not convert, nothing sent). 0 or the daemon's code.
int lcmd_get_cli_param_mig_pw2gx(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_mig_pw2gx(cfgreq_res *res, const char *cmd);

// These return the request's result (0 or more) or a negative code.
int lcmd_get_cli_param_get_l_sysop(cfgreq_res *res, const char *cmd);
// sysop_no must lie in 0..3903 (-3, nothing sent).
int lcmd_set_cli_param_set_l_sysop(cfgreq_res *res, const char *cmd);
int lcmd_get_cli_param_get_quorum(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_quorum(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_set_sprdrive(cfgreq_res *res, const char *cmd);
// Page drive_page of the drive list into the caller's list, which must
// hold 504 bytes (-3, nothing sent) and carries the continuation of the
// previous reply at bytes 12 to 15.
int lcmd_get_cli_param_get_drive(cfgreq_res *res, const char *cmd);

// Processor busy rates; the extension code is a + b. 0 or the daemon's code.
int lcmd_mp_busy(cfgreq_res *res, int a, int b, const char *cmd);
