// Remote-copy paths, iSCSI and system requests end to end: the real link
// to the test daemon, whose scenario answers by opcode, extension code,
// page and parameter bytes, and whose record shows each request's body.
#include <cstring>

#include "cfgdaemon.h"
#include "configreq/iscsi.h"
#include "configreq/rcupath.h"
#include "configreq/sysreq.h"
#include "daemonlink/authreq.h"

using namespace cfgtest;

namespace {

// Lists remote arrays over two pages, then registers a path in the same session. The replies
// announce 12 and 3 entries, so count is 15, and their unit=3 becomes ret_unit. The daemon's
// record is then checked in sending order: two queries, one setting.
TEST_F(CfgFixture, RemoteArraysAndAPathThroughTheDaemon) {
    twintest::fake_daemon d(twintest::test_instance(6023));
    twintest::use_instance(twintest::test_instance(6023));
    // p[0..1] gives the page count and p[16..17] the entries on that page. A query for another
    // page would fall to the last rule and fail with -9, so the listing has to stop after the two
    // pages announced.
    ASSERT_TRUE(d.start("on L_CMD opcode=0xF2 ext=12 @p4:u8=0 page=0\n"
                        "  reply @p0:be16=2 @p16:be16=12 @p20:hex4=x:01010101 unit=3\n"
                        "on L_CMD opcode=0xF2 ext=12 @p4:u8=0 page=1\n"
                        "  reply @p0:be16=2 @p16:be16=3 @p20:hex4=x:02020202 unit=3\n"
                        "on L_CMD opcode=0xF2\n"
                        "  reply rc=-9\n"))
        << d.why();
    ASSERT_EQ(cm_open(), 0);
    ctx.unit = 1;
    res.mode = 0x44;
    ASSERT_EQ(lcmd_get_cli_param_rcupath_remotedkcs(&res, "cfgcmd"), 0);
    EXPECT_EQ(res.count, 15);
    EXPECT_EQ(res.ret_unit, 3);
    // Whole pages are kept whatever they announce: 2 * 480 = 960 bytes, with page 1 starting at
    // list[480]. Its reply sets four entry bytes, so the fifth, list[484], stays 0.
    ASSERT_EQ(res.list_len, 960u);
    EXPECT_EQ(res.list[0], 1);
    EXPECT_EQ(res.list[480], 2);
    EXPECT_EQ(res.list[484], 0);

    ctx.rdkc_form = RCUPATH_FORM_PATHGRP;
    ctx.rdkc_serial = 64123;
    ctx.rdkc_id = 5;
    ctx.rdkc_pathgrp = 0x0102;
    ctx.path_port = 0x21;
    ctx.path_rport = 0x32;
    ASSERT_EQ(lcmd_set_cli_param_rcupath_reg_remotepath(&res, "cfgcmd"), 0);
    cm_close();

    auto lines = lcmd_lines(d);
    ASSERT_EQ(lines.size(), 3u);
    // The frame's port field carries the extension code, its mu field the page and its rsg field
    // res.mode: 0x44 is 68.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(has(lines[i], "opcode=242")) << lines[i];
        EXPECT_TRUE(has(lines[i], "port=12")) << lines[i];
        EXPECT_TRUE(has(lines[i], "mu=" + std::to_string(i))) << lines[i];
        EXPECT_TRUE(has(lines[i], "rsg=68")) << lines[i];
        EXPECT_EQ(params_of(lines[i], 2, 4), (bytes{1, 0, 0, 0}));
    }
    EXPECT_TRUE(has(lines[2], "opcode=245")) << lines[2];
    EXPECT_EQ(params_of(lines[2], 2, 4), (bytes{1, 0, 1, 0}));
    // Serial 64123 is padded to twelve digits and sent as EBCDIC. The form byte 1, rdkc_id 5 and
    // the path group, high byte first, follow it.
    EXPECT_EQ(params_of(lines[2], 16, 16),
              (bytes{0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF6, 0xF4, 0xF1, 0xF2, 0xF3, 1, 5, 0x01, 0x02}));
    EXPECT_EQ(params_of(lines[2], 52, 4), (bytes{0, 0x21, 0, 0x32}));
}

