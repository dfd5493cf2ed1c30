// Where an LDEV is mapped (LDEV_MAP_ALL_LN) and the detail of the LDEV at
// a port, host group and LUN (GETLDEV).
#pragma once
#include "configreq/cfgpage.h"

constexpr int LDEVMAP_PER_PAGE = 15;
constexpr int LDEVMAP_ENTRY = 32;
constexpr int LDEVMAP_PAGE_BYTES = LDEVMAP_PER_PAGE * LDEVMAP_ENTRY;  // 480
// Reply places of LDEV_MAP_ALL_LN.
constexpr int LDEVMAP_PAGES_AT = 0;    // number of pages, 16 bits
constexpr int LDEVMAP_COUNT_AT = 6;    // number of mappings, 16 bits
constexpr int LDEVMAP_ENTRIES_AT = 8;  // 15 entries of 32 bytes
// Reply places of GETLDEV.
constexpr int GETLDEV_COUNT_AT = 0;
constexpr int GETLDEV_LIST_AT = 2;

extern const cfg_row ldevmap_rows[];
extern const cfg_page_spec ldevmap_pages[];
enum : int { LDEVMAP_ROW_ALL, LDEVMAP_ROW_FIRST, LDEVMAP_ROW_GETLDEV, LDEVMAP_ROWS };

// Every mapping page of the context's ldev into map_list ((P + 1) x 480
// bytes for P pages); a failing page frees it and sets it null.
int lcmd_ldev_map_all_ln(cfgreq_res *res, const char *cmd);
// Page 0 alone, into a map_list of 480 bytes.
int lcmd_ldev_map_all_ln_first(cfgreq_res *res, const char *cmd);
// The LDEV at at_port, at_hostgrp, at_lun: at most 64 LDEV numbers into
// ldev_list, count as the array reported it, and the detail fields.
int lcmd_getldev_at(cfgreq_res *res, const char *cmd);
// The same with the serial forced to -3 for this one request; the
// context's serial is restored on every path.
int lcmd_getldev_at_forced(cfgreq_res *res, const char *cmd);
