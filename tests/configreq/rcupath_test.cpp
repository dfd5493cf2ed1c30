// Remote ports, remote arrays, SSIDs and paths: the exact request of every
// setting form, and the three listings against the scripted array.
#include <cstdio>
#include <cstring>

#include "cfgtest.h"
#include "configreq/rcupath.h"

using namespace cfgtest;

namespace {

// Opcodes as the messages carry them at m[160]: OP_GET for the listings, OP_SET for the nine
// settings.
constexpr uint8_t OP_GET = 0xF2;
constexpr uint8_t OP_SET = 0xF5;

// The serial as the array takes it: twelve EBCDIC digits.
bytes ebcdic(int n) {
    char t[16];
    std::snprintf(t, sizeof t, "%012d", n);
    bytes b;
    // ASCII digits 0x30 to 0x39 OR 0xC0 give EBCDIC 0xF0 to 0xF9, so 64123 becomes seven 0xF0
    // bytes, then F6 F4 F1 F2 F3. n must not be negative, or the sign would be converted like a
    // digit.
    for (int i = 0; i < 12; ++i) b.push_back(static_cast<uint8_t>(t[i] | 0xC0));
    return b;
}

const bytes kSerial = ebcdic(64123);
// p[32..43] as SetUp's values fill it: rdkc_cu, rdkc_rcu and the four SSIDs, 16 bits each, high
// byte first. It must change together with SetUp.
const bytes kBlockCU = {0x03, 0x04, 0x05, 0x06, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44};

// Gives the identifying fields values that differ from one another, so a value written to the
// wrong offset shows up in the comparison. The rows then change just the fields they are about.
struct RcuPath : CfgFixture {
    void SetUp() override {
        CfgFixture::SetUp();
        ctx.auth = login();
        ctx.unit = 1;
        // 64015 is 0xFA0F, the last four bytes that cli_words and bare_words expect.
        ctx.serial = 64015;
        ctx.port = 0x15;
        ctx.rdkc_form = RCUPATH_FORM_PATHGRP;
        ctx.rdkc_serial = 64123;
        ctx.rdkc_id = 0x07;
        ctx.rdkc_pathgrp = 0x0102;
        ctx.rdkc_cu = 0x0304;
        ctx.rdkc_rcu = 0x0506;
        ctx.ssid_cnt = 4;
        const uint16_t ssids[4] = {0x1111, 0x2222, 0x3333, 0x4444};
        std::memcpy(ctx.ssids, ssids, sizeof ssids);
        ctx.path_port = 0x21;
        ctx.path_rport = 0x32;
        ctx.rdkc_set_a = 0xA1;
        ctx.rdkc_set_b = 0xB2;
        ctx.rdkc_set_c = 0xC3;
        ctx.rdkc_set_d = 0xD4D5;
        ctx.rdkc_set_e = 0xE6E7;
        std::strcpy(ctx.raddr_text, "192.168.0.7");
        // Does not fit a byte: bare_words expects the low byte, 0xC5, and cli_words expects 0 in
        // that place.
        res.mode = 0x1C5;
    }
    // A context and record as SetUp leaves them, for the next row.
    void fresh() {
        // TearDown has to see res as the last row left it; zeroing first would drop whatever the
        // record still points to.
        TearDown();
        ctx = cfgreq_ctx{};
        res = cfgreq_res{};
        SetUp();
    }
    // The frame words of a setting and of the CLI-form queries.
    words cli_words(int page = 0) const {
        return {-1, RCUPATH_EXT, 0x12345678, page, 0xABCD, 0x60, 0, -1, 1, {0x00, 0x00, 0xFA, 0x0F}};
    }
    // The two listings that send neither session word but the mode byte.
    words bare_words(int page = 0) const {
        return {-1, RCUPATH_EXT, 0, page, 0, 0x60, 0xC5, -1, 1, {0x00, 0x00, 0xFA, 0x0F}};
    }
};

// Runs the settings row by row: reset the context, apply the row's change, answer one OP_SET with
// 0, then compare the one request sent. params maps an offset in the parameter area to the bytes
// expected from there on. Across the rows, p[2] is 1 for REG, 2 for DEL and 3 for SET.
TEST_F(RcuPath, SettingRequests) {
    const bytes v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x09};
    struct {
        const char *what;
        builder fn;
        std::function<void(cfgreq_ctx &)> set;
        std::map<int, bytes> params;
    } cases[] = {
        {"REG/REMOTEDKC form 1", lcmd_set_cli_param_rcupath_reg_remotedkc, nullptr,
         {{2, {1}}, {16, kSerial}, {28, {1, 0x07, 0x01, 0x02}}, {44, {1, 1, 0, 0, 0, 1, 0, 15}}, {52, {0, 0x21, 0, 0x32}}}},
        {"REG/REMOTEDKC form 2: rdkc_id at p[29] too", lcmd_set_cli_param_rcupath_reg_remotedkc,
         [](cfgreq_ctx &c) { c.rdkc_form = 2; },
         {{2, {1}}, {16, kSerial}, {28, {0, 0x07}}, {32, kBlockCU}, {44, {1, 1, 0, 0, 0, 1, 0, 15}},
          {52, {0, 0x21, 0, 0x32}}}},
        {"DEL/REMOTEDKC form 2, six SSIDs: four sent, no rdkc_id", lcmd_set_cli_param_rcupath_del_remotedkc,
         [](cfgreq_ctx &c) {
             c.rdkc_form = 2;
             // p[36..43] has room for four SSIDs and the settings begin at p[44], so the count is
             // cut to 4.
             c.ssid_cnt = 6;
         },
         {{2, {2}}, {16, kSerial}, {32, kBlockCU}}},
        {"DEL/REMOTEDKC form 1", lcmd_set_cli_param_rcupath_del_remotedkc, nullptr,
         {{2, {2}}, {16, kSerial}, {28, {1, 0x07, 0x01, 0x02}}}},
        {"SET/REMOTEDKC form 2 without settings, two SSIDs", lcmd_set_cli_param_rcupath_set_remotedkc,
         [](cfgreq_ctx &c) {
             c.rdkc_form = 2;
             // Two SSIDs fill p[36..39] and the other two places stay 0, although ctx.ssids holds
             // four. Without RCUPATH_OPT2_SETTINGS the setting bytes are 0xFF, except p[47], which
             // is 0; with it they carry rdkc_set_a to rdkc_set_e.
             c.ssid_cnt = 2;
         },
         {{2, {3}}, {16, kSerial}, {32, {0x03, 0x04, 0x05, 0x06, 0x11, 0x11, 0x22, 0x22, 0, 0, 0, 0}},
          {44, {0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF}}}},
        {"SET/REMOTEDKC form 1 with settings", lcmd_set_cli_param_rcupath_set_remotedkc,
         [](cfgreq_ctx &c) { c.options2 = RCUPATH_OPT2_SETTINGS; },
         {{2, {3}}, {16, kSerial}, {28, {1, 0x07, 0x01, 0x02}}, {44, {0xA1, 0xB2, 0xC3, 0, 0xD4, 0xD5, 0xE6, 0xE7}}}},
        {"REG/REMOTEDKC/SSID, three SSIDs, form not read", lcmd_set_cli_param_rcupath_reg_remotedkc_ssid,
         [](cfgreq_ctx &c) {
             // REG/REMOTEDKC refuses form 3 with -8; the SSID builders do not look at the form, so
             // this request still goes out.
             c.rdkc_form = 3;
             c.ssid_cnt = 3;
         },
         {{2, {1}}, {5, {1}}, {16, kSerial}, {29, {0x07}},
          {32, {0x03, 0x04, 0x05, 0x06, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0, 0}}}},
        {"DEL/REMOTEDKC/SSID, negative count", lcmd_set_cli_param_rcupath_del_remotedkc_ssid,
         [](cfgreq_ctx &c) {
             c.rdkc_form = 0;
             // A negative count acts as 0: rdkc_cu and rdkc_rcu are sent with no SSID behind them.
             c.ssid_cnt = -1;
         },
         {{2, {2}}, {5, {1}}, {16, kSerial}, {32, {0x03, 0x04, 0x05, 0x06}}}},
        {"REG/REMOTEPATH form 1", lcmd_set_cli_param_rcupath_reg_remotepath, nullptr,
         {{2, {1}}, {4, {1}}, {16, kSerial}, {28, {1, 0x07, 0x01, 0x02}}, {52, {0, 0x21, 0, 0x32}}}},
        {"DEL/REMOTEPATH form 2", lcmd_set_cli_param_rcupath_del_remotepath, [](cfgreq_ctx &c) { c.rdkc_form = 2; },
         {{2, {2}}, {4, {1}}, {16, kSerial}, {32, kBlockCU}, {52, {0, 0x21, 0, 0x32}}}},
        {"REG/REMOTEPORT IPv4 with raddr_port", lcmd_set_cli_param_rcupath_reg_remoteport,
         [](cfgreq_ctx &c) {
             // The flag decides p[56..57]: raddr_port with it (0x0CBC here), 0xFFFF without it, as
             // the IPv6 row shows. p[58..59] is 0, 0 for IPv4 and 1, 1 for IPv6, and the address
             // starts at p[60].
             c.portopts = RCUPATH_PORTOPT_RPORT;
             c.raddr_port = 0x0CBC;
         },
         {{2, {1}}, {4, {2}}, {16, kSerial}, {29, {0x07}}, {52, {0, 0x15, 0, 0x32}},
          {56, {0x0C, 0xBC, 0, 0, 192, 168, 0, 7}}}},
        {"REG/REMOTEPORT IPv6 without raddr_port", lcmd_set_cli_param_rcupath_reg_remoteport,
         [](cfgreq_ctx &c) { std::strcpy(c.raddr_text, "2001:db8::9"); },
         {{2, {1}}, {4, {2}}, {16, kSerial}, {29, {0x07}}, {52, {0, 0x15, 0, 0x32}}, {56, {0xFF, 0xFF, 1, 1}},
          {60, v6}}},
        {"DEL/REMOTEPORT: no address", lcmd_set_cli_param_rcupath_del_remoteport,
         [](cfgreq_ctx &c) { std::strcpy(c.raddr_text, "nowhere"); },
         {{2, {2}}, {4, {2}}, {16, kSerial}, {29, {0x07}}, {52, {0, 0x15, 0, 0x32}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        // A null set runs the row on SetUp's values alone.
        if (c.set) c.set(ctx);
        array_script a;
        a.on(OP_SET, 0, 0);
        a.arm(1);
        ASSERT_EQ(c.fn(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        EXPECT_EQ(m[160], OP_SET);
        expect_words(m, cli_words());
        expect_params(m, c.params);
    }
}

// Values the builders refuse before anything is built into a message.
TEST_F(RcuPath, RefusedValuesSendNothing) {
    struct {
        const char *what;
        builder fn;
        std::function<void(cfgreq_ctx &)> set;
        // A bad form gives -8 without a message of its own; an address that inet_pton cannot read
        // gives -3 and a line that quotes it. DEL/REMOTEPORT has no row here because it does not
        // read the address: the table above has it succeed with "nowhere".
        int rc;
        const char *line;  // "" none
    } cases[] = {
        {"REG/REMOTEDKC form 3", lcmd_set_cli_param_rcupath_reg_remotedkc, [](cfgreq_ctx &c) { c.rdkc_form = 3; }, -8,
         ""},
        {"DEL/REMOTEDKC form 0", lcmd_set_cli_param_rcupath_del_remotedkc, [](cfgreq_ctx &c) { c.rdkc_form = 0; }, -8,
         ""},
        {"SET/REMOTEDKC form -1", lcmd_set_cli_param_rcupath_set_remotedkc, [](cfgreq_ctx &c) { c.rdkc_form = -1; },
         -8, ""},
        {"REG/REMOTEPATH form 3", lcmd_set_cli_param_rcupath_reg_remotepath, [](cfgreq_ctx &c) { c.rdkc_form = 3; },
         -8, ""},
        {"DEL/REMOTEPATH form 3", lcmd_set_cli_param_rcupath_del_remotepath, [](cfgreq_ctx &c) { c.rdkc_form = 3; },
         -8, ""},
        {"REG/REMOTEPORT bad address", lcmd_set_cli_param_rcupath_reg_remoteport,
         [](cfgreq_ctx &c) { std::strcpy(c.raddr_text, "10.0.0.300"); }, -3,
         "[cfgcmd] inet_pton: Unable to resolve '10.0.0.300' as ELUN target address\n"},
        {"REG/REMOTEPORT empty address", lcmd_set_cli_param_rcupath_reg_remoteport,
         [](cfgreq_ctx &c) { c.raddr_text[0] = '\0'; }, -3,
         "[cfgcmd] inet_pton: Unable to resolve '' as ELUN target address\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        c.set(ctx);
        array_script a;
        a.arm(1);
        log_capture log;
        EXPECT_EQ(c.fn(&res, "cfgcmd"), c.rc);
        EXPECT_TRUE(a.requests().empty());
        // An empty line is found at position 0 of any text, so rows without a message pass here.
        // The next check, that no L_CMD( line was logged, still covers them.
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
        EXPECT_EQ(count_of(log.text(), "L_CMD("), 0);
    }
}

TEST_F(RcuPath, BuildOnlyAndFailures) {
    // The order must follow rcupath_rows from RCUP_ROW_REG_REMOTEPORT on: index i picks both the
    // builder and the name expected in its error line.
    const builder settings[] = {
        lcmd_set_cli_param_rcupath_reg_remoteport,     lcmd_set_cli_param_rcupath_del_remoteport,
        lcmd_set_cli_param_rcupath_reg_remotedkc,      lcmd_set_cli_param_rcupath_del_remotedkc,
        lcmd_set_cli_param_rcupath_set_remotedkc,      lcmd_set_cli_param_rcupath_reg_remotedkc_ssid,
        lcmd_set_cli_param_rcupath_del_remotedkc_ssid, lcmd_set_cli_param_rcupath_reg_remotepath,
        lcmd_set_cli_param_rcupath_del_remotepath,
    };
    for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i) {
        SCOPED_TRACE(rcupath_rows[RCUP_ROW_REG_REMOTEPORT + i].name);
        // First the builder runs without sending, then it sends one request that is refused with
        // -7, which must come back unchanged with one error line.
        expect_built_only(&res, settings[i], OP_SET);
        refusal no = refuse(&res, settings[i], OP_SET, -7);
        EXPECT_EQ(no.rc, -7);
        EXPECT_EQ(no.sent, 1u);
        EXPECT_EQ(count_of(no.log, std::string("[cfgcmd] L_CMD(") + rcupath_rows[RCUP_ROW_REG_REMOTEPORT + i].name +
                                       ") ERROR :rc = -7\n"),
                  1);
    }
}

// A listing page: the page count, the entries it reports, and its entry
// bytes naming the page (page + 1).
std::function<void(uint8_t *)> list_page(int pages, int on_page, int page, int at, int bytes_) {
    // The counts are captured by value because the editor runs later, when a request arrives.
    return [=](uint8_t *p) {
        be16_put(p + RCUP_PAGES_AT, static_cast<uint32_t>(pages));
        be16_put(p + RCUP_ON_PAGE_AT, static_cast<uint32_t>(on_page));
        // The fill is page + 1 so that a copied page 0 can be told from zeroed memory.
        std::memset(p + at, page + 1, static_cast<size_t>(bytes_));
        if (at + bytes_ < CFG_PARAM_READABLE) p[at + bytes_] = 0xEE;  // never copied
    };
}

// Both listings clamp a page to 12 entries and add the pages up: announced counts of 20 and 5 give
// 12 + 5 = 17. They part ways when the second page fails. The ports listing frees its list, while
// the arrays listing keeps 960 bytes with the failed page zero; both leave count at the 12 entries
// already read.
TEST_F(RcuPath, RemotePortsAndRemoteArrays) {
    struct {
        const char *what;
        builder fn;
        bool bare;        // words 212/220 zero, mode in 227
        int pages;
        int on_page[2];   // p[16..17] of pages 0 and 1
        int fail_page;    // -1 none
        int rc, count;
        size_t kept;      // bytes left in list (0: none)
        const char *line;
    } cases[] = {
        {"ports: a page announcing 20", lcmd_get_cli_param_rcupath_remoteport, false, 2, {20, 5}, -1, 0, 17, 960, ""},
        {"ports: no page", lcmd_get_cli_param_rcupath_remoteport, false, 0, {3, 0}, -1, 0, 0, 0, ""},
        {"ports: second page fails, freed", lcmd_get_cli_param_rcupath_remoteport, false, 2, {12, 5}, 1, -7, 12, 0,
         "[cfgcmd] L_CMD(GET_CLI_PARAM/RCUPATH/REMOTEPORT) ERROR :rc = -7\n"},
        {"arrays: two pages", lcmd_get_cli_param_rcupath_remotedkcs, true, 2, {12, 3}, -1, 0, 15, 960, ""},
        {"arrays: a page announcing 40", lcmd_get_cli_param_rcupath_remotedkcs, true, 1, {40, 0}, -1, 0, 12, 480, ""},
        {"arrays: no page", lcmd_get_cli_param_rcupath_remotedkcs, true, 0, {0, 0}, -1, 0, 0, 0, ""},
        {"arrays: second page fails, kept", lcmd_get_cli_param_rcupath_remotedkcs, true, 2, {12, 3}, 1, -7, 12, 960,
         "[cfgcmd] L_CMD(GET_CLI_PARAM, ext. code:RCUPATH) ERROR :rc = -7\n"},
        {"arrays: first page fails", lcmd_get_cli_param_rcupath_remotedkcs, true, 2, {12, 3}, 0, -7, 0, 0,
         "[cfgcmd] L_CMD(GET_CLI_PARAM, ext. code:RCUPATH) ERROR :rc = -7\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::list);
        // A value no row expects, so the rows with no page show that count is really written.
        res.count = -99;
        array_script a;
        for (int i = 0; i < 2; ++i)
            a.on(OP_GET, i, i == c.fail_page ? -7 : 0,
                 list_page(c.pages, c.on_page[i], i, RCUP_LIST_AT, RCUP_LIST_PAGE_BYTES));
        a.arm(4);
        log_capture log;
        EXPECT_EQ(c.fn(&res, "cfgcmd"), c.rc);
        EXPECT_EQ(count_of(log.text(), *c.line ? c.line : "L_CMD("), *c.line ? 1 : 0);
        EXPECT_EQ(res.count, c.count);
        const auto &reqs = a.requests();
        // Even with no page one request goes out, because the page count is in its reply. A
        // failure on page 1 ends the loop after two requests.
        ASSERT_EQ(reqs.size(), static_cast<size_t>(c.pages < 1 ? 1 : c.fail_page >= 0 ? c.fail_page + 1 : c.pages));
        for (size_t i = 0; i < reqs.size(); ++i) {
            expect_words(reqs[i], c.bare ? bare_words(static_cast<int>(i)) : cli_words(static_cast<int>(i)));
            expect_params(reqs[i], {{2, {static_cast<uint8_t>(c.bare ? 1 : 0)}}, {4, {c.bare ? uint8_t{0} : uint8_t{2}}}});
        }
        EXPECT_EQ(res.list_len, c.kept);
        if (c.kept == 0) {
            EXPECT_EQ(res.list, nullptr);
            continue;
        }
        ASSERT_NE(res.list, nullptr);
        for (size_t pg = 0; pg < c.kept / RCUP_LIST_PAGE_BYTES; ++pg) {
            // The failed page keeps its place in the list but reads as 0. First and last byte
            // together show that a page landed at its own offset in full length.
            uint8_t want = static_cast<int>(pg) == c.fail_page ? 0 : static_cast<uint8_t>(pg + 1);
            EXPECT_EQ(res.list[pg * RCUP_LIST_PAGE_BYTES], want);
            EXPECT_EQ(res.list[pg * RCUP_LIST_PAGE_BYTES + RCUP_LIST_PAGE_BYTES - 1], want);
        }
        if (c.rc == 0) {
            EXPECT_EQ(res.ret_unit, 1);
        }
    }
}

// The list holds a 24-byte record followed by 64 bytes for each page, which is eight paths. An
// announced 9 counts as 8, and pages of 8, 8 and 2 give 18. If the third page fails, count stays
// at 16 but the list keeps its full 24 + 3 * 64 = 216 bytes.
TEST_F(RcuPath, PathsOfOneRemoteArray) {
    struct {
        const char *what;
        int form;
        int pages;
        int on_page[3];
        int fail_page;
        int rc, count;
        size_t kept;
    } cases[] = {
        {"one page announcing 9", 2, 1, {9, 0, 0}, -1, 0, 8, 24 + 64},
        {"three pages", 1, 3, {8, 8, 2}, -1, 0, 18, 24 + 3 * 64},
        {"no page", 1, 0, {0, 0, 0}, -1, 0, 0, 0},
        {"third page fails, two kept", 1, 3, {8, 8, 2}, 2, -7, 16, 24 + 3 * 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::list);
        ctx.rdkc_form = c.form;
        array_script a;
        // The editor below takes i by value since it runs after this loop has ended; c and the
        // other row data live until the row is done.
        for (int i = 0; i < 3; ++i)
            a.on(OP_GET, i, i == c.fail_page ? -7 : 0, [&, i](uint8_t *p) {
                list_page(c.pages, c.on_page[i], i, RCUP_PATH_AT, RCUP_PATH_PAGE_BYTES)(p);
                // These bytes differ from page to page, so the checks on rec prove that the record
                // comes from page 0: p[33] would be 0x34 on page 1.
                p[33] = static_cast<uint8_t>(0x33 + i);
                for (int k = 0; k < 8; ++k) p[40 + k] = static_cast<uint8_t>(0x40 + k + i);
                p[48] = static_cast<uint8_t>(0x48 + i);
            });
        a.arm(4);
        log_capture log;
        EXPECT_EQ(lcmd_get_cli_param_rcupath_remotepaths(&res, "cfgcmd"), c.rc);
        EXPECT_EQ(res.count, c.count);
        const auto &reqs = a.requests();
        ASSERT_FALSE(reqs.empty());
        // Here the serial starts at p[20], not at p[16] as in the settings. Both forms send the
        // same identifying values; the form changes just the byte after the serial, 0 for form 2
        // and 1 for form 1.
        bytes query = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF6, 0xF4, 0xF1, 0xF2, 0xF3,
                       static_cast<uint8_t>(c.form == 2 ? 0 : 1), 0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
        for (size_t i = 0; i < reqs.size(); ++i) {
            expect_words(reqs[i], bare_words(static_cast<int>(i)));
            expect_params(reqs[i], {{2, {1}}, {4, {1, 1}}, {20, query}});
        }
        EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(GET_CLI_PARAM, ext. code:RCUPATH) ERROR :rc = -7\n"),
                  c.rc < 0 ? 1 : 0);
        EXPECT_EQ(res.list_len, c.kept);
        if (c.kept == 0) {
            EXPECT_EQ(res.list, nullptr);
            continue;
        }
        ASSERT_NE(res.list, nullptr);
        rcupath_rdkc_rec rec;
        // Copied out because list is a plain byte buffer. rec.paths still points into that buffer,
        // right behind the record, so it is good only until the list is freed.
        std::memcpy(&rec, res.list, sizeof rec);
        EXPECT_EQ(rec.p33, 0x33);
        EXPECT_EQ(rec.p40[0], 0x40);
        EXPECT_EQ(rec.p40[7], 0x47);
        EXPECT_EQ(rec.p48, 0x48);
        EXPECT_EQ(rec.paths, res.list + sizeof rec);
        for (int pg = 0; pg < c.pages; ++pg) {
            uint8_t want = pg == c.fail_page ? 0 : static_cast<uint8_t>(pg + 1);
            EXPECT_EQ(rec.paths[pg * RCUP_PATH_PAGE_BYTES], want);
            EXPECT_EQ(rec.paths[pg * RCUP_PATH_PAGE_BYTES + RCUP_PATH_PAGE_BYTES - 1], want);
        }
    }
}

}  // namespace
