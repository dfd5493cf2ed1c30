// Lookups over the virtual storage machines the arrays report: units by
// serial and virtual serial, the vdkc rings and their marks.
#pragma once

#include "config/daxomcfg_rec.h"

int punit_byserial(int serial);
int punit_byvserial(int vserial);
int punit_byunitserial(int unitid);
int vdkc_info_setmark(vdkc_info *e);
int vdkc_info_clrmark(vdkc_info *e);
int vdkc_info_mark(const vdkc_info *e);
int vdkc_find_unit(int unit, int vldev, int vport, vdkc_info **cursor, vdkc_info *start);
int punit_vdkc_unit(int unit);
// Links an entry onto the reporting unit's vdkc ring and the carried unit's
// vunit ring (carried unit -1: no vunit ring).
int vdkc_info_link(vdkc_info *e, int carried_unit);
