// System requests: the exact request of every form, the values refused
// before anything is sent, what each keeps of its reply and returns, and
// the SSB message text.
#include <climits>
#include <cstring>

#include "cfgtest.h"
#include "configreq/sysreq.h"

using namespace cfgtest;

namespace {


int mp_busy_5_7(cfgreq_res *r, const char *cmd) { return lcmd_mp_busy(r, 5, 7, cmd); }
int mp_busy_wraps(cfgreq_res *r, const char *cmd) { return lcmd_mp_busy(r, INT_MAX, 2, cmd); }

struct SysReq : CfgFixture {
    uint8_t drive_buf[600];
    void SetUp() override {
        CfgFixture::SetUp();
        ctx.auth = login();
        ctx.unit = 1;
        ctx.serial = 64015;
        ctx.rdkc_serial = 0x00012345;
        ctx.sysop_sel = 0x02;
        ctx.objid = 0x0A;
        ctx.quorum_val = 0x1234;
        ctx.drive_locs[0][0] = 0x0102;
        ctx.drive_locs[0][1] = 0x0304;
        ctx.grpno = 0x0506;
        ctx.grpsub = 0x0708;
        ctx.drive_sel = 0x99;
        res.mode = 0x1C6;
        res.drive_page = 3;
        std::memset(drive_buf, 0, sizeof drive_buf);
        std::memcpy(drive_buf + 12, "\x01\x02\x03\x04", 4);
    }
    void fresh() {
        TearDown();
        ctx = cfgreq_ctx{};
        res = cfgreq_res{};
        SetUp();
    }
    void drive_list(size_t len) {
        res.list = drive_buf;
        res.list_len = len;
    }
    // The caller's buffer is not the builders' to free.
    void TearDown() override {
        if (res.list == drive_buf) {
            res.list = nullptr;
            res.list_len = 0;
        }
        CfgFixture::TearDown();
    }
};

const bytes kSerialWord = {0x00, 0x00, 0xFA, 0x0F};
const bytes kRdkc = {0x00, 0x01, 0x23, 0x45};

TEST_F(SysReq, RequestForms) {
    bytes mig8;  // eight address entries from p[24]
    for (int i = 0; i < 8; ++i) {
        bytes e(32, 0);
        e[0] = static_cast<uint8_t>(0xA0 + i);
        if (i % 2 == 0) {
            e[3] = 0;
            e[4] = 10, e[5] = 0, e[6] = 0, e[7] = static_cast<uint8_t>(i);
        } else {
            e[3] = 1;
            e[4] = 0xfd, e[19] = static_cast<uint8_t>(i);
        }
        mig8.insert(mig8.end(), e.begin(), e.end());
    }
    struct {
        const char *what;
        builder fn;
        std::function<void(SysReq &)> set;
        uint8_t opcode;
        int32_t ext;
        int page;
        std::map<int, bytes> params;
    } cases[] = {
        {"last error", lcmd_get_usr_auth_getlasterr, nullptr, 0xF4, 3, 0, {}},
        {"clear last error", lcmd_set_usr_auth_clrlasterr, nullptr, 0xF7, 3, 0, {}},
        {"migration kind 11", lcmd_get_cli_param_mig_pw2gx, [](SysReq &t) { t.ctx.kind = 11; }, 0xF2, 25, 0,
         {{4, {0}}, {16, kRdkc}}},
        {"migration kind 3", lcmd_get_cli_param_mig_pw2gx, [](SysReq &t) { t.ctx.kind = 3; }, 0xF2, 25, 0,
         {{4, {1}}, {16, kRdkc}}},
        {"migration kind 14", lcmd_get_cli_param_mig_pw2gx,
         [](SysReq &t) {
             t.ctx.kind = 14;
             t.ctx.onoff = 1;
         },
         0xF2, 25, 0, {{4, {2}}, {16, kRdkc}}},
        {"migration kind 14 with onoff", lcmd_get_cli_param_mig_pw2gx,
         [](SysReq &t) {
             t.ctx.kind = 14;
             t.ctx.options2 = SYSREQ_OPT2_ONOFF;
             t.ctx.onoff = 1;
         },
         0xF2, 25, 0, {{4, {3}}, {16, kRdkc}}},
        {"migration kind 14 with onoff 0", lcmd_get_cli_param_mig_pw2gx,
         [](SysReq &t) {
             t.ctx.kind = 14;
             t.ctx.options2 = SYSREQ_OPT2_ONOFF;
         },
         0xF2, 25, 0, {{4, {2}}, {16, kRdkc}}},
        {"migration setting, eight addresses", lcmd_set_cli_param_mig_pw2gx,
         [](SysReq &t) {
             t.ctx.options2 = SYSREQ_OPT2_ONOFF;
             t.ctx.onoff = 1;
             t.ctx.tmpaddr_cnt = 8;
             for (int i = 0; i < 8; ++i) {
                 t.ctx.tmpaddr_id[i][0] = static_cast<uint8_t>(0xA0 + i);
                 t.ctx.tmpaddr_id[i][1] = 0xEE;  // only the first byte goes out
                 std::string a = i % 2 == 0 ? "10.0.0." + std::to_string(i) : "fd00::" + std::to_string(i);
                 std::strcpy(t.ctx.tmpaddr_text[i], a.c_str());
             }
         },
         0xF5, 25, 0, {{4, {1}}, {16, kRdkc}, {20, {8}}, {24, mig8}}},
        {"migration setting, none", lcmd_set_cli_param_mig_pw2gx, nullptr, 0xF5, 25, 0, {{16, kRdkc}}},
        {"system options", lcmd_get_cli_param_get_l_sysop, nullptr, 0xF2, 26, 0, {{2, {1}}, {16, {0x02}}}},
        {"system option 9 on", lcmd_set_cli_param_set_l_sysop,
         [](SysReq &t) {
             t.ctx.sysop_no = 9;
             t.ctx.onoff = 5;
         },
         0xF5, 26, 0, {{2, {3}}, {4, {1}}, {16, {0x02, 1}}, {21, {0x40}}}},
        {"system option 0 off", lcmd_set_cli_param_set_l_sysop, [](SysReq &t) { t.ctx.sysop_no = 0; }, 0xF5, 26, 0,
         {{2, {3}}, {4, {1}}, {16, {0x02, 0}}, {20, {0x80}}}},
        {"system option 3903", lcmd_set_cli_param_set_l_sysop, [](SysReq &t) { t.ctx.sysop_no = 3903; }, 0xF5, 26, 0,
         {{2, {3}}, {4, {1}}, {16, {0x02, 0}}, {507, {0x01}}}},
        {"quorum", lcmd_get_cli_param_get_quorum, nullptr, 0xF2, 28, 0, {{16, {0, 0x0A}}}},
        {"quorum setting", lcmd_set_cli_param_quorum, nullptr, 0xF5, 28, 0,
         {{2, {3}}, {4, {1}}, {16, {0, 0x0A}}, {20, {0x12, 0x34}}}},
        {"spare drive 0 releases", lcmd_set_cli_param_set_sprdrive, nullptr, 0xF5, 21, 0,
         {{2, {2}}, {16, {1, 2, 3, 4}}}},
        {"spare drive 1 registers", lcmd_set_cli_param_set_sprdrive, [](SysReq &t) { t.ctx.spare_reg = 1; }, 0xF5, 21,
         0, {{2, {1}}, {16, {1, 2, 3, 4}}}},
        {"spare drive 2 releases", lcmd_set_cli_param_set_sprdrive, [](SysReq &t) { t.ctx.spare_reg = 2; }, 0xF5, 21,
         0, {{2, {2}}, {16, {1, 2, 3, 4}}}},
        {"drives", lcmd_get_cli_param_get_drive, [](SysReq &t) { t.drive_list(504); }, 0xF2, 29, 3,
         {{4, {1}}, {12, {1, 2, 3, 4}}}},
        {"drives of a parity group, selected", lcmd_get_cli_param_get_drive,
         [](SysReq &t) {
             t.drive_list(600);
             t.ctx.options2 = SYSREQ_OPT2_PGRP;
             t.ctx.options3 = SYSREQ_OPT3_DRIVE;
         },
         0xF2, 29, 3, {{4, {1}}, {12, {1, 2, 3, 4, 5, 6, 7, 8, 1, 0x99}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        if (c.set) c.set(*this);
        array_script a;
        a.on(c.opcode, -1, 0);
        a.arm(1);
        ASSERT_GE(c.fn(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        EXPECT_EQ(m[160], c.opcode);
        expect_words(m, {-1, c.ext, 0x12345678, c.page, 0xABCD, 0x60, 0, -1, 1, kSerialWord});
        expect_params(m, c.params);
    }
}

TEST_F(SysReq, ProcessorBusyRate) {
    struct {
        builder fn;
        int32_t ext;
    } cases[] = {{mp_busy_5_7, 12}, {mp_busy_wraps, INT_MIN + 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ext);
        array_script a;
        a.on(0xE7, -1, 5, [](uint8_t *p) { p[511] = 0x5B; });
        a.arm(1);
        EXPECT_EQ(c.fn(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        expect_words(a.requests()[0], {-1, c.ext, 0, 0, 0, 0x60, 0xC6, -1, 1, kSerialWord});
        expect_params(a.requests()[0], {});
        EXPECT_EQ(res.reply[511], 0x5B);
        EXPECT_EQ(res.ret_unit, 1);
    }
}

TEST_F(SysReq, RefusedValuesSendNothing) {
    struct {
        const char *what;
        builder fn;
        std::function<void(SysReq &)> set;
        int rc;
        const char *line;  // a line the log must hold
    } cases[] = {
        {"system option -1", lcmd_set_cli_param_set_l_sysop, [](SysReq &t) { t.ctx.sysop_no = -1; }, -3,
         "[cfgcmd] L_CMD(SET_CLI_PARAM/SET_L_SYSOP) ERROR :rc = -3\n"},
        {"system option 3904", lcmd_set_cli_param_set_l_sysop, [](SysReq &t) { t.ctx.sysop_no = 3904; }, -3,
         "[cfgcmd] L_CMD(SET_CLI_PARAM/SET_L_SYSOP) ERROR :rc = -3\n"},
        {"system option far below", lcmd_set_cli_param_set_l_sysop, [](SysReq &t) { t.ctx.sysop_no = INT_MIN; }, -3,
         "[cfgcmd] L_CMD(SET_CLI_PARAM/SET_L_SYSOP) ERROR :rc = -3\n"},
        {"migration kind 5", lcmd_get_cli_param_mig_pw2gx, [](SysReq &t) { t.ctx.kind = 5; }, -8, ""},
        {"nine temporary addresses", lcmd_set_cli_param_mig_pw2gx, [](SysReq &t) { t.ctx.tmpaddr_cnt = 9; }, -3,
         "[cfgcmd] L_CMD(SET_CLI_PARAM/MIG_PW2GX) ERROR :rc = -3\n"},
        {"a negative count", lcmd_set_cli_param_mig_pw2gx, [](SysReq &t) { t.ctx.tmpaddr_cnt = -1; }, -3,
         "[cfgcmd] L_CMD(SET_CLI_PARAM/MIG_PW2GX) ERROR :rc = -3\n"},
        {"a bad third address", lcmd_set_cli_param_mig_pw2gx,
         [](SysReq &t) {
             t.ctx.tmpaddr_cnt = 3;
             std::strcpy(t.ctx.tmpaddr_text[0], "10.0.0.1");
             std::strcpy(t.ctx.tmpaddr_text[1], "::1");
             std::strcpy(t.ctx.tmpaddr_text[2], "10.0.0.x");
         },
         -3, "[cfgcmd] inet_pton: Unable to resolve '10.0.0.x' as temporary IP address [3]\n"},
        {"drives without a list", lcmd_get_cli_param_get_drive, nullptr, -3,
         "[cfgcmd] L_CMD(GET_CLI_PARAM/GET_DRIVE) ERROR :rc = -3\n"},
        {"drives into 503 bytes", lcmd_get_cli_param_get_drive, [](SysReq &t) { t.drive_list(503); }, -3,
         "[cfgcmd] L_CMD(GET_CLI_PARAM/GET_DRIVE) ERROR :rc = -3\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        if (c.set) c.set(*this);
        array_script a;
        a.arm(1);
        log_capture log;
        EXPECT_EQ(c.fn(&res, "cfgcmd"), c.rc);
        EXPECT_TRUE(a.requests().empty());
        if (*c.line) {
            EXPECT_EQ(count_of(log.text(), c.line), 1) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
    }
}

// What each keeps of its reply and returns: the settings and queries of
// system options, quorum, spare drives and drives the daemon's result.
TEST_F(SysReq, RepliesAndResults) {
    uint8_t caller_list[8];
    struct {
        const char *what;
        builder fn;
        uint8_t opcode;
        int rc;
        bool passes_rc;
        bool keeps_reply;
        bool list_nulled;
    } cases[] = {
        {"last error", lcmd_get_usr_auth_getlasterr, 0xF4, 5, false, true, false},
        {"clear last error", lcmd_set_usr_auth_clrlasterr, 0xF7, 5, false, false, false},
        {"migration query", lcmd_get_cli_param_mig_pw2gx, 0xF2, 5, false, true, false},
        {"migration setting", lcmd_set_cli_param_mig_pw2gx, 0xF5, 5, false, false, false},
        {"system options", lcmd_get_cli_param_get_l_sysop, 0xF2, 6, true, true, true},
        {"system option", lcmd_set_cli_param_set_l_sysop, 0xF5, 5, true, false, false},
        {"quorum", lcmd_get_cli_param_get_quorum, 0xF2, 4, true, true, true},
        {"quorum setting", lcmd_set_cli_param_quorum, 0xF5, 3, true, false, false},
        {"spare drive", lcmd_set_cli_param_set_sprdrive, 0xF5, 2, true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        ctx.kind = 3;
        res.list = caller_list;
        res.list_len = sizeof caller_list;
        std::memset(res.reply, 0xCC, sizeof res.reply);
        array_script a;
        a.on(c.opcode, -1, c.rc, [](uint8_t *p) { p[511] = 0x5C; });
        a.arm(1);
        EXPECT_EQ(c.fn(&res, "cfgcmd"), c.passes_rc ? c.rc : 0);
        EXPECT_EQ(res.reply[511], c.keeps_reply ? 0x5C : 0xCC);
        EXPECT_EQ(res.list, c.list_nulled ? nullptr : caller_list);
        res.list = nullptr;
        res.list_len = 0;
    }
}

TEST_F(SysReq, DrivePageIntoTheCallersList) {
    drive_list(600);
    std::memset(drive_buf + 16, 0xDD, sizeof drive_buf - 16);
    array_script a;
    a.on(0xF2, 3, 7, [](uint8_t *p) {
        std::memset(p, 0x42, 512);
        std::memcpy(p + 12, "\x0a\x0b\x0c\x0d", 4);
    });
    a.arm(1);
    EXPECT_EQ(lcmd_get_cli_param_get_drive(&res, "cfgcmd"), 7);
    EXPECT_EQ(drive_buf[0], 0x42);
    EXPECT_EQ(bytes(drive_buf + 12, drive_buf + 16), (bytes{0x0a, 0x0b, 0x0c, 0x0d}));
    EXPECT_EQ(drive_buf[503], 0x42);
    EXPECT_EQ(drive_buf[504], 0xDD);  // nothing past the 504 bytes
    EXPECT_EQ(res.ret_unit, 1);
}

TEST_F(SysReq, FailuresAndTheirLines) {
    struct {
        const char *what;
        builder fn;
        std::function<void(SysReq &)> set;
        const char *line;
    } cases[] = {
        {"migration sub-operation 3", lcmd_get_cli_param_mig_pw2gx,
         [](SysReq &t) {
             t.ctx.kind = 14;
             t.ctx.options2 = SYSREQ_OPT2_ONOFF;
             t.ctx.onoff = 1;
         },
         "[cfgcmd] L_CMD(GET_CLI_PARAM/MIG_PW2GX/MIG_CHK_RESTORE_FINISH) ERROR :rc = -7\n"},
        {"migration sub-operation 0", lcmd_get_cli_param_mig_pw2gx, [](SysReq &t) { t.ctx.kind = 11; },
         "[cfgcmd] L_CMD(GET_CLI_PARAM/MIG_PW2GX/MIG_QRY_CHK) ERROR :rc = -7\n"},
        {"quorum setting", lcmd_set_cli_param_quorum, nullptr,
         "[cfgcmd] L_CMD(SET_CLI_PARAM/SET_L_SYSOP) ERROR :rc = -7\n"},
        {"last error", lcmd_get_usr_auth_getlasterr, nullptr,
         "[cfgcmd] L_CMD(GET_USR_AUTH/GETLASTERR) ERROR :rc = -7\n"},
        {"drives", lcmd_get_cli_param_get_drive, [](SysReq &t) { t.drive_list(504); },
         "[cfgcmd] L_CMD(GET_CLI_PARAM/GET_DRIVE) ERROR :rc = -7\n"},
        {"busy rate", mp_busy_5_7, nullptr, "[cfgcmd] L_CMD(MP_BUSY) ERROR :rc = -7\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        if (c.set) c.set(*this);
        std::memset(res.reply, 0xCC, sizeof res.reply);
        twintest::link_script link;
        link.reply(-7);
        log_capture log;
        EXPECT_EQ(c.fn(&res, "cfgcmd"), -7);
        EXPECT_EQ(count_of(log.text(), c.line), 1) << log.text();
        EXPECT_EQ(res.reply[0], 0xCC);
    }
    EXPECT_STREQ(mig_pw2gx_subop(3), "MIG_CHK_RESTORE_FINISH");
    for (int p4 : {4, 9, -1}) EXPECT_STREQ(mig_pw2gx_subop(p4), "-");
}

TEST_F(SysReq, BuildOnlySettingsSendNothing) {
    const builder settings[] = {lcmd_set_usr_auth_clrlasterr, lcmd_set_cli_param_mig_pw2gx,
                                lcmd_set_cli_param_set_l_sysop, lcmd_set_cli_param_quorum,
                                lcmd_set_cli_param_set_sprdrive};
    ctx.flags = CFGREQ_NOSEND;
    for (builder fn : settings) {
        array_script a;
        a.arm(1);
        EXPECT_EQ(fn(&res, "cfgcmd"), 0);
        EXPECT_TRUE(a.requests().empty());
    }
}

TEST_F(SysReq, SsbMessageText) {
    std::string exact(128, 'a');
    struct {
        const char *what;
        uint8_t flag;     // p[55]
        std::string text;
        int rc;
        const char *want;  // null: no text
    } cases[] = {
        {"a text", 1, "DKC internal error", 0, "DKC internal error"},
        {"no text flag", 0, "DKC internal error", 0, nullptr},
        {"empty text", 1, "", 0, nullptr},
        {"exactly 128", 1, exact, 0, exact.c_str()},
        {"longer than 128, cut", 1, exact + "bbbbbb", 0, exact.c_str()},
        {"failed request", 1, "DKC internal error", -7, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        twintest::link_script link;
        link.reply(c.rc, [&](unsigned char *m) {
            uint8_t *p = m + CFGW_PARAM;
            p[55] = c.flag;
            std::memcpy(p + 56, c.text.data(), c.text.size());
        });
        log_capture log;
        const char *got = lcmd_get_usr_auth_getlasterr_ssbmsg(2, 0x1234, 0xABCD);
        if (c.want) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.want);
        } else {
            EXPECT_EQ(got, nullptr);
        }
        ASSERT_EQ(link.requests().size(), 1u);
        const bytes &m = link.requests()[0];
        EXPECT_EQ(m[160], 0xF4);
        expect_words(m, {-1, 3, 0xFFFF, 0, 0xFFFF, 0x20, 0, -1, 2, {0, 0, 0, 0}});
        expect_params(m, {{4, {1}}, {12, {0x12, 0x34, 0xAB, 0xCD}}});
        EXPECT_EQ(count_of(log.text(), "[] L_CMD(GET_USR_AUTH/GETLASTERR/SSBMSG) ERROR :rc = -7\n"), c.rc ? 1 : 0);
    }
}

}  // namespace
