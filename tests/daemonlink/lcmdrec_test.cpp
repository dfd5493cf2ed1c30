// The command record: address fill of both halves in both forms, the
// parameter-area address with the fibre tables, the login block and the
// build-without-sending pattern, seen as the bytes the daemon receives.
#include <cstring>
#include <string>
#include <vector>

#include "commands/userauth.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/pairop.h"
#include "linktest.h"
#include "support/link_script.h"
#include "support/msgfield.h"

namespace {

// A context of one device made by hand, as the configuration read and the
// queries would leave it.
struct one_dev {
    pairop_req req{};
    grp_context ctx{};
    dev_rec dev{};
    one_dev() {
        req.mu_no = POP_MU_NONE;
        std::strcpy(req.group, "oradb");
        std::strcpy(ctx.group, "oradb");
        // ctx points into this same object, here and at devs below. A copy would still refer to
        // the first object, so one_dev is to be used in place.
        ctx.req = &req;
        ctx.cmdname = "daxotakeover";
        ctgnode_init(&ctx.lring);
        ctgnode_init(&ctx.rring);
        ctx.count = 1;
        ctx.devs = &dev;
        std::strcpy(dev.name, "oradb_dev1");
        // The port carries a host group as a multiple of PORT_HG_UNIT, which makes this one 20003
        // in the address cases.
        dev.l_addr = {64015, 0, 3 + 2 * PORT_HG_UNIT, 5, 7, 1};
        dev.r_addr = {64016, 0, 17, 6, 9, 2};
        // The own addresses differ from the configured ones in port, target and LUN, so the bytes
        // sent show which form was used.
        dev.l_own_addr[0] = 33, dev.l_own_addr[1] = 4, dev.l_own_addr[2] = 12;
        dev.r_own_addr[0] = 34, dev.r_own_addr[1] = 8, dev.r_own_addr[2] = 13;
        // The local number is wider than the 16-bit LDEV field of the record, so the MU form must
        // send 0x2345.
        dev.l_pvol_ldev = 0x12345, dev.r_pvol_ldev = 0x6789;
        dev.l_ldevblk[2] = 0x01, dev.l_ldevblk[3] = 0x40;  // first LDEV 0x140
        dev.r_ldevblk[2] = 0x02, dev.r_ldevblk[3] = 0x80;
        dev.l_fctbl = 2, dev.r_fctbl = 4;
        dev.l_mulimit = 3, dev.r_mulimit = 4;
        // Only the low byte is sent, so 0x105 arrives as 0x05.
        dev.l_rsg = 0x105, dev.r_rsg = 0x2A;
        dev.l_unit = 1, dev.r_unit = 0;
    }
};

struct LcmdRec : linktest::LinkFixture {
    void TearDown() override {
        // The login records outlive a single test, so they are reset here before the base fixture
        // closes down.
        usr_auth_reset();
        LinkFixture::TearDown();
    }
    // Latches the daemon's flag word as an L_DEBUG reply gives it.
    void daemon_flags(int32_t dflags) {
        dg_cmdreset();  // the words are latched once per process
        // The script lives only inside this helper, to answer the one L_DEBUG call that latches
        // the words.
        twintest::link_script s;
        s.reply(0, [=](unsigned char *m) { reinterpret_cast<ldebug_msg *>(m)->dflags = dflags; });
        // A failed ASSERT returns from this helper only, and the calling test goes on.
        ASSERT_EQ(cmc_debugf(DBG_GETCMDTRC, nullptr, nullptr, nullptr), 0);
    }
};

// Expected values of the fixed body as message offsets show them.
struct addr_case {
    const char *name;
    // This selects the rcmd_ calls and the longer message with the route in front of the body.
    bool remote;
    uint8_t copy_mode;
    int32_t mu_no;
    uint32_t flags;
    // CMD_ADDR_PAIR allows the switch to the MU form, while CMD_ADDR_DEV keeps the address form
    // whatever the request names.
    int form;
    int32_t array_id, port, target, lun, mu;
    uint16_t ldev;
    // The flag byte is 0x20 for copy_mode 0 and 0x21 for copy_mode 1, in both address forms.
    uint8_t bflags, rsg_lo;
    int32_t fctbl, unit;
    uint8_t mulimit;
};

void PrintTo(const addr_case &c, std::ostream *os) { *os << c.name; }

// The MU form needs CMD_ADDR_PAIR, an in-array copy, and either a named MU or POPF_LOCAL. For "L
// MU named" the port, target and LUN are then 33, 4 and 12, the LDEV is 0x2345 and the table is
// 100, but the MU sent is still the device's 1 and not the named 2. The halves differ in two
// fields: the local one sends 0x00 as rsg_lo and keeps its MU limit of 3, while the remote one
// keeps 0x2A and sends a limit of 0xFF.
const addr_case ADDR_CASES[] = {
    // Address form: the configured address, the first LDEV of the GETLDEV block.
    {"L address", false, 0, -1, 0, CMD_ADDR_PAIR, 64015, 20003, 5, 7, 1, 0x140, 0x20, 0x05, 2, 1, 3},
    {"R address", true, 0, -1, 0, CMD_ADDR_PAIR, 64016, 17, 6, 9, 2, 0x280, 0x20, 0x2A, 4, 0, 4},
    // In-array copy without an MU number named stays in the address form.
    {"L in-array, no MU", false, 1, -1, 0, CMD_ADDR_PAIR, 64015, 20003, 5, 7, 1, 0x140, 0x21, 0x05, 2, 1, 3},
    // MU form: own address, P-VOL LDEV, table 100.
    {"L MU named", false, 1, 2, 0, CMD_ADDR_PAIR, 64015, 33, 4, 12, 1, 0x2345, 0x21, 0x00, 100, 1, 3},
    {"R MU named", true, 1, 2, 0, CMD_ADDR_PAIR, 64016, 34, 8, 13, 2, 0x6789, 0x21, 0x2A, 100, 0, 0xFF},
    {"L local only", false, 1, -1, POPF_LOCAL, CMD_ADDR_PAIR, 64015, 33, 4, 12, 1, 0x2345, 0x21, 0x00, 100, 1, 3},
    // The queries always use the address form.
    {"L query", false, 1, 2, 0, CMD_ADDR_DEV, 64015, 20003, 5, 7, 1, 0x140, 0x21, 0x05, 2, 1, 3},
    {"R query", true, 1, 2, 0, CMD_ADDR_DEV, 64016, 17, 6, 9, 2, 0x280, 0x21, 0x2A, 4, 0, 4},
};

struct AddrFill : LcmdRec, ::testing::WithParamInterface<addr_case> {};

TEST_P(AddrFill, BytesOnTheWire) {
    const addr_case &c = GetParam();
    one_dev f;
    f.dev.copy_mode = c.copy_mode;
    f.req.mu_no = c.mu_no;
    f.req.flags = c.flags;
    twintest::link_script s;
    s.reply(0);
    int rc;
    if (c.remote) {
        rcmd_req m;
        // Preparing clears the body, so it has to come before the opcode and the address are
        // filled in.
        rcmd_prepare(&m, f.ctx.group);
        m.body.opcode = CMDOP_SHOWPAIR;
        ASSERT_EQ(rcmd_setaddr(&m.body, &f.ctx, 0, c.form), 0);
        rc = rcmd_exec(&m, &f.ctx, "SHOWPAIR");
    } else {
        lcmd_req m;
        lcmd_prepare(&m);
        m.body.opcode = CMDOP_SHOWPAIR;
        ASSERT_EQ(lcmd_setaddr(&m.body, &f.ctx, 0, c.form), 0);
        rc = lcmd_exec(&m, &f.ctx, "SHOWPAIR");
    }
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(s.requests().size(), 1u);
    const std::vector<uint8_t> &q = s.requests()[0];
    // The remote body comes 92 bytes later because the route block sits between the 128 byte
    // header and the body.
    const size_t b = c.remote ? 220 : 128;
    ASSERT_EQ(q.size(), c.remote ? 848u : 756u);
    EXPECT_EQ(get_at<int32_t>(q, 112), c.remote ? 6 : 5);
    // This is the length after the header: 756 - 128 = 628 for a local message and 848 - 128 = 720
    // for a remote one.
    EXPECT_EQ(get_at<int32_t>(q, 124), c.remote ? 720 : 628);
    if (c.remote) {
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&q[128])), "oradb");
        // After the five letters of the group name the whole route must be zero, so no stack
        // contents reach the daemon.
        for (size_t k = 128 + 5; k < 220; ++k) EXPECT_EQ(q[k], 0) << "route byte " << k - 128;
    }
    EXPECT_EQ(q[b + 0], 0);
    EXPECT_EQ(q[b + 32], 0x20);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&q[b + 36])), "oradb_dev1");
    EXPECT_EQ(get_at<int32_t>(q, b + 68), c.array_id);
    EXPECT_EQ(get_at<int32_t>(q, b + 76), c.port);
    EXPECT_EQ(get_at<int32_t>(q, b + 80), c.target);
    EXPECT_EQ(get_at<int32_t>(q, b + 84), c.lun);
    EXPECT_EQ(get_at<int32_t>(q, b + 88), c.mu);
    EXPECT_EQ(get_at<uint16_t>(q, b + 92), c.ldev);
    EXPECT_EQ(q[b + 96], c.bflags);
    EXPECT_EQ(q[b + 99], c.rsg_lo);
    EXPECT_EQ(get_at<int32_t>(q, b + 100), c.fctbl);
    EXPECT_EQ(get_at<int32_t>(q, b + 104), c.unit);
    EXPECT_EQ(q[b + 114], c.mulimit);
    // The address fill must not touch the parameter area, which starts at body byte 116. ASSERT
    // stops at the first wrong byte instead of reporting hundreds.
    for (size_t k = b + 116; k < q.size(); ++k) ASSERT_EQ(q[k], 0) << "parameter byte " << k - b;
}

