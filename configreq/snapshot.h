// Snapshot sets (extension code 5): the set looked up by name, its
// snapshots listed page by page, one snapshot chosen from the list, and the
// settings that register, delete, resync or restore, split, map, unmap,
// exchange and rename snapshots.
#pragma once
#include "configreq/cfgframe.h"

constexpr int SNAP_EXT = 5;
constexpr int SNAP_ENTRY = 60;         // one snapshot as the array lists it
constexpr int SNAP_PER_PAGE = 8;
constexpr int SNAP_PAGE_BYTES = SNAP_PER_PAGE * SNAP_ENTRY;  // 480
// Reply places of GETSNAPSHOT.
constexpr int SNAP_PAGES_AT = 0;       // 16 bits
constexpr int SNAP_CONT_AT = 12;       // continuation value, 32 bits
constexpr int SNAP_COUNT_AT = 16;      // 16 bits; in the name lookup: found
constexpr int SNAP_SETNO_AT = 18;      // the set's number (name lookup)
constexpr int SNAP_ENTRIES_AT = 18;    // eight 60-byte entries
constexpr int SNAP_LIMIT_AT = 498;     // page limit of ssmode 1, 16 bits
// Places inside one snapshot entry.
constexpr int SNAPE_STATUS = 32;
constexpr int SNAPE_KIND = 33;         // bit 0x80: row of the status-class table
constexpr int SNAPE_FLAG36 = 36;       // bit 0x80 copied into DEL, RESYNC, SPLIT
constexpr int SNAPE_FLAG45 = 45;       // bit 0x40 read by the selection
constexpr int SNAPE_LDEV = 48;
constexpr int SNAPE_LDEV2 = 50;        // 0xFFFF: none
// Where the selected entry stands in the record's reply.
constexpr int SNAP_SELECTED_AT = 18;
// Volume entries of the settings.
constexpr int SNAP_VOLCNT_AT = 114;
constexpr int SNAP_VOL_AT = 116;
constexpr int SNAP_VOL_SIZE = 8;
constexpr int SNAP_VOL_MAX = 49;       // entries that fit before the serial word

extern const cfg_row snapshot_rows[];
enum : int {
    SNAP_ROW_NAME,
    SNAP_ROW_LIST,
    SNAP_ROW_REG,
    SNAP_ROW_DEL,
    SNAP_ROW_DEL_TREE,
    SNAP_ROW_MAP,
    SNAP_ROW_UNMAP,
    SNAP_ROW_EXCHG,
    SNAP_ROW_RESYNC,
    SNAP_ROW_RESTORE,
    SNAP_ROW_SPLIT,
    SNAP_ROW_RENAME,
    SNAP_ROWS
};

// Status class of a listed snapshot (status-class table, row by the kind
// bit); 0 for a status the table does not hold.
int snapshot_class(const uint8_t *entry);

// The set named by name_text into ss_setno; nothing sent for ssmode 1, 4
// and 5. -51 with a line when the array does not know the set.
int lcmd_get_cli_param_getsnapshot_name(cfgreq_res *res, const char *cmd);
// Every snapshot of the set into sslist (pages x 8 entries of 60 bytes),
// count and ss_class; the caller frees sslist. A failure leaves sslist
// null.
int lcmd_get_cli_param_getsnapshot(cfgreq_res *res, const char *cmd);
// Lists the set and chooses one snapshot into reply bytes 18..77; sslist is
// freed and null afterwards on every path.
int getsnapshot_select(cfgreq_res *res, const char *cmd);
// Whether a suitable snapshot exists, on a copy of the context; the record
// is left as it was.
int getsnapshot_check(cfgreq_res *res, const char *cmd);

int lcmd_set_cli_param_setsnapshot_reg(cfgreq_res *res, const char *cmd);
// DEL, RESYNC/RESTORE and SPLIT send count pairs of ldev_list and
// ldev_list2; a count outside 0..49 is refused with -3, nothing sent.
int lcmd_set_cli_param_setsnapshot_del(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_setsnapshot_del_tree(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_setsnapshot_map(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_setsnapshot_unmap(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_setsnapshot_exchg(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_setsnapshot_resync(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_setsnapshot_split(cfgreq_res *res, const char *cmd);
int lcmd_set_cli_param_setsnapshot_rename(cfgreq_res *res, const char *cmd);
