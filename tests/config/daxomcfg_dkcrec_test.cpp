// The arrays' copy-group and LDEV-group reply records and the fibre-address
// conversion of LUN values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/daxomcfg_dkc.h"

namespace {

struct data_area {
    uint8_t b[512] = {};
    void be16(int at, int v) { b[at] = static_cast<uint8_t>(v >> 8), b[at + 1] = static_cast<uint8_t>(v); }
    void text(int at, const std::string &s) { memcpy(b + at, s.data(), s.size()); }
};

TEST(DkcRecords, PageEntries) {
    struct row {
        int count, page, pages, per, want;
    } rows[] = {
        {12, 0, 1, 12, 12},  // one full page
        {13, 0, 2, 12, 12},  {13, 1, 2, 12, 1},  // the second page gives one entry
        {5, 0, 1, 4, 4},     // the last page never carries more than a page
        {8, 2, 3, 4, 0},     // nothing left: none
        {0, 0, 1, 12, 0},    {3, 0, 0, 4, 4},  // pages 0: the page read is not the last
        {65535, 0, 1, 12, 12},
    };
    for (const row &r : rows)
        EXPECT_EQ(dkc_page_entries(r.count, r.page, r.pages, r.per), r.want)
            << r.count << " " << r.page << "/" << r.pages;
}

TEST(DkcRecords, CopyGroupEntry) {
    data_area d;
    d.be16(0, 3);
    d.be16(16, 9);
    int e1 = DKC_ENTRY_OFF + CPYGRP_ENTSZ;  // entry 1
    d.text(e1, "CG1");
    d.text(e1 + 32, "LG_P");
    d.b[e1 + 32 + 32] = 0xFE, d.b[e1 + 32 + 33] = 3;     // journal mirror MU 3
    d.be16(e1 + 32 + 34, 0x0105);                        // journal 261
    d.text(e1 + 68, std::string(32, 'N'));               // a name filling its 32 bytes
    d.be16(e1 + 68 + 32, 2);                             // MU 2
    d.b[e1 + 68 + 34] = 0xFF;                            // no journal
    dkc_cpygrp cg;
    ASSERT_EQ(dkc_cpygrp_read(d.b, 1, &cg), 0);
    EXPECT_EQ(dkc_pages(d.b), 3);
    EXPECT_EQ(dkc_count(d.b), 9);
    EXPECT_STREQ(cg.name, "CG1");
    EXPECT_STREQ(cg.l[0].name, "LG_P");
    EXPECT_EQ(cg.l[0].mu_given, 1);
    EXPECT_EQ(cg.l[0].mun, 3);
    EXPECT_EQ(cg.l[0].mukind, 2);
    EXPECT_EQ(cg.l[0].jnlflag, 1);
    EXPECT_EQ(cg.l[0].jnl, 261);
    EXPECT_EQ(std::string(cg.l[1].name), std::string(31, 'N'));  // cut and terminated
    EXPECT_EQ(cg.l[1].mun, 2);
    EXPECT_EQ(cg.l[1].mukind, 1);
    EXPECT_EQ(cg.l[1].jnlflag, 0);
    // MU byte 0xFF: nothing given.
    d.b[e1 + 32 + 32] = 0xFF;
    ASSERT_EQ(dkc_cpygrp_read(d.b, 1, &cg), 0);
    EXPECT_EQ(cg.l[0].mu_given, 0);
    EXPECT_EQ(cg.l[0].mun, 0);
    EXPECT_EQ(cg.l[0].mukind, 0);
    // Only the entries of one page lie in the data area.
    EXPECT_EQ(dkc_cpygrp_read(d.b, CPYGRP_PER_PAGE, &cg), -1);
    EXPECT_EQ(dkc_cpygrp_read(d.b, -1, &cg), -1);
}

TEST(DkcRecords, Member) {
    data_area d;
    struct row {
        uint8_t port, hg;
        int lunv;
        int unmapped;
    } rows[] = {
        {5, 0, 19, 0},
        {0xFF, 0xFF, 0xFFFF, 1},    // not mapped to any LUN
        {0xFF, 0xFF, 0xFFFE, 0},    // skipped entry, not "unmapped"
        {0x12, 3, 0xFFFE, 0},
    };
    for (const row &r : rows) {
        int at = DKC_ENTRY_OFF + LDEVGRP_ENTSZ * (LDEVGRP_PER_PAGE - 1);  // the last entry of a page
        memset(d.b, 0, sizeof d.b);
        d.text(at, "dev_a");
        d.be16(at + 32, 0x1234);
        d.b[at + 34] = r.port, d.b[at + 35] = r.hg;
        d.be16(at + 36, r.lunv);
        dkc_member m;
        ASSERT_EQ(dkc_member_read(d.b, LDEVGRP_PER_PAGE - 1, &m), 0);
        EXPECT_STREQ(m.name, "dev_a");
        EXPECT_EQ(m.ldev, 0x1234);
        EXPECT_EQ(m.port, r.port);
        EXPECT_EQ(m.hgroup, r.hg);
        EXPECT_EQ(m.lunv, r.lunv);
        EXPECT_EQ(m.unmapped, r.unmapped) << r.lunv;
    }
    dkc_member m;
    EXPECT_EQ(dkc_member_read(d.b, LDEVGRP_PER_PAGE, &m), -1);
}

TEST(DkcRecords, FibreAddressConversion) {
    struct row {
        int v, a, t, tid, lun;
    } rows[] = {
        {19, 0xEF, 4, 2, 3},     // table 4 entries hold 256: LUN value split by 8
        {19, 0, 4, -1, 19},      // no loop address
        {19, 255, 4, -1, 19},
        {19, -1, 4, -1, 19},     // an unknown attribute reads as 255
        {7, 0xEF, 1, 0, 7},      // table 1: loop ID 0 is target 0
        {7, 0xE8, 1, 1, 7},      // loop ID 1
        {7, 0xE8, -1, 1, 7},     // -1 counts as 1
        {7, 0xE8, 0, 1, 7},
    };
    for (const row &r : rows) {
        int32_t tid = 99, lun = 99;
        cfg_fcaddr_conv(r.v, r.a, r.t, &tid, &lun);
        EXPECT_EQ(tid, r.tid) << r.v << " " << r.a << " " << r.t;
        EXPECT_EQ(lun, r.lun) << r.v << " " << r.a << " " << r.t;
    }
}

}  // namespace
