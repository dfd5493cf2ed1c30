// GET_LUN_PORT: paging of the port table, the detail form and the whole
// table with its release on a failing page.
#include "daemonlink/lunport.h"

#include <cstring>
#include <string>

#include "ctxtest.h"
#include "daemonlink/cfgreq.h"
#include "linktest.h"
#include "support/link_script.h"

using ctxtest::body_of;
using ctxtest::param_of;
using linktest::count_of;
using twintest::link_script;

namespace {

// rec.ctx points at the fixture's own cctx, so a test changes the next request by writing to cctx.
// TearDown hands rec to lunport_free even when a test has built no table or has already released
// it, so that call must accept a record with no list.
struct LunPort : linktest::LinkFixture {
    cfgreq_ctx cctx{};
    cfgreq_res rec{};
    void SetUp() override {
        LinkFixture::SetUp();
        cctx.serial = -1;
        cctx.unit = 0;
        rec.ctx = &cctx;
    }
    void TearDown() override {
        lunport_free(&rec);
        LinkFixture::TearDown();
    }
};

// A page of an array with `pages` pages: entry k describes port 30p + k
// with type 1 + (port % 7), attribute 0x40 + k, values 1000 + port and
// 2000 + port; ports from `gone` on have type 0.
link_script::editor page(int pages, int gone = 1000, uint32_t total = 0) {
    // The lambda captures by value because the script runs it when a request arrives, after page()
    // has returned. It reads the page number from mu_no, which the reply still carries from the
    // request, so one editor can answer for whichever page was asked.
    return [=](unsigned char *m) {
        uint8_t *p = param_of(m);
        std::memset(p, 0, CMD_PARAM_LEN);
        p[LUNPORT_PAGES] = static_cast<uint8_t>(pages);
        be32_put(p + LUNPORT_TOTAL, total);
        int pg = reinterpret_cast<cmd_body *>(m + 128)->mu_no;
        for (int k = 0; k < LUNPORT_PER_PAGE; ++k) {
            int port = pg * LUNPORT_PER_PAGE + k;
            uint8_t *e = p + LUNPORT_ENTRIES + 16 * k;
            // Type 0 marks an entry as unusable. With `gone` at 31, port 30 on page 1 still gets
            // type 1 + 30 % 7 = 3, while port 31 beside it gets 0.
            e[LUNPORT_E_TYPE] = port >= gone ? 0 : static_cast<uint8_t>(1 + port % 7);
            e[LUNPORT_E_ATTR] = static_cast<uint8_t>(0x40 + k);
            be16_put(e + LUNPORT_E_VALUE, 1000 + port);
            be16_put(e + LUNPORT_E_VALUE2, 2000 + port);
        }
        auto *b = reinterpret_cast<cmd_body *>(m + 128);
        b->array_id = 64015;
        b->unit = 5;
    };
}

// The port count is not known beforehand, so page 0 is asked first for its page count and then the
// port's own page. That makes two requests even for port 0, and one when the port lies outside the
// pages. The highest page is the count less one, hence maxpage = -1 for a count of 0.
TEST_F(LunPort, OnePortFromItsPage) {
    struct port_case {
        const char *name;
        int port, pages;
        int rc;
        int pages_asked;  // requests sent
        const char *line;
    } cases[] = {
        {"port 0 page 0", 0, 2, 0, 2, nullptr},
        {"port 29 page 0 entry 29", 29, 2, 0, 2, nullptr},
        {"port 30 page 1 entry 0", 30, 2, 0, 2, nullptr},
        {"port 60 past the last page", 60, 2, -51, 1,
         "[raidcom] L_CMD(GET_LUN_PORT) CL4-N  is not supported in this RAID.[maxpage = 1]\n"},
        {"no pages at all", 0, 0, -51, 1,
         "[raidcom] L_CMD(GET_LUN_PORT) CL1-A  is not supported in this RAID.[maxpage = -1]\n"},
        {"negative port", -1, 2, -51, 1,
         "[raidcom] L_CMD(GET_LUN_PORT) -1 is not supported in this RAID.[maxpage = 1]\n"},
    };
    for (const port_case &c : cases) {
        SCOPED_TRACE(c.name);
        linktest::captured().clear();
        // Clearing the record makes the later retval check meaningful, since a value left by the
        // row before would hide a refusal that had written to it. The clearing also drops ctx,
        // which has to be set again before the call.
        rec = cfgreq_res{};
        rec.ctx = &cctx;
        cctx.port = c.port;
        link_script s;
        s.reply(0, page(c.pages));
        s.reply(0, page(c.pages));
        EXPECT_EQ(lcmd_get_lun_port(&rec, "raidcom"), c.rc);
        ASSERT_EQ(s.requests().size(), static_cast<size_t>(c.pages_asked));
        EXPECT_EQ(body_of(s.requests()[0]).mu_no, 0);
        if (c.line) {
            EXPECT_EQ(count_of(log(), c.line), 1) << log();
            EXPECT_EQ(rec.retval, 0);
            continue;
        }
        // For port 29 this gives page 0, mode 1029, port_rsgid 2029, type 1 + 29 % 7 = 2 and
        // attribute 0x40 + 29 = 0x5D. Port 30 moves to page 1 and starts again at attribute 0x40.
        EXPECT_EQ(body_of(s.requests()[1]).mu_no, c.port / 30);
        EXPECT_EQ(rec.mode, 1000 + c.port);
        EXPECT_EQ(rec.port_rsgid, 2000 + c.port);
        EXPECT_EQ(rec.port_type, 1 + c.port % 7);
        EXPECT_EQ(rec.port_attr, 0x40 + c.port % 30);
        EXPECT_EQ(rec.reply[LUNPORT_PAGES], c.pages);
        EXPECT_EQ(rec.retval, 64015);
        EXPECT_EQ(rec.ret_unit, 5);
    }
}

TEST_F(LunPort, RequestFieldsAndSerial) {
    const struct {
        int32_t serial;
        uint8_t flags;
        uint8_t be[4];
    } cases[] = {{-1, 0x20, {0, 0, 0, 0}}, {0x00FA4F, 0x60, {0x00, 0x00, 0xFA, 0x4F}}};
    for (auto c : cases) {
        SCOPED_TRACE(c.serial);
        cctx.serial = c.serial;
        cctx.port = 3;
        cctx.unit = 2;
        link_script s;
        s.reply(0, page(1));
        s.reply(0, page(1));
        s.reply(0, page(1));
        ASSERT_EQ(lcmd_get_lun_port(&rec, "raidcom"), 0);
        ASSERT_EQ(lcmd_get_lun_port_detail(&rec, "raidcom"), 0);
        for (size_t k = 0; k < s.requests().size(); ++k) {
            const cmd_body &b = body_of(s.requests()[k]);
            // The paged call takes the first two requests, as port 3 lies on page 0 and that page
            // is asked twice. The third is the detail form, which sets port to 1 and carries the
            // port number in ldev.
            bool detail = k == 2;
            EXPECT_EQ(b.opcode, CMDOP_GET_LUN_PORT);
            EXPECT_EQ(b.devname[0], '\0');
            EXPECT_EQ(b.array_id, -1);
            EXPECT_EQ(b.port, detail ? 1 : 0);
            EXPECT_EQ(b.ldev, detail ? 3 : 0);
            EXPECT_EQ(b.fctbl, -1);
            EXPECT_EQ(b.unit, 2);
            EXPECT_EQ(b.mu_limit, 0xFF);
            // Serial -1 stands for none: the four bytes stay 0 and flags is 0x20. A given serial
            // adds bit 0x40 and goes out high byte first, so 0x00FA4F becomes 00 00 FA 4F.
            EXPECT_EQ(b.flags, c.flags);
            EXPECT_EQ(std::memcmp(b.serial_be, c.be, 4), 0);
        }
    }
}

TEST_F(LunPort, InvalidTypeAndDetail) {
    cctx.port = 31;
    link_script s;
    s.reply(0, page(2, 31));
    s.reply(0, page(2, 31));
    EXPECT_EQ(lcmd_get_lun_port(&rec, "raidcom"), -51);
    EXPECT_EQ(count_of(log(), "[raidcom] L_CMD(GET_LUN_PORT) ERROR : CL2-R  has an invalid type.\n"), 1);

    s.reply(0, [](unsigned char *m) {
        page(1)(m);
        param_of(m)[LUNPORT_DETAIL_LEN] = 0xAB;  // past the detail record
    });
    // A leftover 77 would show if the detail form kept the old mode. It has to clear it, while
    // port_rsgid comes from the first entry of the reply, 2000 + 0.
    rec.mode = 77;
    EXPECT_EQ(lcmd_get_lun_port_detail(&rec, "raidcom"), 0);
    EXPECT_EQ(rec.mode, 0);
    EXPECT_EQ(rec.port_rsgid, 2000);
    EXPECT_EQ(rec.reply[LUNPORT_DETAIL_LEN - 1], 0);
    // The reply held 0xAB at this offset, so a 0 here shows that the copy into rec.reply ends with
    // the detail record.
    EXPECT_EQ(rec.reply[LUNPORT_DETAIL_LEN], 0);
    EXPECT_EQ(rec.retval, 64015);

    s.reply(0, page(1, 0));
    EXPECT_EQ(lcmd_get_lun_port_detail(&rec, "raidcom"), -51);
    EXPECT_EQ(count_of(log(), "[raidcom] L_CMD(GET_LUN_PORT/DETAIL) ERROR : CL2-R  has an invalid type.\n"), 1);
    s.reply(-6);
    EXPECT_EQ(lcmd_get_lun_port_detail(&rec, "raidcom"), -6);
    EXPECT_EQ(count_of(log(), "[raidcom] L_CMD(GET_LUN_PORT/DETAIL) ERROR :rc = -6\n"), 1);
}

TEST_F(LunPort, WholeTable) {
    link_script s;
    for (int k = 0; k < 3; ++k) s.reply(0, page(3, 1000, 77));
    ASSERT_EQ(lcmd_get_lun_port_all(&rec, "raidcom"), 0);
    ASSERT_NE(rec.list, nullptr);
    // count is the total the daemon reports, not the number of entries copied: 77 here, although
    // three pages hold 90 entries.
    EXPECT_EQ(rec.count, 77);
    EXPECT_EQ(rec.list_len, 3u * LUNPORT_PAGE_BYTES);
    EXPECT_EQ(rec.ret_unit, 5);
    // The pages' entries are joined without their page headers, so a port number indexes the list
    // directly: port 30, the first of page 1, lies at byte 16 * 30 = 480.
    for (int port : {0, 29, 30, 59, 89}) {
        const uint8_t *e = rec.list + 16 * port;
        EXPECT_EQ(be16_get(e + LUNPORT_E_VALUE), 1000 + port) << port;
    }
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(body_of(s.requests()[k]).mu_no, static_cast<int>(k));
    lunport_free(&rec);

    // No pages: page 0 is still kept.
    s.reply(0, page(0));
    ASSERT_EQ(lcmd_get_lun_port_all(&rec, "raidcom"), 0);
    ASSERT_NE(rec.list, nullptr);
    EXPECT_EQ(be16_get(rec.list + 16 * 29 + LUNPORT_E_VALUE), 1029);
    lunport_free(&rec);

    // A later page fails: the table goes, the failure is logged.
    s.reply(0, page(3));
    s.reply(0, page(3));
    s.reply(-11);
    EXPECT_EQ(lcmd_get_lun_port_all(&rec, "raidcom"), -11);
    // Two pages had been read when the third failed. The caller gets no partial table, and the
    // pointer and length are both cleared, so the release in TearDown finds nothing to free twice.
    EXPECT_EQ(rec.list, nullptr);
    EXPECT_EQ(rec.list_len, 0u);
    EXPECT_EQ(count_of(log(), "[raidcom] L_CMD(GET_LUN_PORT) ERROR :rc = -11\n"), 1);
}

}  // namespace
