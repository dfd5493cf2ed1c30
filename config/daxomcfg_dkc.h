// The configuration completed from the arrays: the records of their
// copy-group and LDEV-group replies and the steps that expand LDEV groups
// into devices.
#pragma once
#include <cstdint>

#include "config/daxomcfg_rec.h"

struct cmddev_req;

// Records of the GET_CLI_PARAM replies (copy groups, LDEV groups), as laid
// out in the reply's data area.
enum : int {
    DKC_COUNT_OFF = 16,     // data bytes 16 and 17: entries in all (0 and 1: pages)
    DKC_ENTRY_OFF = 18,     // first entry
    CPYGRP_ENTSZ = 104,     // copy-group entry: name, LDEV group 1, LDEV group 2
    CPYGRP_LDEVGSZ = 36,    // LDEV group of a copy-group entry
    CPYGRP_PER_PAGE = 4,
    LDEVGRP_ENTSZ = 38,     // member of an LDEV group
    LDEVGRP_PER_PAGE = 12,
    LDEVGRP_LUN_SKIP = 0xFFFE,
};
// An LDEV group of a copy-group entry.
struct dkc_ldevg {
    char name[CFG_NAMESZ];  // empty: no such LDEV group
    int32_t mu_given;       // MU byte not 0xFF
    int32_t mun, mukind;    // 0 0 when not given, else the number and kind 1 or 2
    int32_t jnlflag, jnl;   // 0 0 when not given
};
struct dkc_cpygrp {
    char name[CFG_NAMESZ];
    dkc_ldevg l[2];
};
// A member of an LDEV group.
struct dkc_member {
    char name[CFG_NAMESZ];
    int32_t ldev;
    int32_t port, hgroup;
    int32_t lunv;
    int32_t unmapped;  // bytes 34 to 37 all 0xFF
};
// Pages announced by a reply (data bytes 0-1).
int dkc_pages(const uint8_t *data);
// Entries in all announced by a reply (data bytes 16 and 17).
int dkc_count(const uint8_t *data);
// Entries that page `page` of `pages` carries: the remainder on the last
// page, else per; never more than per, none when nothing remains.
int dkc_page_entries(int count, int page, int pages, int per);
// Entry k (0 .. CPYGRP_PER_PAGE - 1) of a copy-group reply; -1 outside.
int dkc_cpygrp_read(const uint8_t *data, int k, dkc_cpygrp *out);
// The LDEV group of 36 bytes at p.
void dkc_ldevg_read(const uint8_t *p, dkc_ldevg *out);
// Member k (0 .. LDEVGRP_PER_PAGE - 1) of a GETLDEVGRP reply; -1 outside.
int dkc_member_read(const uint8_t *data, int k, dkc_member *out);
// TargetID and LUN of LUN value v behind a port of fibre address a in
// fibre table t (-1 counts as 1).
void cfg_fcaddr_conv(int v, int a, int t, int32_t *tid, int32_t *lun);

// Expands every DAXOM_LDEVG line into devices from the array of its
// serial; with no device and no LDEV group in the file at all, builds
// groups from every copy group of every array instead. 0, or -1 (logged)
// when an array is missing, lacks the command or fails, or a group ends
// up without devices.
int setldevgrpdata();
// 1 when no configuration group has a device or an LDEV group, else 0.
int cfg_nodevs();
// Adds a device for member m of an LDEV group e to the configuration group
// grp, its address asked from the unit's array. 0 when added or skipped as
// a duplicate (logged); -1 (logged) for a reserved group name, a failed
// command or a device that could not be linked.
int daxomcfgaddphysf(const char *grp, cfg_ldevg *e, const dkc_member *m, int unitid);
// Builds a group from each copy group of every array that allows it (and
// carries no virtual storage machine), skipping names already defined;
// each gets the DAXOM_MON address as its host when it has none. 0, or -1
// (logged) when a command fails or memory is short.
int setallldevgrpdata();
// The group record for a copy group from an array: the chain-0 group of
// that name when it carries only hosts, else a new unlinked record (free
// it, or link it with cfg_grp_link). Null with *err 2 when the name is on
// both chains already, 3 when memory is short.
cfg_grp *cfg_grp_fromdkc(const char *name, int *err);
// Appends the DAXOM_MON address and service (loopback for NONE and NONE6)
// as the group's host, owned by the tables; null (logged) when memory is
// short.
cfg_host *cfg_grp_defhost(cfg_grp *g);
// As daxomcfgaddphysf for a group being built from an array: the device
// takes the MU and journal of LDEV group l (as e does) and goes onto g
// (linked at once when g is on chain 0); duplicates anywhere are logged
// and skipped with 0.
int daxomcfgaddphysffromdkc(cfg_grp *g, cfg_ldevg *e, const dkc_ldevg *l, const dkc_member *m, int unitid);
// Resolves every device of the chain: one given by serial and LDEV gets
// its unit, port, TargetID and LUN (from a device resolved before, or from
// its array), then each reads its LDEV block from its array. 0, or -1
// (logged) for an unknown serial, an LDEV beyond the array, an unmapped
// LDEV, a port or unit out of range or a failed command.
int setldevdata(int chain);
// Turns a request for a virtual serial and LDEV into the physical ones of
// the device that has them: 1 when req was changed, 0 when no device
// matches or no virtual identity was read (or a vcmd table is in use).
int getphysldev(cmddev_req *req);
