// Snapshot sets, LDEV listings and resource groups end to end: the real
// link to the test daemon, whose scenario answers by request fields and
// whose record shows each request as sent.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfgtest.h"
#include "configreq/cfglist.h"
#include "configreq/copygrp.h"
#include "configreq/snapshot.h"
#include "support/fakedaemon_run.h"

using namespace cfgtest;

namespace {

// The L_CMD requests of the daemon's record, each as its parameter area.
std::vector<bytes> lcmd_params(const std::vector<std::string> &lines) {
    // A line without a body is skipped, so the size of the result counts only requests that
    // carried one.
    std::vector<bytes> out;
    for (const std::string &l : lines) {
        if (l.find(" L_CMD ") == std::string::npos) continue;
        size_t at = l.find(" body=");
        if (at == std::string::npos) continue;
        std::string hex = l.substr(at + 6);
        // The body starts at message byte 128 and takes two hex digits per byte, hence the
        // subtraction and the doubling.
        size_t from = 2 * (CFGW_PARAM - 128);
        bytes p;
        for (size_t i = from; i + 1 < hex.size() && p.size() < CFG_PARAM_READABLE; i += 2)
            p.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        out.push_back(p);
    }
    return out;
}

struct CfgGroupDaemon : CfgFixture {
    void SetUp() override {
        CfgFixture::SetUp();
        ctx.unit = 1;
        ctx.serial = 64015;
    }
    // A failed ASSERT leaves a test before its own cm_close, so the link is closed here as well.
    // After a full run this is a second close, which therefore has to be harmless.
    void TearDown() override {
        cm_close();
        CfgFixture::TearDown();
    }
};

TEST_F(CfgGroupDaemon, SnapshotListingAndSplit) {
    twintest::fake_daemon d(twintest::test_instance(6010));
    twintest::use_instance(twintest::test_instance(6010));
    // The first rule turns the name into set number 7. Page 0 then hands out 0x1234, and the page
    // 1 rule matches only if the request brings that value back. A request that fits no specific
    // rule gets -9, so a wrong field fails the call.
    ASSERT_TRUE(d.start("on L_CMD opcode=0xF2 ext=5 @p4:be16=0xFFFF\n"
                        "  reply @p16:be16=1 @p18:be16=7\n"
                        "on L_CMD opcode=0xF2 ext=5 page=0 @p4:be16=0x10\n"
                        "  reply @p0:be16=2 @p12:be32=0x1234 @p16:be16=9 @p18:str32=SS1 @p50:u8=1 unit=3\n"
                        "on L_CMD opcode=0xF2 ext=5 page=1 @p12:be32=0x1234\n"
                        "  reply @p0:be16=2 @p16:be16=9 @p18:str32=SS1 @p50:u8=2 @p66:be16=0x201 unit=3\n"
                        "on L_CMD opcode=0xF5 ext=5 @p2:u8=7\n"
                        "  reply rc=0\n"
                        "on L_CMD\n"
                        "  reply rc=-9\n"))
        << d.why();
    ASSERT_EQ(cm_open(), 0);
    std::strcpy(ctx.name_text, "SS1");
    ctx.ldev = 0x10;
    ctx.ldevcnt = 1;
    ASSERT_EQ(lcmd_get_cli_param_getsnapshot(&res, "cfgcmd"), 0);
    EXPECT_EQ(res.ss_setno, 7);
    EXPECT_EQ(res.count, 9);
    EXPECT_EQ(res.ss_class, 2);
    EXPECT_EQ(res.ret_unit, 3);
    // The pages are stored one after the other, so the second page's entry starts at
    // SNAP_PAGE_BYTES.
    ASSERT_EQ(res.sslist_len, 2u * SNAP_PAGE_BYTES);
    EXPECT_EQ(res.sslist[SNAPE_STATUS], 1);
    EXPECT_EQ(res.sslist[SNAP_PAGE_BYTES + SNAPE_STATUS], 2);
    EXPECT_EQ(be16_get(res.sslist + SNAP_PAGE_BYTES + SNAPE_LDEV), 0x201);

    // The split reuses the res filled by the listing: set number 7 has to survive, since the split
    // rule matches on it, while the count of 9 is cut to the single pair set up here.
    res.count = 1;
    be16_put(res.ldev_list[0], 0x10);
    be16_put(res.ldev_list2[0], 0x201);
    ctx.ssmode2 = 5;
    ASSERT_EQ(lcmd_set_cli_param_setsnapshot_split(&res, "cfgcmd"), 0);
    cm_close();
    std::vector<bytes> reqs = lcmd_params(d.requests());
    // One name lookup, two listing pages and the split, which is therefore at index 3.
    ASSERT_EQ(reqs.size(), 4u);
    const bytes &split = reqs[3];
    EXPECT_EQ(split[2], 7);
    EXPECT_EQ(split[83], 1);
    // Five big-endian words: 1, the pair 0x0010 and 0x0201 taken from the two LDEV lists, then
    // 0xFFFF and 0.
    EXPECT_EQ(bytes(split.begin() + 114, split.begin() + 124),
              (bytes{0x00, 0x01, 0x00, 0x10, 0x02, 0x01, 0xFF, 0xFF, 0x00, 0x00}));
}

TEST_F(CfgGroupDaemon, LdevBitmapOverTwoPages) {
    twintest::fake_daemon d(twintest::test_instance(6011));
    twintest::use_instance(twintest::test_instance(6011));
    // Bitmaps count from the top bit: 0x84 at p24 gives LDEVs 0 and 5. A page covers 480 bytes, or
    // 3840 LDEVs, so on page 1 the 0x80 is 3840, and the low bit of p503, byte 479 of the map, is
    // 3840 + 479 * 8 + 7 = 7679.
    ASSERT_TRUE(d.start("on L_CMD opcode=0xDE page=0 @p6:be16=1 @p8:be16=6\n"
                        "  reply @p0:be16=2 @p24:hex1=x:84\n"
                        "on L_CMD opcode=0xDE page=1 @p6:be16=1 @p8:be16=6\n"
                        "  reply @p0:be16=2 @p24:hex1=x:80 @p503:u8=1\n"
                        "on L_CMD\n"
                        "  reply rc=-9\n"))
        << d.why();
    ASSERT_EQ(cm_open(), 0);
    ctx.auth = login();
    // The request carries the lowest and highest permitted group plus one, which the scenario
    // matches at p6 and p8.
    ctx.auth[1].rsg_bitmap[0] = 0x84;  // groups 0 and 5: range 1 to 6
    cfglist_item *l = lcmd_ldev_list_ex("cfgcmd", 1, 0, &ctx);
    ASSERT_NE(l, nullptr);
    std::vector<int> got;
    // The limit of 10 keeps the loop finite should the end marker not be there; the values are
    // copied out before the list is freed.
    for (int i = 0; i < 10 && l[i].type != CFGLIST_END; ++i) got.push_back(be16_get(l[i].data));
    std::free(l);
    EXPECT_EQ(got, (std::vector<int>{0, 5, 3840, 7679}));
    cm_close();
    EXPECT_EQ(lcmd_params(d.requests()).size(), 2u);
}

TEST_F(CfgGroupDaemon, ResourceGroupRegistrationUnderTheCheck) {
    twintest::fake_daemon d(twintest::test_instance(6012));
    twintest::use_instance(twintest::test_instance(6012));
    // The map reply tells the group of each LDEV at p456: 7 for LDEV 5 and 9 for LDEV 6. The
    // registration rule accepts only group 7 with LDEV 5. The fallback answers -35, so the -55
    // expected below cannot be the daemon's reply.
    ASSERT_TRUE(d.start("on L_CMD opcode=0xD4 ldev=5\n"
                        "  reply @p456:be16=7\n"
                        "on L_CMD opcode=0xD4 ldev=6\n"
                        "  reply @p456:be16=9\n"
                        "on L_CMD opcode=0xF5 ext=4 @p2:u8=1 @p4:u8=6 @p48:be16=7 @p56:u8=1 @p58:be16=5\n"
                        "  reply rc=0\n"
                        "on L_CMD\n"
                        "  reply rc=-35\n"))
        << d.why();
    ASSERT_EQ(cm_open(), 0);
    cfgperm_force_mode(-1);
    ctx.auth = login();
    // The lowest bit of the first byte is group 7, as the top bit is group 0.
    ctx.auth[1].rsg_bitmap[0] = 0x01;  // group 7 only
    ctx.options = 0x8;
    ctx.kind = 15;
    ctx.ldev = 5;
    EXPECT_EQ(lcmd_set_cli_param_setrsrcgrp_reg(&res, "cfgcmd"), 0);
    // Only the LDEV changes. Its group 9 is not in the bitmap, so the call stops after the map
    // request and no registration is sent.
    ctx.ldev = 6;
    EXPECT_EQ(lcmd_set_cli_param_setrsrcgrp_reg(&res, "cfgcmd"), -55);
    cm_close();
    std::vector<std::string> lines = d.requests();
    std::vector<std::string> ops;
    for (const std::string &l : lines) {
        // The 8 is the length of " opcode=". The record writes opcodes in decimal, while the
        // scenario uses hex: 212 is 0xD4 and 245 is 0xF5.
        size_t at = l.find(" opcode=");
        if (l.find(" L_CMD ") != std::string::npos && at != std::string::npos)
            ops.push_back(l.substr(at + 8, l.find(' ', at + 8) - at - 8));
    }
    // LDEV_MAP, SET_CLI_PARAM; then LDEV_MAP alone.
    EXPECT_EQ(ops, (std::vector<std::string>{"212", "245", "212"}));
}

}  // namespace
