// Lookups over the virtual storage machines the arrays report: units by
// serial and virtual serial, the vdkc rings and their marks.
#pragma once

#include "config/daxomcfg_rec.h"

// The first unit index whose array has that serial, whose vdkc ring
// carries that virtual serial, or (byunitserial) carries the serial of a
// unit ID; -1 when none.
int punit_byserial(int serial);
int punit_byvserial(int vserial);
int punit_byunitserial(int unitid);
// Sets, clears and reads an entry's tried mark (null: no-op, 0).
int vdkc_info_setmark(vdkc_info *e);
int vdkc_info_clrmark(vdkc_info *e);
int vdkc_info_mark(const vdkc_info *e);
// The reporting unit of the next entry on the unit's vunit ring after
// *cursor (from the first for null) that is of the unit's serial and holds
// LDEV vldev behind vport (-1: any) and not tried; failing that, the first
// such entry tried or not after start (from the ring's first for null).
// *cursor becomes the entry; -1 and *cursor null when none matches, -1
// for a null cursor.
int vdkc_find_unit(int unit, int vldev, int vport, vdkc_info **cursor, vdkc_info *start);
// The reporting unit of the first entry on the unit's vunit ring: the
// array that carries a virtual unit; -1 when none.
int punit_vdkc_unit(int unit);
// Links an entry onto the reporting unit's vdkc ring and the carried unit's
// vunit ring (carried unit -1: no vunit ring). -1 for null or a reporting
// unit outside the table.
int vdkc_info_link(vdkc_info *e, int carried_unit);
