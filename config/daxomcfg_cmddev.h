// The command-device path ring: the paths of every unit in configuration
// order, their fields and the choice of a unit's next path.
#pragma once
#include <cstdint>

#include "config/daxomcfg_rec.h"

int cmddev_add(cmddev_path *p);  // appends to the ring, counts it
int cmddev_pathcount();
// The name of the path after the given one in configuration order, of the
// first for null; null at the end or for an unknown path.
char *cmddev_pathnext(const char *path);
// Empties the path ring and the path count (a DAXOM_MON line does).
void cfg_paths_clear();
char *cmddev_find(const char *name);
cmddev_path *cmddev_rec(const char *path);
int cmddev_setready(const char *path, int value);
int cmddev_unitid(const char *path);
int cmddev_port(const char *name);
int cmddev_tid(const char *name);
int cmddev_lun(const char *name);
int cmddev_fcaddr(const char *name);
uint8_t *cmddev_addr_ref(const char *path);
uint8_t *cmddev_fcaddr_ref(const char *path);
int32_t *cmddev_protect_ref(const char *path);
int32_t *cmddev_flag6_ref(const char *path);
int32_t *cmddev_flag5_ref(const char *path);
int32_t *cmddev_flag4_ref(const char *path);
uint8_t *cmddev_opened_ref(const char *path);
int cmddev_protect(const char *path);
int cmddev_opened(const char *path);
char *cmddev_altpath(const char *path, int unit);
char *cmddev_altpath_nowrap(const char *path, int unitid);
char *cmddev_nextpath(const char *path, int unitid);
char *cmddev_nextpath_p(const char *path, int unit);
char *daxocmddev(const char *path, int unitid);
int unit_cmddev_protect(int unitid);
int unit_cmddev_flag6(int unitid);
int unit_cmddev_flag5(int unitid);
int unit_cmddev_flag4(int unitid);
int punit_cmddev_flag4(int unit);
