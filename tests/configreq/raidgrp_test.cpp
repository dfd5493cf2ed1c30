// Parity groups: the creation request from the RAID-level table, the
// change and delete requests, and the paged queries, against the scripted
// array; one query end to end through the test daemon.
#include <cstdio>
#include <cstring>

#include "cfgdaemon.h"
#include "configreq/raidgrp.h"

using namespace cfgtest;

namespace {

// Checks parity group creation, change and delete requests byte by byte, and the queries that
// collect a list over several pages. The fixture supplies a login, a group number and drive
// locations; each table row adds its inputs, makes the call and compares the recorded message with
// bytes worked out by the test. For queries the script answers page by page, with a fill value
// that names the page, so the list shows which page landed where. The calls write back into ctx
// and res, so rows must set their inputs again and free the previous list. The last test sends a
// query through a fake daemon instead.
constexpr uint8_t OP_GET = 0xF2;
// Creation, change and delete share this opcode. The extension word and parameter byte 2 tell them
// apart: 20 with 1 creates, 20 with 2 deletes, 17 with 3 changes.
constexpr uint8_t OP_SET = 0xF5;

// Starts a test logged in, with a group number and drive locations ready. The RAID level and group
// count are left to the tests that create groups.
struct RaidGrp : CfgFixture {
    usr_auth_rec *recs = nullptr;
    void SetUp() override {
        CfgFixture::SetUp();
        recs = login();
        ctx.auth = recs;
        ctx.unit = 1;
        ctx.serial = 64015;
        // With grpsub this gives the bytes 1, 2, 3, 4, so a swapped byte or field would show.
        ctx.grpno = 0x0102;
        ctx.grpsub = 0x0304;
        // The low byte, 0xC5, is expected in byte 227 of requests with extension 17; those with
        // extension 20 carry 0 there.
        res.mode = 0x1C5;
        // Location k is sent as the bytes 0x10, k, 0x20, k, so every drive slot in a request shows
        // which entry filled it.
        for (int k = 0; k < PGRP_MAX_DRIVES; ++k) {
            ctx.drive_locs[k][0] = static_cast<uint16_t>(0x1000 + k);
            ctx.drive_locs[k][1] = static_cast<uint16_t>(0x2000 + k);
        }
    }
    // Sends one setting request to an array that answers rc.
    int run(int (*fn)(cfgreq_res *, const char *), array_script &a, int rc = 0) {
        // The script belongs to the caller, which reads the recorded requests after the call
        // returns.
        a.on(OP_SET, -1, rc);
        a.on(OP_GET, -1, rc);
        a.arm(4);
        return fn(&res, "cfgcmd");
    }
};

// The group blocks of a creation: group i names (no, sub) and takes the
// drive locations i x drives + j.
std::map<int, bytes> blocks(int groups, int drives, bool own_ids = false) {
    std::map<int, bytes> m;
    for (int i = 0; i < groups; ++i) {
        // A block is 80 bytes: the group id, then drives from offset 8 at four bytes each. Sixteen
        // drives end at 8 + 64 = 72, inside the block. Four blocks end at 16 + 320 = 336, where
        // other fields begin, so there is no room for a fifth.
        int at = 16 + 80 * i;
        if (own_ids)
            m[at] = {0x0A, static_cast<uint8_t>(i), 0x0B, static_cast<uint8_t>(i)};
        else
            m[at] = {0x01, 0x02, 0x03, 0x04};
        for (int j = 0; j < drives; ++j) {
            // Drives are numbered on across groups: with 8 drives per group, the second group
            // starts at location 8.
            int k = i * drives + j;
            m[at + 8 + 4 * j] = {0x10, static_cast<uint8_t>(k), 0x20, static_cast<uint8_t>(k)};
        }
    }
    return m;
}

// Covers accepted creations and the refusals that must happen before anything is sent. Besides the
// level and the group count, the drive total is limited to 32: two groups of 14D2P take 2 x 16 =
// 32 and pass, three groups of 10D2P need 3 x 12 = 36 and are refused.
TEST_F(RaidGrp, CreateGroupsGolden) {
    struct {
        const char *what;
        const char *level;
        uint8_t cnt;
        uint32_t options2, options3;
        // Read only if options3 0x100, options3 0x200 and options2 0x400 respectively are set. The
        // first row passes 9 for all three and is accepted because none of the bits is set; with
        // its bit set, a 2 is refused.
        uint8_t v3_100, v3_200, onoff;
        int rc;
        // The code depends on the group count for some levels: 7D1P gives 7, 14 and 28 for one,
        // two and four groups, and two groups of 2D2D give 4. Two groups of 14D2P or 6D2P keep 15
        // and 6.
        uint8_t code, drives, sent_cnt;
        // In the first two bytes 1 is yes and 2 is no; the third is 1 or 0. Without option bits
        // the defaults go out as 2, 1, 0.
        bytes yesno;  // p[337..339]
    } cases[] = {
        {"7D1P, one group", "7D1P", 1, 0, 0, 9, 9, 9, 0, 7, 8, 1, {2, 1, 0}},
        {"7D1P, two groups", "7D1P", 2, 0, 0, 0, 0, 0, 0, 14, 8, 2, {2, 1, 0}},
        {"7D1P, three groups refused", "7D1P", 3, 0, 0, 0, 0, 0, -3, 0, 0, 0, {}},
        {"7D1P, four groups", "7D1P", 4, 0, 0, 0, 0, 0, 0, 28, 8, 4, {2, 1, 0}},
        {"2D2D, two groups", "2D2D", 2, 0, 0, 0, 0, 0, 0, 4, 4, 2, {2, 1, 0}},
        {"2D2D, three groups refused", "2D2D", 3, 0, 0, 0, 0, 0, -3, 0, 0, 0, {}},
        {"2D2D, no groups refused", "2D2D", 0, 0, 0, 0, 0, 0, -3, 0, 0, 0, {}},
        {"options2 0x1 forces one group", "7D1P", 4, 0x1, 0, 0, 0, 0, 0, 7, 8, 1, {2, 1, 0}},
        {"yes/no values given as yes", "3D1P", 1, 0x400, 0x300, 1, 1, 1, 0, 3, 4, 1, {1, 1, 1}},
        {"yes/no values given as no", "3D1P", 1, 0x400, 0x300, 0, 0, 0, 0, 3, 4, 1, {2, 2, 0}},
        {"v3_100 of 2 refused", "3D1P", 1, 0, 0x100, 2, 0, 0, -3, 0, 0, 0, {}},
        {"v3_200 of 2 refused", "3D1P", 1, 0, 0x200, 0, 2, 0, -3, 0, 0, 0, {}},
        {"onoff of 2 refused", "3D1P", 1, 0x400, 0, 0, 0, 2, -3, 0, 0, 0, {}},
        {"unknown level", "7D2P", 1, 0, 0, 0, 0, 0, -3, 0, 0, 0, {}},
        {"level compared whole", "7D1P ", 1, 0, 0, 0, 0, 0, -3, 0, 0, 0, {}},
        {"five groups overrun the request", "3D1P", 5, 0, 0, 0, 0, 0, -3, 0, 0, 0, {}},
        {"14D2P, three groups need 48 drives", "14D2P", 3, 0, 0, 0, 0, 0, -3, 0, 0, 0, {}},
        {"10D2P, three groups need 36 drives", "10D2P", 3, 0, 0, 0, 0, 0, -3, 0, 0, 0, {}},
        {"14D2P, two groups take all 32", "14D2P", 2, 0, 0, 0, 0, 0, 0, 15, 16, 2, {2, 1, 0}},
        {"own group numbers", "6D2P", 2, 0, 0x40, 0, 0, 0, 0, 6, 8, 2, {2, 1, 0}},
    };
    // All inputs are written again for each row, because a call stores its defaults and the group
    // count it settled on back into ctx.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::snprintf(ctx.raid_level, sizeof ctx.raid_level, "%s", c.level);
        ctx.pgrp_cnt = c.cnt;
        ctx.options2 = c.options2;
        ctx.options3 = c.options3;
        ctx.v3_100 = c.v3_100;
        ctx.v3_200 = c.v3_200;
        ctx.onoff = c.onoff;
        // These ids are sent only with options3 0x40. Without it, every block repeats the
        // fixture's group number.
        for (int i = 0; i < 4; ++i) {
            ctx.pgrp_ids[i][0] = static_cast<uint16_t>(0x0A00 + i);
            ctx.pgrp_ids[i][1] = static_cast<uint16_t>(0x0B00 + i);
        }
        array_script a;
        log_capture log;
        // The array answers 2, not 0, to show that its result is handed back unchanged. A refused
        // row returns -3 and never reaches the array.
        EXPECT_EQ(run(lcmd_set_cli_param_set_pgrp, a, 2), c.rc == 0 ? 2 : c.rc);
        if (c.rc != 0) {
            EXPECT_TRUE(a.requests().empty());
            continue;
        }
        // Normally the count asked for; options2 0x1 turns 4 into 1, and the caller sees that in
        // ctx.
        EXPECT_EQ(ctx.pgrp_cnt, c.sent_cnt);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        EXPECT_EQ(m[160], OP_SET);
        // The login words 0x12345678 and 0xABCD travel in the header here, not among the parameter
        // bytes.
        expect_words(m, {-1, 20, 0x12345678, 0, 0xABCD, 0x60, 0, -1, 1, kSerial64015});
        std::map<int, bytes> want = blocks(c.sent_cnt, c.drives, (c.options3 & 0x40) != 0);
        want[2] = {1};
        want[14] = {c.code, c.sent_cnt};
        if (!(c.options3 & 0x40)) want[16] = {0x01, 0x02, 0x03, 0x04};
        want[337] = c.yesno;
        expect_params(m, want);
    }
}

