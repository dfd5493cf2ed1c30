/*
 * Checks the login, status, logout and resource group lock requests byte by byte against a
 * scripted link, and what each takes back from the reply. The scramble and its keys are tested
 * first on their own, because the login test uses them to read the credentials out of the sent
 * message. A login reply gives a record its handle and session number, and later requests send
 * both back. The lock requests find that record through the unit and the record table in their
 * context.
 */
#include "daemonlink/authreq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "commands/userauth.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/cfgreq.h"
#include "support/link_script.h"
#include "support/msgfield.h"

using twintest::link_script;

namespace {

// Offsets written as B + n are body offsets. The parameter block begins at body 116, so a lock
// reply's reply[k] is message byte B + 116 + k.
constexpr int B = 128;  // body offset in an L_CMD message

struct scramble_case {
    uint8_t in;
    int key;
    uint8_t scrambled;
};

// The rows fit (in ^ key) | 0x80: 'a' is 0x61, 0x61 ^ 0x21 = 0x40, and with bit 7 set 0xC0.
// Unscrambling can bring back only 7-bit input, since bit 7 of the original is lost.
TEST(AuthScramble, KnownBytesAndRoundTrip) {
    const scramble_case cases[] = {
        {'a', 0x21, 0xC0}, {0x00, 0x11, 0x91}, {0x7F, 0x7F, 0x80}, {'Z', 0x01, 0xDB}, {0x00, 0x81, 0x81},
    };
    for (const auto &c : cases) {
        uint8_t out = 0, back = 0;
        auth_scramble(&out, &c.in, 1, c.key);
        EXPECT_EQ(out, c.scrambled) << "in " << int(c.in) << " key " << c.key;
        auth_unscramble(&back, &out, 1, c.key);
        EXPECT_EQ(back, c.in);
    }
    const char text[] = "Admin_01 pass~word";
    for (int key = 1; key < 256; key++) {
        uint8_t s[sizeof text], u[sizeof text];
        auth_scramble(s, text, sizeof text, key);
        // Bit 7 is set in every scrambled byte, so zero padding never travels as a zero byte.
        for (uint8_t b : s) ASSERT_TRUE(b & 0x80);
        auth_unscramble(u, s, sizeof text, key);
        ASSERT_EQ(0, std::memcmp(u, text, sizeof text)) << "key " << key;
    }
}

// The ticks are split by 256 into hi and lo. The first key is (hi + lo) & 0xFF, the second (hi -
// lo) & 0xFF: 4660 gives 18 + 52 = 70 and 18 - 52 = -34, which is 222. A key of 0 or 128 is raised
// by one, because it would leave the low seven bits of the text unchanged.
TEST(AuthScramble, KeysFromTicks) {
    struct {
        int32_t t;
        int first, second;
    } cases[] = {
        {0, 1, 1},           // both 0: raised
        {4660, 70, 222},     // hi 18, lo 52
        {-300, 211, 43},     // hi -1, lo -44: truncation toward zero
        {128, 129, 129},     // both 128: raised
        {0x8000, 129, 129},  // hi 128, lo 0
        {INT32_MIN, 1, 1},   // hi -8388608, lo 0
        {513, 3, 1},         // hi 2, lo 1
    };
    for (const auto &c : cases) {
        int f = -1, s = -1;
        auth_keys_from_ticks(c.t, &f, &s);
        EXPECT_EQ(f, c.first) << c.t;
        EXPECT_EQ(s, c.second) << c.t;
    }
    // These keys cannot be known beforehand, so only their range is checked: 1 to 255 without 128.
    int second = -1, first = -1;
    auth_scramble_keys(&second, &first);
    EXPECT_TRUE(first > 0 && first < 256 && first != 128);
    EXPECT_TRUE(second > 0 && second < 256 && second != 128);
}

class AuthReq : public ::testing::Test {
protected:
    void SetUp() override {
        // Zeroing the record does two jobs: no session is set yet, and the text fields have zero
        // padding, which the login test checks in the message.
        std::memset(&rec, 0, sizeof rec);
        std::strcpy(rec.user, "alice");
        std::strcpy(rec.password, "s3cret");
        std::strcpy(rec.host, "hostA");
    }
    // The fields every request of the family carries.
    void expect_common(const std::vector<uint8_t> &m, uint8_t opcode, int ext, int unit, uint8_t action,
                       int32_t inc, uint16_t hdl) {
        // 128 bytes before the body and 628 of body make 756. The size is asserted first because
        // the checks below index into the message.
        ASSERT_EQ(m.size(), 756u);
        EXPECT_EQ(get_at<int32_t>(m, 112), 5);    // kind
        EXPECT_EQ(get_at<int32_t>(m, 124), 628);  // body length
        EXPECT_EQ(m[B + 0], 0);
        EXPECT_EQ(m[B + 32], opcode);
        EXPECT_EQ(m[B + 36], 0);
        EXPECT_EQ(get_at<int32_t>(m, B + 68), -1);
        EXPECT_EQ(get_at<int32_t>(m, B + 76), ext);
        EXPECT_EQ(get_at<int32_t>(m, B + 80), 0);
        EXPECT_EQ(get_at<int32_t>(m, B + 84), inc);
        EXPECT_EQ(get_at<int32_t>(m, B + 88), 0);
        EXPECT_EQ(get_at<uint16_t>(m, B + 92), hdl);
        EXPECT_EQ(m[B + 99], 0);
        EXPECT_EQ(get_at<int32_t>(m, B + 100), -1);
        EXPECT_EQ(get_at<int32_t>(m, B + 104), unit);
        EXPECT_EQ(m[B + 114], 0xFF);
        EXPECT_EQ(m[B + 118], action);
    }
    // A reply of the family: handle, session number, result, masks and bitmap
    // patterns, kept bytes.
    static link_script::editor auth_reply(uint16_t hdl, uint16_t inc, uint8_t result) {
        // Handle and session number are written high byte first, unlike in the requests, where
        // get_at reads them as whole integers. The three patterns start at different values, so a
        // field copied from the wrong place would show. The arguments are captured by copy, since
        // the editor runs after this function has returned.
        return [=](unsigned char *m) {
            m[B + 132] = hdl >> 8, m[B + 133] = hdl & 0xFF;
            m[B + 134] = inc >> 8, m[B + 135] = inc & 0xFF;
            m[B + 136] = result;
            for (int i = 0; i < 64; i++) m[B + 138 + i] = static_cast<uint8_t>(0xA0 + i);
            for (int i = 0; i < 128; i++) m[B + 202 + i] = static_cast<uint8_t>(i);
            for (int i = 0; i < 16; i++) m[B + 458 + i] = static_cast<uint8_t>(0xE0 + i);
        };
    }
    usr_auth_rec rec;
};

TEST_F(AuthReq, LoginSendsScrambledCredentialsAndTakesSession) {
    link_script link;
    link.reply(0, auth_reply(0x1234, 0x0056, 1));
    ASSERT_EQ(lcmd_loginauth("twinprobe", 3, &rec), 0);
    ASSERT_EQ(link.requests().size(), 1u);
    const auto &m = link.requests()[0];
    // Session number and handle are 0, since a login has no session to name yet.
    expect_common(m, 0xF4, 1, 3, 0, 0, 0);
    EXPECT_EQ(m[B + 96], 0x20);
    // The message carries the keys it was scrambled with, one for the user and one for the
    // password. Each is followed by a zero byte.
    uint8_t ku = m[B + 260], kp = m[B + 262];
    EXPECT_EQ(m[B + 261], 0);
    EXPECT_EQ(m[B + 263], 0);
    for (uint8_t k : {ku, kp}) EXPECT_TRUE(k != 0 && k != 128);
    char user[64], password[64];
    // All 64 bytes are unscrambled, padding included, so both texts come out with their
    // terminator.
    auth_unscramble(user, &m[B + 132], 64, ku);
    auth_unscramble(password, &m[B + 196], 64, kp);
    EXPECT_STREQ(user, "alice");
    EXPECT_STREQ(password, "s3cret");
    // The zero padding travels as the key with bit 7 set.
    EXPECT_EQ(m[B + 132 + 63], ku | 0x80);
    EXPECT_EQ(m[B + 196 + 63], kp | 0x80);
    // The host name, unlike the two credentials, is sent as it is.
    EXPECT_EQ(0, std::memcmp(&m[B + 264], rec.host, 64));
    // Nothing of the password in the clear.
    std::string wire(m.begin(), m.end());
    EXPECT_EQ(wire.find("s3cret"), std::string::npos);

    EXPECT_EQ(rec.hdl, 0x1234);
    EXPECT_EQ(rec.inc, 0x56);
    EXPECT_EQ(rec.result, 1);
    EXPECT_EQ(rec.masks[0], 0xA0);
    EXPECT_EQ(rec.masks[63], 0xA0 + 63);
    EXPECT_EQ(rec.rsg_bitmap[127], 127);
    EXPECT_EQ(rec.reply16[15], 0xEF);
}

// The login has its own log line, the two status forms share one, and logout is logged as a SET
// request.
TEST_F(AuthReq, ErrorsAreLoggedWithTheRequestName) {
    struct {
        int (*fn)(const char *, int, usr_auth_rec *);
        const char *line;
    } cases[] = {
        {lcmd_loginauth, "[twinexpect] L_CMD(GET_USR_AUTH/GETAUTHSTAT/LOGINAUTH) ERROR :rc = -35\n"},
        {lcmd_getauthstat_poll, "[twinexpect] L_CMD(GET_USR_AUTH/GETAUTHSTAT) ERROR :rc = -35\n"},
        {lcmd_getauthstat, "[twinexpect] L_CMD(GET_USR_AUTH/GETAUTHSTAT) ERROR :rc = -35\n"},
        {lcmd_logoutauth, "[twinexpect] L_CMD(SET_USR_AUTH/LOGOUTAUTH) ERROR :rc = -35\n"},
    };
    for (const auto &c : cases) {
        link_script link;
        // The refused reply still carries a handle and a result. The record must keep its 7 and
        // its zero handle, which shows that the return code is checked before anything is copied.
        link.reply(-35, auth_reply(9, 9, 0));
        log_capture log;
        rec.result = 7;
        EXPECT_EQ(c.fn("twinexpect", 0, &rec), -35);
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
        EXPECT_EQ(rec.result, 7);  // nothing taken from a refused reply
        EXPECT_EQ(rec.hdl, 0);
    }
}

TEST_F(AuthReq, UnsettledResultIsLoggedAndNoSecretIs) {
    link_script link;
    link.reply(0, auth_reply(0x10, 0x20, 5));
    log_capture log;
    ASSERT_EQ(lcmd_loginauth("twinexpect", 0, &rec), 0);
    // Handle and session number are logged in hexadecimal, 0x10 as 10. The call itself still
    // returns 0, so the caller has to look at the result.
    EXPECT_NE(log.text().find("usr auth: hdl:10 inc:20 result:5"), std::string::npos);
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
}

TEST_F(AuthReq, StatusPollTakesRightsAndCheckKeepsThem) {
    rec.hdl = 0x77;
    rec.inc = 0x12;
    link_script link;
    link.reply(0, auth_reply(0x77, 0x12, 0));
    ASSERT_EQ(lcmd_getauthstat_poll("twinexpect", 1, &rec), 0);
    // The handle and session number of the record go out with the request, so the daemon can tell
    // which session is meant.
    expect_common(link.requests()[0], 0xF4, 1, 1, 0, 0x12, 0x77);
    EXPECT_EQ(rec.masks[1], 0xA1);

    // The masks are overwritten with a value the reply does not contain there, so a copy by the
    // check form could not go unnoticed.
    std::memset(rec.masks, 0x5A, sizeof rec.masks);
    link.reply(0, auth_reply(0x77, 0x12, 0));
    ASSERT_EQ(lcmd_getauthstat("twinexpect", 1, &rec), 0);
    EXPECT_EQ(rec.masks[1], 0x5A);  // the check form leaves masks as they were
    EXPECT_EQ(rec.reply16[0], 0xE0);
}

// If handle and session number both match the record, the result becomes 0 whatever the reply
// says, so 9 and 1 both turn into 0. If either differs, the reply's own result is kept. The 16
// reply bytes are taken only when the result is 0.
TEST_F(AuthReq, CheckFormResult) {
    struct {
        uint16_t hdl, inc;
        uint8_t result;
        uint8_t want;
    } cases[] = {
        {0x77, 0x12, 0, 0},
        {0x77, 0x12, 9, 0},  // same session: still ours
        {0x78, 0x12, 9, 9},
        {0x77, 0x13, 9, 9},
        {0x77, 0x12, 1, 0},
    };
    for (const auto &c : cases) {
        rec.hdl = 0x77, rec.inc = 0x12;
        // Cleared for each row, because bytes taken in an earlier row would otherwise look like a
        // copy.
        std::memset(rec.reply16, 0, sizeof rec.reply16);
        link_script link;
        link.reply(0, auth_reply(c.hdl, c.inc, c.result));
        ASSERT_EQ(lcmd_getauthstat("twinexpect", 0, &rec), 0);
        EXPECT_EQ(rec.result, c.want);
        EXPECT_EQ(rec.reply16[0], c.want == 0 ? 0xE0 : 0);
    }
}

TEST_F(AuthReq, Logout) {
    rec.hdl = 0x4321;
    rec.inc = 0x99;
    link_script link;
    link.reply(0);
    ASSERT_EQ(lcmd_logoutauth("twinexpect", 2, &rec), 0);
    // Logout has its own opcode and action 4; the session to end is named only by the handle and
    // session number.
    expect_common(link.requests()[0], 0xF7, 1, 2, 4, 0x99, 0x4321);
    EXPECT_EQ(link.requests()[0][B + 132], 0);  // no parameters
}

// Sets up a configuration request for unit 2 whose context points at four session records. Only
// record 2 has a session, so the values 0x31 and 0x0A0B in a message show that the unit chose the
// record.
class LockReq : public AuthReq {
protected:
    void SetUp() override {
        AuthReq::SetUp();
        // The reset comes before the records are asked for, so sessions of an earlier test are
        // gone and recs points into the new table.
        usr_auth_reset();
        recs = usr_auth_records(4);
        recs[2].inc = 0x31;
        recs[2].hdl = 0x0A0B;
        std::memset(&ctx, 0, sizeof ctx);
        std::memset(&req, 0, sizeof req);
        ctx.unit = 2;
        ctx.serial = -1;
        ctx.auth = recs;
        req.ctx = &ctx;
        req.rsgid = 0x0203;
    }
    void TearDown() override { usr_auth_reset(); }
    usr_auth_rec *recs = nullptr;
    cfgreq_ctx ctx;
    cfgreq_res req;
};

// With operation 0 lock and unlock send actions 2 and 3; in the rows with 0x80C1 and 0x90C1 they
// send 4 and 5. The status form sends action 0 and leaves the group bytes at zero, although the
// request holds a group.
TEST_F(LockReq, RequestBytesPerForm) {
    struct {
        int (*fn)(cfgreq_res *, const char *);
        int32_t opcode;
        int32_t serial;
        uint8_t action;
        bool rsg;
    } cases[] = {
        {lcmd_rsrcgrplock, 0, -1, 2, true},
        {lcmd_rsrcgrplock, 0x80C1, 64015, 4, true},
        {lcmd_rsrcgrpunlock, 0, -1, 3, true},
        {lcmd_rsrcgrpunlock, 0x90C1, 64015, 5, true},
        {lcmd_rsrcgrplockstat, 0x80C1, 64015, 0, false},
    };
    for (const auto &c : cases) {
        ctx.operation = c.opcode;
        ctx.serial = c.serial;
        link_script link;
        link.reply(0, [](unsigned char *m) {
            put_at<int32_t>(m, B + 68, 777);
            put_at<int32_t>(m, B + 104, 2);
            m[B + 116] = 0x42;
            m[B + 627] = 0x43;
        });
        ASSERT_EQ(c.fn(&req, "baycmd"), 0);
        ASSERT_EQ(link.requests().size(), 1u);
        const auto &m = link.requests()[0];
        expect_common(m, 0xF4, 2, 2, c.action, 0x31, 0x0A0B);
        // The group 0x0203 goes out high byte first.
        EXPECT_EQ(m[B + 132], c.rsg ? 0x02 : 0);
        EXPECT_EQ(m[B + 133], c.rsg ? 0x03 : 0);
        if (c.serial == -1) {
            EXPECT_EQ(m[B + 96], 0x20);
            EXPECT_EQ(get_at<uint32_t>(m, B + 624), 0u);
        } else {
            EXPECT_EQ(m[B + 96], 0x60);
            // The serial 64015 is 0xFA0F, stored big-endian in the last four bytes of the body.
            // Its presence is marked by 0x40 added to the flags.
            const uint8_t be[] = {0x00, 0x00, 0xFA, 0x0F};
            EXPECT_EQ(0, std::memcmp(&m[B + 624], be, 4));
        }
        EXPECT_EQ(req.retval, 777);
        EXPECT_EQ(req.ret_unit, 2);
        EXPECT_EQ(req.reply[0], 0x42);
        // The bytes set at body 116 and 627 are the two ends of the parameter block, so all 512
        // bytes are copied.
        EXPECT_EQ(req.reply[511], 0x43);
    }
}

TEST_F(LockReq, BuildOnlySendsNothingAndSessionNeedsARecord) {
    ctx.flags = CFGREQ_NOSEND;
    {
        link_script link;
        EXPECT_EQ(lcmd_rsrcgrplock(&req, "baycmd"), 0);
        EXPECT_EQ(lcmd_rsrcgrpunlock(&req, "baycmd"), 0);
        EXPECT_TRUE(link.requests().empty());
        // With CFGREQ_NOSEND the built parameter block is left in reply instead of an answer, so
        // index 2 is body byte 118 and index 16 is body byte 132, the group's high byte. The
        // unlock came last and replaced what the lock had built.
        EXPECT_EQ(req.reply[2], 3);  // the unlock's own action byte (body 118)
        EXPECT_EQ(req.reply[16], 0x02);
        link.reply(0);
        EXPECT_EQ(lcmd_rsrcgrplockstat(&req, "baycmd"), 0);  // always sent
        EXPECT_EQ(link.requests().size(), 1u);
    }
    // A unit outside the records, or no records: no session is sent.
    ctx.flags = 0;
    // Unit 9 lies past the four records, and the second round has a valid unit but no table. Both
    // requests are still sent, with session number and handle 0.
    for (usr_auth_rec *auth : {recs, static_cast<usr_auth_rec *>(nullptr)}) {
        ctx.auth = auth;
        ctx.unit = auth ? 9 : 2;
        link_script link;
        link.reply(0);
        ASSERT_EQ(lcmd_rsrcgrplock(&req, "baycmd"), 0);
        EXPECT_EQ(get_at<int32_t>(link.requests()[0], B + 84), 0);
        EXPECT_EQ(get_at<uint16_t>(link.requests()[0], B + 92), 0);
    }
}

}  // namespace
