/*
 * Runs the two LDEV-map requests and the request for the LDEV at a port, host group and LUN. The
 * map requests only open a frame on their row; the row's page description tells cfg_page_run how
 * to read and store the pages, so a change in paging belongs in the tables. The GETLDEV request
 * sends one frame and copies fixed reply places into the result. Rows are taken by index, so their
 * order must match the LDEVMAP_ROW values.
 */
#include "configreq/ldevmap.h"

namespace {

// P pages of mappings come in a buffer with room for one page more.
uint64_t map_bytes(uint64_t pages, const cfg_page_spec &s) {
    // With the stride of 480, 3 pages give 4 x 480 = 1920 bytes.
    return (pages + 1) * static_cast<uint64_t>(s.stride);
}

}  // namespace

const cfg_page_spec ldevmap_pages[] = {
    {LDEVMAP_PAGES_AT, 2, LDEVMAP_COUNT_AT, cfg_pages::as_given, cfg_buf::own, LDEVMAP_PER_PAGE,
     LDEVMAP_ENTRY, LDEVMAP_ENTRIES_AT, LDEVMAP_PAGE_BYTES, LDEVMAP_PAGE_BYTES, cfg_zero::one_page,
     cfg_fail::free_null, cfg_target::map_list, map_bytes, nullptr, nullptr},
    {LDEVMAP_PAGES_AT, 2, LDEVMAP_COUNT_AT, cfg_pages::first_only, cfg_buf::pages, LDEVMAP_PER_PAGE,
     LDEVMAP_ENTRY, LDEVMAP_ENTRIES_AT, LDEVMAP_PAGE_BYTES, LDEVMAP_PAGE_BYTES, cfg_zero::one_page,
     cfg_fail::free_null, cfg_target::map_list, nullptr, nullptr, nullptr},
};

const cfg_row ldevmap_rows[] = {
    {"LDEV_MAP_ALL_LN", 0xDB, cfg_addr::zero, 0, -1, 0x00, false, cfg_b227::zero, 100, cfg_auth::none,
     false, -1, -1, -1, false, true, false, &ldevmap_pages[0]},
    {"LDEV_MAP_ALL_LN", 0xDB, cfg_addr::zero, 0, -1, 0x00, false, cfg_b227::zero, 100, cfg_auth::none,
     false, -1, -1, -1, false, true, false, &ldevmap_pages[1]},
    {"GETLDEV", 0xA0, cfg_addr::getldev, 0, -1, 0x20, false, cfg_b227::zero, 100, cfg_auth::none,
     false, -1, -1, -1, false, false, false, nullptr},
};

int lcmd_ldev_map_all_ln(cfgreq_res *res, const char *cmd) {
    cfg_frame f(ldevmap_rows[LDEVMAP_ROW_ALL], res);
    return cfg_page_run(f, cmd);
}

int lcmd_ldev_map_all_ln_first(cfgreq_res *res, const char *cmd) {
    cfg_frame f(ldevmap_rows[LDEVMAP_ROW_FIRST], res);
    return cfg_page_run(f, cmd);
}

int lcmd_getldev_at(cfgreq_res *res, const char *cmd) {
    cfg_frame f(ldevmap_rows[LDEVMAP_ROW_GETLDEV], res);
    if (res) f.word(CFGW_INC, res->at_lun);
    int rc = f.send(cmd);
    if (rc < 0) return rc;
    // count keeps the reported number while n bounds the copy: a reply of 70 stores 64 numbers and
    // sets count to 70, so loops over ldev_list need their own limit.
    int count = static_cast<int>(f.get_be16(GETLDEV_COUNT_AT));
    int n = count < CFGREQ_LDEVS ? count : CFGREQ_LDEVS;
    f.copy_out(res->ldev_list, GETLDEV_LIST_AT, 2 * n);
    res->count = count;
    res->gldev_384 = static_cast<int32_t>(f.get_be16(384));
    f.copy_out(res->gldev_408, 408, sizeof res->gldev_408);
    res->gldev_434 = static_cast<int32_t>(f.get_be16(434));
    res->gldev_436 = static_cast<int32_t>(f.get_be16(436));
    res->ldev_rsgid = static_cast<int32_t>(f.get_be16(438));
    res->gldev_448 = static_cast<uint8_t>(f.get_u8(448));
    res->gldev_449 = static_cast<uint8_t>(f.get_u8(449));
    return 0;
}

int lcmd_getldev_at_forced(cfgreq_res *res, const char *cmd) {
    if (!res || !res->ctx) return lcmd_getldev_at(res, cmd);
    int32_t saved = res->ctx->serial;
    // The serial is changed in the caller's context itself, not in a copy, so nothing else may use
    // that context until the call returns.
    res->ctx->serial = -3;
    int rc = lcmd_getldev_at(res, cmd);
    res->ctx->serial = saved;
    return rc;
}