// The three values start at 7, out of range, with none of their option bits set. They must be
// replaced by 0, 1 and 0 in ctx itself, not just in the request.
TEST_F(RaidGrp, CreateWritesDefaultsIntoTheContext) {
    std::strcpy(ctx.raid_level, "3D1P");
    ctx.pgrp_cnt = 1;
    ctx.v3_100 = 7;
    ctx.v3_200 = 7;
    ctx.onoff = 7;
    // This bit sends v2_2000000 at 336, the first byte after the room for four group blocks.
    ctx.options2 = 0x2000000;
    ctx.v2_2000000 = 0x5A;
    array_script a;
    ASSERT_EQ(run(lcmd_set_cli_param_set_pgrp, a), 0);
    EXPECT_EQ(ctx.v3_100, 0);
    EXPECT_EQ(ctx.v3_200, 1);
    EXPECT_EQ(ctx.onoff, 0);
    ASSERT_EQ(a.requests().size(), 1u);
    EXPECT_EQ(a.requests()[0][CFGW_PARAM + 336], 0x5A);
    EXPECT_EQ(a.requests()[0][CFGW_PARAM + 337], 2);
}

// Creates one group per level, which gives the level's base code. The drive count is the sum of
// the two numbers in the name, so 14D2P takes 14 + 2 = 16.
TEST_F(RaidGrp, EveryRaidLevel) {
    const struct {
        const char *level;
        uint8_t code;
        int drives;
    } levels[] = {
        {"2D2D", 2, 4},     {"3D1P", 3, 4},     {"6D2P", 6, 8},     {"7D1P", 7, 8},     {"14D2P", 15, 16},
        {"2D1P", 0x50, 3},  {"4D1P", 0x51, 5},  {"5D1P", 0x52, 6},  {"6D1P", 0x53, 7},  {"8D1P", 0x54, 9},
        {"4D2P", 0x90, 6},  {"8D2P", 0x91, 10}, {"10D2P", 0x92, 12}, {"12D2P", 0x93, 14},
    };
    // Ties the list above to the table's size, so a level added to the table fails here until it
    // gets a row.
    ASSERT_EQ(raid_level_rows, 14);
    ctx.pgrp_cnt = 1;
    for (const auto &l : levels) {
        SCOPED_TRACE(l.level);
        std::strcpy(ctx.raid_level, l.level);
        array_script a;
        ASSERT_EQ(run(lcmd_set_cli_param_set_pgrp, a), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        std::map<int, bytes> want = blocks(1, l.drives);
        want[2] = {1};
        want[14] = {l.code, 1};
        want[337] = {2, 1, 0};
        expect_params(a.requests()[0], want);
    }
}

// For the change request, byte 4 is 1 for another operation, and for 0x40D0 it is 2 with options2
// 0x400 and 3 without. Byte 20 is 1 when options2 has 0x1 and 2 otherwise. The delete request
// carries the group number at 16.
TEST_F(RaidGrp, ChangeAndDelete) {
    struct {
        const char *what;
        int (*fn)(cfgreq_res *, const char *);
        int32_t operation;
        uint32_t options2;
        uint8_t onoff;
        // A change drops a positive result, so 5 from the array becomes 0, while a delete returns
        // its 6. Both pass -9 through.
        int daemon_rc, rc;
        int32_t ext;
        uint8_t b227;
        std::map<int, bytes> params;
    } cases[] = {
        {"set, other operation", lcmd_set_cli_param_raidgrpprv_set, 0x1234, 0x2000000, 0, 5, 0, 17, 0xC5,
         {{2, {3, 0, 1}}, {16, {1, 2, 3, 4, 2, 0, 0x77}}}},
        {"set, 0x40D0 with 0x400 yes", lcmd_set_cli_param_raidgrpprv_set, 0x40D0, 0x401, 1, 0, 0, 17, 0xC5,
         {{2, {3, 0, 2}}, {16, {1, 2, 3, 4, 1, 1}}}},
        {"set, 0x40D0 with 0x400 other", lcmd_set_cli_param_raidgrpprv_set, 0x40D0, 0x400, 3, 0, 0, 17, 0xC5,
         {{2, {3, 0, 2}}, {16, {1, 2, 3, 4, 2, 0}}}},
        {"set, 0x40D0 without 0x400", lcmd_set_cli_param_raidgrpprv_set, 0x40D0, 0, 1, 0, 0, 17, 0xC5,
         {{2, {3, 0, 3}}, {16, {1, 2, 3, 4, 2}}}},
        {"set, refused", lcmd_set_cli_param_raidgrpprv_set, 0x40D0, 0, 1, -9, -9, 17, 0xC5,
         {{2, {3, 0, 3}}, {16, {1, 2, 3, 4, 2}}}},
        {"delete returns the result", lcmd_set_cli_param_del_pgrp, 0, 0, 0, 6, 6, 20, 0,
         {{2, {2}}, {15, {1, 1, 2, 3, 4}}}},
        {"delete refused", lcmd_set_cli_param_del_pgrp, 0, 0, 0, -9, -9, 20, 0, {{2, {2}}, {15, {1, 1, 2, 3, 4}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ctx.operation = c.operation;
        ctx.options2 = c.options2;
        ctx.onoff = c.onoff;
        // Set for every row, but only the first has the 0x2000000 bit and expects it, at 22.
        ctx.v2_2000000 = 0x77;
        array_script a;
        log_capture log;
        EXPECT_EQ(run(c.fn, a, c.daemon_rc), c.rc);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        expect_words(m, {-1, c.ext, 0x12345678, 0, 0xABCD, 0x60, c.b227, -1, 1, kSerial64015});
        expect_params(m, c.params);
        if (c.rc < 0) {
            const char *name = c.ext == 17 ? "SET_CLI_PARAM/RAIDGRPPRV/SET" : "SET_CLI_PARAM/DEL_PGRP";
            EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(" + std::string(name) + ") ERROR :rc = -9\n"), 1);
        }
    }
}

// The level and count are valid so that creation gets past its own checks and is stopped by the
// flag alone. A result of 0 instead of the script's 3 shows that no answer was used.
TEST_F(RaidGrp, BuildOnlySendsNothing) {
    ctx.flags = CFGREQ_NOSEND;
    std::strcpy(ctx.raid_level, "3D1P");
    ctx.pgrp_cnt = 1;
    for (auto fn : {lcmd_set_cli_param_raidgrpprv_set, lcmd_set_cli_param_set_pgrp, lcmd_set_cli_param_del_pgrp}) {
        array_script a;
        EXPECT_EQ(run(fn, a, 3), 0);
        EXPECT_TRUE(a.requests().empty());
    }
}

// A query page: the entry count, the resource group, and entry bytes that
// name the page (page + 1) up to the end of the area.
std::function<void(uint8_t *)> grp_page(int count, int rsgid, int page) {
    // Captures by value, since the function runs after grp_page has returned.
    return [=](uint8_t *p) {
        be16_put(p + RAIDGRP_COUNT_AT, static_cast<uint32_t>(count));
        be16_put(p + RAIDGRP_RSGID_AT, static_cast<uint32_t>(rsgid));
        std::memset(p + RAIDGRP_ENTRIES_AT, page + 1, CFG_PARAM_READABLE - RAIDGRP_ENTRIES_AT);
    };
}

// Page 0 supplies the entry count, which fixes both the number of pages to ask for and the list
// size. A query without entries still reads and keeps one page.
TEST_F(RaidGrp, QueriesPageByPage) {
    struct {
        const char *what;
        int (*fn)(cfgreq_res *, const char *);
        uint32_t options2;
        int32_t operation;
        int count;
        int fail_page;  // -1 none
        int rc;
        // Can be lower than pages: when page 2 of four fails, three requests were made but the
        // list still has room for all four.
        size_t requests;
        size_t pages;
        // Depends on the entry format. Nine long entries fill a page at 9 x 48 = 432 bytes, so the
        // tenth needs a second page; the short and all-options forms use 456 and 448.
        size_t page_bytes;
        // p4 is 0 for long, 1 for short and 2 for all options, even if options2 has 0x1. sel is 1
        // for operation 0x30D0 and 2 for 0x30E0, and is sent at both 5 and 20.
        uint8_t p4, sel;
        int32_t rsgid;  // pg_rsgid afterwards
    } cases[] = {
        {"long, no entries", lcmd_get_cli_param_raidgrpprv, 0, 0x30D0, 0, -1, 0, 1, 1, 432, 0, 1, 77},
        {"long, nine entries", lcmd_get_cli_param_raidgrpprv, 0, 0x30E0, 9, -1, 0, 1, 1, 432, 0, 2, 77},
        {"long, ten entries", lcmd_get_cli_param_raidgrpprv, 0, 0x30E0, 10, -1, 0, 2, 2, 432, 0, 2, 77},
        {"short, 20 entries", lcmd_get_cli_param_raidgrpprv, 0x1, 0x30D0, 20, -1, 0, 2, 2, 456, 1, 1, 77},
        {"short, page 2 fails", lcmd_get_cli_param_raidgrpprv, 0x1, 0x30D0, 60, 2, -9, 3, 4, 456, 1, 1, 77},
        {"page 0 fails", lcmd_get_cli_param_raidgrpprv, 0x1, 0x30D0, 60, 0, -9, 1, 0, 0, 1, 1, -5},
        {"all options, 15 entries", lcmd_get_cli_param_raidgrpprv_allopt, 0x1, 0x30D0, 15, -1, 0, 2, 2, 448, 2, 1,
         -5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Releases the list left by the previous row; a row that fails on page 0 also expects to
        // find a null list.
        cfg_list_free(&res, cfg_target::list);
        ctx.options2 = c.options2;
        ctx.operation = c.operation;
        res.pg_rsgid = -5;
        res.count = -5;
        array_script a;
        // Scripts eight pages, more than any row needs, so a query that reads too far shows up in
        // the request count.
        for (int i = 0; i < 8; ++i) a.on(OP_GET, i, i == c.fail_page ? -9 : 0, grp_page(c.count, 77, i));
        a.arm(8);
        log_capture log;
        EXPECT_EQ(c.fn(&res, "cfgcmd"), c.rc);
        const auto &reqs = a.requests();
        ASSERT_EQ(reqs.size(), c.requests);
        EXPECT_EQ(res.pg_rsgid, c.rsgid);
        for (size_t i = 0; i < reqs.size(); ++i) {
            SCOPED_TRACE(i);
            const bytes &m = reqs[i];
            EXPECT_EQ(m[160], OP_GET);
            // No session words, mode in byte 227.
            expect_words(m, {-1, 17, 0, static_cast<int32_t>(i), 0, 0x60, 0xC5, -1, 1, kSerial64015});
            expect_params(m, {{2, {1, 0, c.p4, c.sel}}, {16, {1, 2, 3, 4, c.sel}}});
        }
        // With no first page nothing is stored: count and pg_rsgid keep their -5 and no list is
        // made.
        if (c.fail_page == 0) {
            EXPECT_EQ(res.count, -5);
            EXPECT_EQ(res.list, nullptr);
            continue;
        }
        EXPECT_EQ(res.count, c.count);
        ASSERT_NE(res.list, nullptr);
        ASSERT_EQ(res.list_len, c.pages * c.page_bytes);
        // Pages read are in order; a page never read stays zero.
        for (size_t i = 0; i < c.pages; ++i) {
            // Checks the first and last byte of each page, which catches a wrong page size. With
            // 60 entries and page 2 failing, the pages hold 1, 2, 0, 0.
            uint8_t want = i < c.requests && static_cast<int>(i) != c.fail_page ? static_cast<uint8_t>(i + 1) : 0;
            EXPECT_EQ(res.list[i * c.page_bytes], want) << i;
            EXPECT_EQ(res.list[i * c.page_bytes + c.page_bytes - 1], want) << i;
        }
        if (c.rc < 0) {
            const char *name = "[cfgcmd] L_CMD(GET_CLI_PARAM, ext. code:RAIDGRPPRV) ERROR :rc = -9\n";
            EXPECT_EQ(count_of(log.text(), name), 1);
        }
    }
}

// If the list cannot be allocated the query returns -11 without a log line, unlike a refusal by
// the array.
TEST_F(RaidGrp, QueryWithoutMemory) {
    cfgpage_set_alloc([](size_t) -> void * { return nullptr; });
    array_script a;
    a.on(OP_GET, -1, 0, grp_page(4, 3, 0));
    a.arm(2);
    log_capture log;
    EXPECT_EQ(lcmd_get_cli_param_raidgrpprv(&res, "cfgcmd"), -11);
    EXPECT_EQ(res.list, nullptr);
    EXPECT_EQ(log.text(), "");
}

TEST_F(CfgFixture, RaidGroupQueryThroughTheDaemon) {
    twintest::fake_daemon d(twintest::test_instance(6042));
    twintest::use_instance(twintest::test_instance(6042));
    // Twelve entries need two pages at nine per page. Any further request gets -9 from the last
    // rule, so reading a third page would fail the query.
    ASSERT_TRUE(d.start("on L_CMD opcode=0xF2 ext=17 page=0\n"
                        "  reply @p22:be16=12 @p24:be16=9 @p32:hex4=x:01010101 serial=4242 unit=3\n"
                        "on L_CMD opcode=0xF2 ext=17 page=1\n"
                        "  reply @p22:be16=12 @p32:hex4=x:02020202 serial=4343 unit=3\n"
                        "on L_CMD\n"
                        "  reply rc=-9\n"))
        << d.why();
    ASSERT_EQ(cm_open(), 0);
    ctx.unit = 1;
    ctx.grpno = 1;
    ctx.grpsub = 5;
    ctx.operation = 0x30D0;
    ASSERT_EQ(lcmd_get_cli_param_raidgrpprv(&res, "cfgcmd"), 0);
    cm_close();
    EXPECT_EQ(res.count, 12);
    // Comes from page 0, as the reply to page 1 names no group. The serial below comes from the
    // last page, 4343 and not 4242.
    EXPECT_EQ(res.pg_rsgid, 9);
    EXPECT_EQ(res.retval, 4343);
    EXPECT_EQ(res.ret_unit, 3);
    ASSERT_EQ(res.list_len, 2u * 432);
    EXPECT_EQ(res.list[0], 1);
    EXPECT_EQ(res.list[432], 2);
    // The reply sets only the first four entry bytes of page 1, so the byte after them is still
    // zero.
    EXPECT_EQ(res.list[436], 0);
    int pages = 0;
    // The daemon's log shows the opcode in decimal, 0xF2 as 242, the page as mu and the extension
    // as port. Comparing mu with the running count also proves the page order.
    for (const std::string &l : lcmd_lines(d)) {
        EXPECT_TRUE(has(l, "opcode=242")) << l;
        EXPECT_TRUE(has(l, "mu=" + std::to_string(pages))) << l;
        EXPECT_TRUE(has(l, "port=17")) << l;
        ++pages;
    }
    EXPECT_EQ(pages, 2);
}

}  // namespace
