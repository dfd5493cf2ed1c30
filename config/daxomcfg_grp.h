// The group and device tables built from daxom.conf and from the arrays:
// building them, looking groups and devices up, walking them and reading
// their fields.
#pragma once
#include <cstdint>

#include "config/daxomcfg_rec.h"

cfg_grp *cfg_grp_make(const char *name, int *err);
int cfg_grp_addhost(const char *grp, cfg_host *h, int *err);
int cfg_grp_setpathid(const char *grp, int pathid, int *err);
int cfg_grp_adddev(const char *grp, cfg_dev *d, int *err);
int cfg_grp_addldevg(const char *grp, cfg_ldevg *e, int *err);
// A zeroed device record held by the tables (freed by their reset, never
// with free), for cfg_grp_adddev; null when memory is short. One that is
// not linked after all goes back with cfg_dev_discard.
cfg_dev *cfg_dev_alloc();
void cfg_dev_discard(cfg_dev *d);
// Links a group record built from an array (its rings already filled).
int cfg_grp_link(const char *name, cfg_grp *g);

cfg_grp *cfg_grp_find_chain(const char *name, int chain);
cfg_grp *cfg_grp_find(const char *name);
const char *cfg_grp_next(const char *name, int chain);
const char *cfg_grp_nextdev(const char *grp, const char *dev);
const char *cfg_grp_nextunitdev(const char *grp, const char *dev);
cfg_dev *cfg_dev_find(const char *name);
const char *cfg_dev_findname(const char *name);
cfg_dev *cfg_dev_find_conf(const char *name);
cfg_dev *cfg_dev_find_fromdkc(const char *name);
// Starts loading the slot where cfg_dev_find_conf will look for name, so
// that the reader's parsing of the rest of a line overlaps the cache miss.
void cfg_dev_find_conf_ahead(const char *name);
cfg_dev *cfg_grp_finddev(cfg_grp *g, const char *name);
cfg_dev *cfg_dev_find_ldev(int serial, int ldev);
const char *cfg_dev_grpname(const char *dev);
const char *cfg_devrec_grpname(const cfg_dev *d);
int cfg_dev_pathid(const char *dev);

// Device accessors (device name pointer).
int cfg_dev_port(const char *dev);
int cfg_dev_tid(const char *dev);
int cfg_dev_lun(const char *dev);
int cfg_dev_mun(const char *dev);
int cfg_dev_mukind(const char *dev);
int cfg_dev_unitid(const char *dev);
uint8_t *cfg_dev_ldevblk(const char *dev);
int cfg_dev_jnlflag(const char *dev);
int cfg_dev_jnlno(const char *dev);
int cfg_dev_rsvword3(const char *dev);
int cfg_dev_slprno(const char *dev);
int cfg_dev_ldevw438(const char *dev);
uint8_t *cfg_dev_ldevblk64(const char *dev);
int cfg_dev_unitchained(const char *dev);
uint8_t *cfg_dev_ldevblk_byname(const char *dev);
int cfg_dev_rsvword1(const char *dev);
int cfg_dev_rsvword2(const char *dev);

// Group accessors (-1 for an unknown group).
int cfg_grp_ctqmmode(const char *grp);
int cfg_grp_ctqmflags(const char *grp);
int cfg_grp_ctqminterval(const char *grp);

// The head of both group chains (chain 0 next/prev, chain 1 next1/prev1).
cfg_grp *cfg_grp_chainhead();
// A record linked into a table after its group was linked: freed with the tables.
void cfg_tab_adopt(void *p);

// Empties every table (tests, and the start of a configuration read).
void cfg_tab_reset();
