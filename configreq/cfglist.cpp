/*
 * Fetches listings from the array page by page and hands them over as item arrays, raw bitmaps or
 * cache entries. The item listings build a page-0 request on a local record, and cfg_page_run then
 * drives the paging by the row's page spec, calling a put_ hook per page. The hooks share an
 * item_state through the user pointer, and run_items uses it to place the end item and detach the
 * list for the caller. lcmd_ldev_list_ex_bitmap runs its own page loop, and lcmd_dkc_cache leaves
 * its result in the caller's record.
 */
#include "configreq/cfglist.h"

#include <cstdlib>
#include <cstring>

#include "daemonlink/authrec.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"

namespace {

constexpr size_t kItem = sizeof(cfglist_item);
constexpr uint32_t OPT_POOL = 0x2;
constexpr uint32_t kNoLun = 0xFFFE;

// What the page hooks of one item listing share.
struct item_state {
    // Used by put_grp only; the LDEV hooks write CFGLIST_LDEV themselves.
    uint8_t type;
    bool nolun;         // LDEV-group members: type 0xFE for LUN value 0xFFFE
    bool record_count;  // the end item goes to the count the engine stored
    size_t filled;      // index after the last item written
    uint32_t count;     // else to this count
};

item_state *state_of(void *user) { return static_cast<item_state *>(user); }

// Only ever raises the mark, so filled ends up as the highest index reached, whatever the order of
// pages.
void note(item_state *st, size_t end) {
    if (end > st->filled) st->filled = end;
}

// Twelve 38-byte entries of a page, each an item of the listing's type.
int put_grp(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *user) {
    item_state *st = state_of(user);
    auto *it = reinterpret_cast<cfglist_item *>(dst);
    // When less than a full page of room is left, only the entries that fit are written and
    // counted.
    size_t n = room / kItem;
    if (n > CFGLIST_GRP_PER_PAGE) n = CFGLIST_GRP_PER_PAGE;
    for (size_t k = 0; k < n; ++k) {
        int at = CFGLIST_GRP_AT + CFGLIST_GRP_ENTRY * static_cast<int>(k);
        cfglist_item &i = it[k];
        std::memset(&i, 0, kItem);
        f.copy_out(i.name, at, sizeof i.name);
        f.copy_out(i.data, at + 32, sizeof i.data);
        i.type = st->type;
        // The LUN value is read from the copied data, so this test must come after copy_out.
        if (st->nolun && be16_get(i.data + 4) == kNoLun) i.type = CFGLIST_NOLUN;
    }
    // The index counts from the start of the whole list: a full page 2 gives 2 * 12 + 12 = 36.
    note(st, static_cast<size_t>(page) * CFGLIST_GRP_PER_PAGE + n);
    return 0;
}

// 240 LDEV numbers of a LDEV_LIST page; page 0 also gives the count.
int put_numbers(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *user) {
    item_state *st = state_of(user);
    // This is the array's claim, not what arrived; run_items later cuts it to filled.
    if (page == 0) st->count = f.get_be32(LDEVLIST_COUNT_AT);
    auto *it = reinterpret_cast<cfglist_item *>(dst);
    size_t n = room / kItem;
    if (n > LDEVLIST_NUMBERS) n = LDEVLIST_NUMBERS;
    for (size_t k = 0; k < n; ++k) {
        std::memset(&it[k], 0, kItem);
        it[k].type = CFGLIST_LDEV;
        f.copy_out(it[k].data, LDEVLIST_BITMAP_AT + 2 * static_cast<int>(k), 2);
    }
    note(st, static_cast<size_t>(page) * LDEVLIST_NUMBERS + n);
    return 0;
}

// Every set bit of a bitmap page, in LDEV order, appended as an LDEV item.
int put_bitmap(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *user) {
    item_state *st = state_of(user);
    // filled runs on across pages, so this hook indexes from the start of the list and needs dst
    // to be that same start on every page.
    auto *it = reinterpret_cast<cfglist_item *>(dst);
    size_t cap = room / kItem;
    uint64_t base = static_cast<uint64_t>(page) * LDEVLIST_PER_BITMAP;
    for (int j = 0; j < LDEVLIST_PER_BITMAP; ++j) {
        uint64_t ldev = base + static_cast<uint64_t>(j);
        // The last page can have bits past the highest LDEV number; they are ignored.
        if (ldev >= LDEVLIST_LDEVS) break;
        // The high bit of each byte comes first: j = 10 is mask 0x20 of byte 1.
        if (!(f.get_u8(LDEVLIST_BITMAP_AT + j / 8) & (0x80 >> (j % 8)))) continue;
        // With cap 10 the last LDEV goes to index 8, and index 9 stays free.
        if (st->filled + 1 >= cap) break;  // the end item keeps its place
        cfglist_item &i = it[st->filled++];
        std::memset(&i, 0, kItem);
        i.type = CFGLIST_LDEV;
        be16_put(i.data, static_cast<uint32_t>(ldev));
    }
    return 0;
}

// Page 0 gives the count of the cache entries in one byte.
int put_cache(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *) {
    // One byte limits the count to 255. It goes straight to the record, so this hook needs no
    // item_state.
    if (page == 0) f.res()->count = static_cast<int32_t>(f.get_u8(DKC_CACHE_COUNT_AT));
    size_t n = room < DKC_CACHE_PAGE_BYTES ? room : DKC_CACHE_PAGE_BYTES;
    return f.copy_out(dst, DKC_CACHE_AT, static_cast<int>(n)) < 0 ? EX_INVARG : 0;
}

// Room for the members of count entries: ((count + 1) / 12 + 1) x 12 items.
uint64_t grp_bytes(uint64_t count, const cfg_page_spec &) {
    // The + 1 inside the division reserves the end item: 10 entries give 12 items, while 11
    // entries already give 24.
    return ((count + 1) / CFGLIST_GRP_PER_PAGE + 1) * CFGLIST_GRP_PER_PAGE * kItem;
}
// Pages plus one of items; an array that announces no page still sends
// page 0, which must fit beside the end item.
uint64_t rsg_bytes(uint64_t pages, const cfg_page_spec &) {
    return ((pages ? pages : 1) + 1) * CFGLIST_GRP_PER_PAGE * kItem;
}
// Three pages give room for 4 * 240 = 960 items, and none announced gives 480.
uint64_t numbers_bytes(uint64_t pages, const cfg_page_spec &) {
    return ((pages ? pages : 1) + 1) * LDEVLIST_NUMBERS * kItem;
}
// The announced page count is ignored: put_bitmap packs the items, so one per possible LDEV plus
// the end item is enough.
uint64_t bitmap_bytes(uint64_t, const cfg_page_spec &) { return static_cast<uint64_t>(LDEVLIST_ITEMS) * kItem; }

// Indexes into cfglist_pages; a new spec must take the same position in both.
enum : int { PG_LDEVGRP, PG_RSRCGRP, PG_LDEV_LIST_EX, PG_LDEV_LIST, PG_DKC_CACHE };

// The request of LDEV_LIST_EX: key, the user's resource-group range and the
// key's value.
void put_ex_request(cfg_frame &f, int key, const cfgreq_ctx *c) {
    f.u8(3, static_cast<uint32_t>(key));
    uint16_t first = 0, last = 0;
    usr_auth_rsgrange(c->auth, c->unit, &first, &last);
    f.be16(6, first);
    f.be16(8, last);
    // The key decides what bytes 4 and 5 mean; a key not listed adds nothing to them. For keys 0,
    // 1 and 7 the pool number is sent one higher, so pool 0 goes out as 1 and 0 means that no pool
    // was chosen.
    switch (key) {
    case 0:
    case 1:
    case 7: f.be16(4, (c->options & OPT_POOL) ? static_cast<uint32_t>(c->poolid) + 1 : 0); break;
    case 6:
        f.u8(4, c->grpno);
        f.u8(5, c->grpsub);
        break;
    // Here the pool number goes out as it is, without the + 1 of keys 0, 1 and 7.
    case 8: f.be16(4, c->poolid); break;
    case 11: f.u8(5, c->objid); break;
    case 12: f.u8(4, c->v2_10); break;
    default: break;
    }
}

// Runs an item listing whose page-0 request f is built: the list with its
// end item after what was received, or null.
cfglist_item *run_items(cfg_frame &f, const char *cmd, item_state &st) {
    cfgreq_res *rec = f.res();
    // The pages received so far are dropped with the record's list, so a caller gets a whole run
    // or null.
    if (cfg_page_run(f, cmd, &st) < 0) {
        cfg_list_free(rec, cfg_target::list);
        return nullptr;
    }
    if (st.record_count) st.count = static_cast<uint32_t>(rec->count);
    auto *list = reinterpret_cast<cfglist_item *>(rec->list);
    size_t cap = rec->list_len / kItem;
    // The list passes from the record to the caller, who must release it with free.
    rec->list = nullptr;
    rec->list_len = 0;
    if (!list || cap == 0) {
        std::free(list);
        return nullptr;
    }
    // The count may claim more than the pages held: the list is cut there.
    size_t end = st.count < st.filled ? st.count : st.filled;
    // The end item needs a slot of its own. Count 30 with 24 filled and cap 36 ends at 24; with 36
    // filled and count 40 the end item replaces the last one, at index 35.
    if (end >= cap) end = cap - 1;
    std::memset(&list[end], 0, kItem);
    list[end].type = CFGLIST_END;
    return list;
}

}  // namespace

