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
    DKC_COUNT_OFF = 16,     // data bytes 16-17: entries in all (0-1: pages)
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
    int32_t unmapped;  // bytes 34-37 all 0xFF
};
// Pages announced by a reply (data bytes 0-1).
int dkc_pages(const uint8_t *data);
// Entries in all announced by a reply (data bytes 16-17).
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
// The fibre table number of the daemon (DAXOMFCTBL, -1 counts as 1).
int cfg_fctbl();

int setldevgrpdata();
int cfg_nodevs();
int daxomcfgaddphysf(const char *grp, cfg_ldevg *e, const dkc_member *m, int unitid);
int setallldevgrpdata();
cfg_grp *cfg_grp_fromdkc(const char *name, int *err);
cfg_host *cfg_grp_defhost(cfg_grp *g);
int daxomcfgaddphysffromdkc(cfg_grp *g, cfg_ldevg *e, const dkc_ldevg *l, const dkc_member *m, int unitid);
int setldevdata(int chain);
int getphysldev(cmddev_req *req);
