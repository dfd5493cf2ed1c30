// iSCSI requests: the exact request of every form, the scrambled CHAP
// texts, and the replies of pings, discoveries, login tests and the
// listings through the in-process responder.
#include <cstring>

#include "cfgtest.h"
#include "configreq/iscsi.h"
#include "daemonlink/authreq.h"

using namespace cfgtest;

namespace {

// Queries and settings use separate codes; replies in these tests are scripted under one or the
// other. A page of -1 in a.on is used where the reply does not depend on the page.
constexpr uint8_t OP_GET = 0xF2;
constexpr uint8_t OP_SET = 0xF5;

// The first byte tells the address family, 0 for IPv4 and 1 for IPv6, and the address follows in
// network order. kV6 is fe80::1234 written out in 16 bytes.
const bytes kV4 = {0, 10, 1, 2, 3};
const bytes kV6 = {1, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
const char kName[] = "iqn.1994-04.jp.example:t1";

bytes text_field(const char *t, size_t width) {
    // The field is zero-filled and the text is cut at the width, so a text that fills it has no
    // terminator. The 25 characters of kName leave 199 zeros in a field of 224.
    bytes b(width, 0);
    std::memcpy(b.data(), t, std::min(width, std::strlen(t)));
    return b;
}

bytes slice(const bytes &m, int p, int n) {
    // p counts from the start of the parameter area, not of the message. The range is not checked,
    // so p + n must stay inside the captured request.
    return bytes(m.begin() + CFGW_PARAM + p, m.begin() + CFGW_PARAM + p + n);
}

struct Iscsi : CfgFixture {
    void SetUp() override {
        CfgFixture::SetUp();
        ctx.auth = login();
        ctx.unit = 1;
        ctx.port = 0x23;
        std::strcpy(ctx.ipv4_addr, "10.1.2.3");
        std::strcpy(ctx.iscsi_name, kName);
        // Sent as 01 02 by the discovery and handle forms when ISCSI_DETAIL_PDET is selected.
        // Otherwise they send FF FF and set a flag byte to 1, at 17 for the discovery and at 22
        // for the handle.
        ctx.pdet_v2 = 0x0102;
    }
    // Gives a table case the state of a new test, since the framework calls SetUp once per test
    // and not per case. TearDown must come first, while ctx and res still hold their pointers;
    // zeroing them earlier would lose a list held by res.
    void fresh() {
        TearDown();
        ctx = cfgreq_ctx{};
        res = cfgreq_res{};
        SetUp();
    }
    // The words expected of a request made under the login, with unit 1. Callers vary the
    // extension, 22 for pings and discoveries or 23 for targets, and the page.
    words cli(int32_t ext, int page = 0) const {
        return {-1, ext, 0x12345678, page, 0xABCD, 0x20, 0, -1, 1, {0, 0, 0, 0}};
    }
};

TEST_F(Iscsi, RequestForms) {
    const bytes name = text_field(kName, 224);
    const bytes wwn = {0x50, 0x06, 0x0e, 0x80, 0x10, 0x20, 0x30, 0x40};
    struct {
        const char *what;
        builder fn;
        // Adjusts the fresh fixture for one case; null means the values from SetUp are used as
        // they are.
        std::function<void(cfgreq_ctx &, cfgreq_res &)> set;
        uint8_t opcode;
        int32_t ext;
        // The page word. The registered-name and CHAP information forms send reg_index here, so
        // index 5 must appear as page 5.
        int page;
        std::map<int, bytes> params;
    } cases[] = {
        {"ping", lcmd_get_cli_param_iscsi_ping, nullptr, OP_GET, 22, 0, {{16, {0x23}}, {23, kV4}}},
        {"ping with its identifier", lcmd_get_cli_param_iscsi_ping,
         [](cfgreq_ctx &, cfgreq_res &r) { std::memcpy(r.ping_id, "\x0a\x0b\x0c\x0d", 4); }, OP_GET, 22, 0,
         {{12, {0x0a, 0x0b, 0x0c, 0x0d}}, {16, {0x23}}, {23, kV4}}},
        {"discovery with pdet_v2", lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target,
         [](cfgreq_ctx &c, cfgreq_res &) { c.detail_sel = ISCSI_DETAIL_PDET; }, OP_GET, 22, 0,
         {{4, {1}}, {16, {0x23, 0, 0x01, 0x02}}, {23, kV4}}},
        {"discovery of an IPv6 address", lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target,
         [](cfgreq_ctx &c, cfgreq_res &) { std::strcpy(c.ipv4_addr, "fe80::1234"); }, OP_GET, 22, 0,
         {{4, {1}}, {16, {0x23, 1, 0xFF, 0xFF}}, {23, kV6}}},
        {"login test", lcmd_get_cli_param_iscsi_ping_opt_iscsi_conn_target,
         [](cfgreq_ctx &, cfgreq_res &r) {
             // The login test takes its port from res and not from ctx: 0x145 is expected as its
             // low byte 0x45, where ctx.port would give 0x23.
             r.at_port = 0x145;
             r.conn_flag = 1;
             // Copies the 16 address bytes without the family byte in front; the 1 that kV6 has
             // there is expected because conn_flag is 1.
             std::memcpy(r.conn_addr, kV6.data() + 1, 16);
             std::memset(r.name_out, 'n', sizeof r.name_out);  // unterminated: 223 go out
         },
         OP_GET, 22, 0, {{4, {2}}, {16, {0x45}}, {23, kV6}, {104, bytes(223, 'n')}}},
        {"login test result", lcmd_get_cli_param_iscsi_ping_opt_iscsi_conn_target_result,
         [](cfgreq_ctx &, cfgreq_res &r) { std::memcpy(r.conn_id, "\x09\x08\x07\x06", 4); }, OP_GET, 22, 0,
         {{4, {2}}, {12, {9, 8, 7, 6}}}},
        {"handle with pdet_v2", lcmd_get_cli_param_iscsi_targ_get_hdl,
         [](cfgreq_ctx &c, cfgreq_res &) { c.detail_sel = ISCSI_DETAIL_PDET; }, OP_GET, 23, 0,
         {{16, {0x23}}, {18, {0x01, 0x02}}, {22, {0}}, {27, kV4}, {56, name}}},
        {"handle of an IPv6 target", lcmd_get_cli_param_iscsi_targ_get_hdl,
         [](cfgreq_ctx &c, cfgreq_res &) { std::strcpy(c.ipv4_addr, "fe80::1234"); }, OP_GET, 23, 0,
         {{16, {0x23}}, {18, {0xFF, 0xFF}}, {22, {1}}, {27, kV6}, {56, name}}},
        {"target deletion", lcmd_set_cli_param_iscsi_targ_del_iscsi_targ, nullptr, OP_SET, 23, 0,
         {{2, {2}}, {4, {1}}, {16, {0x23}}, {27, kV4}, {56, name}}},
        {"registered name at the port", lcmd_get_cli_param_iscsi_targ_get_registered_iscsiname,
         [](cfgreq_ctx &c, cfgreq_res &r) {
             // With this option the request names port 0x23 at byte 16; without it the next case
             // expects 0xFF, which stands for any port.
             c.options = ISCSI_OPT_PORT;
             r.reg_index = 5;
             std::memcpy(r.targ_hdl, "\x01\x02\x03\x04", 4);
         },
         OP_GET, 23, 5, {{4, {1}}, {12, {1, 2, 3, 4, 0x23, 0}}}},
        {"registered name at any port", lcmd_get_cli_param_iscsi_targ_get_registered_iscsiname,
         [](cfgreq_ctx &, cfgreq_res &r) { r.reg_index = 2; }, OP_GET, 23, 2, {{4, {1}}, {16, {0xFF, 0}}}},
        {"registered CHAP information", lcmd_get_cli_param_iscsi_targ_get_registered_chapinfo,
         [](cfgreq_ctx &c, cfgreq_res &r) {
             // The option is set here too, but the CHAP information form is expected to leave byte
             // 16 zero and put 1 in byte 17. The handle alone points to the target.
             c.options = ISCSI_OPT_PORT;
             r.reg_index = 5;
             std::memcpy(r.targ_hdl, "\x01\x02\x03\x04", 4);
         },
         OP_GET, 23, 5, {{4, {1}}, {12, {1, 2, 3, 4, 0, 1}}}},
        {"WWN of a name", lcmd_get_cli_param_iscsi_targ_get_wwn_from_iscsiname, nullptr, OP_GET, 23, 0,
         {{4, {2}}, {16, {0x23}}, {27, kV4}, {56, name}}},
        {"name of a WWN", lcmd_get_cli_param_iscsi_targ_get_iscsiname_from_wwn,
         [&](cfgreq_ctx &, cfgreq_res &r) { std::memcpy(r.wwn_out, wwn.data(), 8); }, OP_GET, 23, 0,
         {{4, {3}}, {44, wwn}}},
        {"priority WWN of a name, kind 4", lcmd_get_cli_param_iscsi_targ_get_qpxwwn_from_iscsiname,
         [](cfgreq_ctx &c, cfgreq_res &) { c.kind = 4; }, OP_GET, 23, 0, {{4, {5}}, {20, {1}}, {56, name}}},
        {"priority WWN of a name, kind 2", lcmd_get_cli_param_iscsi_targ_get_qpxwwn_from_iscsiname,
         [](cfgreq_ctx &c, cfgreq_res &) { c.kind = 2; }, OP_GET, 23, 0, {{4, {5}}, {56, name}}},
        {"name of a priority WWN", lcmd_get_cli_param_iscsi_targ_get_iscsiname_from_qpxwwn,
         [&](cfgreq_ctx &, cfgreq_res &r) { std::memcpy(r.wwn_out, wwn.data(), 8); }, OP_GET, 23, 0,
         {{4, {6}}, {44, wwn}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The state is rebuilt before the case's own changes, so an address or option set by one
        // case cannot reach the next.
        fresh();
        if (c.set) c.set(ctx, res);
        array_script a;
        a.on(c.opcode, -1, 0);
        a.arm(1);
        ASSERT_EQ(c.fn(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        EXPECT_EQ(m[160], c.opcode);
        expect_words(m, cli(c.ext, c.page));
        expect_params(m, c.params);
    }
}

TEST_F(Iscsi, BadAddressesSendNothing) {
    struct {
        builder fn;
        const char *label;
    } cases[] = {
        {lcmd_get_cli_param_iscsi_ping, "ping address"},
        {lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target, "iSCSI target address"},
        {lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target_list, "iSCSI target address"},
        {lcmd_get_cli_param_iscsi_targ_get_hdl, "target address"},
        {lcmd_set_cli_param_iscsi_targ_del_iscsi_targ, "iSCSI target address"},
        {lcmd_get_cli_param_iscsi_targ_get_wwn_from_iscsiname, "target address"},
    };
    // A host name is not a numeric address, so inet_pton cannot convert it. The commands must stop
    // at that point with -3 and not try to look the name up.
    std::strcpy(ctx.ipv4_addr, "host.example");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        array_script a;
        a.arm(1);
        log_capture log;
        EXPECT_EQ(c.fn(&res, "cfgcmd"), -3);
        EXPECT_TRUE(a.requests().empty());
        // One line is expected although both address families are accepted, so a failed IPv4
        // attempt must not be logged separately. The label differs between the commands, hence its
        // place in the table.
        EXPECT_EQ(count_of(log.text(), std::string("[cfgcmd] inet_pton: Unable to resolve 'host.example' as ") +
                                           c.label + "\n"),
                  1);
    }
}

// The CHAP forms, read back by unscrambling what was sent with the keys
// sent beside it.
TEST_F(Iscsi, ChapTexts) {
    const char kUser[] = "chap-user-1";
    const char kSecret[] = "secret-0123456789";
    // What must arrive when the user fills its field without a terminator: 223 characters and a
    // zero in the last byte.
    bytes long_user(224, 'u');
    long_user[223] = 0;
    struct {
        const char *what;
        builder fn;
        int kind;
        bool user, secret;   // detail_sel bit 4, options bit 0x40
        // Used for kinds other than 4 in the target form. The flag gives byte 52, with 1, 2 and 3
        // becoming 2, 1 and 0. The mode gives byte 53, with 1 becoming 2 and 0 becoming 1, or zero
        // if no mode was given.
        uint8_t chap_flag, chap_mode;
        bool mode_given;     // options2 0x400
        bool long_text;      // a user of 224 characters, unterminated
        // For kind 4 and for the initiator form, bytes 54 and 55 mark the user and the secret as
        // being set. In the target form with neither selected both are 1 while the texts are
        // empty.
        bytes b52_55;        // bytes 52 to 55
        bool texts_sent;     // the given texts go out (else zeros)
    } cases[] = {
        {"kind 4, neither", lcmd_set_cli_param_iscsi_targ_reg_targ_chap, 4, false, false, 0, 0, false, false,
         {0, 0, 1, 1}, true},
        {"kind 4, user", lcmd_set_cli_param_iscsi_targ_reg_targ_chap, 4, true, false, 0, 0, false, false,
         {0, 0, 1, 0}, true},
        {"kind 4, secret", lcmd_set_cli_param_iscsi_targ_reg_targ_chap, 4, false, true, 0, 0, false, false,
         {0, 0, 0, 1}, true},
        {"kind 4, both", lcmd_set_cli_param_iscsi_targ_reg_targ_chap, 4, true, true, 0, 0, false, false,
         {0, 0, 1, 1}, true},
        {"kind 4, user of 224 characters", lcmd_set_cli_param_iscsi_targ_reg_targ_chap, 4, true, false, 0, 0, false,
         true, {0, 0, 1, 0}, true},
        {"kind 2, flag 1, mode 1", lcmd_set_cli_param_iscsi_targ_reg_targ_chap, 2, true, true, 1, 1, true, false,
         {2, 2, 0, 0}, false},
        {"kind 0, flag 2, no mode", lcmd_set_cli_param_iscsi_targ_reg_targ_chap, 0, true, true, 2, 1, false, false,
         {1, 0, 0, 0}, false},
        {"kind 3, flag 3, mode 0", lcmd_set_cli_param_iscsi_targ_reg_targ_chap, 3, false, false, 3, 0, true, false,
         {0, 1, 0, 0}, false},
        {"initiator, kind 0, both", lcmd_set_cli_param_iscsi_targ_reg_ini_chap, 0, true, true, 1, 1, true, false,
         {0, 0, 1, 1}, true},
        {"initiator, secret", lcmd_set_cli_param_iscsi_targ_reg_ini_chap, 2, false, true, 0, 0, false, false,
         {0, 0, 0, 1}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        // The two commands share the table. This picks their differences: request bytes 2 and 4,
        // and whether the target handle at 12 or the port at 16 is sent.
        bool ini = c.fn == lcmd_set_cli_param_iscsi_targ_reg_ini_chap;
        ctx.kind = c.kind;
        std::strcpy(ctx.chap_user, kUser);
        if (c.long_text) std::memset(ctx.chap_user, 'u', sizeof ctx.chap_user);
        std::strcpy(ctx.chap_secret, kSecret);
        ctx.detail_sel = c.user ? ISCSI_DETAIL_USER : 0;
        ctx.options = c.secret ? ISCSI_OPT_SECRET : 0;
        ctx.options2 = c.mode_given ? ISCSI_OPT2_MODE : 0;
        ctx.chap_flag = c.chap_flag;
        ctx.chap_mode = c.chap_mode;
        std::memcpy(res.targ_hdl, "\x71\x72\x73\x74", 4);
        array_script a;
        a.on(OP_SET, -1, 0);
        a.arm(1);
        ASSERT_EQ(c.fn(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        expect_words(m, cli(23));
        int k1 = slice(m, ISCSI_KEY_USER_AT, 1)[0], k2 = slice(m, ISCSI_KEY_SECRET_AT, 1)[0];
        // The keys must differ from 0 and 128, the two values with no bit set in the low seven.
        // This holds for both texts even when one of them is empty.
        for (int k : {k1, k2}) {
            EXPECT_NE(k, 0);
            EXPECT_NE(k, 128);
        }
        bytes user = slice(m, ISCSI_NAME_AT, 224), secret = slice(m, ISCSI_SECRET_AT, 32);
        // Each scrambled byte has its top bit set, padding and empty texts included, so a field
        // left as plain zeros fails here.
        for (uint8_t b : user) ASSERT_TRUE(b & 0x80);
        for (uint8_t b : secret) ASSERT_TRUE(b & 0x80);
        // Source and destination are the same buffer; the text is unscrambled in place.
        auth_unscramble(user.data(), user.data(), 224, k1);
        auth_unscramble(secret.data(), secret.data(), 32, k2);
        // An unselected text is still sent, as scrambled zeros. The same is expected of selected
        // texts when the kind does not let them go out, as with kinds 0, 2 and 3 of the target
        // form.
        bytes want_user(224, 0), want_secret(32, 0);
        if (c.texts_sent && c.user) want_user = c.long_text ? long_user : text_field(kUser, 224);
        if (c.texts_sent && c.secret) want_secret = text_field(kSecret, 32);
        EXPECT_EQ(user, want_user);
        EXPECT_EQ(secret, want_secret);
        // Bytes 56 to 313 hold both texts and their keys, 224 + 32 + 2 = 258 bytes. They are
        // compared with themselves because their content was checked above after unscrambling.
        std::map<int, bytes> named = {{2, {static_cast<uint8_t>(ini ? 3 : 1)}},
                                      {4, {static_cast<uint8_t>(ini ? 2 : 0)}},
                                      {52, c.b52_55},
                                      {56, slice(m, 56, 258)}};
        if (ini)
            named[16] = {0x23};
        else
            named[12] = {0x71, 0x72, 0x73, 0x74};
        expect_params(m, named);
    }
}

TEST_F(Iscsi, SettingsBuildOnlyAndFailing) {
    const builder settings[] = {lcmd_set_cli_param_iscsi_targ_reg_targ_chap, lcmd_set_cli_param_iscsi_targ_reg_ini_chap,
                                lcmd_set_cli_param_iscsi_targ_del_iscsi_targ};
    const char *names[] = {"SET_CLI_PARAM/ISCSI_TARG/REG/TARG_CHAP", "SET_CLI_PARAM/ISCSI_TARG/REG/INI_CHAP",
                           "SET_CLI_PARAM/ISCSI_TARG/DEL/ISCSI_TARG"};
    std::strcpy(ctx.chap_secret, "topsecret");
    // With this option and kind 4 the secret is part of the request, which gives the log check at
    // the end of the loop something to find.
    ctx.options = ISCSI_OPT_SECRET;
    ctx.kind = 4;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        // The build-only check runs before the refusal on the same res and ctx, without a fresh
        // state between them.
        expect_built_only(&res, settings[i], OP_SET);
        refusal no = refuse(&res, settings[i], OP_SET, -7);
        EXPECT_EQ(no.rc, -7);
        EXPECT_EQ(count_of(no.log, std::string("[cfgcmd] L_CMD(") + names[i] + ") ERROR :rc = -7\n"), 1);
        EXPECT_EQ(no.log.find("topsecret"), std::string::npos);
    }
}

TEST_F(Iscsi, PingKeepsTheFirstIdentifier) {
    struct {
        const char *what;
        // Zero means that no identifier is known yet. One that is already set must survive the
        // reply, so that later pings go on under the first.
        bytes before;
        // Status byte 56 of the reply. With 2 the identifier is not taken, but the call still
        // returns 0, so the return value alone does not tell whether the ping was accepted.
        uint8_t status;
        int rc;
        bytes after;
    } cases[] = {
        {"first ping", {0, 0, 0, 0}, 0, 0, {0xA1, 0xA2, 0xA3, 0xA4}},
        {"later ping", {5, 6, 7, 8}, 0, 0, {5, 6, 7, 8}},
        {"first ping the array refuses", {0, 0, 0, 0}, 2, 0, {0, 0, 0, 0}},
        {"first ping failing", {0, 0, 0, 0}, 0, -7, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::memcpy(res.ping_id, c.before.data(), 4);
        // The filler separates two outcomes at the last byte: a request that went through stores
        // the whole reply, giving 0x5A, and a failing one must leave 0xCC in place.
        std::memset(res.reply, 0xCC, sizeof res.reply);
        array_script a;
        a.on(OP_GET, -1, c.rc, [&](uint8_t *p) {
            std::memcpy(p + 12, "\xA1\xA2\xA3\xA4", 4);
            p[56] = c.status;
            p[511] = 0x5A;
        });
        a.arm(1);
        log_capture log;
        EXPECT_EQ(lcmd_get_cli_param_iscsi_ping(&res, "cfgcmd"), c.rc);
        EXPECT_EQ(bytes(res.ping_id, res.ping_id + 4), c.after);
        EXPECT_EQ(res.reply[511], c.rc == 0 ? 0x5A : 0xCC);
        EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(GET_CLI_PARAM/ISCSI_PING) ERROR :rc = -7\n"), c.rc ? 1 : 0);
    }
}

// Start replies fail with status 1, result and list replies with status 3.
TEST_F(Iscsi, StatusOfStartsAndResults) {
    const uint8_t kId[4] = {0xB1, 0xB2, 0xB3, 0xB4};
    struct {
        const char *what;
        builder fn;
        // The meaning depends on the command. Status 1 refuses a start but is no error for a
        // result, while status 3 fails a result but lets a start return 0 without taking an
        // identifier.
        uint8_t status;
        int rc;
        bool id_taken;  // qry_id or conn_id changed
    } cases[] = {
        {"discovery started", lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target, 0, 0, true},
        {"discovery refused", lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target, 1, -255, false},
        {"discovery, status 3", lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target, 3, 0, false},
        {"login test started", lcmd_get_cli_param_iscsi_ping_opt_iscsi_conn_target, 0, 0, true},
        {"login test refused", lcmd_get_cli_param_iscsi_ping_opt_iscsi_conn_target, 1, -255, false},
        {"login test result", lcmd_get_cli_param_iscsi_ping_opt_iscsi_conn_target_result, 0, 0, false},
        {"login test result, status 1", lcmd_get_cli_param_iscsi_ping_opt_iscsi_conn_target_result, 1, 0, false},
        {"login test failed", lcmd_get_cli_param_iscsi_ping_opt_iscsi_conn_target_result, 3, -255, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool qry = c.fn == lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target;
        // Both identifiers are preset, so an unwanted change can be seen even in cases where the
        // expected result is that nothing is taken.
        std::memset(res.qry_id, 0xEE, 4);
        std::memset(res.conn_id, 0xEE, 4);
        array_script a;
        a.on(OP_GET, -1, 0, [&](uint8_t *p) {
            std::memcpy(p + 12, kId, 4);
            p[56] = c.status;
            p[300] = 0x77;
        });
        a.arm(1);
        log_capture log;
        EXPECT_EQ(c.fn(&res, "cfgcmd"), c.rc);
        // The reply is kept even when the status makes the call return -255.
        EXPECT_EQ(res.reply[300], 0x77);
        const uint8_t *got = qry ? res.qry_id : res.conn_id;
        // The two starts differ: a discovery is expected to leave 00 00 00 01 whatever identifier
        // the reply carries, while a login test takes bytes 12 to 15 of the reply.
        bytes want = !c.id_taken ? bytes(4, 0xEE) : qry ? bytes{0, 0, 0, 1} : bytes(kId, kId + 4);
        EXPECT_EQ(bytes(got, got + 4), want);
        // A bad status is not logged as a command error; that line is reserved for requests that
        // fail.
        EXPECT_EQ(count_of(log.text(), "L_CMD("), 0);
    }
}

// A discovery list reply: n targets, status, entry bytes naming the request.
std::function<void(uint8_t *)> discovered(int n, uint8_t status, int i) {
    // Captured by value because the function outlives this call. The byte after the entry is set
    // to 0xEE, so copying one byte too many would put it into the list.
    return [=](uint8_t *p) {
        be16_put(p, static_cast<uint32_t>(n));
        p[56] = status;
        std::memset(p + ISCSI_DISC_AT, 0x30 + i, ISCSI_DISC_ENTRY);
        p[ISCSI_DISC_AT + ISCSI_DISC_ENTRY] = 0xEE;
    };
}

TEST_F(Iscsi, DiscoveredTargets) {
    struct {
        const char *what;
        int n;
        uint8_t status[2];
        int rc[2];
        // A status of 3 gives -255, even with no target or on a later page, and a failing request
        // gives its own -7. In both cases the collected entries are dropped.
        int result;
        size_t requests;
        size_t bytes_;
    } cases[] = {
        {"no target", 0, {0, 0}, {0, 0}, 0, 1, 0},
        {"two targets", 2, {0, 0}, {0, 0}, 0, 2, 2 * 269},
        {"no target, failed", 0, {3, 0}, {0, 0}, -255, 1, 0},
        {"first reply failed", 2, {3, 0}, {0, 0}, -255, 1, 0},
        {"second reply failed", 2, {0, 3}, {0, 0}, -255, 2, 0},
        {"second request failing", 2, {0, 0}, {0, -7}, -7, 2, 0},
    };
    std::memcpy(res.qry_id, "\x00\x00\x00\x01", 4);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::list);
        // Preset so that the zero expected for an empty discovery must really have been written.
        res.count = -1;
        array_script a;
        // Both pages are scripted even for the cases that should stop after the first, so a walk
        // that continues is answered and shows up in the request count.
        for (int i = 0; i < 2; ++i) a.on(OP_GET, i, c.rc[i], discovered(c.n, c.status[i], i));
        a.arm(3);
        log_capture log;
        EXPECT_EQ(lcmd_get_cli_param_iscsi_ping_opt_iscsi_qry_target_list(&res, "cfgcmd"), c.result);
        EXPECT_EQ(count_of(log.text(), "L_CMD("), c.result == -7 ? 1 : 0);
        ASSERT_EQ(a.requests().size(), c.requests);
        for (size_t i = 0; i < c.requests; ++i) {
            expect_words(a.requests()[i], cli(22, static_cast<int>(i)));
            // The identifier stored by the discovery is sent back with the port and the address.
            // No pdet was selected, which accounts for the 1 at byte 17 and the FF FF behind it.
            expect_params(a.requests()[i], {{4, {1}}, {12, {0, 0, 0, 1, 0x23, 1, 0xFF, 0xFF}}, {23, kV4}});
        }
        EXPECT_EQ(res.list_len, c.bytes_);
        if (c.bytes_ == 0) {
            EXPECT_EQ(res.list, nullptr);
        } else {
            ASSERT_NE(res.list, nullptr);
            EXPECT_EQ(res.count, 2);
            EXPECT_EQ(res.list[0], 0x30);
            // Entries are 269 bytes, so 268 ends the first, 269 begins the second and 537 ends it.
            EXPECT_EQ(res.list[268], 0x30);
            EXPECT_EQ(res.list[269], 0x31);
            EXPECT_EQ(res.list[537], 0x31);
        }
        if (c.n == 0) {
            EXPECT_EQ(res.count, 0);
        }
    }
}

// The registered walk: a name reply and a CHAP reply per target, each
// giving the handle that the next request sends.
struct RegisteredWalk : Iscsi {
    static constexpr uint8_t kKey = 0x35;
    void script(twintest::link_script &link, int targets, int fail_at) {
        // Two replies are queued per target. With no target one is still needed, because the first
        // name reply is what reports the count of zero.
        for (int r = 0; r < 2 * std::max(targets, 1); ++r) {
            // Replies alternate between name and CHAP: r = 3 is the CHAP reply of target 1.
            int t = r / 2;
            bool chap = r % 2 == 1;
            link.reply(r == fail_at ? -7 : 0, [=](unsigned char *m) {
                uint8_t *p = m + CFGW_PARAM;
                be16_put(p, static_cast<uint32_t>(targets));
                // Each reply hands out a different handle, 0x10 + r, so a request that sends an
                // older one is recognised.
                p[12] = static_cast<uint8_t>(0x10 + r);
                if (!chap) {
                    std::memset(p + 16, 0x20 + t, 264);
                    return;
                }
                std::memset(p + 52, 0x40 + t, 4);
                std::string user = "user-" + std::to_string(t);
                uint8_t block[224] = {};
                std::memcpy(block, user.data(), user.size());
                // The user is scrambled but the secret below is raw filler, so that an attempt to
                // unscramble the secret would change it and be noticed.
                auth_scramble(p + 56, block, 224, kKey);
                std::memset(p + 280, 0x90 + t, 32);
                p[312] = kKey;
            });
        }
    }
};

TEST_F(RegisteredWalk, EveryTargetWithItsChapHalf) {
    struct {
        const char *what;
        int targets;
        // Even indexes hit a name request and odd ones a CHAP request: index 3 fails on the CHAP
        // half of the second target.
        int fail_at;  // request index failing, -1 none
        int rc;
        size_t requests;
    } cases[] = {
        {"three targets", 3, -1, 0, 6},
        {"no target", 0, -1, 0, 1},
        {"fourth request failing", 3, 3, -7, 4},
        {"first request failing", 3, 0, -7, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        twintest::link_script link;
        script(link, c.targets, c.fail_at);
        log_capture log;
        EXPECT_EQ(lcmd_iscsi_targ_registered(&res, "cfgcmd"), c.rc);
        const auto &reqs = link.requests();
        ASSERT_EQ(reqs.size(), c.requests);
        for (size_t r = 0; r < reqs.size(); ++r) {
            bool chap = r % 2 == 1;
            // The first request goes out with a zero handle and the following ones with the handle
            // of the reply before: request 3 must send 0x12.
            uint8_t hdl = r == 0 ? 0 : static_cast<uint8_t>(0x10 + r - 1);
            expect_words(reqs[r], cli(23, static_cast<int>(r / 2)));
            std::map<int, bytes> want = {{4, {1}}, {12, {hdl, 0, 0, 0}}, {17, {static_cast<uint8_t>(chap ? 1 : 0)}}};
            // The name request asks for any port with 0xFF at byte 16; the CHAP request leaves
            // that byte zero and has 1 at byte 17.
            if (!chap) want[16] = {0xFF, 0};
            expect_params(reqs[r], want);
        }
        const char *walk_lines[] = {"GET_REGISTERED_ISCSINAME) ERROR :rc = -7\n",
                                    "GET_REGISTERED_CHAPINFO) ERROR :rc = -7\n"};
        EXPECT_EQ(count_of(log.text(), "L_CMD("), c.rc < 0 ? 1 : 0);
        if (c.rc < 0) {
            // The walk is logged under the request that failed, so the parity of the index picks
            // the line. The list built up to then must be gone.
            EXPECT_EQ(count_of(log.text(), walk_lines[c.fail_at % 2]), 1);
            EXPECT_EQ(res.list, nullptr);
            EXPECT_EQ(res.list_len, 0u);
            continue;
        }
        EXPECT_EQ(res.count, c.targets);
        if (c.targets == 0) {
            EXPECT_EQ(res.list, nullptr);
            continue;
        }
        // An entry joins the two replies: 264 bytes of the name reply, 4 CHAP setting bytes, 224
        // of user, 32 of secret and the key, together 525.
        ASSERT_EQ(res.list_len, 3u * 525);
        for (int t = 0; t < 3; ++t) {
            const uint8_t *e = res.list + 525 * t;
            EXPECT_EQ(e[0], 0x20 + t);
            EXPECT_EQ(e[263], 0x20 + t);
            EXPECT_EQ(bytes(e + 264, e + 268), bytes(4, static_cast<uint8_t>(0x40 + t)));
            std::string user = "user-" + std::to_string(t);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(e + 268)), user);
            EXPECT_EQ(e[268 + 222], 0);
            EXPECT_EQ(e[268 + 224], 0x90 + t);  // the secret stays as the array sent it
            EXPECT_EQ(e[524], kKey);
        }
        // The handle left behind is that of the sixth and last reply, 0x10 + 5.
        EXPECT_EQ(res.targ_hdl[0], 0x15);
    }
}

TEST_F(Iscsi, InitiatorChapUsers) {
    struct {
        const char *what;
        uint32_t options;
        int n;
        int fail_at;
        int rc;
        // Port expected at byte 16: ctx.port when the option is given, otherwise 0xFF.
        uint8_t port;
    } cases[] = {
        {"two users at any port", 0, 2, -1, 0, 0xFF},
        {"at the port", ISCSI_OPT_PORT, 1, -1, 0, 0x23},
        {"none", 0, 0, -1, 0, 0xFF},
        {"second failing", 0, 2, 1, -7, 0xFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::list);
        ctx.options = c.options;
        std::memset(res.reply, 0xCC, sizeof res.reply);
        twintest::link_script link;
        // At least one reply is scripted, since an empty listing still takes a request to learn
        // that the count is zero.
        for (int i = 0; i < std::max(c.n, 1); ++i)
            link.reply(i == c.fail_at ? -7 : 0, [=](unsigned char *m) {
                uint8_t *p = m + CFGW_PARAM;
                be16_put(p, static_cast<uint32_t>(c.n));
                // The entry is the reply from byte 16 to 491: 232 bytes, the scrambled user of
                // 224, its key and 19 more, which makes 476.
                std::memset(p + 16, 0x60 + i, 232);
                uint8_t block[224] = {};
                std::string user = "ini-" + std::to_string(i);
                std::memcpy(block, user.data(), user.size());
                // Each user has its own key, so a walk that kept using the first key could not
                // read the second user.
                uint8_t key = static_cast<uint8_t>(0x21 + i);
                auth_scramble(p + 248, block, 224, key);
                p[472] = key;
                std::memset(p + 473, 0x70 + i, 19);
            });
        log_capture log;
        EXPECT_EQ(lcmd_get_cli_param_iscsi_targ_ini_chap(&res, "cfgcmd"), c.rc);
        for (size_t i = 0; i < link.requests().size(); ++i) {
            expect_words(link.requests()[i], cli(23, static_cast<int>(i)));
            expect_params(link.requests()[i], {{4, {4}}, {16, {c.port}}});
        }
        EXPECT_EQ(res.reply[0], 0xCC);  // only the entries are kept
        if (c.rc < 0) {
            EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(GET_CLI_PARAM/ISCSI_TARG/INI_CHAP) ERROR :rc = -7\n"), 1);
            EXPECT_EQ(res.list, nullptr);
            continue;
        }
        EXPECT_EQ(res.count, c.n);
        ASSERT_EQ(res.list_len, static_cast<size_t>(476 * c.n));
        for (int i = 0; i < c.n; ++i) {
            const uint8_t *e = res.list + 476 * i;
            EXPECT_EQ(e[0], 0x60 + i);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(e + 232)), "ini-" + std::to_string(i));
            EXPECT_EQ(e[232 + 222], 0);
            // The key is kept in the entry behind the text, at 232 + 224 = 456, although the text
            // itself is already readable.
            EXPECT_EQ(e[456], 0x21 + i);
            EXPECT_EQ(e[475], 0x70 + i);
        }
    }
}

TEST_F(Iscsi, LookupResults) {
    struct {
        const char *what;
        builder fn;
        // Whether the command stores the whole reply in res.reply. The two priority WWN lookups
        // must deliver their result and leave the old reply untouched.
        bool keeps_reply;
        bool wwn;  // else name_out
    } cases[] = {
        {"WWN of a name", lcmd_get_cli_param_iscsi_targ_get_wwn_from_iscsiname, true, true},
        {"name of a WWN", lcmd_get_cli_param_iscsi_targ_get_iscsiname_from_wwn, true, false},
        {"priority WWN of a name", lcmd_get_cli_param_iscsi_targ_get_qpxwwn_from_iscsiname, false, true},
        {"name of a priority WWN", lcmd_get_cli_param_iscsi_targ_get_iscsiname_from_qpxwwn, false, false},
        {"handle", lcmd_get_cli_param_iscsi_targ_get_hdl, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The result fields are filled with different markers first, so besides the wanted result
        // the test shows that the other fields were not written.
        std::memset(res.reply, 0xCC, sizeof res.reply);
        std::memset(res.name_out, 'x', sizeof res.name_out);
        std::memset(res.wwn_out, 0x11, 8);
        std::memset(res.targ_hdl, 0, 4);
        array_script a;
        // One reply holds a handle, a WWN and a name at the same time, so each command has to pick
        // out its own part.
        a.on(OP_GET, -1, 0, [](uint8_t *p) {
            std::memcpy(p + 12, "\xC1\xC2\xC3\xC4", 4);
            for (int i = 0; i < 8; ++i) p[44 + i] = static_cast<uint8_t>(0x50 + i);
            std::memset(p + 56, 'n', 224);  // unterminated
        });
        a.arm(1);
        ASSERT_EQ(c.fn(&res, "cfgcmd"), 0);
        EXPECT_EQ(res.reply[44], c.keeps_reply ? 0x50 : 0xCC);
        // The handle lookup has wwn set to false as well, but it returns no name, so it is taken
        // out here.
        bool name = !c.wwn && c.fn != lcmd_get_cli_param_iscsi_targ_get_hdl;
        EXPECT_EQ(res.wwn_out[7], c.wwn ? 0x57 : 0x11);
        EXPECT_EQ(res.name_out[0], name ? 'n' : 'x');
        EXPECT_EQ(res.name_out[223], name ? 'n' : 'x');
        // All 224 characters of the unterminated name are kept and the terminator goes behind
        // them, so name_out needs at least 225 bytes.
        EXPECT_EQ(res.name_out[224], name ? '\0' : 'x');
        if (c.fn == lcmd_get_cli_param_iscsi_targ_get_hdl) {
            // The extra parentheses are needed because the preprocessor would take the commas
            // inside the braces as separators of macro arguments.
            EXPECT_EQ(bytes(res.targ_hdl, res.targ_hdl + 4), (bytes{0xC1, 0xC2, 0xC3, 0xC4}));
        }
    }
}

}  // namespace
