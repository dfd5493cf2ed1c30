// Listings of LDEV groups, resource groups, LDEVs and cache against the
// scripted array: requests, pages, the items and where the list ends.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cfgtest.h"
#include "configreq/cfglist.h"

using namespace cfgtest;

namespace {

constexpr uint8_t OP_CLI = 0xF2;
constexpr uint8_t OP_LIST_EX = 0xDE;
constexpr uint8_t OP_LIST = 0xD6;
constexpr uint8_t OP_CACHE = 0xDC;

// The listing functions return a plain array that the tests release with free, so unique_ptr needs
// this deleter; its default delete must not be used on memory from malloc.
struct item_free {
    void operator()(cfglist_item *p) const { std::free(p); }
};
using items = std::unique_ptr<cfglist_item, item_free>;

// A group page: page count, count, and twelve entries named after their
// index; the member with index lun_ffe has LUN value 0xFFFE.
std::function<void(uint8_t *)> grp_page(int pages, int count, int page, int lun_ffe = -1) {
    return [=](uint8_t *p) {
        std::memset(p, 0, CFG_PARAM_READABLE);
        be16_put(p + CFGLIST_PAGES_AT, static_cast<uint32_t>(pages));
        be16_put(p + CFGLIST_GRP_COUNT_AT, static_cast<uint32_t>(count));
        // All twelve entries are filled whatever the count says, so a listing that runs past the
        // count shows up as a named item where the end mark should be. With page 1 and k 0 the
        // index is 12 and the name M12.
        for (int k = 0; k < CFGLIST_GRP_PER_PAGE; ++k) {
            int idx = page * CFGLIST_GRP_PER_PAGE + k;
            uint8_t *e = p + CFGLIST_GRP_AT + CFGLIST_GRP_ENTRY * k;
            std::string name = "M" + std::to_string(idx);
            std::memcpy(e, name.data(), name.size());
            be16_put(e + 32, static_cast<uint32_t>(idx));
            e[34] = 0x21;
            e[35] = 0x02;
            be16_put(e + 36, idx == lun_ffe ? 0xFFFE : static_cast<uint32_t>(idx) + 0x100);
        }
    };
}

// A bitmap page with the given LDEVs (of this page) set.
std::function<void(uint8_t *)> bitmap_page(int pages, std::vector<int> ldevs, uint8_t fill = 0) {
    return [=](uint8_t *p) {
        std::memset(p, 0, CFG_PARAM_READABLE);
        be16_put(p + CFGLIST_PAGES_AT, static_cast<uint32_t>(pages));
        std::memset(p + LDEVLIST_BITMAP_AT, fill, LDEVLIST_BITMAP);
        for (int l : ldevs) {
            // The LDEV number is absolute and is reduced to its place in this page, high bit
            // first: 3849 on page 1 is 3849 - 3840 = 9, which sets bit 0x40 of byte 1.
            int j = l % LDEVLIST_PER_BITMAP;
            p[LDEVLIST_BITMAP_AT + j / 8] |= static_cast<uint8_t>(0x80 >> (j % 8));
        }
        be32_put(p + 20, 0xDEADBEEF);  // not a count of this query
    };
}

// Walks up to the end mark and checks the type of each item on the way. The default limit of 70000
// lies above the 65536 possible 16-bit numbers, so it cuts no valid list short and still bounds
// the loop if the end mark is missing.
std::vector<int> ldevs_of(const cfglist_item *l, size_t max = 70000) {
    std::vector<int> v;
    for (size_t i = 0; i < max && l[i].type != CFGLIST_END; ++i) {
        EXPECT_EQ(l[i].type, CFGLIST_LDEV);
        v.push_back(be16_get(l[i].data));
    }
    return v;
}

struct CfgList : CfgFixture {
    void SetUp() override {
        CfgFixture::SetUp();
        ctx.unit = 1;
        ctx.serial = 64015;
    }
    const bytes kSerial = {0x00, 0x00, 0xFA, 0x0F};
};

TEST_F(CfgList, LdevGroupMembers) {
    ctx.auth = login();  // words 212 and 220 stay 0 all the same
    struct {
        int count;
        size_t requests;
    } cases[] = {{0, 1}, {12, 1}, {13, 2}, {25, 3}};
    // The pages are announced as 0 here, so the number of requests has to come from the count: 12
    // members fit one page, 13 need two, 25 need three, and a count of 0 still costs the one
    // request that reads it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        array_script a;
        for (int pg = 0; pg < 4; ++pg) a.on(OP_CLI, pg, 0, grp_page(0, c.count, pg, 5));
        a.arm(4);
        // The 2 passed here differs from ctx.unit, which is 1, so word 232 shows which of the two
        // reached the request.
        items l(lcmd_get_cli_param_getldevgrp("cfgcmd", 2, "LG1", &ctx));
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(a.requests().size(), c.requests);
        for (size_t i = 0; i < c.requests; ++i) {
            const bytes &m = a.requests()[i];
            EXPECT_EQ(m[160], OP_CLI);
            expect_words(m, {-1, 2, 0, static_cast<int32_t>(i), 0, 0x60, 0, -1, 2, kSerial});
            expect_params(m, {{16, {'L', 'G', '1'}}});
        }
        for (int i = 0; i < c.count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(std::string(l.get()[i].name), "M" + std::to_string(i));
            EXPECT_EQ(l.get()[i].zero, 0);
            // Member 5 has LUN value 0xFFFE, which an LDEV group listing turns into a type of its
            // own; the other members have 0x100 plus their index.
            EXPECT_EQ(l.get()[i].type, i == 5 ? CFGLIST_NOLUN : CFGLIST_MEMBER);
            EXPECT_EQ(be16_get(l.get()[i].data), static_cast<uint32_t>(i));
            EXPECT_EQ(l.get()[i].data[2], 0x21);
        }
        EXPECT_EQ(l.get()[c.count].type, CFGLIST_END);
        EXPECT_EQ(l.get()[c.count].name[0], '\0');
    }
}

