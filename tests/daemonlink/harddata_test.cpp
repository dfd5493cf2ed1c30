// HARD data, journal, pool and sequence requests through the responder.
#include <gtest/gtest.h>

#include "daemonlink/harddata.h"
#include "pairfix.h"

namespace {

using namespace pairfix;

// A local message keeps its body at byte 128. A remote one keeps it at byte 220, so this helper
// fits replies to the lcmd_ calls only.
cmd_body *reply_body(unsigned char *m) { return reinterpret_cast<cmd_body *>(m + 128); }

struct HardData : PairFixture {
    void SetUp() override {
        // The base setup has to run first, because the lines after it write through ctx and dev().
        PairFixture::SetUp();
        ctx->cmdname = "twinhard";
        // The retention cases measure the request against this held attribute 0x08. The time of
        // 600 is what the refusal line prints as R-time.
        dev().l_sp239 = 0x08;  // guard attributes
        dev().ret_flags = 0x08;
        dev().ret_time = 600;
    }
};

// ---- SETHARDDATA ----

struct retention_case {
    const char *name;
    uint32_t flags;
    uint8_t new_flags;
    int rc;
    bytes_at want_60;  // bytes 60 to 67 when sent
};
// googletest finds PrintTo by the type of its argument and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const retention_case &c, std::ostream *os) { *os << c.name; }

// The device holds 0x08. A new value of 0x00 would lose that bit and gives -48, while 0x09 keeps
// it and adds 0x01. Byte 60 is then 1, byte 61 is the new value, and the time of 300 (0x012C) ends
// in bytes 66 and 67. In the last case POPF_GUARD is not set, so a value of 0x00 is no refusal and
// the bytes stay zero.
const retention_case kRetention[] = {
    {"drop_held_attribute", POPF_GUARD, 0x00, -48, {}},
    {"keep_held_attribute", POPF_GUARD, 0x08, 0, {{60, {1, 0x08, 0, 0, 0, 0, 0x01, 0x2C}}}},
    {"add_to_held_attribute", POPF_GUARD, 0x09, 0, {{60, {1, 0x09, 0, 0, 0, 0, 0x01, 0x2C}}}},
    {"no_guard_change", 0, 0x00, 0, {}},
};

// Deriving from both gives each case a fresh device from HardData::SetUp together with its row of
// the table.
struct Retention : HardData, ::testing::WithParamInterface<retention_case> {};

TEST_P(Retention, HeldGuardAttributeIsNeverDropped) {
    const retention_case &c = GetParam();
    rq.flags = c.flags;
    rq.guard_flags = c.new_flags;
    rq.retention = 300;
    // A reply is queued only for the cases that reach the daemon. The refused one must stop before
    // anything is sent.
    if (c.rc == 0) s().reply(0);
    EXPECT_EQ(lcmd_setharddata(ctx, 0), c.rc);
    if (c.rc != 0) {
        EXPECT_TRUE(s().requests().empty());
        // plain() strips the time and process prefix, which differs from run to run, so the rest
        // of the line can be compared exactly.
        EXPECT_EQ(grptest::plain(log()),
                  "[twinhard] Retention time is left. :R-time=600, (DRflag=8,inputflag=0)");
        return;
    }
    ASSERT_EQ(s().requests().size(), 1u);
    std::vector<uint8_t> p = param_of(s().requests()[0]);
    std::vector<uint8_t> want = area(c.want_60);
    // Only bytes 60 to 67 are compared, so these cases do not depend on the other hard data fields
    // sent in the same area.
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 60, p.begin() + 68),
              std::vector<uint8_t>(want.begin() + 60, want.begin() + 68));
    EXPECT_EQ(log(), "");
}

INSTANTIATE_TEST_SUITE_P(HardData, Retention, ::testing::ValuesIn(kRetention),
                         [](const auto &i) { return std::string(i.param.name); });