// The case names hold spaces and commas, which test names may not, so no name function is given
// and the instances are numbered.
INSTANTIATE_TEST_SUITE_P(Forms, AddrFill, ::testing::ValuesIn(ADDR_CASES));

// The context has one device, so 1 and -1 are the nearest indexes outside the table, one on each
// side.
TEST_F(LcmdRec, AddressOfADeviceOutsideTheTable) {
    one_dev f;
    lcmd_req m;
    lcmd_prepare(&m);
    EXPECT_EQ(lcmd_setaddr(&m.body, &f.ctx, 1, CMD_ADDR_PAIR), -1);
    EXPECT_EQ(rcmd_setaddr(&m.body, &f.ctx, -1, CMD_ADDR_DEV), -1);
    uint8_t p[4];
    EXPECT_EQ(lcmd_param_addr(p, &f.ctx, 1), -1);
}

TEST_F(LcmdRec, RouteNamesALongGroupCutWithByte88Zero) {
    rcmd_req m;
    // The message starts full of 0xAB, so each zero found below was written by rcmd_prepare.
    std::memset(&m, 0xAB, sizeof m);
    rcmd_prepare(&m, "a_group_name_of_forty_characters_long_xx");
    // The name has 40 characters. It is cut to 31 so that a terminator still fits.
    EXPECT_EQ(std::strlen(m.route.group), 31u);
    EXPECT_EQ(m.route.zero, 0);
    EXPECT_EQ(m.body.opcode, 0);
    EXPECT_EQ(m.body.serial_be[3], 0);
}

