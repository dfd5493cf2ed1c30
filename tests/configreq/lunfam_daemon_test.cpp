// Ports, host entries and port priority end to end: the real link to the
// test daemon, whose record shows every request's bytes.
#include <cstring>

#include "cfgdaemon.h"
#include "configreq/hostent.h"
#include "configreq/portgrp.h"
#include "configreq/portprio.h"
#include "daemonlink/authreq.h"

using namespace cfgtest;

namespace {

using LunDaemon = CfgFixture;

// Four requests go out over one link: two pages of the group list, the detail query that a nonzero
// ctx.operation asks for, and the port set. That is why the set request is m[3] further down.
TEST_F(LunDaemon, HostGroupListAndPortDetail) {
    twintest::fake_daemon d(twintest::test_instance(6046));
    twintest::use_instance(twintest::test_instance(6046));
    // Reply offsets count from the start of the parameter area. Offset 301 is detail byte 237 (64
    // + 237), so the 0x0a and 0x0b reported there have to give way to the iSNS address set later.
    ASSERT_TRUE(d.start("on L_CMD opcode=0xD7 page=0\n"
                        "  reply @p20:be32=31 @p24:hex4=x:41414141 unit=3\n"
                        "on L_CMD opcode=0xD7 page=1\n"
                        "  reply @p20:be32=31 @p24:hex4=x:42424242 unit=3\n"
                        "on L_CMD opcode=0xE0\n"
                        "  reply @p25:u8=4 @p64:hex4=x:01020304 @p301:hex4=x:0a0b0c0d\n"
                        "on L_CMD opcode=0xE2\n"
                        "  reply rc=0\n"))
        << d.why();
    ASSERT_EQ(cm_open(), 0);
    ctx.port = 5;
    ctx.unit = 1;
    res.mode = 0x42;
    ASSERT_EQ(lcmd_get_lun_grp_ln_list(&res, "cfgcmd"), 0);
    EXPECT_EQ(res.count, 31);
    EXPECT_EQ(res.ret_unit, 3);
    // A page carries 30 entries of 16 bytes, so 31 groups take two pages: 2 * 480 = 960. Byte 480
    // is the first byte of the second page, hence 0x42.
    ASSERT_EQ(res.list_len, 960u);
    EXPECT_EQ(res.list[0], 0x41);
    EXPECT_EQ(res.list[480], 0x42);

    ctx.operation = 0x4013;
    // Three selector bits: 0x10 for the IPv4 address, 0x400 for the iSNS address and 0x80000000
    // for the window. The window also needs option 0x8000; 1024 then becomes code 3 in detail byte
    // 199.
    ctx.detail_sel = 0x10 | 0x400 | 0x80000000;
    ctx.options = 0x8000;
    ctx.window_size = 1024;
    strcpy(ctx.ipv4_addr, "172.16.1.2");
    strcpy(ctx.isns_addr, "fe80::9");
    ASSERT_EQ(lcmd_set_lun_port(&res, "cfgcmd"), 0);
    cm_close();
    std::vector<bytes> m = lcmds(d);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[1][216], 1);  // the second page
    const bytes &set = m[3];
    EXPECT_EQ(set[160], 0xE2);
    EXPECT_EQ(set[204], 5);
    EXPECT_EQ(set[227], 0x42);
    const uint8_t *p = set.data() + CFGW_PARAM;
    EXPECT_EQ(bytes(p + 64, p + 68), (bytes{1, 2, 3, 4}));         // the block as reported
    EXPECT_EQ(bytes(p + 64 + 29, p + 64 + 33), (bytes{172, 16, 1, 2}));
    // 1 marks an IPv6 address, whose 16 bytes follow: fe80::9 starts with 0xfe at 238 and ends
    // with 9 at 253.
    EXPECT_EQ(p[64 + 237], 1);
    EXPECT_EQ(p[64 + 238], 0xfe);
    EXPECT_EQ(p[64 + 253], 9);
    EXPECT_EQ(p[64 + 199], 3);
}