// Reads two targets, then registers an initiator's CHAP user and secret. A target takes two
// requests, its name half (p[17] = 0) and its CHAP half (p[17] = 1), which together fill one
// 525-byte entry: name bytes from 0, CHAP bytes from 264, the unscrambled user at 268.
TEST_F(CfgFixture, RegisteredTargetsAndInitiatorChapThroughTheDaemon) {
    twintest::fake_daemon d(twintest::test_instance(6033));
    twintest::use_instance(twintest::test_instance(6033));
    // Name halves by page; every CHAP half carries the user "ab" scrambled
    // with key 0x35 (the byte after it a scrambled 0).
    ASSERT_TRUE(d.start("on L_CMD opcode=0xF2 ext=23 @p17:u8=0 page=0\n"
                        "  reply @p0:be16=2 @p12:hex4=x:00000011 @p16:hex4=x:a0a0a0a0\n"
                        "on L_CMD opcode=0xF2 ext=23 @p17:u8=0 page=1\n"
                        "  reply @p0:be16=2 @p12:hex4=x:00000013 @p16:hex4=x:a1a1a1a1\n"
                        "on L_CMD opcode=0xF2 ext=23 @p17:u8=1\n"
                        "  reply @p12:hex4=x:00000012 @p52:hex4=x:b0b0b0b0 @p56:hex3=x:d4d7b5 @p312:u8=0x35\n"
                        "on L_CMD opcode=0xF2\n"
                        "  reply rc=-9\n"))
        << d.why();
    ASSERT_EQ(cm_open(), 0);
    ASSERT_EQ(lcmd_iscsi_targ_registered(&res, "cfgcmd"), 0);
    EXPECT_EQ(res.count, 2);
    ASSERT_EQ(res.list_len, 2u * 525);
    for (int t = 0; t < 2; ++t) {
        const uint8_t *e = res.list + 525 * t;
        EXPECT_EQ(e[0], 0xA0 + t);
        EXPECT_EQ(e[264], 0xB0);
        EXPECT_STREQ(reinterpret_cast<const char *>(e + 268), "ab");
    }

    ctx.port = 0x17;
    ctx.kind = 0;
    ctx.detail_sel = ISCSI_DETAIL_USER;
    std::strcpy(ctx.chap_user, "iniuser");
    std::strcpy(ctx.chap_secret, "inisecret-0123");
    ctx.options = ISCSI_OPT_SECRET;
    ASSERT_EQ(lcmd_set_cli_param_iscsi_targ_reg_ini_chap(&res, "cfgcmd"), 0);
    cm_close();

    auto lines = lcmd_lines(d);
    ASSERT_EQ(lines.size(), 5u);
    // The first request has no handle yet and sends 0. The replies then give 0x11 (page 0, name),
    // 0x12 (CHAP) and 0x13 (page 1, name).
    const uint8_t sent_hdl[4] = {0, 0x11, 0x12, 0x13};  // each request sends the last reply's handle
    for (int r = 0; r < 4; ++r) {
        EXPECT_TRUE(has(lines[r], "mu=" + std::to_string(r / 2))) << lines[r];
        EXPECT_EQ(params_of(lines[r], 12, 4), (bytes{0, 0, 0, sent_hdl[r]}));
        EXPECT_EQ(params_of(lines[r], 17, 1), bytes{static_cast<uint8_t>(r % 2)});
    }
    const std::string &reg = lines[4];
    EXPECT_TRUE(has(reg, "opcode=245")) << reg;
    // This is the extension code, 23, and not ctx.port, which happens to be 23 as well (0x17).
    // ctx.port shows up in p[16].
    EXPECT_TRUE(has(reg, "port=23")) << reg;
    EXPECT_EQ(params_of(reg, 2, 3), (bytes{3, 0, 2}));
    EXPECT_EQ(params_of(reg, 16, 1), bytes{0x17});
    EXPECT_EQ(params_of(reg, 54, 2), (bytes{1, 1}));
    // User and secret are scrambled with separate keys, p[312] and p[313], so both fields have to
    // be undone before they can be compared.
    bytes keys = params_of(reg, 312, 2);
    ASSERT_EQ(keys.size(), 2u);
    bytes user = params_of(reg, 56, 224), secret = params_of(reg, 280, 32);
    auth_unscramble(user.data(), user.data(), 224, keys[0]);
    auth_unscramble(secret.data(), secret.data(), 32, keys[1]);
    EXPECT_STREQ(reinterpret_cast<const char *>(user.data()), "iniuser");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(secret.data()), 14), "inisecret-0123");
    EXPECT_EQ(reg.find("inisecret"), std::string::npos);
}

// The drive query works on a buffer the caller supplies: bytes 12 to 15 go out in the request, and
// the reply overwrites the buffer. The positive rc of 7 comes back unchanged.
TEST_F(CfgFixture, DrivesAndASystemOptionThroughTheDaemon) {
    twintest::fake_daemon d(twintest::test_instance(6045));
    twintest::use_instance(twintest::test_instance(6045));
    ASSERT_TRUE(d.start("on L_CMD opcode=0xF2 ext=29 page=2\n"
                        "  reply rc=7 @p0:hex4=x:0d0e0a0d @p503:u8=0x5e unit=2\n"
                        "on L_CMD opcode=0xF5 ext=26 @p21:u8=0x40\n"
                        "  reply rc=1\n"
                        "on L_CMD\n"
                        "  reply rc=-9\n"))
        << d.why();
    ASSERT_EQ(cm_open(), 0);
    uint8_t drives[504] = {};
    std::memcpy(drives + 12, "\x01\x02\x03\x04", 4);
    res.list = drives;
    res.list_len = sizeof drives;
    res.drive_page = 2;
    EXPECT_EQ(lcmd_get_cli_param_get_drive(&res, "cfgcmd"), 7);
    EXPECT_EQ(bytes(drives, drives + 4), (bytes{0x0d, 0x0e, 0x0a, 0x0d}));
    EXPECT_EQ(drives[503], 0x5e);
    EXPECT_EQ(res.ret_unit, 2);
    // list points at a stack array here, not at memory a listing allocated, so it is taken out of
    // the record before anything can try to free it.
    res.list = nullptr;
    res.list_len = 0;

    ctx.sysop_sel = 1;
    ctx.sysop_no = 9;
    ctx.onoff = 1;
    // sysop_no 9 reaches the array as bit 0x40 of p[21]. The script answers 1 for that value and
    // -9 otherwise, so the returned 1 already proves the bit.
    EXPECT_EQ(lcmd_set_cli_param_set_l_sysop(&res, "cfgcmd"), 1);
    cm_close();

    auto lines = lcmd_lines(d);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(has(lines[0], "mu=2")) << lines[0];
    EXPECT_EQ(params_of(lines[0], 4, 1), bytes{1});
    EXPECT_EQ(params_of(lines[0], 12, 4), (bytes{1, 2, 3, 4}));
    EXPECT_TRUE(has(lines[1], "port=26")) << lines[1];
    EXPECT_EQ(params_of(lines[1], 2, 3), (bytes{3, 0, 1}));
    EXPECT_EQ(params_of(lines[1], 16, 6), (bytes{1, 1, 0, 0, 0, 0x40}));
}

}  // namespace