TEST_F(LcmdRec, BuildOnlySendsNothing) {
    one_dev f;
    f.req.flags = POPF_NOSEND;
    // No reply is queued. The script is there to record a request if one were sent by mistake.
    twintest::link_script s;
    lcmd_req l;
    lcmd_prepare(&l);
    ASSERT_EQ(lcmd_setaddr(&l.body, &f.ctx, 0, CMD_ADDR_PAIR), 0);
    // With POPF_NOSEND the exec call returns 0, so a caller cannot tell a built record from one
    // that was sent by the result alone.
    EXPECT_EQ(lcmd_exec(&l, &f.ctx, "CREATEPAIR"), 0);
    rcmd_req r;
    rcmd_prepare(&r, f.ctx.group);
    EXPECT_EQ(rcmd_exec(&r, &f.ctx, "SUSPPAIR"), 0);
    EXPECT_TRUE(s.requests().empty());
    EXPECT_EQ(log(), "");
    // The record was still built.
    EXPECT_STREQ(l.body.devname, "oradb_dev1");
}

TEST_F(LcmdRec, RefusalIsLoggedOnceAndReturnedUnchanged) {
    one_dev f;
    // Negative results are refusals and get one line, with L_CMD or R_CMD by the half used. The
    // positive 3 is handed back without a line.
    struct {
        bool remote;
        int rc, want;
        const char *line;
    } rows[] = {
        {false, -35, -35, "[daxotakeover] L_CMD(CREATEPAIR) ERROR :rc = -35\n"},
        {true, -43, -43, "[daxotakeover] R_CMD(CREATEPAIR) ERROR :rc = -43\n"},
        {false, 3, 3, ""},
    };
    for (auto &r : rows) {
        // The captured log runs on across rows, so it is emptied before each one to keep the
        // counts to this row.
        linktest::captured().clear();
        twintest::link_script s;
        s.reply(r.rc);
        int rc;
        if (r.remote) {
            rcmd_req m;
            rcmd_prepare(&m, f.ctx.group);
            rc = rcmd_exec(&m, &f.ctx, "CREATEPAIR");
        } else {
            lcmd_req m;
            lcmd_prepare(&m);
            rc = lcmd_exec(&m, &f.ctx, "CREATEPAIR");
        }
        EXPECT_EQ(rc, r.want);
        // This count takes in both prefixes, so a second line under the wrong one fails too. An
        // empty expected line means that none may appear.
        EXPECT_EQ(linktest::count_of(log(), "_CMD(CREATEPAIR) ERROR"), *r.line ? 1 : 0);
        if (*r.line) {
            EXPECT_EQ(linktest::count_of(log(), r.line), 1);
        }
    }
}

