// The request frame: the words of each kind of row, the follow-up marker,
// the checked writers, build-only, and the resource-group guard.
#include <cstring>

#include "cfgtest.h"
#include "commands/userauth.h"
#include "configreq/cfgframe.h"
#include "configreq/cfgperm.h"
#include "configreq/ldevmap.h"

using namespace cfgtest;

namespace {

// One row of each kind the families use.
const cfg_row kLunQuery = {"GET_LUN_GRP_LN", 0xD7, cfg_addr::port, 0, -1, 0x20, false, cfg_b227::mode, -1,
                           cfg_auth::none, false, -1, -1, -1, false, false, false, nullptr};
// Unlike the query row, this one takes ctx.reqflags into its flag byte (0x20 becomes 0x21) and
// carries the session in the parameter area at p[472], which is message offset 716.
const cfg_row kLunSet = {"SET_LUN_PORT", 0xE2, cfg_addr::port, 0, -1, 0x20, true, cfg_b227::mode, -1,
                         cfg_auth::block716, true, -1, -1, -1, false, false, false, nullptr};
// The session goes into frame words 212 and 220 here, so p[472] stays free for parameters.
const cfg_row kCliSet = {"SET_CLI_PARAM/LDEVPROV/REG", 0xF5, cfg_addr::ext, 6, -1, 0x20, false, cfg_b227::zero,
                         -1, cfg_auth::words, true, 1, 0, 0, true, false, false, nullptr};
const cfg_row kCliQuery = {"GET_CLI_PARAM, ext. code:ELDEVPROV", 0xF2, cfg_addr::ext, 10, -1, 0x20, false,
                           cfg_b227::mode, -1, cfg_auth::none, false, 0, 2, 0, false, false, false, nullptr};
// Words 212 and 220 hold 0xFFFF whether or not a login exists.
const cfg_row kNoAuth = {"GET_USR_AUTH/GETLASTERR/SSBMSG", 0xF4, cfg_addr::ext, 3, -1, 0x20, false,
                         cfg_b227::zero, -1, cfg_auth::ffff, false, 0, 1, -1, false, false, false, nullptr};

// Copies the whole message, so indexes into the result are message offsets: the opcode is at 160,
// p[0] at 244 and the serial word at 752.
bytes msg_of(const cfg_frame &f) {
    const uint8_t *m = reinterpret_cast<const uint8_t *>(&f.msg());
    return bytes(m, m + L_CMD_LEN);
}

// The base SetUp runs first, then the inputs the expected words derive from are set. Port 21, LDEV
// 0x0456 and at_port 5 differ, so a word filled from the wrong one fails the comparison. Mode
// 0x1C7 does not fit a byte, which shows that only its low part, 0xC7, reaches byte 227.
struct FrameTest : CfgFixture {
    void SetUp() override {
        CfgFixture::SetUp();
        ctx.port = 21;
        ctx.ldev = 0x0456;
        ctx.unit = 1;
        ctx.reqflags = 0x01;
        res.mode = 0x1C7;
        res.at_port = 5;
        res.at_hostgrp = 2;
    }
};

// Builds 42 frames: seven rows, three serials, with and without a login. Only the rows with
// block716 or words authentication may differ between the two login states. The GETLDEV row shows
// a derived address: 30005 is 30000 plus at_port 5.
TEST_F(FrameTest, WordsOfEachKindOfRow) {
    usr_auth_rec *recs = login();
    // The block holds the low 16 bits of each session value: 0x12345678 gives 56 78, and 0xABCD
    // gives AB CD. The CLI form carries the same two values whole.
    const bytes kAuthBlock = {0x56, 0x78, 0xAB, 0xCD};
    struct expect {
        int32_t w204, w212, w220;
        uint8_t flags;  // without the serial flag
        uint8_t b227;
        int32_t w228;
        std::map<int, bytes> params;
    };
    struct row_case {
        const char *what;
        const cfg_row *row;
        expect with_auth, without_auth;
    } rows[] = {
        {"LUN-family query", &kLunQuery, {21, 0, 0, 0x20, 0xC7, -1, {}}, {21, 0, 0, 0x20, 0xC7, -1, {}}},
        {"LUN-family setting", &kLunSet, {21, 0, 0, 0x21, 0xC7, -1, {{472, kAuthBlock}}},
         {21, 0, 0, 0x21, 0xC7, -1, {}}},
        {"LDEV-addressed", &ldevmap_rows[LDEVMAP_ROW_ALL], {0, 0, 0x0456, 0x00, 0, 100, {}},
         {0, 0, 0x0456, 0x00, 0, 100, {}}},
        {"GETLDEV address", &ldevmap_rows[LDEVMAP_ROW_GETLDEV], {30005, 0, 0, 0x20, 0, 100, {}},
         {30005, 0, 0, 0x20, 0, 100, {}}},
        {"CLI form", &kCliSet, {6, 0x12345678, 0xABCD, 0x20, 0, -1, {{2, {1}}}}, {6, 0, 0, 0x20, 0, -1, {{2, {1}}}}},
        {"CLI query, 0 words", &kCliQuery, {10, 0, 0, 0x20, 0xC7, -1, {{4, {2}}}},
         {10, 0, 0, 0x20, 0xC7, -1, {{4, {2}}}}},
        {"no authentication", &kNoAuth, {3, 0xFFFF, 0xFFFF, 0x20, 0, -1, {{4, {1}}}},
         {3, 0xFFFF, 0xFFFF, 0x20, 0, -1, {{4, {1}}}}},
    };
    // Only -1 means that no serial is given, leaving the flag clear and the word zero. Another
    // negative value such as -3 is sent as it stands, as FF FF FF FD with flag 0x40.
    struct serial_case {
        int32_t serial;
        uint8_t flag;
        bytes be;
    } serials[] = {
        {-1, 0x00, {0, 0, 0, 0}},
        {12345, 0x40, {0x00, 0x00, 0x30, 0x39}},
        {-3, 0x40, {0xFF, 0xFF, 0xFF, 0xFD}},
    };
    for (const row_case &r : rows)
        for (const serial_case &s : serials)
            for (bool with_auth : {true, false}) {
                SCOPED_TRACE(std::string(r.what) + " serial " + std::to_string(s.serial) +
                             (with_auth ? " auth" : " no auth"));
                ctx.serial = s.serial;
                // A null auth stands for no login; the records themselves stay unchanged between
                // cases.
                ctx.auth = with_auth ? recs : nullptr;
                cfg_frame f(*r.row, &res);
                EXPECT_EQ(f.error(), 0);
                bytes m = msg_of(f);
                const expect &e = with_auth ? r.with_auth : r.without_auth;
                EXPECT_EQ(m[160], r.row->opcode);
                // The serial flag is added here because it depends on the serial case and not on
                // the row.
                expect_words(m, {-1, e.w204, e.w212, 0, e.w220, static_cast<uint8_t>(e.flags | s.flag), e.b227,
                                 e.w228, 1, s.be});
                expect_params(m, e.params);
            }
}

// A nonzero follow_serial makes the frame a follow-up: word 196 takes res.retval and the marker
// replaces ctx.serial, so 64016 gives 00 00 FA 10. Marker -1 still passes retval on but sends no
// serial. Building the frame resets the marker to 0, so the next frame is an ordinary one unless
// it is set again.
TEST_F(FrameTest, FollowUpMarkerIsTakenOnce) {
    // Works on a copy, so setting follow leaves the shared table row as it is for the other tests.
    cfg_row row = ldevmap_rows[LDEVMAP_ROW_ALL];
    row.follow = true;
    ctx.serial = 12345;
    res.retval = 4242;
    struct {
        int32_t marker;
        int32_t w196;
        uint8_t flags;
        bytes serial;
    } cases[] = {
        {0, -1, 0x40, {0x00, 0x00, 0x30, 0x39}},
        {64016, 4242, 0x40, {0x00, 0x00, 0xFA, 0x10}},
        {-1, 4242, 0x00, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.marker);
        res.follow_serial = c.marker;
        cfg_frame f(row, &res);
        bytes m = msg_of(f);
        EXPECT_EQ(word(m, 196), c.w196);
        EXPECT_EQ(m[224], c.flags);
        EXPECT_EQ(bytes(m.begin() + 752, m.end()), c.serial);
        EXPECT_EQ(res.follow_serial, 0);
    }
}

// Writers may touch p[0] to p[507]. The whole width counts, not the data: be64 at 501 would end at
// 508, and a 16-byte text at 500 is refused though "abc" would fit. Bit 64 from 500 lands on
// p[508]. Rows with the block at p[472] also refuse a write that merely overlaps it, such as be16
// at 471.
TEST_F(FrameTest, WritersRefuseWhatLiesOutsideTheForm) {
    ctx.auth = login();
    struct {
        const char *what;
        const cfg_row *row;
        std::function<void(cfg_frame &)> write;
        int rc;
    } cases[] = {
        {"last writable byte", &kLunSet, [](cfg_frame &f) { f.u8(507, 1); }, 0},
        {"p[508] is the serial word", &kLunSet, [](cfg_frame &f) { f.u8(508, 1); }, -3},
        {"negative place", &kLunQuery, [](cfg_frame &f) { f.be16(-1, 1); }, -3},
        {"64 bits across the end", &kLunQuery, [](cfg_frame &f) { f.be64(501, 1); }, -3},
        {"text across the end", &kLunQuery, [](cfg_frame &f) { f.text(500, 16, "abc", 4); }, -3},
        {"fill across the end", &kLunQuery, [](cfg_frame &f) { f.fill(400, 0xFF, 200); }, -3},
        {"bit beyond the area", &kLunQuery, [](cfg_frame &f) { f.bit(500, 64); }, -3},
        {"onto the session words", &kLunSet, [](cfg_frame &f) { f.be16(471, 1); }, -3},
        {"bytes over the session words", &kLunSet, [](cfg_frame &f) { f.fill(470, 0, 10); }, -3},
        {"session words of a CLI form are words", &kCliSet, [](cfg_frame &f) { f.be32(472, 1); }, 0},
        {"a frame word outside 196..232", &kLunQuery, [](cfg_frame &f) { f.word(240, 1); }, -3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        array_script a;
        a.on(c.row->opcode, -1, 0);
        a.arm(1);
        log_capture log;
        // Clears the build-only flag, since a held setting would send no request and the accepted
        // cases count one.
        ctx.flags = 0;
        cfg_frame f(*c.row, &res);
        c.write(f);
        EXPECT_EQ(f.error(), c.rc);
        // A refused write returns nothing to its caller; the frame keeps the error, and send
        // reports it, logs one line with the row's name and transmits nothing.
        int rc = f.send("cfgcmd");
        if (c.rc == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(a.requests().size(), 1u);
        } else {
            EXPECT_EQ(rc, -3);
            EXPECT_TRUE(a.requests().empty());
            EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(" + std::string(c.row->name) + ") ERROR :rc = -3\n"), 1);
        }
    }
}

// Values wider than their place lose their high bits: u8 keeps FF of 0x1FF, and be48 drops the
// leading 01 02. Bits count from the top of the byte, so bit 0 is mask 0x80.
TEST_F(FrameTest, WritersPlaceBytesBigEndian) {
    cfg_frame f(kLunQuery, &res);
    const char unterminated[4] = {'w', 'x', 'y', 'z'};
    f.u8(0, 0x1FF);
    f.be16(2, 0x1234);
    f.be32(4, 0x89ABCDEF);
    f.be48(8, 0x0102030405060708ULL);
    f.be64(16, 0x1112131415161718ULL);
    f.text(24, 8, unterminated, 4);   // read only as far as its own width
    f.text(32, 3, "abcdef", 64);      // cut to the place's width
    f.bytes(40, "\x7F\x80", 2);
    f.fill(44, 0xEE, 3);
    f.bit(48, 9);                     // byte 49, mask 0x40
    f.bit(48, 0);
    ASSERT_EQ(f.error(), 0);
    expect_params(msg_of(f), {{0, {0xFF}},
                              {2, {0x12, 0x34}},
                              {4, {0x89, 0xAB, 0xCD, 0xEF}},
                              {8, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
                              {16, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}},
                              {24, {'w', 'x', 'y', 'z'}},
                              {32, {'a', 'b', 'c'}},
                              {40, {0x7F, 0x80}},
                              {44, {0xEE, 0xEE, 0xEE}},
                              {48, {0x80, 0x40}}});
    // Readers stop at p[511].
    EXPECT_EQ(f.get_be32(509), 0u);
    // Readers reach four bytes further than writers, into the serial word. Eight bytes from 504
    // end exactly at 512 and succeed; from 508 they would run to 516 and give -1.
    uint8_t out[8];
    EXPECT_EQ(f.copy_out(out, 508, 8), -1);
    EXPECT_EQ(f.copy_out(out, 504, 8), 0);
}

// A held setting returns 0 just like a sent one, so a caller cannot tell from the return code
// whether the array received it. Queries go out even with CFGREQ_NOSEND set.
TEST_F(FrameTest, BuildOnlyHoldsSettingsButNotQueries) {
    ctx.flags = CFGREQ_NOSEND;
    res.retval = 99;
    for (const cfg_row *row : {&kLunSet, &kCliSet, &kLunQuery}) {
        SCOPED_TRACE(row->name);
        array_script a;
        a.on(row->opcode, -1, 0);
        a.arm(1);
        cfg_frame f(*row, &res);
        EXPECT_EQ(f.send("cfgcmd"), 0);
        EXPECT_EQ(a.requests().size(), row->setting ? 0u : 1u);
    }
    EXPECT_EQ(res.retval, -1);  // only the query stored a reply
}

TEST_F(FrameTest, KindCodes) {
    const int want[] = {-1, -1, 2, 1, 0, 3, 0, 0, 0, -1};
    // Kind k is compared with want[k + 1], so the table starts at kind -1. Kinds 1 to 4 map to 2,
    // 1, 0 and 3; 0 is a valid code, while -1 marks kinds outside 1 to 7.
    for (int k = -1; k <= 8; ++k) EXPECT_EQ(cfg_kind_code(k), want[k + 1]) << k;
}

TEST_F(FrameTest, ResourceGroupGuard) {
    usr_auth_rec *recs = login();
    // The bitmap is read from the top bit down: group 5 is byte 0, mask 0x04, and group 1023 is
    // byte 127, mask 0x01.
    recs[1].rsg_bitmap[5 / 8] |= 0x80 >> (5 % 8);
    recs[1].rsg_bitmap[1023 / 8] |= 0x80 >> (1023 % 8);
    // A record with serial 0 lets the request pass even for group 6, whose bit is never set here,
    // whereas a unit with no record at all is refused with -55.
    recs[2].serial = 0;  // a unit without a login
    struct {
        const char *what;
        int mode;
        bool auth;
        int unit;
        int rsg;
        int rc;
    } cases[] = {
        {"check mode off", 0, true, 1, 6, 0},
        {"no auth", -1, false, 1, 6, 0},
        {"bit set", -1, true, 1, 5, 0},
        {"last group", -1, true, 1, 1023, 0},
        {"bit clear", -1, true, 1, 6, -55},
        {"group 1024", -1, true, 1, 1024, -55},
        {"negative group", -1, true, 1, -1, -55},
        {"record with serial 0", -1, true, 2, 6, 0},
        {"unit without record", -1, true, 7, 5, -55},
        {"negative unit", -1, true, -1, 5, -55},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Mode 0 turns the check off; with -1 it is active in these cases. The last case leaves -1
        // in force.
        cfgperm_force_mode(c.mode);
        ctx.auth = c.auth ? recs : nullptr;
        ctx.unit = c.unit;
        EXPECT_EQ(cfg_rsg_check(&ctx, c.rsg), c.rc);
    }
}

// With a login present but no record for unit 7, the words must be zero, as without a login, and
// not another unit's session.
TEST_F(FrameTest, UnitWithoutRecordSendsNoSessionWords) {
    ctx.auth = login();
    ctx.unit = 7;
    cfg_frame f(kCliSet, &res);
    bytes m = msg_of(f);
    EXPECT_EQ(word(m, 212), 0);
    EXPECT_EQ(word(m, 220), 0);
}

}  // namespace