// The flags pick A, E and the W, X, Y group from the request, while B, C, D and F come from the
// device. Byte 0 is therefore 0x0A and not 0x01, bytes 2 to 7 carry the request's W, byte 12 is
// the device's 0x66, byte 16 its 0x22, byte 32 its 0x44, and byte 38 is the request's 0x0E.
TEST_F(HardData, SetAreaTakesRequestValuesByFlagAndTheRestFromTheDevice) {
    // Each device value differs from the request value for the same field, so a field taken from
    // the wrong side shows in the bytes.
    dev().hard_a = 0x01;
    dev().hard_b = 0x22;
    dev().hard_c = 0x10;  // byte 28 then says 12
    dev().hard_d = 0x44;
    dev().hard_e = 0x55;
    dev().hard_f = 0x66;
    dev().hard_w = 0x111111111111ull;
    dev().hard_x = 0x22222222u;
    dev().hard_y = 0x3333;
    rq.flags = POPF_HARD_A | POPF_HARD_WXY | POPF_HARD_E;
    rq.hard_a = 0x0A;
    rq.hard_e = 0x0E;
    rq.hard_w = 0x010203040506ull;
    rq.hard_x = 0x0708090Au;
    rq.hard_y = 0x0B0C;
    s().reply(0);
    ASSERT_EQ(lcmd_setharddata(ctx, 0), 0);
    const std::vector<uint8_t> &m = s().requests().at(0);
    EXPECT_EQ(body_of(m).opcode, CMDOP_SETHARDDATA);
    EXPECT_EQ(body_of(m).flags, CMDF_DEVREC);
    EXPECT_EQ(body_of(m).ldev, 0x0123);  // the address form
    std::vector<uint8_t> want = area({{0, {0x0A, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0A, 0x66, 0, 0x0B, 0x0C, 0x22}},
                                      {20, {1, 1, 3, 2, 0x10, 0, 0, 0, 12, 2, 15, 4, 0x44}},
                                      {36, {4, 4, 0x0E}}});
    // The whole area is compared, so a stray byte outside the listed runs fails as well.
    EXPECT_EQ(param_of(m), want) << diff(param_of(m), want);
}

TEST_F(HardData, ByteARangeNeedsByteF) {
    // With byte F at zero, 63 is accepted and 64 is refused with -12. With F at 1, 64 passes.
    struct {
        uint8_t a, f;
        int rc;
    } rows[] = {{64, 0, -12}, {0xFF, 0, -12}, {64, 1, 0}, {63, 0, 0}};
    // POPF_NOSEND lets the accepted rows return 0 without a queued reply. That is why the request
    // list must be empty for accepted and refused rows alike.
    rq.flags = POPF_HARD_A | POPF_HARD_F | POPF_NOSEND;
    for (auto &r : rows) {
        rq.hard_a = r.a;
        rq.hard_f = r.f;
        EXPECT_EQ(lcmd_setharddata(ctx, 0), r.rc) << int(r.a) << "/" << int(r.f);
    }
    EXPECT_TRUE(s().requests().empty());
    EXPECT_EQ(log(), "");
}

TEST_F(HardData, SetLoginBlockAndFailureLine) {
    daemon_words(-1, 1);
    // One record serves unit 0 only, which is the local unit of the fixture's device.
    usr_auth_rec *recs = usr_auth_records(1);
    recs[0].serial = 64015;
    // Only the low 16 bits of inc are sent: 0x12345 becomes 0x23 0x45 in bytes 468 and 469,
    // followed by the handle 0xBEEF, high byte first.
    recs[0].inc = 0x12345;
    recs[0].hdl = 0xBEEF;
    rq.auth_recs = recs;
    s().reply(-7);
    EXPECT_EQ(lcmd_setharddata(ctx, 0), -7);
    std::vector<uint8_t> p = param_of(sent().at(0));
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 468, p.begin() + 472), (std::vector<uint8_t>{0x23, 0x45, 0xBE, 0xEF}));
    EXPECT_NE(log().find("[twinhard] L_CMD(SETHARDDATA) ERROR :rc = -7"), std::string::npos) << log();
}

// ---- GETHARDDATA ----

