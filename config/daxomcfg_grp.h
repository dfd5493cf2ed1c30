// The group and device tables built from daxom.conf and from the arrays:
// building them, looking groups and devices up, walking them and reading
// their fields.
//
// Device and path names handed out by the tables are pointers into their
// records; where a call says "name pointer" it wants such a pointer back
// (it looks the record up by address), elsewhere any text will do.
#pragma once
#include <cstdint>

#include "config/daxomcfg_rec.h"

// The configuration group of that name (cut to 31 characters), made and
// put at the end of chain 0 when there is none; null with *err
// CFGERR_NOMEM when memory is short.
cfg_grp *cfg_grp_make(const char *name, int *err);
// Append a record to the group's ring, making the group as cfg_grp_make
// does; the tables own the record from then on. 0, or -1 for a null record
// or a group that could not be made. A host is marked HST_REGISTERED; the
// first LDEV group names the group's local group.
int cfg_grp_addhost(const char *grp, cfg_host *h, int *err);
int cfg_grp_adddev(const char *grp, cfg_dev *d, int *err);
int cfg_grp_addldevg(const char *grp, cfg_ldevg *e, int *err);
// Sets the group's path ID (made as by cfg_grp_make); 0 or -1.
int cfg_grp_setpathid(const char *grp, int pathid, int *err);
// A zeroed device record held by the tables (freed by their reset, never
// with free), for cfg_grp_adddev; null when memory is short. One that is
// not linked after all goes back with cfg_dev_discard.
cfg_dev *cfg_dev_alloc();
void cfg_dev_discard(cfg_dev *d);
// Links a group record built from an array (its rings already filled):
// onto chain 1 when chain 0 has a group of that name, else onto chain 0;
// the tables own it and its records then. Always 0; a name already on
// chain 1, or on chain 0 with the record carrying hosts, is left unlinked.
int cfg_grp_link(const char *name, cfg_grp *g);

// The group of that name on chain 0 or 1; null when there is none.
cfg_grp *cfg_grp_find_chain(const char *name, int chain);
// The group whose name field is `name` when it is on chain 1 (name
// pointer), else the chain-0 group of that name; null when none.
cfg_grp *cfg_grp_find(const char *name);
// The name of the group after `name` on the chain, of the first for null;
// null at the end or for an unknown group.
const char *cfg_grp_next(const char *name, int chain);
// The name of the group's device after dev (name pointer) on its device
// ring, or on its per-unit chain (nextunitdev); the first for null; null at
// the end or for an unknown group or device.
const char *cfg_grp_nextdev(const char *grp, const char *dev);
const char *cfg_grp_nextunitdev(const char *grp, const char *dev);
// The device whose name field is `name` when it came from an array (name
// pointer), else the configuration-file device of that name; null if none.
cfg_dev *cfg_dev_find(const char *name);
// The name field of the device cfg_dev_find gives; null if none.
const char *cfg_dev_findname(const char *name);
// The first device of that name from daxom.conf (chain 0) or from the
// arrays (chain 1); null when there is none.
cfg_dev *cfg_dev_find_conf(const char *name);
cfg_dev *cfg_dev_find_fromdkc(const char *name);
// Starts loading the slot where cfg_dev_find_conf will look for name, so
// that the reader's parsing of the rest of a line overlaps the cache miss.
void cfg_dev_find_conf_ahead(const char *name);
// The device of that name on the group's ring (a walk); null if none.
cfg_dev *cfg_grp_finddev(cfg_grp *g, const char *name);
// The first resolved device (serial and unit known) with that serial and
// LDEV, chain 0 before chain 1; null when none.
cfg_dev *cfg_dev_find_ldev(int serial, int ldev);
// The name of the group holding the device (as cfg_dev_find finds it, or
// the record itself); null for a device not in the tables.
const char *cfg_dev_grpname(const char *dev);
const char *cfg_devrec_grpname(const cfg_dev *d);
// The path ID of the device's group; 0 for an unknown device.
int cfg_dev_pathid(const char *dev);

// Device accessors: the field of the device (name pointer), 0 or null for
// an unknown device.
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
// Bytes 382-383 (the SLPR number) and 438-439 of the LDEV block, big-endian.
int cfg_dev_slprno(const char *dev);
int cfg_dev_ldevw438(const char *dev);
// The LDEV block from byte 64.
uint8_t *cfg_dev_ldevblk64(const char *dev);
// 64 when the device is on its group's per-unit chain, else 0.
int cfg_dev_unitchained(const char *dev);
// As above, the device found by cfg_dev_find (any name text).
uint8_t *cfg_dev_ldevblk_byname(const char *dev);
int cfg_dev_rsvword1(const char *dev);
int cfg_dev_rsvword2(const char *dev);

// Group accessors (-1 for an unknown group). The mode reads 0 while the
// environment sets DAXOM_CTQM_DISABLE; the flags are the mode when one is
// in force, else 128 for a group spanning arrays, else 0.
int cfg_grp_ctqmmode(const char *grp);
int cfg_grp_ctqmflags(const char *grp);
int cfg_grp_ctqminterval(const char *grp);

// The head of both group chains (chain 0 next/prev, chain 1 next1/prev1).
cfg_grp *cfg_grp_chainhead();
// A record linked into a table after its group was linked: freed with the tables.
void cfg_tab_adopt(void *p);

// Empties every table (tests, and the start of a configuration read): the
// groups, devices, hosts, paths, allowed instances and the encryption
// settings.
void cfg_tab_reset();
