// Port priority requests against the scripted array, and build-only over
// every setting request of the port, host-group, host-entry, WWN and
// priority families.
#include <cstring>

#include "cfgtest.h"
#include "configreq/hostent.h"
#include "configreq/portgrp.h"
#include "configreq/portprio.h"

using namespace cfgtest;

namespace {

// Checks the bytes that the port priority calls put into a request, what the queries copy back
// from the answer, and what happens on a refused request or in build-only mode. The fixture fills
// one ctx and res; a call reads them, and an array_script records the message it sends and
// supplies the answer. The script has to be given its answers with on and then armed before the
// call is made. Values written for one table row stay in ctx and res for the next, so the loops
// reset what they depend on.
const uint8_t kWwn[8] = {0x50, 0x06, 0x0E, 0x80, 0x12, 0x34, 0x56, 0x78};

// Gives the bytes of a C string as a request should hold them, without the terminating zero. The
// default npos is larger than any length, so the text is cut only when a caller passes a smaller
// n.
bytes text(const char *s, size_t n = std::string::npos) {
    std::string t(s);
    if (n < t.size()) t.resize(n);
    return bytes(t.begin(), t.end());
}

// Two lower-case hex digits per byte, no separators, and a zero byte still gives 00. Both calls
// return the same buffer, so after the second one the first pointer reads ff00ab0102030405; a
// caller that needs two names at once must copy the first.
TEST(WwnText, FormatsAndOverwrites) {
    const uint8_t other[8] = {0xFF, 0, 0xAB, 1, 2, 3, 4, 5};
    const char *first = wwn_text(kWwn);
    EXPECT_STREQ(first, "50060e8012345678");
    const char *second = wwn_text(other);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "ff00ab0102030405");
}

// Gives port, LDEV and WWN values that are easy to tell apart in a message: 12 is expected as the
// port word of port requests and 0x0345 as the LDEV word of LDEV requests.
struct PortPrio : CfgFixture {
    void SetUp() override {
        CfgFixture::SetUp();
        ctx.port = 12;
        ctx.unit = 1;
        ctx.auth = login();
        ctx.ldev = 0x0345;
        ctx.reqflags = 0x08;  // never ORed by these requests
        // Only the low byte, 0x03, is expected in port requests; LDEV requests carry 0 in that
        // place.
        res.mode = 0x0203;
        std::memcpy(ctx.wwn, kWwn, 8);
        // Sixteen characters, the length at which register and prioritize use their long name
        // places (40 and 30). The priority query and remove still write it at 4.
        strcpy(res.grp_name, "iscsi-host-group");
    }
};