TEST_F(HardData, GetStoresTheHardDataAndCutsNames) {
    dev_rec &d = dev();
    // The lambda fills the reply that the call will read. The fields A, W, X, F, Y, B, C, D and E
    // sit at the offsets that the set request uses for them, so both directions share one layout.
    s().reply(0, [](unsigned char *m) {
        cmd_body *b = reply_body(m);
        uint8_t *r = b->param;
        const uint8_t head[] = {0xA1, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0xF1, 0,
                                0x0B, 0x0C, 0xB1};
        memcpy(r, head, sizeof head);
        r[24] = 0xC1;
        r[32] = 0xD1;
        r[38] = 0xE1;
        // The counters are big-endian words that start at byte 40, so entry 3 is at 40 + 3 x 4 =
        // 52. Checking the first and the last catches a wrong start or stride.
        be32_put(r + 40, 1);
        be32_put(r + 52, 4);
        r[61] = 0x09;
        r[62] = 0x08;
        be32_put(r + 64, 3600);
        r[68] = 0x61;
        // This word starts at the odd offset 69, so it is written with be32_put like the other
        // words and not through an integer pointer.
        be32_put(r + 69, 64099);
        // The name fills its 32 bytes up to the next field at 329. The reader has to cut it to 31
        // characters and end it itself, or it would run on into the device name. The 64 byte field
        // at 361 is cut to 63 in the same way.
        memset(r + 297, 'g', 32);  // no NUL
        memcpy(r + 329, "dev_x", 6);
        memset(r + 361, 'n', 64);
        b->perm = 1;
        b->array_id = 64099;
        b->unit = 3;
    });
    ASSERT_EQ(lcmd_getharddata(ctx, 0), 0);
    EXPECT_EQ(body_of(s().requests()[0]).opcode, CMDOP_GETHARDDATA);
    EXPECT_EQ(d.hard_a, 0xA1);
    EXPECT_EQ(d.hard_w, 0x010203040506ull);
    EXPECT_EQ(d.hard_x, 0x0708090Au);
    EXPECT_EQ(d.hard_f, 0xF1);
    EXPECT_EQ(d.hard_y, 0x0B0Cu);
    EXPECT_EQ(d.hard_b, 0xB1);
    EXPECT_EQ(d.hard_c, 0xC1);
    EXPECT_EQ(d.hard_d, 0xD1);
    EXPECT_EQ(d.hard_e, 0xE1);
    EXPECT_EQ(d.hard_cnt[0], 1);
    EXPECT_EQ(d.hard_cnt[3], 4);
    EXPECT_EQ(d.l_sp239, 0x09);
    EXPECT_EQ(d.ret_flags, 0x08);
    EXPECT_EQ(d.ret_time, 3600);
    EXPECT_EQ(d.hard_g, 0x61);
    EXPECT_EQ(d.l_addr.array_id, 64099);
    EXPECT_EQ(std::string(d.l_sp_group), std::string(31, 'g'));
    EXPECT_STREQ(d.l_sp_device, "dev_x");
    EXPECT_EQ(std::string(d.l_sp_name3), std::string(63, 'n'));
    EXPECT_EQ(d.l_noperm, 1);
    EXPECT_EQ(d.l_addr_array, 64099);
    EXPECT_EQ(d.l_addr_unit, 3);
}

TEST_F(HardData, GetFailureLeavesTheRecord) {
    // The marker is a value the failed call must not overwrite, as no hard data may be taken from
    // a refused request.
    dev().hard_a = 0x5A;
    s().reply(-9);
    EXPECT_EQ(lcmd_getharddata(ctx, 0), -9);
    EXPECT_EQ(dev().hard_a, 0x5A);
    EXPECT_NE(log().find("[twinhard] L_CMD(GETHARDDATA) ERROR :rc = -9"), std::string::npos);
}

// ---- Forms by address and the serial rule ----

