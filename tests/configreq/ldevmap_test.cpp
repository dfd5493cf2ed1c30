// LDEV mapping lists through the paged-query engine, and the LDEV detail
// query, against the scripted array.
#include <cstring>

#include "cfgtest.h"
#include "configreq/ldevmap.h"

using namespace cfgtest;

namespace {

// The opcode keys the rules given to array_script; for GETLDEV the test also reads it back at byte
// 160 of the request.
constexpr uint8_t OP_MAP = 0xDB;
constexpr uint8_t OP_GETLDEV = 0xA0;

// A mapping page: the page count, the mapping count, and 480 entry bytes
// that name the page (page + 1).
std::function<void(uint8_t *)> map_page(int pages, int count, int page) {
    // The values are captured by copy because the script runs this filler later, when the matching
    // request arrives.
    return [=](uint8_t *p) {
        std::memset(p, 0, CFG_PARAM_READABLE);
        be16_put(p + LDEVMAP_PAGES_AT, static_cast<uint32_t>(pages));
        be16_put(p + LDEVMAP_COUNT_AT, static_cast<uint32_t>(count));
        std::memset(p + LDEVMAP_ENTRIES_AT, page + 1, LDEVMAP_PAGE_BYTES);
        p[LDEVMAP_ENTRIES_AT + LDEVMAP_PAGE_BYTES] = 0xEE;  // beyond the page: never copied
    };
}

struct LdevMap : CfgFixture {
    void SetUp() override {
        CfgFixture::SetUp();
        ctx.ldev = 0x0789;
        ctx.unit = 2;
        ctx.serial = 64015;
    }
};

// Page 0 alone fixes the plan: max(1, pages) requests, and a buffer one page larger than its page
// count. With 2 pages that is 2 requests and 3 * 480 = 1440 bytes. What later pages say about the
// count changes neither figure, and a failing page costs the whole buffer.
TEST_F(LdevMap, PagesFromPageZero) {
    struct {
        const char *what;
        int pages;        // page 0's page count
        int later_pages;  // what later pages say
        int fail_page;    // -1: none
        size_t requests;
        size_t bytes;     // 0: the buffer is gone
        int rc;
    } cases[] = {
        {"no pages", 0, 0, -1, 1, 480, 0},
        {"one page", 1, 1, -1, 1, 960, 0},
        {"two pages", 2, 2, -1, 2, 1440, 0},
        {"page 3 fails", 5, 5, 3, 4, 0, -7},
        {"count grows on later pages", 3, 9, -1, 3, 1920, 0},
        {"count shrinks on later pages", 3, 1, -1, 3, 1920, 0},
        {"65535 pages, array gives up early", 65535, 65535, 2, 3, 0, -7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The former case's buffer goes first, so that a null map_list after a failing case is
        // that case's own result.
        cfg_list_free(&res, cfg_target::map_list);
        array_script a;
        a.on(OP_MAP, 0, 0, map_page(c.pages, 100 + c.pages % 1000, 0));
        // Later pages report 5 mappings, so a count taken from them instead of page 0 would show
        // in res.count.
        for (int i = 1; i < 8; ++i)
            a.on(OP_MAP, i, i == c.fail_page ? -7 : 0, map_page(c.later_pages, 5, i));
        a.arm(8);
        log_capture log;
        EXPECT_EQ(lcmd_ldev_map_all_ln(&res, "cfgcmd"), c.rc);
        const auto &reqs = a.requests();
        ASSERT_EQ(reqs.size(), c.requests);
        // This holds for the failing rows too: the count is stored from page 0 before a later page
        // fails. For 65535 pages it is 100 + 535 = 635.
        EXPECT_EQ(res.count, 100 + c.pages % 1000);
        for (size_t i = 0; i < reqs.size(); ++i) {
            // Every later page is page 0's request with its page word renewed.
            bytes want = reqs[0];
            int32_t pg = static_cast<int32_t>(i);
            std::memcpy(want.data() + CFGW_PAGE, &pg, 4);
            EXPECT_EQ(reqs[i], want) << "page " << i;
        }
        if (c.bytes == 0) {
            EXPECT_EQ(res.map_list, nullptr);
            EXPECT_EQ(res.map_list_len, 0u);
            EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(LDEV_MAP_ALL_LN) ERROR :rc = -7\n"), 1);
            continue;
        }
        ASSERT_NE(res.map_list, nullptr);
        EXPECT_EQ(res.map_list_len, c.bytes);
        // Both ends of each page are tested. The spare page at the end has to stay zero: with two
        // pages, slots 0 and 1 hold 1 and 2 and slot 2 holds 0. Copying one byte too many from the
        // last page would put 0xEE there.
        for (size_t i = 0; i < c.bytes / LDEVMAP_PAGE_BYTES; ++i) {
            uint8_t want = i < c.requests ? static_cast<uint8_t>(i + 1) : 0;
            EXPECT_EQ(res.map_list[i * LDEVMAP_PAGE_BYTES], want) << "page " << i;
            EXPECT_EQ(res.map_list[i * LDEVMAP_PAGE_BYTES + LDEVMAP_PAGE_BYTES - 1], want) << "page " << i;
        }
        EXPECT_EQ(res.ret_unit, 2);
    }
}

// The page count of 7 is ignored here: one request goes out and the buffer is exactly one page,
// without the spare page of the full listing.
TEST_F(LdevMap, FirstPageAlone) {
    array_script a;
    a.on(OP_MAP, 0, 0, map_page(7, 99, 0));
    a.arm(2);
    ASSERT_EQ(lcmd_ldev_map_all_ln_first(&res, "cfgcmd"), 0);
    EXPECT_EQ(a.requests().size(), 1u);
    EXPECT_EQ(res.count, 99);
    ASSERT_NE(res.map_list, nullptr);
    EXPECT_EQ(res.map_list_len, 480u);
    EXPECT_EQ(res.map_list[479], 1);
}

TEST_F(LdevMap, BufferThatCannotBeHad) {
    // The buffer's size depends on page 0's reply, so one request has gone out before the
    // allocation fails. The rule for page -1 answers whatever page is asked for, which leaves a
    // wrongly continued loop to be caught by the request count.
    cfgpage_set_alloc([](size_t) -> void * { return nullptr; });
    array_script a;
    a.on(OP_MAP, -1, 0, map_page(4, 50, 0));
    a.arm(4);
    log_capture log;
    EXPECT_EQ(lcmd_ldev_map_all_ln(&res, "cfgcmd"), -11);
    EXPECT_EQ(a.requests().size(), 1u);
    EXPECT_EQ(res.map_list, nullptr);
    // Running out of memory returns -11 with no error line, unlike a code that comes from the
    // array.
    EXPECT_EQ(log.text(), "");
}

// Replies the link refuses: the builder's error line and the code, nothing
// stored, a buffer already made freed.
TEST_F(LdevMap, RefusedReplies) {
    struct {
        const char *what;
        int page;  // the page whose reply is spoiled
        int off;   // header field spoiled
        int32_t v;
    } cases[] = {
        {"another kind on page 0", 0, 112, 6},
        {"another kind on page 1", 1, 112, 6},
        {"length unlike the header on page 0", 0, 124, 100},
        {"length unlike the header on page 1", 1, 124, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::map_list);
        // These odd values mark fields that a refused reply must leave alone.
        res.count = -99;
        res.retval = -98;
        twintest::link_script link;
        for (int i = 0; i < 3; ++i)
            link.reply(0, [&c, i](unsigned char *m) {
                // The page is written at the parameter area, while the spoiled field is an offset
                // from the start of the message. It is spoiled last, in an otherwise good reply.
                map_page(3, 40, i)(m + CFGW_PARAM);
                if (i == c.page) std::memcpy(m + c.off, &c.v, 4);
            });
        log_capture log;
        int rc = lcmd_ldev_map_all_ln(&res, "cfgcmd");
        // Which negative code comes back is left open, but the log line has to carry the same one.
        EXPECT_LT(rc, 0);
        EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(LDEV_MAP_ALL_LN) ERROR :rc = " + std::to_string(rc) + "\n"), 1);
        EXPECT_EQ(res.map_list, nullptr);
        EXPECT_EQ(res.retval, -98);
        // With page 1 spoiled, page 0 has already been accepted and its count stored, so the count
        // is tested for page 0 only.
        if (c.page == 0) {
            EXPECT_EQ(res.count, -99);
        }
    }
}

TEST_F(LdevMap, GetldevAddressAndList) {
    ctx.serial = -1;
    res.at_port = 5;
    res.at_hostgrp = 2;
    res.at_lun = 7;
    struct {
        int count;
        int stored;
    } cases[] = {{3, 3}, {64, 64}, {70, 64}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        // The 0xAA fill shows which entries were written; those past the stored number must still
        // read 0xAAAA.
        std::memset(res.ldev_list, 0xAA, sizeof res.ldev_list);
        array_script a;
        a.on(OP_GETLDEV, 0, 0, [&](uint8_t *p) {
            be16_put(p + GETLDEV_COUNT_AT, static_cast<uint32_t>(c.count));
            // 80 numbers are supplied whatever the count says, so a copy that goes past the count
            // or past 64 picks up real values and is noticed.
            for (int i = 0; i < 80 && 2 + 2 * i < 384; ++i) be16_put(p + 2 + 2 * i, 0x100 + static_cast<uint32_t>(i));
            // Each field gets a value of its own, mostly spelled like its offset, so that a read
            // from the wrong place shows.
            be16_put(p + 384, 0x0384);
            for (int i = 0; i < 8; ++i) p[408 + i] = static_cast<uint8_t>(0x40 + i);
            be16_put(p + 434, 0x0434);
            be16_put(p + 436, 0x0436);
            be16_put(p + 438, 0x03FF);
            p[448] = 0x48;
            p[449] = 0x49;
        });
        a.arm(1);
        ASSERT_EQ(lcmd_getldev_at(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        EXPECT_EQ(m[160], OP_GETLDEV);
        expect_words(m, {-1, 30005, 7, 0, 0, 0x20, 0, 100, 2, {0, 0, 0, 0}});
        expect_params(m, {});
        EXPECT_EQ(res.count, c.count);
        for (int i = 0; i < CFGREQ_LDEVS; ++i) {
            uint32_t want = i < c.stored ? 0x100 + static_cast<uint32_t>(i) : 0xAAAA;
            EXPECT_EQ(be16_get(res.ldev_list[i]), want) << i;
        }
        EXPECT_EQ(res.gldev_384, 0x0384);
        EXPECT_EQ(res.gldev_408[0], 0x40);
        EXPECT_EQ(res.gldev_408[7], 0x47);
        EXPECT_EQ(res.gldev_434, 0x0434);
        EXPECT_EQ(res.gldev_436, 0x0436);
        EXPECT_EQ(res.ldev_rsgid, 0x03FF);
        EXPECT_EQ(res.gldev_448, 0x48);
        EXPECT_EQ(res.gldev_449, 0x49);
        EXPECT_EQ(res.ret_unit, 2);
    }
}

// The forced form sends -3 as the serial, which is FF FF FF FD in the big-endian tail at byte 752.
// The context's own serial must be back afterwards, whether the query succeeds or fails.
TEST_F(LdevMap, ForcedSerialIsRestored) {
    res.at_port = 5;
    for (int rc : {0, -7}) {
        SCOPED_TRACE(rc);
        ctx.serial = 64015;
        array_script a;
        a.on(OP_GETLDEV, 0, rc);
        a.arm(1);
        log_capture log;
        EXPECT_EQ(lcmd_getldev_at_forced(&res, "cfgcmd"), rc);
        EXPECT_EQ(ctx.serial, 64015);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        EXPECT_EQ(m[224], 0x60);
        EXPECT_EQ(bytes(m.begin() + 752, m.end()), (bytes{0xFF, 0xFF, 0xFF, 0xFD}));
        if (rc < 0) {
            EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(GETLDEV) ERROR :rc = -7\n"), 1);
        }
    }
}

// A consistent reply shorter than the record: the rest of the record is
// the request's own bytes, and nothing is read beyond the record.
TEST_F(LdevMap, ShortReply) {
    ctx.serial = -1;
    res.at_port = 5;
    twintest::link_script link;
    // 100 parameter bytes hold the count and up to 49 numbers, and end well before the fields at
    // offset 384 and beyond.
    bytes raw(CFGW_PARAM + 100, 0);
    be16_put(raw.data() + CFGW_PARAM, 3);
    be16_put(raw.data() + CFGW_PARAM + 2, 0x0111);
    // Unit 9 differs from the 2 in the context, so ret_unit can only have come from the reply.
    int32_t unit = 9;
    std::memcpy(raw.data() + CFGW_UNIT, &unit, 4);
    // The header is stamped with the true size of the short message; a length that disagrees would
    // get it refused, as in RefusedReplies.
    cm_stamp_reply(raw.data(), L_CMD, 0, static_cast<int>(raw.size()));
    link.reply_raw(raw);
    ASSERT_EQ(lcmd_getldev_at(&res, "cfgcmd"), 0);
    EXPECT_EQ(res.count, 3);
    EXPECT_EQ(be16_get(res.ldev_list[0]), 0x0111u);
    EXPECT_EQ(res.ret_unit, 9);
    EXPECT_EQ(res.gldev_448, 0);   // the request's own byte
    EXPECT_EQ(res.ldev_rsgid, 0);
}

}  // namespace
