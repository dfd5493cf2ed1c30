// The LDEV mapping list end to end: the real link to the test daemon, whose
// scenario answers by opcode and page and whose record shows each page's
// request.
#include "cfgdaemon.h"
#include "configreq/ldevmap.h"

using namespace cfgtest;

namespace {

// The fetch must ask for pages 0, 1 and 2 and then stop, matching the 3 each reply holds at p[0].
// A request for any further page falls to the last rule and gets rc -9. The count of 40 comes from
// page 0 alone, as only that reply sets p[6].
TEST_F(CfgFixture, LdevMapPagesThroughTheDaemon) {
    twintest::fake_daemon d(twintest::test_instance(6000));
    twintest::use_instance(twintest::test_instance(6000));
    ASSERT_TRUE(d.start("on L_CMD opcode=0xDB ldev=0x789 page=0\n"
                        "  reply @p0:be16=3 @p6:be16=40 @p8:hex4=x:01010101 unit=4\n"
                        "on L_CMD opcode=0xDB page=1\n"
                        "  reply @p0:be16=3 @p8:hex4=x:02020202 unit=4\n"
                        "on L_CMD opcode=0xDB page=2\n"
                        "  reply @p0:be16=3 @p8:hex4=x:03030303 unit=4\n"
                        "on L_CMD opcode=0xDB\n"
                        "  reply rc=-9\n"))
        << d.why();
    ASSERT_EQ(cm_open(), 0);
    ctx.ldev = 0x789;
    ctx.unit = 1;
    ctx.serial = 64015;
    ASSERT_EQ(lcmd_ldev_map_all_ln(&res, "cfgcmd"), 0);
    EXPECT_EQ(res.count, 40);
    EXPECT_EQ(res.ret_unit, 4);
    ASSERT_EQ(res.map_list_len, 4u * LDEVMAP_PAGE_BYTES);
    for (int i = 0; i < 3; ++i) {
        // For i = 1 the page's bytes 0 and 3 must both be 2, from 02020202; byte 4 lies past the
        // four scripted bytes.
        EXPECT_EQ(res.map_list[i * LDEVMAP_PAGE_BYTES], i + 1);
        EXPECT_EQ(res.map_list[i * LDEVMAP_PAGE_BYTES + 3], i + 1);
        EXPECT_EQ(res.map_list[i * LDEVMAP_PAGE_BYTES + 4], 0);
    }
    // The list is one page longer than what was fetched, and that last page stays zero.
    EXPECT_EQ(res.map_list[3 * LDEVMAP_PAGE_BYTES], 0);
    cm_close();
    int pages = 0;
    for (const std::string &l : lcmd_lines(d)) {
        EXPECT_TRUE(has(l, "opcode=219")) << l;
        // The page number travels in mu, so the recorded requests must run 0, 1, 2 in order.
        EXPECT_TRUE(has(l, "mu=" + std::to_string(pages))) << l;
        EXPECT_TRUE(has(l, "ldev=1929")) << l;
        EXPECT_TRUE(has(l, "flags=64")) << l;
        EXPECT_TRUE(has(l, "fctbl=100")) << l;
        EXPECT_TRUE(has(l, "aserial=64015")) << l;
        ++pages;
    }
    EXPECT_EQ(pages, 3);
}

}  // namespace