TEST(OpcodeTable, RowsAndSequenceOpcodes) {
    EXPECT_STREQ(cmd_opcode_find(0x20)->names, "SHOWPAIR");
    EXPECT_STREQ(cmd_opcode_find(0x1A)->names, "SUSPPAIR");
    EXPECT_EQ(cmdop_getseqdata(0), 0x22);
    EXPECT_EQ(cmdop_getseqdata(255), 0x25);
    // CTGID 130 lies on the third page of 64, since 130 / 64 = 2, and so has opcode 0x24. The
    // table must name it GETSEQDATA like the first page.
    EXPECT_STREQ(cmd_opcode_find(cmdop_getseqdata(130))->names, "GETSEQDATA");
    EXPECT_STREQ(cmd_opcode_find(0x26)->names, "GETCTQMDATA");
    EXPECT_EQ(cmd_opcode_find(0x14), nullptr);
    EXPECT_EQ(cmd_opcode_find(0xFF), nullptr);
}

// ---- Fibre tables ----

TEST(FibreTable, TellingRows) {
    // Tables 0, 1 and 4 can be checked against the loop ID. AL_PA 0x01 has loop ID 125 = 7 x 16 +
    // 13, so table 0 gives group 7 and target 13, table 1 gives group 7 and target 125, and table
    // 4 gives group 125. A byte that is no AL_PA, such as 0xE3, has -1 in both fields of each
    // table.
    struct {
        uint8_t alpa;
        fibre_addr_ent want[FIBRE_TABLES];
    } rows[] = {
        {0x01, {{7, 13}, {7, 125}, {1, 1}, {7, 0}, {125, 256}}},
        {0xE4, {{0, 2}, {0, 2}, {4, 30}, {0, 0}, {2, 256}}},
        {0xEF, {{0, 0}, {0, 0}, {5, 1}, {0, 0}, {0, 256}}},
        {0xE8, {{0, 1}, {0, 1}, {5, 0}, {0, 0}, {1, 256}}},
        {0xB1, {{2, 1}, {2, 33}, {3, 30}, {2, 0}, {33, 256}}},   // loop ID 33
        {0xB2, {{2, 0}, {2, 32}, {4, 0}, {2, 0}, {32, 256}}},   // loop ID 32
        {0xAE, {{2, 2}, {2, 34}, {3, 29}, {2, 0}, {34, 256}}},  // loop ID 34
        {0x02, {{7, 12}, {7, 124}, {1, 1}, {7, 0}, {124, 256}}},
        {0x00, {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}},
        {0xFF, {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}},
        {0xE3, {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}},
    };
    for (auto &r : rows)
        for (int t = 0; t < FIBRE_TABLES; ++t) {
            EXPECT_EQ(fibre_addr_table[t][r.alpa].group, r.want[t].group) << int(r.alpa) << " table " << t;
            EXPECT_EQ(fibre_addr_table[t][r.alpa].target, r.want[t].target) << int(r.alpa) << " table " << t;
        }
}