// In the order of the PG_ enum. The item listings fill the record's list through a bytes function
// and a hook, while the cache spec targets cache_list and has no bytes function.
const cfg_page_spec cfglist_pages[] = {
    {CFGLIST_GRP_COUNT_AT, 2, -1, cfg_pages::minus1_div, cfg_buf::own, CFGLIST_GRP_PER_PAGE, 40, CFGLIST_GRP_AT,
     0, CFGLIST_GRP_PER_PAGE * 40, cfg_zero::one_page, cfg_fail::free_null, cfg_target::list, grp_bytes,
     nullptr, put_grp},
    {CFGLIST_PAGES_AT, 2, CFGLIST_GRP_COUNT_AT, cfg_pages::as_given, cfg_buf::own, CFGLIST_GRP_PER_PAGE, 40,
     CFGLIST_GRP_AT, 0, CFGLIST_GRP_PER_PAGE * 40, cfg_zero::one_page, cfg_fail::free_null, cfg_target::list,
     rsg_bytes, nullptr, put_grp},
    {CFGLIST_PAGES_AT, 2, -1, cfg_pages::as_given, cfg_buf::own, LDEVLIST_PER_BITMAP, 40, LDEVLIST_BITMAP_AT, 0,
     0, cfg_zero::one_page, cfg_fail::free_null, cfg_target::list, bitmap_bytes, nullptr, put_bitmap},
    {CFGLIST_PAGES_AT, 2, -1, cfg_pages::as_given, cfg_buf::own, LDEVLIST_NUMBERS, 40, LDEVLIST_BITMAP_AT, 0,
     LDEVLIST_NUMBERS * 40, cfg_zero::one_page, cfg_fail::free_null, cfg_target::list, numbers_bytes, nullptr,
     put_numbers},
    {DKC_CACHE_PAGES_AT, 2, -1, cfg_pages::as_given, cfg_buf::pages, DKC_CACHE_PER_PAGE, DKC_CACHE_ENTRY,
     DKC_CACHE_AT, DKC_CACHE_PAGE_BYTES, DKC_CACHE_PAGE_BYTES, cfg_zero::one_page, cfg_fail::free_null,
     cfg_target::cache_list, nullptr, nullptr, put_cache},
};