TEST_F(LunDaemon, HostEntriesAndChapUser) {
    twintest::fake_daemon d(twintest::test_instance(6047));
    twintest::use_instance(twintest::test_instance(6047));
    // The 150 entries arrive in three pages of 480 bytes, which makes the 1440 below. The pages
    // begin with 1, 2 and 3, so a page stored in the wrong slot shows up.
    ASSERT_TRUE(d.start("on L_CMD opcode=0xE1 page=0\n"
                        "  reply @p20:be32=150 @p19:u8=7 @p24:hex2=x:0101\n"
                        "on L_CMD opcode=0xE1 page=1\n"
                        "  reply @p20:be32=150 @p24:hex2=x:0202\n"
                        "on L_CMD opcode=0xE1 page=2\n"
                        "  reply @p20:be32=150 @p24:hex2=x:0303\n"
                        "on L_CMD opcode=0xE4\n"
                        "  reply rc=0\n"))
        << d.why();
    ASSERT_EQ(cm_open(), 0);
    ctx.port = 7;
    ctx.hostgrp = 2;
    ASSERT_EQ(lcmd_get_lun_hst(&res, "cfgcmd"), 0);
    EXPECT_EQ(res.count, 150);
    EXPECT_EQ(res.hst_mode, 7);
    ASSERT_EQ(res.hst_list_len, 1440u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(res.hst_list[i * 480], i + 1);

    ctx.operation = 0x4085;
    ctx.options = 0x40;
    ctx.kind = 2;
    strcpy(ctx.chap_user, "daemon-chap-user");
    // The text is exactly 32 characters and is copied without a terminator, which is why the
    // buffer it is unscrambled into has 33 zeroed bytes.
    std::memcpy(ctx.chap_secret, "secret-secret-secret-secret-0032", 32);
    ASSERT_EQ(lcmd_set_lun_wwn(&res, "cfgcmd"), 0);
    cm_close();
    std::vector<bytes> m = lcmds(d);
    ASSERT_EQ(m.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m[static_cast<size_t>(i)][216], i);
        EXPECT_EQ(m[static_cast<size_t>(i)][CFGW_PARAM + 3], 2);
    }
    const uint8_t *p = m[3].data() + CFGW_PARAM;
    EXPECT_EQ(p[6], 7);
    char user[224], secret[33] = {};
    // Bytes 252 and 253, right behind the 224-byte user field, are what auth_unscramble needs to
    // recover the texts: the first goes with the user, the second with the secret.
    auth_unscramble(user, p + 28, 224, p[252]);
    auth_unscramble(secret, p + 284, 32, p[253]);
    EXPECT_STREQ(user, "daemon-chap-user");
    EXPECT_STREQ(secret, "secret-secret-secret-secret-0032");
    // The record holds the texts only scrambled.
    for (const std::string &l : d.requests()) EXPECT_EQ(l.find("6461656d6f6e"), std::string::npos);
}

TEST_F(LunDaemon, PriorityRegistrationAndLdevQuery) {
    twintest::fake_daemon d(twintest::test_instance(6048));
    twintest::use_instance(twintest::test_instance(6048));
    ASSERT_TRUE(d.start("on L_CMD opcode=0xC2\n"
                        "  reply rc=0\n"
                        "on L_CMD opcode=0xD1 ldev=0x345\n"
                        "  reply @p1:u8=9 @p100:hex2=x:abcd unit=4\n"))
        << d.why();
    ASSERT_EQ(cm_open(), 0);
    ctx.port = 9;
    ctx.ldev = 0x345;
    ctx.serial = 64015;
    ctx.qpx_kind = 1;
    ctx.options = 0x20;
    const uint8_t wwn[8] = {0x50, 0x06, 0x0E, 0x80, 0x12, 0x34, 0x56, 0x78};
    std::memcpy(ctx.wwn, wwn, 8);
    strcpy(ctx.name_text, "prio-host");
    ASSERT_EQ(lcmd_qpx_register(&res, "cfgcmd"), 0);
    ASSERT_EQ(lcmd_get_ldev_qpx_priority(&res, "cfgcmd"), 0);
    EXPECT_EQ(res.qpx_mode, 9);
    EXPECT_EQ(res.reply[100], 0xab);
    EXPECT_EQ(res.ret_unit, 4);
    cm_close();
    std::vector<bytes> m = lcmds(d);
    ASSERT_EQ(m.size(), 2u);
    const uint8_t *p = m[0].data() + CFGW_PARAM;
    // Both calls run on the same ctx with the same serial, yet byte 224 differs: 0x60 in the
    // registration, 0x40 in the ldev query.
    EXPECT_EQ(m[0][224], 0x60);
    EXPECT_EQ(p[3], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p + 4)), "prio-host");
    EXPECT_EQ(p[23], 1);
    // The eight binary bytes travel as 16 lowercase hex digits. The length is given explicitly, so
    // this check does not depend on a terminator behind them.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p + 24), 16), "50060e8012345678");
    EXPECT_EQ(m[1][160], 0xD1);
    EXPECT_EQ(m[1][224], 0x40);
    // The ldev goes out low byte first: 0x345 gives 0x45, then 0x03.
    EXPECT_EQ(m[1][220], 0x45);
    EXPECT_EQ(m[1][221], 0x03);
    EXPECT_EQ(m[1][228], 100);
}

}  // namespace