TEST(FibreTable, OneHundredTwentySixEntriesPerTable) {
    // Strictly falling values mean that no AL_PA occurs twice in the list, so the loop IDs map to
    // different table entries.
    for (int l = 1; l < FIBRE_LOOP_IDS; ++l) EXPECT_LT(fcal_alpa[l], fcal_alpa[l - 1]) << l;
    for (int t = 0; t < FIBRE_TABLES; ++t) {
        int n = 0;
        for (int a = 0; a < 256; ++a) {
            const fibre_addr_ent &e = fibre_addr_table[t][a];
            // An entry counts as empty only when both fields are -1.
            if (e.group == -1 && e.target == -1) continue;
            ++n;
        }
        EXPECT_EQ(n, FIBRE_LOOP_IDS) << "table " << t;
    }
    // Table 4 numbers the loop IDs 0..125 in list order.
    for (int l = 0; l < FIBRE_LOOP_IDS; ++l) EXPECT_EQ(fibre_addr_table[4][fcal_alpa[l]].group, l);
}

struct conv_case {
    const char *name;
    int32_t port, target, lun;
    int fcaddr, fctbl, hglun;
    // The four bytes are port, target, LUN low byte and LUN high byte, so LUN 0x102 is sent as
    // 0x02 0x01.
    uint8_t want[4];
};

TEST(FibreConversion, ParameterAreaAddress) {
    // With table 4 the target stays 3 and the LUN becomes 2 + 8 x 3 = 26. With table 2 the fibre
    // byte 0xE4 turns the target into 30. A byte without an entry sends the table's -1 as 0xFF. A
    // host-group port skips the conversion: 16 + 3 x PORT_HG_UNIT is sent as 16, the target is
    // kept, and the LUN comes from hglun, so 0x0211 is sent as 0x11 0x02.
    const conv_case rows[] = {
        {"table 100 keeps target and LUN", 5, 3, 0x102, 0xE4, 100, 0, {5, 3, 0x02, 0x01}},
        {"table 4 keeps target, LUN + 8 x target", 5, 3, 2, 0xE4, 4, 0, {5, 3, 26, 0}},
        {"table 2 converts the target", 5, 3, 2, 0xE4, 2, 0, {5, 30, 2, 0}},
        {"table 0 converts the target", 18, 3, 2, 0x01, 0, 0, {18, 13, 2, 0}},
        {"fibre byte 0 never converts", 5, 3, 2, 0x00, 4, 0, {5, 3, 2, 0}},
        {"fibre byte 0xFF never converts", 5, 3, 2, 0xFF, 0, 0, {5, 3, 2, 0}},
        {"table number 7 is no conversion", 5, 3, 2, 0xE4, 7, 0, {5, 3, 2, 0}},
        {"table number -1 is no conversion", 5, 3, 2, 0xE4, -1, 0, {5, 3, 2, 0}},
        {"a byte that is no AL_PA sends 0xFF", 5, 3, 2, 0xE3, 1, 0, {5, 0xFF, 2, 0}},
        {"host group: port byte and host-group LUN", 16 + 3 * PORT_HG_UNIT, 3, 2, 0xE4, 4, 0x0211,
         {16, 3, 0x11, 0x02}},
        {"host group with table 100", 16 + 3 * PORT_HG_UNIT, 3, 2, 0, 100, 9, {16, 3, 9, 0}},
    };
    for (auto &r : rows) {
        dev_addr a{64015, 0, r.port, r.target, r.lun, 0};
        // The filler differs from each expected byte, so a byte that was not written shows.
        uint8_t p[4] = {0xCC, 0xCC, 0xCC, 0xCC};
        cmd_param_addr(p, &a, r.fcaddr, r.fctbl, r.hglun);
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(r.want, r.want + 4)) << r.name;
    }
}

