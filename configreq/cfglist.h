// Listings read from the array: the members of an LDEV group, the resource
// groups, the LDEVs that match a selection key (as items or as a raw
// bitmap) and the cache entries. The item lists are heap arrays of
// cfglist_item ended by an item of type CFGLIST_END; the caller frees them
// with std::free. Null is their only failure.
#pragma once
#include "configreq/cfgpage.h"

constexpr int CFGLIST_GRP_PER_PAGE = 12;   // LDEV-group and resource-group entries
constexpr int CFGLIST_GRP_ENTRY = 38;      // name 32 and six bytes
constexpr int CFGLIST_GRP_AT = 18;
constexpr int CFGLIST_GRP_COUNT_AT = 16;
constexpr int CFGLIST_PAGES_AT = 0;
constexpr uint8_t CFGLIST_MEMBER = 1;
constexpr uint8_t CFGLIST_NOLUN = 0xFE;    // member whose LUN value is 0xFFFE
constexpr uint8_t CFGLIST_LDEV = 4;

constexpr int LDEVLIST_KEY_NUMBERS = 15;   // served by LDEV_LIST
constexpr int LDEVLIST_KEY_EXT = 16;       // external volume by WWN
constexpr int LDEVLIST_BITMAP_AT = 24;
constexpr int LDEVLIST_BITMAP = 480;       // bytes of one page: 3840 LDEVs
constexpr int LDEVLIST_PER_BITMAP = LDEVLIST_BITMAP * 8;
constexpr int LDEVLIST_BITMAP_PAGES = 18;  // pages the raw bitmap keeps
constexpr int LDEVLIST_ITEMS = 69120;      // room of a bitmap listing
constexpr int LDEVLIST_LDEVS = 65536;      // LDEV numbers an array can have
constexpr int LDEVLIST_COUNT_AT = 20;      // LDEV_LIST: 32 bits
constexpr int LDEVLIST_NUMBERS = 240;      // LDEV_LIST: numbers a page

constexpr int DKC_CACHE_PAGES_AT = 4;
constexpr int DKC_CACHE_COUNT_AT = 23;     // one byte
constexpr int DKC_CACHE_AT = 24;
constexpr int DKC_CACHE_ENTRY = 64;
constexpr int DKC_CACHE_PER_PAGE = 7;
constexpr int DKC_CACHE_PAGE_BYTES = DKC_CACHE_PER_PAGE * DKC_CACHE_ENTRY;  // 448

extern const cfg_row cfglist_rows[];
extern const cfg_page_spec cfglist_pages[];
enum : int {
    CFGLIST_ROW_LDEVGRP,
    CFGLIST_ROW_RSRCGRP,
    CFGLIST_ROW_LDEV_LIST_EX,
    CFGLIST_ROW_LDEV_LIST,
    CFGLIST_ROW_DKC_CACHE,
    CFGLIST_ROWS
};

// Members of the LDEV group grpname.
cfglist_item *lcmd_get_cli_param_getldevgrp(const char *cmd, int unit, const char *grpname, cfgreq_ctx *ctx);
// Resource groups (all, or the one named rsgname when not null), each item
// of the given type.
cfglist_item *lcmd_get_cli_param_getrsrcgrp(const char *cmd, int unit, uint8_t type, const char *rsgname,
                                            cfgreq_ctx *ctx);
// LDEVs that match the selection key, within the user's resource groups.
cfglist_item *lcmd_ldev_list_ex(const char *cmd, int unit, int key, cfgreq_ctx *ctx);
// LDEVs by number (key 15).
cfglist_item *lcmd_ldev_list(const char *cmd, int unit, int key, cfgreq_ctx *ctx);
// The raw bitmaps of the selection key into list (18 pages of 480 bytes,
// one bit per LDEV number). The daemon's result of the last exchange or a
// negative code (list freed and null).
int lcmd_ldev_list_ex_bitmap(cfgreq_res *res, int key, const char *cmd);
// The cache entries into cache_list (pages x 448 bytes), count = p[23].
int lcmd_dkc_cache(cfgreq_res *res, const char *cmd);