TEST_F(CfgList, ItemListsFailWithNullOnly) {
    using run = std::function<cfglist_item *()>;
    struct {
        const char *what;
        uint8_t opcode;
        run fn;
        const char *line;
    } cases[] = {
        {"LDEV group", OP_CLI, [&] { return lcmd_get_cli_param_getldevgrp("cfgcmd", 1, "LG1", &ctx); },
         "[cfgcmd] L_CMD(GET_CLI_PARAM/GETLDEVGRP) ERROR :rc = -9\n"},
        {"resource groups", OP_CLI, [&] { return lcmd_get_cli_param_getrsrcgrp("cfgcmd", 1, 3, nullptr, &ctx); },
         "[cfgcmd] L_CMD(GET_CLI_PARAM/GETRSRCGRP) ERROR :rc = -9\n"},
        {"LDEV bitmap", OP_LIST_EX, [&] { return lcmd_ldev_list_ex("cfgcmd", 1, 0, &ctx); },
         "[cfgcmd] L_CMD(LDEV_LIST_EX) ERROR :rc = -9\n"},
        {"LDEV numbers", OP_LIST, [&] { return lcmd_ldev_list("cfgcmd", 1, 15, &ctx); },
         "[cfgcmd] L_CMD(LDEV_LIST) ERROR :rc = -9\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int failing : {0, 1}) {
            array_script a;
            // Rows match in order, so the failing page has to be scripted before the row for any
            // page. With failing 1, page 0 succeeds and page 1 fails, so a partly read list must
            // be dropped as well.
            a.on(c.opcode, failing, -9, nullptr);
            a.on(c.opcode, -1, 0, [](uint8_t *p) {
                std::memset(p, 0, CFG_PARAM_READABLE);
                // Three pages and a count of 30 make each of the four queries ask for page 1,
                // whichever of the two numbers it goes by.
                be16_put(p + CFGLIST_PAGES_AT, 3);
                be16_put(p + CFGLIST_GRP_COUNT_AT, 30);
                be32_put(p + LDEVLIST_COUNT_AT, 30);
            });
            a.arm(4);
            log_capture log;
            EXPECT_EQ(c.fn(), nullptr);
            EXPECT_EQ(a.requests().size(), static_cast<size_t>(failing + 1));
            EXPECT_EQ(count_of(log.text(), c.line), 1);
        }
        // Without memory the result is null too, but no log line is written, since no request
        // failed. The null alone does not tell the two cases apart.
        cfgpage_set_alloc([](size_t) -> void * { return nullptr; });
        array_script a;
        a.on(c.opcode, -1, 0, nullptr);
        a.arm(2);
        log_capture log;
        EXPECT_EQ(c.fn(), nullptr);
        EXPECT_EQ(log.text(), "");
        cfgpage_set_alloc(nullptr);
    }
}

