// The paged-query engine beyond the mapping list: the page and buffer rules,
// 32-bit counts, the zero and failure rules, and the hooks.
#include <cstring>

#include "cfgtest.h"

using namespace cfgtest;

namespace {

TEST(CfgPageRules, PagesAndBytes) {
    cfg_page_spec s{};
    s.per_page = 30;
    s.entry_size = 16;
    s.stride = 480;
    s.zero = cfg_zero::one_page;
    struct {
        cfg_pages rule;
        cfg_buf buf;
        uint64_t count, pages, bytes;
    } cases[] = {
        {cfg_pages::div_plus1, cfg_buf::pages, 0, 1, 480},
        {cfg_pages::div_plus1, cfg_buf::pages, 30, 2, 960},  // a full page asks for one more
        {cfg_pages::minus1_div, cfg_buf::div_plus1, 0, 1, 480},
        {cfg_pages::minus1_div, cfg_buf::div_plus1, 30, 1, 960},  // room for count / per-page + 1
        {cfg_pages::minus1_div, cfg_buf::pages, 31, 2, 960},
        {cfg_pages::per_entry, cfg_buf::entries, 5, 5, 80},
        {cfg_pages::as_given, cfg_buf::pages, 0, 1, 480},
        {cfg_pages::div_plus1, cfg_buf::entries, 0xFFFFFFFFull, 0xFFFFFFFFull / 30 + 1, 0xFFFFFFFFull * 16},
    };
    for (const auto &c : cases) {
        s.rule = c.rule;
        s.buf = c.buf;
        uint64_t pages = cfg_page_count(s, c.count);
        EXPECT_EQ(pages, c.pages) << c.count;
        EXPECT_EQ(cfg_page_bytes(s, c.count, pages), c.bytes) << c.count;
    }
    s.zero = cfg_zero::no_buffer;
    s.buf = cfg_buf::pages;
    EXPECT_EQ(cfg_page_bytes(s, 0, 1), 0u);
}

// A LUN-style list: a 32-bit count at p[20..23], 2 entries of 8 bytes a page
// from p[24], the later pages marked by a hook, the entries turned around by
// another, and the pages read so far kept on a failure.
struct hook_log {
    int later_calls = 0;
};
void mark_later(cfg_frame &f, int page, void *user) {
    static_cast<hook_log *>(user)->later_calls++;
    f.u8(100, static_cast<uint32_t>(page));
}
int reversed(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *) {
    size_t n = room < 16 ? room : 16;
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(f.get_u8(24 + 15 - static_cast<int>(i)));
    return 0;
}
const cfg_page_spec kLunStyle = {20, 4, -1, cfg_pages::div_plus1, cfg_buf::pages, 2, 8, 24, 16, 16,
                                 cfg_zero::no_buffer, cfg_fail::keep, cfg_target::list, nullptr, mark_later, reversed};
const cfg_row kLunList = {"GET_LUN_GRP_LN", 0xD7, cfg_addr::port, 0, -1, 0x20, false, cfg_b227::mode, -1,
                          cfg_auth::none, false, -1, 1, -1, false, false, false, &kLunStyle};

TEST_F(CfgFixture, LunStyleListWithHooks) {
    struct {
        uint32_t count;
        int fail_page;
        int rc;
        size_t requests, bytes;
    } cases[] = {
        {0, -1, 0, 1, 0},      // no entries: no buffer
        {3, -1, 0, 2, 32},
        {5, 2, -9, 3, 48},     // the pages read so far stay
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        cfg_list_free(&res, cfg_target::list);
        array_script a;
        for (int pg = 0; pg < 4; ++pg)
            a.on(0xD7, pg, pg == c.fail_page ? -9 : 0, [&c, pg](uint8_t *p) {
                be32_put(p + 20, pg == 0 ? c.count : 1000);  // later counts are not read
                for (int i = 0; i < 16; ++i) p[24 + i] = static_cast<uint8_t>(pg * 16 + i);
            });
        a.arm(4);
        hook_log h;
        cfg_frame f(kLunList, &res);
        EXPECT_EQ(cfg_page_run(f, "cfgcmd", &h), c.rc);
        ASSERT_EQ(a.requests().size(), c.requests);
        EXPECT_EQ(h.later_calls, static_cast<int>(c.requests) - 1);
        for (size_t i = 1; i < c.requests; ++i) EXPECT_EQ(a.requests()[i][CFGW_PARAM + 100], i);
        EXPECT_EQ(res.count, static_cast<int32_t>(c.count));
        EXPECT_EQ(res.list_len, c.bytes);
        if (c.bytes == 0) {
            EXPECT_EQ(res.list, nullptr);
            continue;
        }
        ASSERT_NE(res.list, nullptr);
        for (size_t pg = 0; pg * 16 < c.bytes; ++pg) {
            bool read = pg < c.requests && static_cast<int>(pg) != c.fail_page;
            EXPECT_EQ(res.list[pg * 16], read ? pg * 16 + 15 : 0) << pg;
        }
    }
}

}  // namespace