enum addr_form { F_HARD, F_JNL, F_POOL };
struct addr_case {
    const char *name;
    addr_form form;
    int32_t serial;
    uint8_t flags;   // body 96 sent
    uint32_t be624;  // body 624..627 sent
};
void PrintTo(const addr_case &c, std::ostream *os) { *os << c.name; }

// A serial of -1 means none: flag 0x40 stays clear and bytes 624 to 627 are zero. Any other value
// here sets 0x40 and is sent as it is, so -2 travels as 0xFFFFFFFE. Zero counts as a serial too,
// and only the flag tells pool_zero from pool_noserial.
const addr_case kAddr[] = {
    {"hard_noserial", F_HARD, -1, 0x21, 0},
    {"hard_serial", F_HARD, 64015, 0x61, 64015},
    {"hard_use_last", F_HARD, -2, 0x61, 0xFFFFFFFE},
    {"jnl_noserial", F_JNL, -1, 0x00, 0},
    {"jnl_serial", F_JNL, 64015, 0x40, 64015},
    {"pool_noserial", F_POOL, -1, 0x00, 0},
    {"pool_zero", F_POOL, 0, 0x40, 0},
};

struct AddrForms : HardData, ::testing::WithParamInterface<addr_case> {};

TEST_P(AddrForms, SerialRuleAndFields) {
    const addr_case &c = GetParam();
    // The forms by address take a bare record and no group context. addr_serial is their input,
    // and the call clears it.
    dev_rec d{};
    d.addr_serial = c.serial;
    // The request has one byte for this number, so 0x1FE must arrive as 0xFE.
    d.l_rsg = 0x1FE;
    // One reply serves the three forms, and the switch below checks which parts each of them
    // stores.
    s().reply(0, [](unsigned char *m) {
        cmd_body *b = reply_body(m);
        b->array_id = 64077;
        b->unit = 2;
        b->mu_remote = 4;
        b->mu_inarray = 3;
        b->mu_limit = 0x20;
        b->param[0] = 0xAB;
        b->param[503] = 0xCD;
        // The two reply words follow on from param[503] as bytes 504 and 505 of the stored block.
        // They are also kept joined, high byte first, as 0x1234.
        b->reply_word[0] = 0x12;
        b->reply_word[1] = 0x34;
    });
    int rc = c.form == F_HARD  ? lcmd_getharddata_addr(&d, 0x11 + 2 * 10000, 3, 5, 1, 0x01, 0x0456, 2, "cmd")
             : c.form == F_JNL ? lcmd_getjnlginfo_addr(&d, 7, 65, 2, "cmd")
                               : lcmd_getpoolinfo_addr(&d, 9, 2, "cmd");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(d.addr_serial, 0);
    const cmd_body &b = body_of(s().requests().at(0));
    EXPECT_EQ(b.flags, c.flags);
    EXPECT_EQ(be32_get(b.serial_be), c.be624);
    // The request leaves the array and the fibre table at -1. The array number 64077 in the record
    // can therefore only come from the reply.
    EXPECT_EQ(b.array_id, -1);
    EXPECT_EQ(b.fctbl, -1);
    EXPECT_EQ(b.mu_limit, 0xFF);
    EXPECT_EQ(b.unit, 2);
    EXPECT_EQ(b.devname[0], 0);
    std::vector<uint8_t> p = param_of(s().requests()[0]);
    switch (c.form) {
    case F_HARD:
        EXPECT_EQ(b.opcode, CMDOP_GETHARDDATA);
        EXPECT_EQ(b.port, 0x11 + 2 * 10000);
        EXPECT_EQ(b.target, 3);
        EXPECT_EQ(b.lun, 5);
        EXPECT_EQ(b.mu_no, 1);
        EXPECT_EQ(b.ldev, 0x0456);
        EXPECT_EQ(b.rsg_lo, 0xFE);
        EXPECT_EQ(p, area({}));
        EXPECT_EQ(d.l_addr_array, 64077);
        break;
    case F_JNL:
        EXPECT_EQ(b.opcode, CMDOP_GETJNLGINFO);
        EXPECT_EQ(b.mu_no, 65);
        EXPECT_EQ(b.ldev, 7);
        EXPECT_EQ(b.port, 0);
        EXPECT_EQ(p, area({}));
        EXPECT_EQ(d.l_jnlginfo[0], 0xAB);
        EXPECT_EQ(d.l_jnlginfo[503], 0xCD);
        EXPECT_EQ(d.l_jnlginfo[504], 0x12);
        EXPECT_EQ(d.l_jnlginfo[505], 0x34);
        EXPECT_EQ(d.jnl_replyw, 0x1234);
        EXPECT_EQ(d.l_addr.array_id, 64077);
        EXPECT_EQ(d.l_mu_rc, 4);
        EXPECT_EQ(d.l_mu_ic, 3);
        EXPECT_EQ(d.l_mulimit, 0x20);
        EXPECT_EQ(d.l_addr_array, 64077);
        EXPECT_EQ(d.l_addr_unit, 2);
        break;
    case F_POOL:
        EXPECT_EQ(b.opcode, CMDOP_GETPOOLINFO);
        EXPECT_EQ(b.ldev, 9);
        EXPECT_EQ(b.mu_no, 0);
        // The pool form by address sends a 2 in parameter byte 1, which the device form of the
        // same request does not.
        EXPECT_EQ(p, area({{1, {2}}}));
        EXPECT_EQ(d.l_poolinfo[0], 0xAB);
        EXPECT_EQ(d.l_poolinfo[505], 0x34);
        EXPECT_EQ(d.l_pool_w1, 0x1234);
        EXPECT_EQ(d.l_addr.array_id, 64077);
        EXPECT_EQ(d.l_addr_array, 64077);
        EXPECT_EQ(d.l_addr_unit, 2);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(HardData, AddrForms, ::testing::ValuesIn(kAddr),
                         [](const auto &i) { return std::string(i.param.name); });

// The serial is good for one call, so it is cleared on failure too and cannot carry over into the
// next request. The journal data from before stays.
TEST_F(HardData, AddrFormFailureClearsOnlyTheSerial) {
    dev_rec d{};
    d.addr_serial = -1;
    d.l_jnlginfo[0] = 0x77;
    s().reply(-4);
    EXPECT_EQ(lcmd_getjnlginfo_addr(&d, 7, 0, 2, "cmd"), -4);
    EXPECT_EQ(d.addr_serial, 0);
    EXPECT_EQ(d.l_jnlginfo[0], 0x77);
    EXPECT_NE(log().find("[cmd] L_CMD(GETJNLGINFO) ERROR :rc = -4"), std::string::npos);
}

// ---- Device forms ----

TEST_F(HardData, DeviceFormsOfJournalAndPoolSendEvenWhenBuildOnly) {
    // These queries ignore POPF_NOSEND, so each of the four calls needs a reply queued and must
    // show up as a request.
    rq.flags = POPF_NOSEND;
    // Journal, pool, local and remote each get a different number, so a call that reads the wrong
    // field or the wrong half is noticed.
    dev().l_sp276 = 0x21;
    dev().r_sp276 = 0x22;
    dev().l_pool_w2 = 0x31;
    dev().r_pool_w2 = 0x32;
    dev().l_addr.mu_no = 2;
    dev().r_addr.mu_no = 66;
    dev().l_fctbl = 3;
    dev().r_fctbl = 4;
    for (int k = 0; k < 4; ++k) s().reply(0);
    ASSERT_EQ(lcmd_getjnlginfo(ctx, 0), 0);
    ASSERT_EQ(rcmd_getjnlginfo(ctx, 0), 0);
    ASSERT_EQ(lcmd_getpoolinfo(ctx, 0), 0);
    ASSERT_EQ(rcmd_getpoolinfo(ctx, 0), 0);
    ASSERT_EQ(s().requests().size(), 4u);
    struct {
        uint8_t opcode;
        bool remote;
        // The pool rows expect an MU of 0 although the addresses hold 2 and 66, because only the
        // journal requests pass it on.
        int32_t array, mu, slot, fctbl, unit;
    } want[] = {{CMDOP_GETJNLGINFO, false, 64015, 2, 0x21, 3, 0},
                {CMDOP_GETJNLGINFO, true, 64016, 66, 0x22, 4, 1},
                {CMDOP_GETPOOLINFO, false, 64015, 0, 0x31, 3, 0},
                {CMDOP_GETPOOLINFO, true, 64016, 0, 0x32, 4, 1}};
    for (int k = 0; k < 4; ++k) {
        const std::vector<uint8_t> &m = s().requests()[static_cast<size_t>(k)];
        const cmd_body &b = body_of(m);
        EXPECT_EQ(m.size(), want[k].remote ? size_t(R_CMD_LEN) : size_t(L_CMD_LEN));
        EXPECT_EQ(b.opcode, want[k].opcode);
        EXPECT_STREQ(b.devname, "dev0");
        EXPECT_EQ(b.array_id, want[k].array);
        EXPECT_EQ(b.port, 0);
        EXPECT_EQ(b.target, 0);
        EXPECT_EQ(b.lun, 0);
        EXPECT_EQ(b.mu_no, want[k].mu);
        EXPECT_EQ(b.ldev, want[k].slot);
        EXPECT_EQ(b.fctbl, want[k].fctbl);
        EXPECT_EQ(b.unit, want[k].unit);
        EXPECT_EQ(b.flags, 0);
        EXPECT_EQ(b.mu_limit, 0xFF);
        EXPECT_EQ(param_of(m), area({})) << k;  // the device forms send no parameters
    }
}

// ---- GETSEQDATA ----

TEST_F(HardData, SequenceDataOpcodePerPageOf64Ctgids) {
    // The opcode is 0x22 plus the CTGID divided by 64, so 63 is the last on 0x22, 64 the first on
    // 0x23, and 255 gives 0x25.
    struct {
        uint8_t ctgid;
        uint8_t opcode;
    } rows[] = {{0, 0x22}, {63, 0x22}, {64, 0x23}, {128, 0x24}, {255, 0x25}};
    for (auto &r : rows) {
        dev().l_ctgid = r.ctgid;
        dev().r_ctgid = r.ctgid;
        s().reply(0, [](unsigned char *m) { reply_body(m)->param[403] = 0x5E; });
        // This answers the remote call, whose body starts at byte 220, so reply_body() would write
        // to the wrong place.
        s().reply(0, [](unsigned char *m) { reinterpret_cast<cmd_body *>(m + 220)->param[0] = 0x6F; });
        ASSERT_EQ(lcmd_getseqdata(ctx, 0), 0);
        ASSERT_EQ(rcmd_getseqdata(ctx, 0), 0);
        // Requests pile up over the rows. The last two are this row's local call and then its
        // remote call.
        size_t n = s().requests().size();
        EXPECT_EQ(body_of(s().requests()[n - 2]).opcode, r.opcode) << int(r.ctgid);
        EXPECT_EQ(body_of(s().requests()[n - 1]).opcode, r.opcode) << int(r.ctgid);
        EXPECT_EQ(dev().l_seqdata[403], 0x5E);
        EXPECT_EQ(dev().r_seqdata[0], 0x6F);
    }
    // The two halves get different CTGIDs, so each error line shows that it prints its own: CTG =
    // 64 for the local call, RCTG = 200 for the remote one.
    dev().l_ctgid = 64;
    dev().r_ctgid = 200;
    s().reply(-5);
    s().reply(-6);
    EXPECT_EQ(lcmd_getseqdata(ctx, 0), -5);
    EXPECT_EQ(rcmd_getseqdata(ctx, 0), -6);
    EXPECT_NE(log().find("[twinhard] L_CMD(GETSEQDATA) ERROR :rc = -5 CTG = 64"), std::string::npos) << log();
    EXPECT_NE(log().find("[twinhard] R_CMD(GETSEQDATA) ERROR :rc = -6 RCTG = 200"), std::string::npos) << log();
}

}  // namespace
