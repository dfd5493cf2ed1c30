// Copy, LDEV and resource groups: golden bytes of every setting form, the
// resource-group permission test with its lookups, and the queries,
// against the in-process responder.
#include <cstring>
#include <string>

#include "cfgtest.h"
#include "configreq/copygrp.h"

using namespace cfgtest;

namespace {

using builder = int (*)(cfgreq_res *, const char *);

// OP_GET and OP_SET serve copy, LDEV and resource groups alike; word 204 of the request tells them
// apart as 1, 2 and 4.
constexpr uint8_t OP_GET = 0xF2;
constexpr uint8_t OP_SET = 0xF5;
constexpr uint8_t OP_LDEV_MAP = 0xD4;
constexpr uint8_t OP_LUN_PORT = 0xE0;
constexpr uint8_t OP_LUN_HST = 0xE1;

bytes be(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

struct CopyGrp : CfgFixture {
    void SetUp() override {
        CfgFixture::SetUp();
        ctx.unit = 1;
        ctx.serial = 64015;
        ctx.auth = login();
        // The low byte, 0xC7, is what the setting requests must show in byte 227.
        res.mode = 0x1C7;
        // Turns the permission test off, so a resource-group setting goes out without lookups
        // before it and the golden tests see one request. PermissionOfTheObject sets its own mode.
        cfgperm_force_mode(0);
    }
    const bytes kSerial = {0x00, 0x00, 0xFA, 0x0F};
};

// One setting and the request it must give. The set function fills in the context and the record
// on top of a fresh base, name is how the setting is called in the log, and places of the
// parameter area that params does not list must be zero.
struct golden {
    const char *what;
    builder fn;
    std::function<void(cfgreq_ctx &, cfgreq_res &)> set;
    const char *name;
    std::map<int, bytes> params;
};

TEST_F(CopyGrp, SettingsGoldenBytes) {
    const bytes ff4 = {0xFF, 0xFF, 0xFF, 0xFF};
    auto cg = [](cfgreq_ctx &c) {
        std::strcpy(c.name_text, "CG1");
        std::strcpy(c.name_text2, "LG1");
        std::strcpy(c.name_text3, "LG2");
    };
    const golden rows[] = {
        {"copy group, journal-mirror MU", lcmd_set_cli_param_setcpygrp_reg,
         [&](cfgreq_ctx &c, cfgreq_res &) {
             cg(c);
             c.options = 0x10000;
             // From this 3, p[80..81] becomes FE 03. The next row has 0x10003 and mu_form 1 and
             // gets 00 03. In both, the journal at p[82..83] and the four bytes for the second
             // LDEV group at p[120] stay FF, as nothing was given for them.
             c.v1_10000 = 3;
         },
         "SET_CLI_PARAM/SETCPYGRP/REG",
         {{2, {1}}, {16, text("CG1")}, {48, text("LG1")}, {80, {0xFE, 0x03, 0xFF, 0xFF}}, {88, text("LG2")}, {120, ff4}}},
        {"copy group, plain MU", lcmd_set_cli_param_setcpygrp_reg,
         [&](cfgreq_ctx &c, cfgreq_res &) {
             cg(c);
             c.options = 0x10000;
             c.v1_10000 = 0x10003;
             c.mu_form = 1;
         },
         "SET_CLI_PARAM/SETCPYGRP/REG",
         {{2, {1}}, {16, text("CG1")}, {48, text("LG1")}, {80, {0x00, 0x03, 0xFF, 0xFF}}, {88, text("LG2")}, {120, ff4}}},
        {"copy group, one journal for both", lcmd_set_cli_param_setcpygrp_reg,
         [&](cfgreq_ctx &c, cfgreq_res &) {
             cg(c);
             c.options = 0x4;
             c.objid = 9;
         },
         "SET_CLI_PARAM/SETCPYGRP/REG",
         {{2, {1}},
          {16, text("CG1")},
          {48, text("LG1")},
          {80, {0xFF, 0xFF, 0x00, 0x09}},
          {88, text("LG2")},
          {120, {0xFF, 0xFF, 0x00, 0x09}}}},
        {"copy group deleted", lcmd_set_cli_param_setcpygrp_del, [&](cfgreq_ctx &c, cfgreq_res &) { cg(c); },
         "SET_CLI_PARAM/SETCPYGRP/DEL", {{2, {2}}, {16, text("CG1")}}},
        {"LDEV group of two LDEVs", lcmd_set_cli_param_setldevgrp_reg,
         [](cfgreq_ctx &c, cfgreq_res &) {
             std::strcpy(c.name_text, "LG1");
             std::strcpy(c.name_text2, "CG1");
             c.ldevcnt = 2;
             c.ldev = 0x0102;
             // ldev holds the first LDEV and ldev_more the others, so ldev_more[0] is the second
             // one. In the request the count is at p[114] and the numbers follow from p[118], four
             // bytes apart with two of them used.
             c.ldev_more[0] = 0x0003;
         },
         "SET_CLI_PARAM/SETLDEVGRP/REG",
         {{2, {1}}, {16, text("LG1")}, {48, text("CG1")}, {114, {0x00, 0x02}}, {118, {0x01, 0x02, 0x00, 0x00, 0x00, 0x03}}}},
        {"LDEV group, 64 LDEVs", lcmd_set_cli_param_setldevgrp_reg,
         [](cfgreq_ctx &c, cfgreq_res &) {
             c.ldevcnt = 64;
             c.ldev = 0x0100;
             for (int i = 0; i < 63; ++i) c.ldev_more[i] = static_cast<uint16_t>(0x0101 + i);
         },
         "SET_CLI_PARAM/SETLDEVGRP/REG",
         [] {
             std::map<int, bytes> m{{2, {1}}, {114, be(64)}};
             // ldev and the 63 values of ldev_more make up the 64 numbers. The last one, i = 63,
             // lands at 118 + 4 * 63 = p[370] and is 0x013F.
             for (uint32_t i = 0; i < 64; ++i) m[118 + 4 * static_cast<int>(i)] = be(0x0100 + i);
             return m;
         }()},
        {"LDEV group members deleted", lcmd_set_cli_param_setldevgrp_del,
         [](cfgreq_ctx &c, cfgreq_res &) {
             std::strcpy(c.name_text, "LG1");
             // Set but not expected in the request: a deletion carries the group name, the count
             // and the LDEVs, and p[48], where the registration puts this second name, stays zero.
             std::strcpy(c.name_text2, "CG1");
             c.ldevcnt = 1;
             c.ldev = 0x0102;
         },
         "SET_CLI_PARAM/SETLDEVGRP/DEL", {{2, {2}}, {16, text("LG1")}, {114, {0x00, 0x01}}, {118, {0x01, 0x02}}}},
        {"LDEV group set", lcmd_set_cli_param_setldevgrp_set, [](cfgreq_ctx &c, cfgreq_res &) { c.ldevcnt = 3; },
         "SET_CLI_PARAM/SETLDEVGRP/SET", {{2, {3}}}},
        {"LDEV 5 moved into a group", lcmd_set_cli_param_setrsrcgrp_reg,
         [](cfgreq_ctx &c, cfgreq_res &r) {
             c.options = 0x8;
             c.ldev = 5;
             // In this form the target group goes to p[48]. p[56] says what kind of object
             // follows: 1 for an LDEV, 2 for a parity group, 3 for an external volume group, 4 for
             // a port and 5 for a host group, with its number from p[58].
             r.rsgid = 0x21;
         },
         "SET_CLI_PARAM/SETRSRCGRP/SET/REG", {{2, {3}}, {4, {1}}, {48, be(0x21)}, {56, {1}}, {58, be(5)}}},
        {"LDEV, kind 15 with its extras", lcmd_set_cli_param_setrsrcgrp_reg,
         [](cfgreq_ctx &c, cfgreq_res &r) {
             // Kind 15 changes the form and the log name: p[2] is 1 and p[4] is 6, where the row
             // above has 3 and 1, and the rsgid set below is not sent.
             c.kind = 15;
             c.options = 0x8 | 0x40;
             c.options2 = 0x4;
             c.ldev = 5;
             c.v2_400000 = 0x0777;
             c.ssids[0] = 0x1234;
             // 22 letters are given and 18 go out, A to R at p[84..101], so a longer name is cut
             // rather than running on.
             std::strcpy(c.name_text, "ABCDEFGHIJKLMNOPQRSTUV");
             r.rsgid = 0x21;
         },
         "SET_CLI_PARAM/SETRSRCGRP/REG",
         {{2, {1}}, {4, {6}}, {56, {1}}, {58, be(5)}, {80, {0x07, 0x77, 0x12, 0x34}}, {84, text("ABCDEFGHIJKLMNOPQR")}}},
        {"parity group, kind 15", lcmd_set_cli_param_setrsrcgrp_reg,
         [](cfgreq_ctx &c, cfgreq_res &) {
             c.kind = 15;
             c.options2 = 0x1;
             c.grpno = 3;
             c.grpsub = 4;
             // Not expected in the request: p[80] takes this value for an LDEV, but for a parity
             // group it stays zero.
             c.v2_400000 = 0x0777;
         },
         "SET_CLI_PARAM/SETRSRCGRP/REG", {{2, {1}}, {4, {6}}, {56, {2}}, {58, {0, 3, 0, 4}}}},
        {"external volume group, kind 15", lcmd_set_cli_param_setrsrcgrp_reg,
         [](cfgreq_ctx &c, cfgreq_res &) {
             c.kind = 15;
             c.options2 = 0x2;
             c.grpno = 3;
             c.grpsub = 4;
         },
         "SET_CLI_PARAM/SETRSRCGRP/REG", {{2, {1}}, {4, {6}}, {56, {3}}, {58, {0, 3, 0, 4}}}},
        {"host group, kind 15", lcmd_set_cli_param_setrsrcgrp_reg,
         [](cfgreq_ctx &c, cfgreq_res &) {
             c.kind = 15;
             c.options = 0x200000;
             c.port = 0x21;
             c.hostgrp = 5;
         },
         "SET_CLI_PARAM/SETRSRCGRP/REG", {{2, {1}}, {4, {6}}, {56, {5}}, {58, {0, 0x21, 0, 5}}}},
        {"port, kind 15", lcmd_set_cli_param_setrsrcgrp_reg,
         [](cfgreq_ctx &c, cfgreq_res &) {
             c.kind = 15;
             c.options = 0x1;
             c.port = 0x21;
             // For a port p[80] comes from v1_1; v2_400000 is set as well to show that it is not
             // taken.
             c.v1_1 = 0x0ABC;
             c.v2_400000 = 0x0777;
         },
         "SET_CLI_PARAM/SETRSRCGRP/REG", {{2, {1}}, {4, {6}}, {56, {4}}, {58, be(0x21)}, {80, {0x0A, 0xBC}}}},
        {"the LDEV case comes first", lcmd_set_cli_param_setrsrcgrp_reg,
         [](cfgreq_ctx &c, cfgreq_res &r) {
             // The bits of all five object kinds are set at once. The LDEV is chosen, so p[56]
             // must be 1 and p[58] the LDEV number.
             c.options = 0x8 | 0x200000 | 0x1;
             c.options2 = 0x1 | 0x2;
             c.ldev = 5;
             r.rsgid = 0x21;
         },
         "SET_CLI_PARAM/SETRSRCGRP/SET/REG", {{2, {3}}, {4, {1}}, {48, be(0x21)}, {56, {1}}, {58, be(5)}}},
        {"a new resource group", lcmd_set_cli_param_setrsrcgrp_reg,
         [](cfgreq_ctx &c, cfgreq_res &r) {
             std::strcpy(c.name_text, "RSG1");
             // Without 0x1000 in options2 the array's id and serial stay out of the request, as
             // does rsgid. The next row sets the bit and gets the id at p[73] and the serial as
             // four bytes at p[76].
             c.rdkc_id = 0x12;
             c.rdkc_serial = 0x12345;
             r.rsgid = 0x21;
         },
         "SET_CLI_PARAM/SETRSRCGRP/REG", {{2, {1}}, {16, text("RSG1")}}},
        {"a new resource group of a remote array", lcmd_set_cli_param_setrsrcgrp_reg,
         [](cfgreq_ctx &c, cfgreq_res &) {
             std::strcpy(c.name_text, "RSG1");
             c.options2 = 0x1000;
             c.rdkc_id = 0x12;
             c.rdkc_serial = 0x12345;
         },
         "SET_CLI_PARAM/SETRSRCGRP/REG", {{2, {1}}, {16, text("RSG1")}, {73, {0x12}}, {76, {0x00, 0x01, 0x23, 0x45}}}},
        {"a resource group renumbered", lcmd_set_cli_param_setrsrcgrp_reg,
         [](cfgreq_ctx &c, cfgreq_res &) {
             std::strcpy(c.name_text, "RSG1");
             c.options2 = 0x800000;
             // The new number goes to p[48], with p[4] as 2 telling this form from the move of an
             // object, which has 1.
             c.v2_800000 = 0x0033;
         },
         "SET_CLI_PARAM/SETRSRCGRP/SET/REG", {{2, {3}}, {4, {2}}, {16, text("RSG1")}, {48, be(0x33)}}},
        {"LDEV moved out", lcmd_set_cli_param_setrsrcgrp_del,
         [](cfgreq_ctx &c, cfgreq_res &r) {
             c.options = 0x8;
             c.ldev = 5;
             // Set to show that moving an object out names no group: p[48] must stay zero, while
             // deleting a whole group, further down, sends the number there.
             r.rsgid = 0x21;
         },
         "SET_CLI_PARAM/SETRSRCGRP/SET/DEL", {{2, {3}}, {4, {1}}, {56, {1}}, {58, be(5)}}},
        {"LDEV, kind 16", lcmd_set_cli_param_setrsrcgrp_del,
         [](cfgreq_ctx &c, cfgreq_res &) {
             // Kind 16 is the counterpart of kind 15 in the deletion: p[2] is 2 and p[4] is 7
             // instead of 1 and 6. The object types in p[56] and the source of p[80] follow the
             // same pattern.
             c.kind = 16;
             c.options = 0x8;
             c.ldev = 5;
             c.v2_400000 = 0x0777;
         },
         "SET_CLI_PARAM/SETRSRCGRP/DEL", {{2, {2}}, {4, {7}}, {56, {1}}, {58, be(5)}, {80, be(0x0777)}}},
        {"port, kind 16", lcmd_set_cli_param_setrsrcgrp_del,
         [](cfgreq_ctx &c, cfgreq_res &) {
             c.kind = 16;
             c.options = 0x1;
             c.port = 0x21;
             c.v1_1 = 0x0ABC;
         },
         "SET_CLI_PARAM/SETRSRCGRP/DEL", {{2, {2}}, {4, {7}}, {56, {4}}, {58, be(0x21)}, {80, be(0x0ABC)}}},
        {"host group, kind 16", lcmd_set_cli_param_setrsrcgrp_del,
         [](cfgreq_ctx &c, cfgreq_res &) {
             c.kind = 16;
             c.options = 0x200000;
             c.port = 0x21;
             c.hostgrp = 5;
         },
         "SET_CLI_PARAM/SETRSRCGRP/DEL", {{2, {2}}, {4, {7}}, {56, {5}}, {58, {0, 0x21, 0, 5}}}},
        {"parity group, kind 16", lcmd_set_cli_param_setrsrcgrp_del,
         [](cfgreq_ctx &c, cfgreq_res &) {
             c.kind = 16;
             c.options2 = 0x1;
             c.grpno = 3;
             c.grpsub = 4;
             c.v2_400000 = 0x0777;
         },
         "SET_CLI_PARAM/SETRSRCGRP/DEL", {{2, {2}}, {4, {7}}, {56, {2}}, {58, {0, 3, 0, 4}}}},
        {"external volume group, kind 16", lcmd_set_cli_param_setrsrcgrp_del,
         [](cfgreq_ctx &c, cfgreq_res &) {
             c.kind = 16;
             c.options2 = 0x2;
             c.grpno = 3;
             c.grpsub = 4;
         },
         "SET_CLI_PARAM/SETRSRCGRP/DEL", {{2, {2}}, {4, {7}}, {56, {3}}, {58, {0, 3, 0, 4}}}},
        {"parity group moved out", lcmd_set_cli_param_setrsrcgrp_del,
         [](cfgreq_ctx &c, cfgreq_res &) {
             c.options2 = 0x1;
             c.grpno = 3;
             c.grpsub = 4;
         },
         "SET_CLI_PARAM/SETRSRCGRP/SET/DEL", {{2, {3}}, {4, {1}}, {56, {2}}, {58, {0, 3, 0, 4}}}},
        {"resource group deleted", lcmd_set_cli_param_setrsrcgrp_del,
         [](cfgreq_ctx &, cfgreq_res &r) { r.rsgid = 0x21; }, "SET_CLI_PARAM/SETRSRCGRP/DEL",
         {{2, {2}}, {4, {0}}, {48, be(0x21)}}},
        {"set: remote array", lcmd_set_cli_param_setrsrcgrp_set,
         [](cfgreq_ctx &c, cfgreq_res &r) {
             // Both bits are set and 0x1000 wins: p[4] is 3 for the remote array, not 5 for the
             // switch.
             c.options2 = 0x1000 | 0x400;
             c.rdkc_id = 0x12;
             c.rdkc_serial = 0x12345;
             r.rsgid = 0x21;
         },
         "SET_CLI_PARAM/SETRSRCGRP/SET", {{2, {3}}, {4, {3}}, {48, be(0x21)}, {73, {0x12}}, {76, {0, 1, 0x23, 0x45}}}},
        {"set: switch on", lcmd_set_cli_param_setrsrcgrp_set,
         [](cfgreq_ctx &c, cfgreq_res &r) {
             c.options2 = 0x400;
             c.onoff = 1;
             r.rsgid = 0x21;
         },
         "SET_CLI_PARAM/SETRSRCGRP/SET", {{2, {3}}, {4, {5}}, {48, be(0x21)}, {72, {1}}}},
        {"set: switch off", lcmd_set_cli_param_setrsrcgrp_set,
         [](cfgreq_ctx &c, cfgreq_res &r) {
             c.options2 = 0x400;
             // Off goes out as 2 and on as 1, so both differ from the zero that p[72] holds in the
             // rows without a switch.
             c.onoff = 0;
             r.rsgid = 0x21;
         },
         "SET_CLI_PARAM/SETRSRCGRP/SET", {{2, {3}}, {4, {5}}, {48, be(0x21)}, {72, {2}}}},
        {"set: otherwise", lcmd_set_cli_param_setrsrcgrp_set, [](cfgreq_ctx &, cfgreq_res &r) { r.rsgid = 0x21; },
         "SET_CLI_PARAM/SETRSRCGRP/SET", {{2, {3}}, {4, {4}}, {48, be(0x21)}}},
    };
    // Kept because the rows add bits and names to the context; each run starts again from this
    // copy, so nothing of an earlier row leaks into the next.
    const cfgreq_ctx base = ctx;
    for (const golden &g : rows) {
        SCOPED_TRACE(g.what);
        for (int rc : {0, -7}) {
            restart(base);
            // restart empties the record, so mode has to be set again, and before g.set fills in
            // the rest.
            res.mode = 0x1C7;
            g.set(ctx, res);
            // SET_CLI_PARAM/SET takes indexes 0 to 16, so index 17 is the first letter that
            // differs: C, L or R. The number chosen is the expected word 204.
            int ext = g.name[17] == 'C' ? 1 : g.name[17] == 'L' ? 2 : 4;  // SETCPYGRP, SETLDEVGRP, SETRSRCGRP
            expect_sent(&res, g.fn, rc, g.name, OP_SET, {-1, ext, 0x12345678, 0, 0xABCD, 0x60, 0xC7, -1, 1, kSerial},
                        g.params);
        }
    }
}

TEST_F(CopyGrp, LdevCountsOutsideTheListAreRefused) {
    struct {
        builder fn;
        const char *name;
        int32_t ldevcnt;
    } cases[] = {
        {lcmd_set_cli_param_setldevgrp_reg, "SET_CLI_PARAM/SETLDEVGRP/REG", 65},
        {lcmd_set_cli_param_setldevgrp_reg, "SET_CLI_PARAM/SETLDEVGRP/REG", -1},
        {lcmd_set_cli_param_setldevgrp_del, "SET_CLI_PARAM/SETLDEVGRP/DEL", 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ldevcnt);
        // 65 and 100 are more than the 64 LDEVs that still go through in the golden rows, and -1
        // is no count at all. Each must be refused with -3 before anything is sent, yet still
        // leave its error line in the log.
        ctx.ldevcnt = c.ldevcnt;
        expect_unsent(&res, c.fn, -3, c.name);
    }
}

TEST_F(CopyGrp, BuildOnlySendsNothing) {
    const builder all[] = {
        lcmd_set_cli_param_setcpygrp_reg,  lcmd_set_cli_param_setcpygrp_del,  lcmd_set_cli_param_setldevgrp_reg,
        lcmd_set_cli_param_setldevgrp_del, lcmd_set_cli_param_setldevgrp_set, lcmd_set_cli_param_setrsrcgrp_reg,
        lcmd_set_cli_param_setrsrcgrp_del, lcmd_set_cli_param_setrsrcgrp_set,
    };
    ctx.flags = CFGREQ_NOSEND;
    ctx.ldevcnt = 2;
    twintest::link_script link;
    // The array would answer -7, so a builder that sent after all would be caught by its return
    // value and by the request count.
    link.reply(-7);
    for (uint32_t options : {0u, 0x8u, 0x1u}) {
        ctx.options = options;
        for (builder fn : all) EXPECT_EQ(fn(&res, "cfgcmd"), 0);
    }
    EXPECT_EQ(link.requests().size(), 0u);
}

// ---- the permission test ----

// Answers of the lookups: the object's resource group n.
std::function<void(uint8_t *)> ldev_map(int n) {
    return [=](uint8_t *p) { be16_put(p + 456, static_cast<uint32_t>(n)); };
}
std::function<void(uint8_t *)> lun_port(int port, int n) {
    return [=](uint8_t *p) {
        std::memset(p, 0, CFG_PARAM_READABLE);
        p[0] = 1;  // one page
        // Each port has 16 bytes from p[24]. Port 5 starts at 24 + 16 * 5 = 104, its type is byte
        // 105 and its group is at 114 and 115.
        uint8_t *e = p + 24 + 16 * port;
        e[1] = 1;  // a valid type
        be16_put(e + 10, static_cast<uint32_t>(n));
    };
}
std::function<void(uint8_t *)> lun_hst(int n) {
    return [=](uint8_t *p) {
        std::memset(p, 0, CFG_PARAM_READABLE);
        be16_put(p + 4, static_cast<uint32_t>(n));
    };
}
std::function<void(uint8_t *)> pgrp(int count, int n) {
    return [=](uint8_t *p) {
        std::memset(p, 0, CFG_PARAM_READABLE);
        // The group below is written even for a count of 0, so it is the count that decides
        // whether the object is tested.
        be16_put(p + 22, static_cast<uint32_t>(count));
        be16_put(p + 24, static_cast<uint32_t>(n));
    };
}

TEST_F(CopyGrp, PermissionOfTheObject) {
    struct {
        const char *what;
        int mode;         // the check mode
        // Records exist for units 0 to 2 and unit 1 is logged in. The record of unit 2 has no
        // serial, so nothing is tested; unit 5 has no record at all and is refused with -55
        // without a lookup.
        int unit;
        uint32_t options, options2;
        int32_t kind;
        bool del;
        uint8_t lookup_op;
        int lookup_rc;
        std::function<void(uint8_t *)> answer;
        int rc;
        size_t lookups;   // requests before the setting
        // For kind 15 the setting carries the group the lookup found: 7 when the LDEV is allowed,
        // 0 when there was no lookup. For kind 0 it carries rsgid, 0x21, as in the row of the
        // allowed host group.
        int sent_n;       // p[48..49] of the setting; -1 none sent
    } cases[] = {
        {"check mode off: no lookup", 0, 1, 0x8, 0, 15, false, OP_LDEV_MAP, 0, ldev_map(9), 0, 0, 0},
        {"no record with a serial: no test", -1, 2, 0x8, 0, 15, false, OP_LDEV_MAP, 0, ldev_map(9), 0, 0, 0},
        {"a unit without a record", -1, 5, 0x8, 0, 15, false, OP_LDEV_MAP, 0, ldev_map(7), -55, 0, -1},
        {"LDEV allowed", -1, 1, 0x8, 0, 15, false, OP_LDEV_MAP, 0, ldev_map(7), 0, 1, 7},
        {"LDEV forbidden", -1, 1, 0x8, 0, 15, false, OP_LDEV_MAP, 0, ldev_map(9), -55, 1, -1},
        {"LDEV group beyond the map", -1, 1, 0x8, 0, 15, false, OP_LDEV_MAP, 0, ldev_map(2000), -55, 1, -1},
        {"LDEV lookup fails", -1, 1, 0x8, 0, 15, false, OP_LDEV_MAP, -9, nullptr, -9, 1, -1},
        {"LDEV forbidden, deletion", -1, 1, 0x8, 0, 0, true, OP_LDEV_MAP, 0, ldev_map(9), -55, 1, -1},
        {"parity group forbidden", -1, 1, 0, 0x1, 15, false, OP_GET, 0, pgrp(1, 9), -55, 1, -1},
        {"parity group not listed: no test", -1, 1, 0, 0x1, 15, false, OP_GET, 0, pgrp(0, 9), 0, 1, 9},
        {"external group allowed", -1, 1, 0, 0x2, 15, false, OP_GET, 0, pgrp(2, 7), 0, 1, 7},
        {"parity group lookup fails", -1, 1, 0, 0x1, 0, true, OP_GET, -9, nullptr, -9, 1, -1},
        {"host group forbidden", -1, 1, 0x200000, 0, 15, false, OP_LUN_HST, 0, lun_hst(9), -55, 1, -1},
        {"host group allowed", -1, 1, 0x200000, 0, 0, false, OP_LUN_HST, 0, lun_hst(7), 0, 1, 0x21},
        {"port forbidden", -1, 1, 0x1, 0, 15, false, OP_LUN_PORT, 0, lun_port(5, 9), -55, 2, -1},
        {"port allowed", -1, 1, 0x1, 0, 15, false, OP_LUN_PORT, 0, lun_port(5, 7), 0, 2, 7},
        {"port lookup fails", -1, 1, 0x1, 0, 16, true, OP_LUN_PORT, -9, nullptr, -9, 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfgperm_force_mode(c.mode);
        // Bits count from the high end, so 0x01 is group 7, and group 9, in the next byte, is
        // forbidden. Group 2000 lies beyond the map and must be refused as well.
        ctx.auth[1].rsg_bitmap[0] = 0x01;  // group 7 only
        ctx.unit = c.unit;
        ctx.options = c.options;
        ctx.options2 = c.options2;
        ctx.kind = c.kind;
        ctx.ldev = 5;
        ctx.port = 5;
        ctx.hostgrp = 2;
        res.rsgid = 0x21;
        array_script a;
        a.on(c.lookup_op, -1, c.lookup_rc, c.answer);
        a.on(OP_SET, -1, 0, nullptr);
        a.arm(4);
        log_capture log;
        EXPECT_EQ((c.del ? lcmd_set_cli_param_setrsrcgrp_del : lcmd_set_cli_param_setrsrcgrp_reg)(&res, "cfgcmd"),
                  c.rc);
        const auto &reqs = a.requests();
        // The setting goes out after the lookups, or not at all if one of them fails or the group
        // is forbidden. The size is asserted because reqs is indexed below.
        ASSERT_EQ(reqs.size(), c.lookups + (c.sent_n >= 0 ? 1 : 0));
        for (size_t i = 0; i < c.lookups; ++i) EXPECT_EQ(reqs[i][160], c.lookup_op) << i;
        if (c.lookup_op == OP_GET && c.lookups) {
            // The parity-group list asked under the operation of the kind.
            EXPECT_EQ(reqs[0][CFGW_PARAM + 5], c.options2 == 0x1 ? 1 : 2);
        }
        if (c.lookup_op == OP_LUN_HST && c.lookups) {
            EXPECT_EQ(word(reqs[0], 204), 5);
        }
        if (c.sent_n >= 0) {
            const bytes &m = reqs.back();
            EXPECT_EQ(m[160], OP_SET);
            EXPECT_EQ(be16_get(m.data() + CFGW_PARAM + 48), static_cast<uint32_t>(c.sent_n));
        }
        // The lookups ran on copies: the record keeps its own values.
        EXPECT_EQ(res.list, nullptr);
        EXPECT_EQ(res.ldev_rsgid, 0);
        EXPECT_EQ(res.port_rsgid, 0);
        EXPECT_EQ(res.at_port, 0);
        // The parity-group lookup sends operation 1 or 2 in p[5], so it needs this field set;
        // doing that on the caller's own context would leave it changed.
        EXPECT_EQ(ctx.operation, 0);
    }
}

// ---- queries ----

std::function<void(uint8_t *)> list_page(int count, int pages, int page, int entry, int per_page) {
    return [=](uint8_t *p) {
        std::memset(p, 0, CFG_PARAM_READABLE);
        be16_put(p + GRPQ_PAGES_AT, static_cast<uint32_t>(pages));
        be16_put(p + GRPQ_COUNT_AT, static_cast<uint32_t>(count));
        // Fills each entry with its number, counted from 1 over the pages: with four to a page,
        // entry 0 of page 1 is filled with 5. The last byte of a list thus tells how many entries
        // were stored.
        for (int k = 0; k < per_page; ++k) std::memset(p + GRPQ_ENTRIES_AT + entry * k, page * per_page + k + 1, entry);
    };
}

TEST_F(CopyGrp, OneCopyGroup) {
    array_script a;
    a.on(OP_GET, 0, 0, [](uint8_t *p) {
        // A step of 7 gives 256 different values before it repeats, so a reply copied from a
        // slightly wrong place would show.
        for (int i = 0; i < CFG_PARAM_READABLE; ++i) p[i] = static_cast<uint8_t>(i * 7);
    });
    a.arm(1);
    ASSERT_EQ(lcmd_get_cli_param_getcpygrp(&res, "CG1", "cfgcmd"), 0);
    const bytes &m = a.requests()[0];
    // Words 212 and 220 are 0 although the fixture is logged in; the settings and the detail query
    // carry the session words there.
    expect_words(m, {-1, 1, 0, 0, 0, 0x60, 0xC7, -1, 1, kSerial});
    expect_params(m, {{16, text("CG1")}});
    for (int i = 0; i < CFG_PARAM_READABLE; ++i) EXPECT_EQ(res.reply[i], static_cast<uint8_t>(i * 7)) << i;
    EXPECT_EQ(res.ret_unit, 1);
}

TEST_F(CopyGrp, AllCopyGroups) {
    struct {
        const char *what;
        int count;
        int failing;
        int rc;
        size_t requests;
        // Whole pages of 4 entries of 104 bytes, 416 each. Nine groups need three pages, and when
        // page 2 fails the length stays 3 * 416 with the missing page zero. A failure of page 0
        // leaves no buffer, as the count was not read yet.
        size_t bytes;
        // The name in the log depends on the page: GETCPYGRP under GET_CLI_PARAM for page 0,
        // GET_CPYGRP under GET_CLGRP for a later one.
        const char *line;
    } cases[] = {
        {"none: one page all the same", 0, -1, 0, 1, 416, nullptr},
        {"nine groups", 9, -1, 0, 3, 3 * 416, nullptr},
        {"page 2 fails: pages kept", 9, 2, -9, 3, 3 * 416,
         "[cfgcmd] L_CMD(GET_CLGRP, ext. code:GET_CPYGRP) ERROR :rc = -9\n"},
        {"page 0 fails", 9, 0, -9, 1, 0, "[cfgcmd] L_CMD(GET_CLI_PARAM, ext. code:GETCPYGRP) ERROR :rc = -9\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::list);
        array_script a;
        for (int pg = 0; pg < 3; ++pg)
            a.on(OP_GET, pg, pg == c.failing ? -9 : 0, list_page(c.count, 0, pg, CPYGRP_ENTRY, CPYGRP_PER_PAGE));
        a.arm(3);
        log_capture log;
        EXPECT_EQ(lcmd_get_cli_param_getcpygrp_all(&res, "cfgcmd"), c.rc);
        ASSERT_EQ(a.requests().size(), c.requests);
        for (size_t i = 0; i < c.requests; ++i) {
            expect_words(a.requests()[i], {-1, 1, 0, static_cast<int32_t>(i), 0, 0x60, 0xC7, -1, 1, kSerial});
            expect_params(a.requests()[i], {});
        }
        if (c.line) {
            EXPECT_EQ(count_of(log.text(), c.line), 1) << log.text();
        }
        EXPECT_EQ(res.list_len, c.bytes);
        if (c.failing == 2) {
            EXPECT_EQ(res.list[4 * 104], 5);      // page 1 kept
            EXPECT_EQ(res.list[8 * 104], 0);      // page 2 never came
        } else if (c.bytes) {
            EXPECT_EQ(res.list[c.bytes - 1], c.count == 0 ? 4 : 12);
        }
    }
}

TEST_F(CopyGrp, LdevAndResourceGroupLists) {
    struct {
        const char *what;
        builder fn;
        // 0x40 makes the LDEV-group query send the name at p[16]; the resource-group query ignores
        // it, and its row sets the bit to prove that.
        uint32_t options;
        int ext;
        int count;
        size_t requests;
        bool named;
    } cases[] = {
        {"LDEV groups, 13", lcmd_get_cli_param_getldevgrp_list, 0, 2, 13, 2, false},
        {"one LDEV group by name", lcmd_get_cli_param_getldevgrp_list, 0x40, 2, 1, 1, true},
        {"resource groups, 25", lcmd_get_cli_param_getrsrcgrp_list, 0x40, 4, 25, 3, false},
        {"resource groups, none", lcmd_get_cli_param_getrsrcgrp_list, 0, 4, 0, 1, false},
    };
    std::strcpy(ctx.name_text, "LG1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::list);
        ctx.options = c.options;
        array_script a;
        for (int pg = 0; pg < 3; ++pg) a.on(OP_GET, pg, 0, list_page(c.count, 0, pg, GRPLIST_ENTRY, GRPLIST_PER_PAGE));
        a.arm(3);
        ASSERT_EQ(c.fn(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), c.requests);
        for (size_t i = 0; i < c.requests; ++i) {
            expect_words(a.requests()[i], {-1, c.ext, 0, static_cast<int32_t>(i), 0, 0x60, 0xC7, -1, 1, kSerial});
            if (c.named)
                expect_params(a.requests()[i], {{16, text("LG1")}});
            else
                expect_params(a.requests()[i], {});
        }
        EXPECT_EQ(res.count, c.count);
        EXPECT_EQ(res.list_len, c.requests * 456);
        // Pages of 12 entries of 38 bytes are stored whole, 456 bytes each: 13 groups take two
        // pages, so the last byte is 24 and not 13.
        EXPECT_EQ(res.list[c.requests * 456 - 1], c.requests * 12);
    }
    // The count is cleared before the LDEV-group list is asked for.
    res.count = 99;
    array_script a;
    a.on(OP_GET, 0, -9, nullptr);
    a.arm(1);
    EXPECT_EQ(lcmd_get_cli_param_getldevgrp_list(&res, "cfgcmd"), -9);
    EXPECT_EQ(res.count, 0);
}

TEST_F(CopyGrp, ResourceGroupDetail) {
    struct {
        const char *what;
        int pages;
        int failing;
        size_t requests;
        // Here the announced pages decide, at 7 entries of 64 bytes each, and not the count of 10.
        // The 0 stands for a failed page, which drops the whole list, unlike in AllCopyGroups,
        // where the pages read are kept.
        size_t bytes;
    } cases[] = {
        {"two pages", 2, -1, 2, 896},
        {"no page announced", 0, -1, 1, 448},
        {"page 1 fails", 2, 1, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::rsg_list);
        array_script a;
        for (int pg = 0; pg < 2; ++pg)
            a.on(OP_GET, pg, pg == c.failing ? -9 : 0, list_page(10, c.pages, pg, RSGDETAIL_ENTRY, RSGDETAIL_PER_PAGE));
        a.arm(2);
        log_capture log;
        EXPECT_EQ(lcmd_get_cli_param_getrsrcgrp_detail(&res, "cfgcmd"), c.bytes ? 0 : -9);
        ASSERT_EQ(a.requests().size(), c.requests);
        expect_words(a.requests()[0], {-1, 4, 0x12345678, 0, 0xABCD, 0x60, 0, -1, 1, kSerial});
        expect_params(a.requests()[0], {{2, {1}}});
        EXPECT_EQ(res.count, 10);
        EXPECT_EQ(res.rsg_list_len, c.bytes);
        if (!c.bytes) {
            EXPECT_EQ(res.rsg_list, nullptr);
            EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(GET_CLI_PARAM/GETRSRCGRP/DETAIL) ERROR :rc = -9\n"), 1);
            continue;
        }
        EXPECT_EQ(res.rsg_list[c.bytes - 1], c.bytes / 64);
    }
}

TEST_F(CopyGrp, ResourceGroupLock) {
    ctx.hostgrp = 0x0123;
    array_script a;
    a.on(0xF4, 0, 2, [](uint8_t *p) {
        for (int i = 0; i < CFG_PARAM_READABLE; ++i) p[i] = static_cast<uint8_t>(i + 3);
    });
    a.arm(1);
    // The positive 2 is handed back and the reply is kept all the same; the -9 further down leaves
    // no list.
    EXPECT_EQ(lcmd_get_usr_auth_rsrcgrplock(&res, "cfgcmd"), 2);
    const bytes &m = a.requests()[0];
    expect_words(m, {-1, 2, 0x12345678, 0, 0xABCD, 0x60, 0xC7, -1, 1, kSerial});
    expect_params(m, {{16, {0x01, 0x23}}});
    EXPECT_EQ(res.count, 1);
    ASSERT_EQ(res.list_len, 288u);
    // The list is the first 288 bytes of the reply, taken from p[0] on, so its byte 0 must be 3.
    for (int i = 0; i < 288; ++i) EXPECT_EQ(res.list[i], static_cast<uint8_t>(i + 3)) << i;
    cfg_list_free(&res, cfg_target::list);
    array_script b;
    b.on(0xF4, 0, -9, nullptr);
    b.arm(1);
    log_capture log;
    EXPECT_EQ(lcmd_get_usr_auth_rsrcgrplock(&res, "cfgcmd"), -9);
    EXPECT_EQ(res.list, nullptr);
    EXPECT_EQ(count_of(log.text(),
                       "[cfgcmd] L_CMD(GET_USR_AUTH, ext. code:RSRCGRPLOCK, actioncode:0) ERROR :rc = -9\n"),
              1);
}

}  // namespace