// In the order of the CFGLIST_ROW_ indexes. The two group queries share opcode 0xF2 and are told
// apart by the extension code in word 204, 2 or 4. No row is a setting, so build-only does not
// hold these requests back.
const cfg_row cfglist_rows[] = {
    {"GET_CLI_PARAM/GETLDEVGRP", 0xF2, cfg_addr::ext, 2, -1, CFG_FLAG_DEV, false, cfg_b227::zero, -1,
     cfg_auth::none, false, -1, -1, -1, false, false, false, &cfglist_pages[PG_LDEVGRP]},
    {"GET_CLI_PARAM/GETRSRCGRP", 0xF2, cfg_addr::ext, 4, -1, CFG_FLAG_DEV, false, cfg_b227::zero, -1,
     cfg_auth::none, false, 0, -1, -1, false, false, false, &cfglist_pages[PG_RSRCGRP]},
    {"LDEV_LIST_EX", 0xDE, cfg_addr::zero, 0, 0, 0x00, false, cfg_b227::zero, 100, cfg_auth::none, false, -1,
     -1, -1, false, false, false, &cfglist_pages[PG_LDEV_LIST_EX]},
    {"LDEV_LIST", 0xD6, cfg_addr::zero, 0, 0, 0x00, false, cfg_b227::zero, 100, cfg_auth::none, false, -1, -1,
     -1, false, false, false, &cfglist_pages[PG_LDEV_LIST]},
    {"DKC_CACHE", 0xDC, cfg_addr::zero, 0, -1, 0x00, false, cfg_b227::zero, 100, cfg_auth::none, false, -1, -1,
     -1, false, false, false, &cfglist_pages[PG_DKC_CACHE]},
};
static_assert(sizeof cfglist_rows / sizeof cfglist_rows[0] == CFGLIST_ROWS);
// put_grp does not look at copy_out's result, so the fit of its twelve entries is settled at
// compile time.
static_assert(CFGLIST_GRP_AT + CFGLIST_GRP_PER_PAGE * CFGLIST_GRP_ENTRY <= CFG_PARAM_READABLE);
static_assert(LDEVLIST_BITMAP_AT + LDEVLIST_BITMAP <= CFG_PARAM_READABLE);
static_assert(DKC_CACHE_AT + DKC_CACHE_PAGE_BYTES <= CFG_PARAM_READABLE);
// Leaves a slot for the end item even when every LDEV is listed.
static_assert(LDEVLIST_ITEMS > LDEVLIST_LDEVS);