// Makes one call per row and compares the opcode at byte 160, the header words and the parameter
// bytes. A key in want is an offset into the parameter area and its value the bytes from there on:
// {24, {0, 0, 0x08, 0, 1}} puts 0x08 at 26 and 1 at 28.
TEST_F(PortPrio, Golden) {
    using fn = std::function<int(cfgreq_res *)>;
    const bytes wtext = text("50060e8012345678");
    // The low half of the login word 0x12345678, then 0xABCD. Rows marked as setting expect these
    // four bytes at 472; query rows list none.
    const bytes auth = {0x56, 0x78, 0xAB, 0xCD};
    struct {
        const char *what;
        fn call;
        uint8_t op;
        std::function<void(cfgreq_ctx &, cfgreq_res &)> set;
        // Picks the expected header: the LDEV number with no port, or the port word with no LDEV.
        bool ldev;
        bool setting;
        // The port word, which is ctx.port except for the I/O export, where the argument 99 wins.
        // LDEV rows do not use it.
        int32_t w204;
        std::map<int, bytes> want;
    } cases[] = {
        {"priority by WWN", [](cfgreq_res *r) { return lcmd_get_qpx_priority(r, "c"); }, 0xC5,
         [](cfgreq_ctx &c, cfgreq_res &) { c.options = 0x20; c.qpx_kind = 1; }, false, false, 12,
         {{3, {1}}, {4, wtext}}},
        {"priority by iSCSI group", [](cfgreq_res *r) { return lcmd_get_qpx_priority(r, "c"); }, 0xC5,
         [](cfgreq_ctx &c, cfgreq_res &) { c.qpx_kind = 4; }, false, false, 12,
         {{3, {4}}, {4, text("iscsi-host-group")}}},
        {"priority by name", [](cfgreq_res *r) { return lcmd_get_qpx_priority(r, "c"); }, 0xC5,
         [](cfgreq_ctx &c, cfgreq_res &) { c.qpx_kind = 7; strcpy(c.name_text, "host-seven"); }, false, false, 12,
         {{3, {7}}, {4, text("host-seven")}}},
        {"I/O export by port argument", [](cfgreq_res *r) { return lcmd_get_qpx_io_export(r, 99, "c"); }, 0xDA,
         [](cfgreq_ctx &c, cfgreq_res &) { c.qpx_kind = 4; strcpy(c.name_text, "named"); }, false, false, 99,
         {{3, {4}}, {4, text("named")}}},
        {"register, short names", [](cfgreq_res *r) { return lcmd_qpx_register(r, "c"); }, 0xC2,
         [](cfgreq_ctx &c, cfgreq_res &) {
             // Fifteen characters is the longest name that still takes the short places: the names
             // fill 4 to 18 and 24 to 38, each behind its type byte at 3 and 23.
             c.qpx_kind = 1;
             strcpy(c.name_text, "fifteen-chars-1");
             strcpy(c.name_text2, "second-name-015");
         },
         false, true, 12, {{3, {2}}, {4, text("fifteen-chars-1")}, {23, {2}}, {24, text("second-name-015")}, {472, auth}}},
        {"register, a 16-character name: long places", [](cfgreq_res *r) { return lcmd_qpx_register(r, "c"); },
         0xC2,
         [](cfgreq_ctx &c, cfgreq_res &) {
             // One long name moves both. Only the second has 16 characters, yet "short" goes to 40
             // as well and the second to 104; the type bytes stay at 3 and 23.
             c.qpx_kind = 5;
             strcpy(c.name_text, "short");
             strcpy(c.name_text2, "sixteen-chars-02");
         },
         false, true, 12, {{3, {3}}, {23, {2}}, {40, text("short")}, {104, text("sixteen-chars-02")}, {472, auth}}},
        {"register, one name and the WWN, short", [](cfgreq_res *r) { return lcmd_qpx_register(r, "c"); }, 0xC2,
         [](cfgreq_ctx &c, cfgreq_res &) { c.qpx_kind = 1; c.options = 0x20; strcpy(c.name_text, "h1"); }, false,
         true, 12, {{3, {2}}, {4, text("h1")}, {23, {1}}, {24, wtext}, {472, auth}}},
        {"register, iSCSI kind, long", [](cfgreq_res *r) { return lcmd_qpx_register(r, "c"); }, 0xC2,
         [](cfgreq_ctx &c, cfgreq_res &) {
             // Option 0x20 puts the WWN text in place of the second name, so "ignored" must not be
             // sent. The 19-character first name still decides the layout, which places the WWN at
             // 104 instead of 24.
             c.kind = 2;
             c.qpx_kind = 4;
             c.options = 0x20;
             strcpy(c.name_text, "a-long-host-name-01");
             strcpy(c.name_text2, "ignored");
         },
         false, true, 12, {{3, {4}}, {23, {1}}, {40, text("a-long-host-name-01")}, {104, wtext}, {472, auth}}},
        {"register a group", [](cfgreq_res *r) { return lcmd_qpx_register_grp(r, "c"); }, 0xC2,
         [](cfgreq_ctx &c, cfgreq_res &) { c.qpx_kind = 4; strcpy(c.name_text, "member"); }, false, true, 12,
         {{3, {4}}, {23, {3}}, {40, text("iscsi-host-group")}, {104, text("member")}, {472, auth}}},
        {"remove by WWN", [](cfgreq_res *r) { return lcmd_qpx_remove(r, "c"); }, 0xC1,
         [](cfgreq_ctx &c, cfgreq_res &) { c.qpx_kind = 1; }, false, true, 12, {{3, {1}}, {4, wtext}, {472, auth}}},
        {"remove a group", [](cfgreq_res *r) { return lcmd_qpx_remove(r, "c"); }, 0xC1,
         [](cfgreq_ctx &c, cfgreq_res &) { c.qpx_kind = 4; c.options = 0x20; }, false, true, 12,
         {{3, {4}}, {4, text("iscsi-host-group")}, {472, auth}}},
        {"remove by name", [](cfgreq_res *r) { return lcmd_qpx_remove(r, "c"); }, 0xC1,
         [](cfgreq_ctx &c, cfgreq_res &) { c.qpx_kind = 3; strcpy(c.name_text, "nm"); }, false, true, 12,
         {{3, {3}}, {4, text("nm")}, {472, auth}}},
        {"prioritize 2048 by WWN, flag", [](cfgreq_res *r) { return lcmd_qpx_prioritize(r, "c"); }, 0xC0,
         [](cfgreq_ctx &c, cfgreq_res &) {
             // The value goes out unscaled: 2048 is 00 00 08 00 at 24 to 27, with the unit byte 1
             // at 28. The 16 digits of the WWN fill 4 to 19, right up to the flag at 20.
             c.qpx_kind = 1;
             c.options = 0x120;
             c.options2 = 0x400;
             c.qpx_flag = 0x5A;
             c.qpx_value = 2048;
             c.qpx_unit = 1;
         },
         false, true, 12, {{3, {1}}, {4, wtext}, {20, {0x5A}}, {24, {0, 0, 0x08, 0, 1}}, {472, auth}}},
        {"prioritize a long name", [](cfgreq_res *r) { return lcmd_qpx_prioritize(r, "c"); }, 0xC0,
         [](cfgreq_ctx &c, cfgreq_res &) { c.qpx_kind = 2; strcpy(c.name_text, "sixteen-chars-02"); }, false, true,
         12, {{3, {2}}, {30, text("sixteen-chars-02")}, {472, auth}}},
        {"prioritize a short name", [](cfgreq_res *r) { return lcmd_qpx_prioritize(r, "c"); }, 0xC0,
         [](cfgreq_ctx &c, cfgreq_res &) { c.qpx_kind = 2; strcpy(c.name_text, "fifteen-chars-1"); }, false, true,
         12, {{3, {2}}, {4, text("fifteen-chars-1")}, {472, auth}}},
        {"prioritize a group", [](cfgreq_res *r) { return lcmd_qpx_prioritize(r, "c"); }, 0xC0,
         [](cfgreq_ctx &c, cfgreq_res &) { c.qpx_kind = 4; }, false, true, 12,
         {{3, {4}}, {30, text("iscsi-host-group")}, {472, auth}}},
        {"LDEV priority", [](cfgreq_res *r) { return lcmd_get_ldev_qpx_priority(r, "c"); }, 0xD1, nullptr, true,
         false, 0, {}},
        {"LDEV I/O", [](cfgreq_res *r) { return lcmd_get_ldev_qpx_io(r, "c"); }, 0xD0,
         [](cfgreq_ctx &, cfgreq_res &r) { r.qpx_sel = 0x3C; }, true, false, 0, {{0, {0x3C}}}},
        {"LDEV register 2048 with a unit byte", [](cfgreq_res *r) { return lcmd_ldev_qpx_register(r, "c"); }, 0xD2,
         [](cfgreq_ctx &c, cfgreq_res &r) {
             // With unit byte 1 the value is scaled here, unlike in prioritize: 2048 / 1024 = 2 at
             // 33 to 36, then the unit at 37. The WWN is sent as its eight raw bytes at 24, not as
             // text.
             r.qpx_sel = 0x3C;
             c.options = 0x100;
             c.qpx_value = 2048;
             c.qpx_unit = 1;
         },
         true, true, 0, {{19, {0x3C, 0, 0, 0, 1}}, {24, bytes(kWwn, kWwn + 8)}, {33, {0, 0, 0, 2, 1}}, {472, auth}}},
        {"LDEV register without a unit byte, flag", [](cfgreq_res *r) { return lcmd_ldev_qpx_register(r, "c"); },
         0xD2,
         [](cfgreq_ctx &c, cfgreq_res &) {
             // With unit 0 the same 2048 stays 00 00 08 00 at 33 to 36, behind the flag at 32. The
             // selector is 0 in this row, so of the five bytes from 19 only the 1 at 23 is left to
             // expect.
             c.options = 0x100;
             c.options2 = 0x400;
             c.qpx_flag = 0x11;
             c.qpx_value = 2048;
         },
         true, true, 0, {{23, {1}}, {24, bytes(kWwn, kWwn + 8)}, {32, {0x11, 0, 0, 0x08, 0, 0}}, {472, auth}}},
        {"LDEV remove", [](cfgreq_res *r) { return lcmd_ldev_qpx_remove(r, "c"); }, 0xD3,
         [](cfgreq_ctx &, cfgreq_res &r) { r.qpx_sel = 0x3C; }, true, true, 0,
         {{19, {0x3C, 0, 0, 0, 1}}, {24, bytes(kWwn, kWwn + 8)}, {472, auth}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the inputs that the rows set, before set runs. Otherwise an option bit or a long
        // name from an earlier row would change the layout of the next request.
        ctx.options = ctx.options2 = 0;
        ctx.kind = 0;
        ctx.qpx_kind = 0;
        std::memset(ctx.name_text, 0, sizeof ctx.name_text);
        std::memset(ctx.name_text2, 0, sizeof ctx.name_text2);
        res.qpx_sel = 0;
        ctx.qpx_unit = ctx.qpx_flag = 0;
        ctx.qpx_value = 0;
        // The LDEV priority row has no setup; calling an empty std::function would throw.
        if (c.set) c.set(ctx, res);
        array_script a;
        // Marks two bytes of the answer: byte 1, which a query returns as qpx_mode, and byte 511,
        // which shows that the reply is copied that far.
        a.on(c.op, 0, 0, [](uint8_t *p) {
            p[1] = 0x71;
            p[511] = 0xEE;
        });
        a.arm(1);
        ASSERT_EQ(c.call(&res), 0);
        // Has to stop the test on failure, because the next line reads element 0.
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        EXPECT_EQ(m[160], c.op);
        if (c.ldev)
            expect_words(m, {-1, 0, 0, 0, 0x0345, 0x00, 0, 100, 1, {0, 0, 0, 0}});
        else
            expect_words(m, {-1, c.w204, 0, 0, 0, 0x20, 0x03, -1, 1, {0, 0, 0, 0}});
        expect_params(m, c.want);
        if (!c.setting) {
            EXPECT_EQ(res.qpx_mode, 0x71);
            EXPECT_EQ(res.reply[511], 0xEE);
            EXPECT_EQ(res.ret_unit, 1);
        }
    }
}

// A link result of -4 must come back unchanged and be logged once under the request's own name,
// with the second argument as the tag in brackets. Registering a group logs the same QPX_REGISTER
// name as a plain registration. Some LUN and SLPR calls are held to the same rule.
TEST_F(PortPrio, ErrorLines) {
    struct {
        std::function<int(cfgreq_res *)> call;
        const char *line;
    } cases[] = {
        {[](cfgreq_res *r) { return lcmd_get_qpx_priority(r, "c"); }, "[c] L_CMD(GET_QPX_PRIORITY) ERROR :rc = -4\n"},
        {[](cfgreq_res *r) { return lcmd_get_qpx_io_export(r, 1, "c"); }, "[c] L_CMD(GET_QPX_IO_EXPORT) ERROR :rc = -4\n"},
        {[](cfgreq_res *r) { return lcmd_qpx_register_grp(r, "c"); }, "[c] L_CMD(QPX_REGISTER) ERROR :rc = -4\n"},
        {[](cfgreq_res *r) { return lcmd_qpx_remove(r, "c"); }, "[c] L_CMD(QPX_REMOVE) ERROR :rc = -4\n"},
        {[](cfgreq_res *r) { return lcmd_qpx_prioritize(r, "c"); }, "[c] L_CMD(QPX_PRIORITIZE) ERROR :rc = -4\n"},
        {[](cfgreq_res *r) { return lcmd_get_ldev_qpx_priority(r, "c"); },
         "[c] L_CMD(GET_LDEV_QPX_PRIORITY) ERROR :rc = -4\n"},
        {[](cfgreq_res *r) { return lcmd_get_ldev_qpx_io(r, "c"); }, "[c] L_CMD(GET_LDEV_QPX_IO) ERROR :rc = -4\n"},
        {[](cfgreq_res *r) { return lcmd_ldev_qpx_register(r, "c"); }, "[c] L_CMD(LDEV_QPX_REGISTER) ERROR :rc = -4\n"},
        {[](cfgreq_res *r) { return lcmd_ldev_qpx_remove(r, "c"); }, "[c] L_CMD(LDEV_QPX_REMOVE) ERROR :rc = -4\n"},
        {[](cfgreq_res *r) { return lcmd_set_lun_grp(r, "c"); }, "[c] L_CMD(SET_LUN_GRP) ERROR :rc = -4\n"},
        {[](cfgreq_res *r) { return lcmd_set_lun_wwn(r, "c"); }, "[c] L_CMD(SET_LUN_WWN) ERROR :rc = -4\n"},
        {[](cfgreq_res *r) { return lcmd_get_lun_hst_hmo(r, "c"); }, "[c] L_CMD(GET_LUN_HST/HMO) ERROR :rc = -4\n"},
        {[](cfgreq_res *r) { return lcmd_check_slpr(r, "c"); }, "[c] L_CMD(CHECK_SLPR) ERROR :rc = -4\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // A new link and log for each row, so the count of one belongs to this call alone.
        twintest::link_script link;
        link.reply(-4);
        log_capture log;
        // A marker value: a failed call must leave the earlier result in place.
        res.retval = 31;
        EXPECT_EQ(c.call(&res), -4);
        EXPECT_EQ(count_of(log.text(), c.line), 1) << log.text();
        EXPECT_EQ(res.retval, 31);
    }
}

// Build-only: every setting request of these families is built and not
// sent, and says 0.
TEST_F(PortPrio, BuildOnlySendsNothing) {
    // Stays set for the whole test, including the query at the end, so the last check shows that
    // the flag holds back setting requests only.
    ctx.flags = CFGREQ_NOSEND;
    ctx.port = 12;
    ctx.kind = 4;
    ctx.grp_entries = 3;
    const std::pair<const char *, std::function<int(cfgreq_res *)>> setters[] = {
        {"SET_LUN_PORT", [](cfgreq_res *r) { return lcmd_set_lun_port(r, "c"); }},
        {"SET_LUN_GRP", [](cfgreq_res *r) { return lcmd_set_lun_grp(r, "c"); }},
        {"SET_LUN_HST", [](cfgreq_res *r) { return lcmd_set_lun_hst(r, "c"); }},
        {"SET_LUN_HST switch", [](cfgreq_res *r) { return lcmd_set_lun_hst_switch(r, "c"); }},
        {"SET_LUN_HST ldev", [](cfgreq_res *r) { return lcmd_set_lun_hst_ldev(r, "c"); }},
        {"SET_LUN_WWN", [](cfgreq_res *r) { return lcmd_set_lun_wwn(r, "c"); }},
        {"QPX_REGISTER", [](cfgreq_res *r) { return lcmd_qpx_register(r, "c"); }},
        {"QPX_REGISTER grp", [](cfgreq_res *r) { return lcmd_qpx_register_grp(r, "c"); }},
        {"QPX_REMOVE", [](cfgreq_res *r) { return lcmd_qpx_remove(r, "c"); }},
        {"QPX_PRIORITIZE", [](cfgreq_res *r) { return lcmd_qpx_prioritize(r, "c"); }},
        {"LDEV_QPX_REGISTER", [](cfgreq_res *r) { return lcmd_ldev_qpx_register(r, "c"); }},
        {"LDEV_QPX_REMOVE", [](cfgreq_res *r) { return lcmd_ldev_qpx_remove(r, "c"); }},
    };
    // Builds each request twice, once with no operation and no options and once with operation
    // 0x4085 and option 0x40, so that both inputs are seen to send nothing.
    for (int32_t op : {0, 0x4085}) {
        ctx.operation = op;
        ctx.options = op ? 0x40 : 0;
        for (const auto &[name, call] : setters) {
            SCOPED_TRACE(testing::Message() << name << " operation " << op);
            // A new recorder per call, armed although nothing should arrive, so that the count
            // covers just this call.
            array_script a;
            a.arm(1);
            EXPECT_EQ(call(&res), 0);
            EXPECT_EQ(a.requests().size(), 0u);
        }
    }
    // A query still asks.
    array_script a;
    a.on(0xC5, 0, 0);
    a.arm(1);
    EXPECT_EQ(lcmd_get_qpx_priority(&res, "c"), 0);
    EXPECT_EQ(a.requests().size(), 1u);
}

}  // namespace
