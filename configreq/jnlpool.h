// Journals and pools: delete and change journals, register, delete, change
// and monitor pools, and read pool and journal-group information.
#pragma once
#include "configreq/cfgpage.h"

// Operation codes the builders test.
constexpr int32_t JNL_OP_DEL_VOLS = 0x2031;    // remove journal volumes
constexpr int32_t POOL_OP_DEL_VOLS = 0x2051;   // remove pool volumes
constexpr int32_t POOL_OP_RENAME = 0x1051;
constexpr int32_t POOL_OP_REG_A = 0x1050;
constexpr int32_t POOL_OP_REG_B = 0x1090;
constexpr int32_t POOL_OP_REG_C = 0x1120;
constexpr int32_t POOL_KIND_MON = 13;
constexpr int32_t POOL_KIND_REALLOC = 14;

extern const cfg_row jnlpool_rows[];
enum : int {
    JNLPOOL_ROW_JNL_DEL,
    JNLPOOL_ROW_JNL_SET,
    JNLPOOL_ROW_POOL_REG,
    JNLPOOL_ROW_POOL_DEL,
    JNLPOOL_ROW_POOL_SET,
    JNLPOOL_ROW_POOL_MON,
    JNLPOOL_ROW_POOL_REALLOC,
    JNLPOOL_ROW_VBTPM,
    JNLPOOL_ROW_POOLCFG,
    JNLPOOL_ROW_JNLG,
    JNLPOOL_ROWS
};

int lcmd_set_cli_param_set_jnlinfo_del(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_set_jnlinfo_set(cfgreq_res *res, const char *cmd);
// -51, nothing sent (also in build-only mode), for an operation other than
// 0x1050, 0x1090 and 0x1120.
int lcmd_set_cli_param_set_poolinfo_reg(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_set_poolinfo_del(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_set_poolinfo_set(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_set_poolinfo_mon(cfgreq_res *res, const char *cmd);

// Pool information of pool number (word 212 = pool_arg) into reply;
// retval and ret_unit from the reply.
int lcmd_getpoolinfo_vbtpm(cfgreq_res *res, uint16_t number, const char *cmd);
// Pool information into reply; retval and ret_unit stay as they were.
int lcmd_getpoolinfo_cfg(cfgreq_res *res, uint16_t number, const char *cmd);
// Journal-group information into the caller's jnlg_query at list (list_len
// at least its size, else -3 and nothing sent).
int lcmd_getjnlginfo_op1(cfgreq_res *res, const char *cmd);