// The unit argument replaces the context's unit, which the constructor had put in the frame. The
// record lives only for this call; the returned list outlives it.
cfglist_item *lcmd_get_cli_param_getldevgrp(const char *cmd, int unit, const char *grpname, cfgreq_ctx *ctx) {
    if (!ctx) return nullptr;
    cfgreq_res rec{};
    rec.ctx = ctx;
    cfg_frame f(cfglist_rows[CFGLIST_ROW_LDEVGRP], &rec);
    f.word(CFGW_UNIT, unit);
    f.text(16, 32, grpname, 32);
    item_state st{CFGLIST_MEMBER, true, true, 0, 0};
    return run_items(f, cmd, st);
}

// Every item gets the caller's type. With a null rsgname the name field is not written at all.
cfglist_item *lcmd_get_cli_param_getrsrcgrp(const char *cmd, int unit, uint8_t type, const char *rsgname,
                                            cfgreq_ctx *ctx) {
    if (!ctx) return nullptr;
    cfgreq_res rec{};
    rec.ctx = ctx;
    cfg_frame f(cfglist_rows[CFGLIST_ROW_RSRCGRP], &rec);
    f.word(CFGW_UNIT, unit);
    if (rsgname) f.text(16, 32, rsgname, 32);
    item_state st{type, false, true, 0, 0};
    return run_items(f, cmd, st);
}

