// Port priority: hosts registered for prioritised I/O on a port or an
// LDEV, their priority values, and the priority settings and I/O figures
// read back.
#pragma once
#include "configreq/cfgpage.h"

extern const cfg_row portprio_rows[];
enum : int {
    QPX_ROW_PRIORITY,
    QPX_ROW_IO_EXPORT,
    QPX_ROW_REGISTER,
    QPX_ROW_REMOVE,
    QPX_ROW_PRIORITIZE,
    QPX_ROW_LDEV_PRIORITY,
    QPX_ROW_LDEV_IO,
    QPX_ROW_LDEV_REGISTER,
    QPX_ROW_LDEV_REMOVE,
    PORTPRIO_ROWS
};

// Priority kinds named here.
constexpr uint8_t QPX_KIND_WWN = 1;
constexpr uint8_t QPX_KIND_ISCSI_GRP = 4;
// A name longer than this goes to the 64-byte places.
constexpr int QPX_SHORT_NAME = 15;

// The 8 WWN bytes as 16 lower-case hexadecimal digits, in a static buffer
// that the next call overwrites.
const char *wwn_text(const uint8_t wwn[8]);

int lcmd_get_qpx_priority(cfgreq_res *res, const char *cmd);
int lcmd_get_qpx_io_export(cfgreq_res *res, int port, const char *cmd);
int lcmd_qpx_register(cfgreq_res *res, const char *cmd);
int lcmd_qpx_register_grp(cfgreq_res *res, const char *cmd);
int lcmd_qpx_remove(cfgreq_res *res, const char *cmd);
int lcmd_qpx_prioritize(cfgreq_res *res, const char *cmd);
int lcmd_get_ldev_qpx_priority(cfgreq_res *res, const char *cmd);
int lcmd_get_ldev_qpx_io(cfgreq_res *res, const char *cmd);
int lcmd_ldev_qpx_register(cfgreq_res *res, const char *cmd);
int lcmd_ldev_qpx_remove(cfgreq_res *res, const char *cmd);