TEST(FibreConversion, FromEitherHalf) {
    one_dev f;
    // The constructor's local port names a host group, which would skip the conversion, so plain
    // ports are set here.
    f.dev.l_addr = {1, 0, 5, 3, 2, 0};
    // Both halves share the fibre byte, target and LUN but use different tables. Local must give
    // target 30, remote must give LUN 26, and a mix-up of the halves shows at once.
    f.dev.l_fcaddr = 0xE4, f.dev.l_fctbl = 2;
    f.dev.r_addr = {2, 0, 6, 3, 2, 0};
    f.dev.r_fcaddr = 0xE4, f.dev.r_fctbl = 4;
    uint8_t p[4];
    ASSERT_EQ(lcmd_param_addr(p, &f.ctx, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{5, 30, 2, 0}));
    ASSERT_EQ(rcmd_param_addr(p, &f.ctx, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{6, 3, 26, 0}));
}

// ---- Login block ----

TEST_F(LcmdRec, LoginBlock) {
    // The records are indexed by unit, so three of them cover units 0 to 2, and unit 3 is the
    // first one beyond.
    usr_auth_rec *recs = usr_auth_records(3);
    ASSERT_NE(recs, nullptr);
    recs[1].serial = 64015;
    // Only the low half of inc is sent, as 0x56 0x78, with the handle 0xBEEF behind it.
    recs[1].inc = 0x12345678;
    recs[1].hdl = 0xBEEF;
    recs[2].serial = 0;  // unit 2: not logged in
    recs[2].inc = 7;
    struct {
        const char *name;
        int32_t dflags;
        bool with_recs;
        int unit;
        uint8_t want[4];
    } rows[] = {
        {"logged in, checks on", static_cast<int32_t>(0x80000000u), true, 1, {0x56, 0x78, 0xBE, 0xEF}},
        {"checks off", 0x10000, true, 1, {0, 0, 0, 0}},
        {"no records", static_cast<int32_t>(0x80000000u), false, 1, {0, 0, 0, 0}},
        {"unit without login", static_cast<int32_t>(0x80000000u), true, 2, {0, 0, 0, 0}},
        {"unit beyond the records", static_cast<int32_t>(0x80000000u), true, 3, {0, 0, 0, 0}},
        {"negative unit", static_cast<int32_t>(0x80000000u), true, -1, {0, 0, 0, 0}},
    };
    for (auto &r : rows) {
        // The block depends on the latched flag word as well as on the records, so the word is set
        // again for each row before the call.
        daemon_flags(r.dflags);
        one_dev f;
        f.req.auth_recs = r.with_recs ? recs : nullptr;
        f.dev.l_unit = r.unit;
        uint8_t param[CMD_PARAM_LEN];
        // The filler shows two things: rows without a login write real zeros, and the bytes on
        // either side of the block are left alone.
        std::memset(param, 0xCC, sizeof param);
        lcmd_loginblk(param, &f.ctx, 0);
        EXPECT_EQ(std::vector<uint8_t>(param + 468, param + 472), std::vector<uint8_t>(r.want, r.want + 4))
            << r.name;
        EXPECT_EQ(param[467], 0xCC) << r.name;
        EXPECT_EQ(param[472], 0xCC) << r.name;
        std::memset(param, 0, sizeof param);
        // The remote block takes no context and is 0xFF in all four bytes, whatever the row's
        // flags, records or unit.
        rcmd_loginblk(param);
        EXPECT_EQ(std::vector<uint8_t>(param + 468, param + 472), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(param[467] | param[472], 0);
    }
}

}  // namespace
