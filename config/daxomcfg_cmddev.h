// The command-device path ring: the paths of every unit in configuration
// order, their fields and the choice of a unit's next path.
#pragma once
#include <cstdint>

#include "config/daxomcfg_rec.h"

// Appends a path to the ring and counts it; the tables own it from then
// on. 0, or -1 for null.
int cmddev_add(cmddev_path *p);
int cmddev_pathcount();
// The name of the path after the given one in configuration order, of the
// first for null; null at the end or for an unknown path.
char *cmddev_pathnext(const char *path);
// Empties the path ring and the path count (a DAXOM_MON line does).
void cfg_paths_clear();
// The name pointer of the path named by the text; null when none.
char *cmddev_find(const char *name);
// The record of a path (name pointer); null for an unknown path.
cmddev_path *cmddev_rec(const char *path);
// Sets the path's ready flag; -1 for an unknown path.
int cmddev_setready(const char *path, int value);
// The unit index the path serves; -1 for an unknown path.
int cmddev_unitid(const char *path);
// Port, TargetID, LUN and fibre address of the path named by the text;
// 255 for an unknown path.
int cmddev_port(const char *name);
int cmddev_tid(const char *name);
int cmddev_lun(const char *name);
int cmddev_fcaddr(const char *name);
// Addresses of the path's fields for the opener to fill (the address ref
// points at port, TargetID and LUN in a row); null for an unknown path.
uint8_t *cmddev_addr_ref(const char *path);
uint8_t *cmddev_fcaddr_ref(const char *path);
int32_t *cmddev_protect_ref(const char *path);
int32_t *cmddev_flag6_ref(const char *path);
int32_t *cmddev_flag5_ref(const char *path);
int32_t *cmddev_flag4_ref(const char *path);
uint8_t *cmddev_opened_ref(const char *path);
// The path's protect and opened flags; 0 for an unknown path.
int cmddev_protect(const char *path);
int cmddev_opened(const char *path);
// The path to try after a failing one (name pointer; it is marked not
// ready): the unit's next ready path after it, else its next path. Null
// for an unknown path. For null, the unit's first ready path, else its
// first; when none follows, the unit's first path once (its retry flag is
// then set), null the time after.
char *cmddev_altpath(const char *path, int unit);
// As cmddev_altpath by unit ID, without the wrap to the first path: the
// ring head's (empty) name when no path follows or the path is unknown.
char *cmddev_altpath_nowrap(const char *path, int unitid);
// The unit's path after the given one, wrapping round, whatever its ready
// flag; for null the unit's first ready path, else its first. Clears the
// unit's retry flag; null when the unit has no other path or the path is
// unknown. By unit ID, or by unit index (_p).
char *cmddev_nextpath(const char *path, int unitid);
char *cmddev_nextpath_p(const char *path, int unit);
// An opened path of the unit after the given one, short of the unit's
// current path; for null the current path. Null (and a log line) when
// there is none, or for an unknown unit.
char *daxocmddev(const char *path, int unitid);
// The protect and attribute flags of the unit's first path (by unit ID);
// a virtual unit answers for the array that carries it. 0 when there is
// no path; punit_cmddev_flag4 (by unit index) answers -1 then, and 0 for
// unit -1.
int unit_cmddev_protect(int unitid);
int unit_cmddev_flag6(int unitid);
int unit_cmddev_flag5(int unitid);
int unit_cmddev_flag4(int unitid);
int punit_cmddev_flag4(int unit);