// The numbers key has its own request and page layout, so it is passed on before anything is
// built.
cfglist_item *lcmd_ldev_list_ex(const char *cmd, int unit, int key, cfgreq_ctx *ctx) {
    if (key == LDEVLIST_KEY_NUMBERS) return lcmd_ldev_list(cmd, unit, key, ctx);
    if (!ctx) return nullptr;
    cfgreq_res rec{};
    rec.ctx = ctx;
    cfg_frame f(cfglist_rows[CFGLIST_ROW_LDEV_LIST_EX], &rec);
    f.word(CFGW_UNIT, unit);
    put_ex_request(f, key, ctx);
    // The end item follows the last LDEV found.
    item_state st{CFGLIST_LDEV, false, false, 0, 0xFFFFFFFF};
    // No count is given for bitmaps, so the largest value is preset and the smaller one, filled,
    // sets the end.
    return run_items(f, cmd, st);
}

// The count starts at 0 and is set by put_numbers from page 0, so an array that reports no LDEV
// gives a list holding just the end item.
cfglist_item *lcmd_ldev_list(const char *cmd, int unit, int key, cfgreq_ctx *ctx) {
    if (!ctx) return nullptr;
    cfgreq_res rec{};
    rec.ctx = ctx;
    cfg_frame f(cfglist_rows[CFGLIST_ROW_LDEV_LIST], &rec);
    f.word(CFGW_UNIT, unit);
    f.u8(3, static_cast<uint32_t>(key));
    item_state st{CFGLIST_LDEV, false, false, 0, 0};
    return run_items(f, cmd, st);
}

// Leaves the raw bitmaps in res->list, page i at i * LDEVLIST_BITMAP, for the caller to release.
// The loop starts with one page and takes the real number from the first reply; an announced 0
// ends it after page 0, with the buffer still allocated.
int lcmd_ldev_list_ex_bitmap(cfgreq_res *res, int key, const char *cmd) {
    if (!res || !res->ctx) return EX_COMERR;
    const cfgreq_ctx *c = res->ctx;
    uint8_t *buf = nullptr;
    uint32_t pages = 1;
    int rc = 0;
    for (uint32_t i = 0; i < pages; ++i) {
        // The reply overwrites the request in the frame, so each page needs a newly built one.
        cfg_frame f(cfglist_rows[CFGLIST_ROW_LDEV_LIST_EX], res);
        put_ex_request(f, key, c);
        if (key == LDEVLIST_KEY_EXT) {
            // Forms 0 and 1 are sent as 1 and 2 along with the WWN; any other form sends 0 without
            // it.
            if (res->ext_form == 0 || res->ext_form == 1) {
                f.u8(4, res->ext_form + 1u);
                f.bytes(12, c->ext_wwn, sizeof c->ext_wwn);
            } else {
                f.u8(4, 0);
            }
        }
        f.word(CFGW_PAGE, static_cast<int32_t>(i));
        rc = f.exchange(cmd);
        if (rc < 0) {
            // Only a buffer of this call is the builder's to drop.
            if (buf) cfg_list_free(res, cfg_target::list);
            return rc;
        }
        if (i == 0) {
            pages = f.get_be16(CFGLIST_PAGES_AT);
            // Allocated at full size and zeroed, so pages the array does not send read as having
            // no LDEV.
            buf = static_cast<uint8_t *>(std::calloc(LDEVLIST_BITMAP_PAGES, LDEVLIST_BITMAP));
            if (!buf) return EX_ENOMEM;
            res->list = buf;
            res->list_len = static_cast<size_t>(LDEVLIST_BITMAP_PAGES) * LDEVLIST_BITMAP;
        }
        // Pages announced beyond the buffer are still requested, but their bits are not stored.
        if (i < LDEVLIST_BITMAP_PAGES)
            f.copy_out(buf + static_cast<size_t>(i) * LDEVLIST_BITMAP, LDEVLIST_BITMAP_AT, LDEVLIST_BITMAP);
    }
    return rc;
}

// The entries go to the record's cache_list and their number to res->count, both set while
// cfg_page_run works through the pages.
int lcmd_dkc_cache(cfgreq_res *res, const char *cmd) {
    if (!res || !res->ctx) return EX_COMERR;
    cfg_frame f(cfglist_rows[CFGLIST_ROW_DKC_CACHE], res);
    return cfg_page_run(f, cmd);
}