TEST_F(CfgList, ResourceGroups) {
    struct {
        const char *what;
        const char *name;
        int pages, count;
        size_t requests;
        // Index of the end mark, which is the smaller of the count and twelve times the pages
        // read. A count of 30 with one page announced ends at 12, and announcing 0 pages still
        // reads one.
        int end;
    } cases[] = {
        {"two pages", nullptr, 2, 20, 2, 20},
        {"one named group", "RSG7", 1, 1, 1, 1},
        {"no page announced", nullptr, 0, 5, 1, 5},
        {"count beyond the pages: cut", nullptr, 1, 30, 1, 12},
        {"count beyond, no page announced", nullptr, 0, 400, 1, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        array_script a;
        for (int pg = 0; pg < 3; ++pg) a.on(OP_CLI, pg, 0, grp_page(c.pages, c.count, pg, 3));
        a.arm(3);
        items l(lcmd_get_cli_param_getrsrcgrp("cfgcmd", 2, 7, c.name, &ctx));
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(a.requests().size(), c.requests);
        for (size_t i = 0; i < c.requests; ++i) {
            const bytes &m = a.requests()[i];
            expect_words(m, {-1, 4, 0, static_cast<int32_t>(i), 0, 0x60, 0, -1, 2, kSerial});
            if (c.name)
                expect_params(m, {{16, {'R', 'S', 'G', '7'}}});
            else
                expect_params(m, {});
        }
        for (int i = 0; i < c.end; ++i) {
            EXPECT_EQ(l.get()[i].type, 7) << i;  // no 0xFE for LUN value 0xFFFE here
            EXPECT_EQ(std::string(l.get()[i].name), "M" + std::to_string(i));
        }
        EXPECT_EQ(l.get()[c.end].type, CFGLIST_END);
    }
}

TEST_F(CfgList, LdevBitmapListing) {
    array_script a;
    a.on(OP_LIST_EX, 0, 0, bitmap_page(2, {0, 5, 3839}));
    a.on(OP_LIST_EX, 1, 0, bitmap_page(2, {3840, 3849}));
    a.arm(2);
    ctx.auth = login();
    ctx.auth[1].rsg_bitmap[0] = 0x84;  // groups 0 and 5: range 1 to 6
    items l(lcmd_ldev_list_ex("cfgcmd", 2, 0, &ctx));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(ldevs_of(l.get()), (std::vector<int>{0, 5, 3839, 3840, 3849}));
    ASSERT_EQ(a.requests().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const bytes &m = a.requests()[i];
        EXPECT_EQ(m[160], OP_LIST_EX);
        expect_words(m, {0, 0, 0, static_cast<int32_t>(i), 0, 0x40, 0, 100, 2, kSerial});
        // p[6..7] and p[8..9] hold the lowest and the highest group of the bitmap, each plus one:
        // 0 and 5 go out as 1 and 6. The groups between them need not be set.
        expect_params(m, {{3, {0}}, {6, {0, 1, 0, 6}}});
    }
}

TEST_F(CfgList, LdevBitmapRequestByKey) {
    ctx.options = 0x2;
    // Each field gets a value of its own, so the bytes at p[4] tell which one a key sends. With
    // option 0x2, keys 0, 1 and 7 send poolid plus one, 0x0103; key 8 sends it unchanged without
    // that option. Keys 2, 14 and 16 send nothing there.
    ctx.poolid = 0x0102;
    ctx.grpno = 0x11;
    ctx.grpsub = 0x22;
    ctx.objid = 0x33;
    ctx.v2_10 = 0x44;
    struct {
        int key;
        uint32_t options;
        std::map<int, bytes> p;
    } cases[] = {
        {0, 0x2, {{4, {0x01, 0x03}}}}, {1, 0x2, {{4, {0x01, 0x03}}}}, {7, 0x2, {{4, {0x01, 0x03}}}},
        {7, 0x0, {}},                  {6, 0, {{4, {0x11, 0x22}}}},   {8, 0, {{4, {0x01, 0x02}}}},
        {11, 0, {{4, {0x00, 0x33}}}},  {12, 0, {{4, {0x44}}}},        {2, 0x2, {}},
        {14, 0x2, {}},                 {16, 0x2, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        ctx.options = c.options;
        array_script a;
        a.on(OP_LIST_EX, 0, 0, bitmap_page(1, {}));
        a.arm(1);
        items l(lcmd_ldev_list_ex("cfgcmd", 1, c.key, &ctx));
        ASSERT_NE(l, nullptr);
        // An empty result is a list holding just the end mark, not null, which stands for failure.
        EXPECT_EQ(l.get()[0].type, CFGLIST_END);
        ASSERT_EQ(a.requests().size(), 1u);
        std::map<int, bytes> want = c.p;
        want[3] = {static_cast<uint8_t>(c.key)};
        expect_params(a.requests()[0], want);  // no authentication record: range 0 to 0
    }
}

TEST_F(CfgList, LdevBitmapStopsAtTheLastLdev) {
    array_script a;
    // Eighteen pages of 3840 bits reach 69120, past the last 16-bit LDEV number. Page 17 starts at
    // 17 * 3840 = 65280, so of its 3840 set bits the first 256 count and the rest must be ignored.
    for (int pg = 0; pg < 17; ++pg) a.on(OP_LIST_EX, pg, 0, bitmap_page(18, {}));
    a.on(OP_LIST_EX, 17, 0, bitmap_page(18, {}, 0xFF));
    a.arm(18);
    items l(lcmd_ldev_list_ex("cfgcmd", 1, 0, &ctx));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(a.requests().size(), 18u);
    std::vector<int> got = ldevs_of(l.get());
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(got.front(), 65280);
    EXPECT_EQ(got.back(), 65535);
}

TEST_F(CfgList, LdevNumbersForKey15) {
    struct {
        const char *what;
        int pages;
        uint32_t count;
        size_t requests;
        size_t end;
    } cases[] = {
        {"two pages", 2, 300, 2, 300},
        {"count beyond the pages: cut", 2, 100000, 2, 480},
        {"no page announced", 0, 3, 1, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        array_script a;
        for (int pg = 0; pg < 2; ++pg)
            a.on(OP_LIST, pg, 0, [&, pg](uint8_t *p) {
                std::memset(p, 0, CFG_PARAM_READABLE);
                be16_put(p + CFGLIST_PAGES_AT, static_cast<uint32_t>(c.pages));
                be32_put(p + LDEVLIST_COUNT_AT, c.count);
                // The numbers jump by 1000 from page to page, so item 240, the first of page 1,
                // must read 1000. Two pages of 240 numbers also give the cut at 480 for a count of
                // 100000.
                for (int k = 0; k < LDEVLIST_NUMBERS; ++k)
                    be16_put(p + LDEVLIST_BITMAP_AT + 2 * k, static_cast<uint32_t>(pg * 1000 + k));
            });
        a.arm(2);
        // Key 15 goes through the same function but must leave as OP_LIST; a request with
        // OP_LIST_EX would match no row here and get rc -1.
        items l(lcmd_ldev_list_ex("cfgcmd", 2, LDEVLIST_KEY_NUMBERS, &ctx));
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(a.requests().size(), c.requests);
        const bytes &m = a.requests()[0];
        EXPECT_EQ(m[160], OP_LIST);
        expect_words(m, {0, 0, 0, 0, 0, 0x40, 0, 100, 2, kSerial});
        expect_params(m, {{3, {15}}});
        std::vector<int> got = ldevs_of(l.get());
        ASSERT_EQ(got.size(), c.end);
        EXPECT_EQ(got[0], 0);
        if (c.end > 240) {
            EXPECT_EQ(got[240], 1000);
        }
    }
}

TEST_F(CfgList, RawBitmaps) {
    struct {
        const char *what;
        int key;
        uint8_t ext_form;
        int pages;
        std::map<int, bytes> p;  // beyond the key
    } cases[] = {
        {"key 0", 0, 0, 2, {}},
        {"key 16, form 0", 16, 0, 2, {{4, {1}}, {12, {1, 2, 3, 4, 5, 6, 7, 8}}}},
        {"key 16, form 1", 16, 1, 2, {{4, {2}}, {12, {1, 2, 3, 4, 5, 6, 7, 8}}}},
        {"key 16, other form", 16, 5, 2, {}},
        {"more pages than kept", 0, 0, 20, {}},
    };
    const uint8_t wwn[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(ctx.ext_wwn, wwn, 8);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::list);
        res.ext_form = c.ext_form;
        array_script a;
        // The last page answers 3, a positive code, and its bits still count: the call returns 3
        // and keeps the bitmap. The -9 at the end of this test drops it instead.
        for (int pg = 0; pg < c.pages; ++pg)
            a.on(OP_LIST_EX, pg, pg == c.pages - 1 ? 3 : 0, bitmap_page(c.pages, {pg, 100 + pg}));
        a.arm(c.pages);
        EXPECT_EQ(lcmd_ldev_list_ex_bitmap(&res, c.key, "cfgcmd"), 3);
        ASSERT_EQ(a.requests().size(), static_cast<size_t>(c.pages));
        std::map<int, bytes> want = c.p;
        want[3] = {static_cast<uint8_t>(c.key)};
        expect_params(a.requests()[0], want);
        expect_words(a.requests()[1], {0, 0, 0, 1, 0, 0x40, 0, 100, 1, kSerial});
        ASSERT_NE(res.list, nullptr);
        // The buffer is 18 pages of 480 bytes whatever the array announces. With 2 pages the other
        // 16 stay zero; with 20, all twenty are requested but the last two are not stored.
        ASSERT_EQ(res.list_len, 18u * 480u);
        for (int pg = 0; pg < 18; ++pg) {
            SCOPED_TRACE(pg);
            int bits = 0;
            for (int i = 0; i < 480; ++i) bits += __builtin_popcount(res.list[pg * 480 + i]);
            EXPECT_EQ(bits, pg < c.pages ? 2 : 0);
            if (pg < c.pages) {
                // Page 9 has bits 9 and 109 set: 9 is bit 0x40 of byte 1, and 109 falls into byte
                // 13. For these pages the two bits do not share a byte, so the whole byte can be
                // compared.
                EXPECT_EQ(res.list[pg * 480 + pg / 8], 0x80 >> (pg % 8));
            }
        }
    }
    // A failing later page drops the bitmap.
    cfg_list_free(&res, cfg_target::list);
    array_script a;
    a.on(OP_LIST_EX, 0, 0, bitmap_page(3, {1}));
    a.on(OP_LIST_EX, 1, -9, nullptr);
    a.arm(2);
    log_capture log;
    EXPECT_EQ(lcmd_ldev_list_ex_bitmap(&res, 0, "cfgcmd"), -9);
    EXPECT_EQ(res.list, nullptr);
    EXPECT_EQ(res.list_len, 0u);
    EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(LDEV_LIST_EX) ERROR :rc = -9\n"), 1);
}

TEST_F(CfgList, CacheEntries) {
    struct {
        const char *what;
        int pages;
        int failing;
        size_t requests;
        size_t bytes;  // 0: no list
    } cases[] = {
        {"three pages", 3, -1, 3, 3 * 448},
        {"no page announced", 0, -1, 1, 448},
        {"page 2 fails", 3, 2, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::cache_list);
        // A value none of the answers gives, so the 20 checked below proves that the count was
        // written, also in the case that fails.
        res.count = -1;
        array_script a;
        for (int pg = 0; pg < 3; ++pg)
            a.on(OP_CACHE, pg, pg == c.failing ? -9 : 0, [=](uint8_t *p) {
                std::memset(p, 0, CFG_PARAM_READABLE);
                be16_put(p + DKC_CACHE_PAGES_AT, static_cast<uint32_t>(c.pages));
                p[22] = 0x55;  // beside the count, not part of it
                // Each page gives a different count, and the one of page 0, 20, must stay. It does
                // not limit the list either: three pages keep 3 * 7 = 21 entries of 64 bytes, 448
                // bytes a page.
                p[DKC_CACHE_COUNT_AT] = static_cast<uint8_t>(20 + pg);
                for (int k = 0; k < 7; ++k) std::memset(p + DKC_CACHE_AT + 64 * k, pg * 7 + k + 1, 64);
            });
        a.arm(3);
        log_capture log;
        EXPECT_EQ(lcmd_dkc_cache(&res, "cfgcmd"), c.bytes ? 0 : -9);
        ASSERT_EQ(a.requests().size(), c.requests);
        expect_words(a.requests()[0], {-1, 0, 0, 0, 0, 0x40, 0, 100, 1, kSerial});
        expect_params(a.requests()[0], {});
        EXPECT_EQ(res.count, 20);
        if (!c.bytes) {
            EXPECT_EQ(res.cache_list, nullptr);
            EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(DKC_CACHE) ERROR :rc = -9\n"), 1);
            continue;
        }
        ASSERT_EQ(res.cache_list_len, c.bytes);
        for (size_t e = 0; e < c.bytes / 64; ++e) {
            // Entries are numbered from 1 across the pages, so entry 7, the first of page 1, is
            // filled with 8. First and last byte together show that the 64-byte steps fit.
            EXPECT_EQ(res.cache_list[e * 64], e + 1) << e;
            EXPECT_EQ(res.cache_list[e * 64 + 63], e + 1) << e;
        }
    }
}

}  // namespace
