// LDEV provisioning and external volumes: golden requests of every setting
// form, the permission checks of the LDEV creation, and the external-path
// queries, against the scripted array; one creation end to end through the
// test daemon.
#include <cstring>

#include "cfgdaemon.h"
#include "configreq/ldevprov.h"
#include "configreq/raidgrp.h"

using namespace cfgtest;

namespace {

constexpr uint8_t OP_GET = 0xF2;
constexpr uint8_t OP_SET = 0xF5;
constexpr uint8_t OP_POOL = 0x81;
// The daemon test at the end meets these opcodes in decimal: 0x81 is 129, 0xD4 is 212 and 0xF5 is
// 245.
constexpr uint8_t OP_MAP = 0xD4;

// What every LDEVPROV request presets (ldev 0x0456) and every external
// volume request of extension code 10.
const params kLdev = {{16, {0x04, 0x56}}, {110, ff(9)}};
// These are defaults that an option may overwrite. A case lists the same offset again to replace
// one, as {82, {5, 1}} does when the option for p[82] is on.
const params kEldev = {{82, {1}}, {102, {0xFE}}};

// Supplies a context whose fields have distinct bytes, so a swapped or misplaced field shows in
// the golden bytes: grpno 0x0102 and grpsub 0x0304 appear together as 1, 2, 3, 4. The permission
// checks are held off here, which leaves a setting request as the only traffic of a creation.
struct Ldev : CfgFixture {
    usr_auth_rec *recs = nullptr;
    void SetUp() override {
        CfgFixture::SetUp();
        recs = login();
        // recs[1] belongs to unit 1, the unit set below. Groups count down from the high bit of a
        // byte, so 0x01 in byte 0 is group 7 and 0x02 is group 6.
        recs[1].rsg_bitmap[0] = 0x01;  // resource group 7
        ctx.auth = recs;
        ctx.unit = 1;
        ctx.serial = 64015;
        ctx.ldev = 0x0456;
        ctx.kind = 4;
        ctx.grpno = 0x0102;
        ctx.grpsub = 0x0304;
        ctx.port = 0x21;
        ctx.ext_pathgrp = 0x0A0B;
        const uint8_t wwn[8] = {0x50, 0x06, 0x0E, 0x80, 0x12, 0x34, 0x56, 0x78};
        std::memcpy(ctx.ext_wwn, wwn, 8);
        // The value is wider than a byte on purpose: the queries and the journal request are
        // expected to carry 0xC5, its low byte.
        res.mode = 0x1C5;
        cfgperm_force_mode(0);  // checks of the creation off unless a test turns them on
    }
};

// One setting request and its golden parameter area; the frame words are
// those of the CLI forms.
struct golden {
    const char *what;
    builder fn;
    // Changes the fixture's context for one row; null leaves it as SetUp made it.
    std::function<void(cfgreq_ctx &)> set;
    // Extension code, expected as the second frame word.
    int32_t ext;
    // A negative code stands for a request turned down before sending, so its row has an empty
    // want.
    int rc;
    // Maps an offset in the parameter area to the bytes expected from there on.
    params want;
};

// The extension code is the one frame word that differs between rows. Rows count on starting from
// the fixture's context: "form 4, plain" sets nothing and would otherwise inherit the options2
// bits of the row before it.
void run_golden(Ldev &t, const golden &g) {
    SCOPED_TRACE(g.what);
    expect_setting(t, g.fn, g.set, g.rc, OP_SET, 4, 2, {-1, g.ext, 0x12345678, 0, 0xABCD, 0x60, 0, -1, 1, kSerial64015},
                   g.want);
}

// p[2] gives the action: 1 creates, 2 deletes, 3 changes. A delete under operation 0x2071 is sent
// as a change instead, with 18 in p[4]. The option bits pick the form of a creation, and the same
// option can be stored differently, or not at all, from one form to another.
TEST_F(Ldev, CreateInEachForm) {
    const golden cases[] = {
        {"form 1: no pool, with steps 1, 2 and 5", lcmd_set_cli_param_ldevprov_reg,
         [](cfgreq_ctx &c) {
             c.options = 0x40 | 0x8000 | 0x800000;
             c.options2 = 0x400000 | 0x2000000 | 0x20 | 0x4 | 0x200 | 0x10;
             // Of these 22 letters 18 are kept, A to R in p[34] to p[51].
             std::strcpy(c.name_text, "ABCDEFGHIJKLMNOPQRSTUV");
             // This form writes the value in full, eight bytes from p[56]. The 0xFFFF at p[176]
             // stands where form 2 has its pool ID.
             c.v1_8000 = ~uint64_t{0};
             c.v1_8000b = 0x31;
             c.v2_4 = 0x0777;
             c.v2_10 = 0x22;
             c.v2_20 = 9;
             c.v2_400000 = 0x1234;
             c.v2_2000000 = 0x66;
         },
         6, 0,
         merge(kLdev, {{2, {1, 0, 15, 0}},
                       {32, {0x07, 0x77, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N',
                             'O', 'P', 'Q', 'R'}},
                       {54, {0x31}},
                       {56, ff(8)},
                       {64, {0x40, 0x04}},
                       {118, {0x22}},
                       {120, {1, 0x66}},
                       {176, {0xFF, 0xFF}},
                       {187, {1}},
                       {204, {2, 0, 0, 1, 0x12, 0x34, 1}}})},
        {"form 2: in a pool", lcmd_set_cli_param_ldevprov_reg,
         [](cfgreq_ctx &c) {
             // 0x40000 selects the pool form, which places poolid 0x0033 at p[176].
             c.options = 0x40000 | 0x8000 | 0x40;
             c.options2 = 0x20;
             c.options3 = 0x4;
             std::strcpy(c.name_text, "short");
             // Here just the low six bytes are expected, 33 to 88 from p[58]; the leading 11 22
             // does not appear in the request.
             c.v1_8000 = 0x1122334455667788ULL;
             c.v2_20 = 8;
             c.poolid = 0x0033;
             c.v3_4[0] = 0xA1;
             c.v3_4[1] = 0xA2;
         },
         6, 0,
         merge(kLdev, {{2, {1, 0, 15, 0}},
                       {34, {'s', 'h', 'o', 'r', 't'}},
                       {58, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
                       {64, {0x40, 0x04}},
                       {176, {0x00, 0x33}},
                       {204, {1}},
                       {212, {0xA1, 0xA2}}})},
        {"form 3", lcmd_set_cli_param_ldevprov_reg,
         [](cfgreq_ctx &c) {
             // 0x2 makes this form 3, although 0x800000 is set as it was for form 1. The 0x20
             // choice has no effect in this form: v2_20 of 8 put a 1 at p[204] in form 2 and puts
             // nothing there now.
             c.options = 0x2 | 0x800000;
             c.options2 = 0x2000000 | 0x20;
             c.v2_20 = 8;
             c.v2_2000000 = 0x66;
         },
         6, 0, merge(kLdev, {{2, {1}}, {64, {0x08, 0x04}}, {120, {1, 0x66}}})},
        {"form 4: in a parity group", lcmd_set_cli_param_ldevprov_reg,
         [](cfgreq_ctx &c) {
             // 0x2 turns the selector after the group number, p[74], from 1 into 2, as the plain
             // row shows.
             c.options2 = 0x2 | 0x8;
             // The six bytes go out in reverse order behind two zeros: p[110] to p[117] become 0 0
             // 6 5 4 3 2 1. The ninth preset byte, p[118], keeps its 0xFF.
             const uint8_t v[6] = {1, 2, 3, 4, 5, 6};
             std::memcpy(c.v2_8, v, 6);
         },
         6, 0,
         merge(kLdev, {{2, {1}}, {65, {0x04}}, {70, {1, 2, 3, 4, 2}}, {110, {0, 0, 6, 5, 4, 3, 2, 1, 0xFF}}})},
        {"form 4, plain", lcmd_set_cli_param_ldevprov_reg, nullptr, 6, 0,
         merge(kLdev, {{2, {1}}, {65, {0x04}}, {70, {1, 2, 3, 4, 1}}})},
        {"a name of 18 stays unterminated", lcmd_set_cli_param_ldevprov_reg,
         [](cfgreq_ctx &c) {
             // Exactly 18 letters fill the field to its end, with no room for a closing zero, so a
             // reader of the field must go by its length.
             c.options = 0x40 | 0x2;
             std::strcpy(c.name_text, "ABCDEFGHIJKLMNOPQR");
         },
         6, 0,
         merge(kLdev, {{2, {1}},
                       {34, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q',
                             'R'}},
                       {64, {0x08, 0x04}}})},
        {"delete", lcmd_set_cli_param_ldevprov_del, nullptr, 6, 0, merge(kLdev, {{2, {2}}})},
        {"delete under 0x2071", lcmd_set_cli_param_ldevprov_del, [](cfgreq_ctx &c) { c.operation = 0x2071; }, 6,
         0, merge(kLdev, {{2, {3, 0, 18}}})},
    };
    for (const golden &g : cases) run_golden(*this, g);
}

// A change sends p[2] = 3 and names in p[4] the one branch taken. The branches exclude each other,
// so when several options are set the order in which they are tested decides. Some branches leave
// p[4] out, such as v2_20 of 10 or options2 0x80000.
TEST_F(Ldev, ChangeEachBranch) {
    auto k10 = [](uint8_t v, uint32_t more) {
        return [=](cfgreq_ctx &c) {
            // Kind 10 takes its own route, which needs options2 0x40; without that bit the result
            // is -8 and nothing is sent.
            c.kind = 10;
            c.options2 = 0x40 | more;
            c.v2_40 = v;
            // Set in every such row, yet it reaches the request only when bit 0x80 is on and v2_40
            // is 4. With 5 the bit is set too, and p[122] simply becomes 3.
            c.v2_80 = 0xDEADBEEF;
        };
    };
    // Serves the v2_20 values that need no further fields. Two values can share a branch and
    // differ in a byte elsewhere: 3 and 4 both give p[4] = 5, with 0x10 at p[65] or at p[67].
    auto sel = [](uint8_t v) {
        return [=](cfgreq_ctx &c) {
            c.options2 = 0x20;
            c.v2_20 = v;
        };
    };
    // For v2_20 of 5, q or r goes to p[186] with p[182] = 1, and p goes to p[188]. With p alone,
    // p[182] stays 0.
    auto sel5 = [](uint8_t p, uint8_t q, uint8_t r, uint8_t s0) {
        return [=](cfgreq_ctx &c) {
            c.options2 = 0x20;
            c.v2_20 = 5;
            c.v2_20p = p;
            c.v2_20q = q;
            c.v2_20r = r;
            // A first byte of 0xFF marks s as absent even though the other three are set: p[189]
            // is then 0 and none of them is sent. With 0xB1 in front, p[189] is 1 and all four
            // follow from p[190].
            const uint8_t s[4] = {s0, 0xB2, 0xB3, 0xB4};
            std::memcpy(c.v2_20s, s, 4);
        };
    };
    // Adds the LDEV number and the other presets, so that a row lists just what its branch
    // contributes.
    auto p = [](std::initializer_list<std::pair<const int, bytes>> l) { return merge(kLdev, params(l)); };
    const golden cases[] = {
        {"kind 10, v2_40 2", lcmd_set_cli_param_ldevprov_set, k10(2, 0), 6, 0, p({{2, {3, 0, 1}}, {169, {2}}})},
        {"kind 10, v2_40 4 with 0x80", lcmd_set_cli_param_ldevprov_set, k10(4, 0x80), 6, 0,
         p({{2, {3, 0, 2}}, {122, {2, 0, 0xDE, 0xAD, 0xBE, 0xEF}}})},
        {"kind 10, v2_40 4", lcmd_set_cli_param_ldevprov_set, k10(4, 0), 6, 0, p({{2, {3, 0, 2}}, {122, {1}}})},
        {"kind 10, v2_40 5", lcmd_set_cli_param_ldevprov_set, k10(5, 0x80), 6, 0, p({{2, {3, 0, 2}}, {122, {3}}})},
        {"kind 10, v2_40 6", lcmd_set_cli_param_ldevprov_set, k10(6, 0), 6, 0, p({{2, {3, 0, 3}}})},
        {"kind 10 without 0x40", lcmd_set_cli_param_ldevprov_set, [](cfgreq_ctx &c) { c.kind = 10; }, 6, -8, {}},
        {"kind 3", lcmd_set_cli_param_ldevprov_set, [](cfgreq_ctx &c) { c.kind = 3; }, 6, -8, {}},
        {"v2_20 1", lcmd_set_cli_param_ldevprov_set, sel(1), 6, 0, p({{2, {3, 0, 4}}, {171, {1}}})},
        {"v2_20 3", lcmd_set_cli_param_ldevprov_set, sel(3), 6, 0, p({{2, {3, 0, 5}}, {65, {0x10}}})},
        {"v2_20 4", lcmd_set_cli_param_ldevprov_set, sel(4), 6, 0, p({{2, {3, 0, 5}}, {67, {0x10}}})},
        {"v2_20 5, p", lcmd_set_cli_param_ldevprov_set, sel5(7, 0, 0, 0), 6, 0,
         p({{2, {3, 0, 9}}, {182, {0}}, {188, {7}}})},
        {"v2_20 5, q", lcmd_set_cli_param_ldevprov_set, sel5(0, 8, 0, 0), 6, 0,
         p({{2, {3, 0, 9}}, {182, {1, 0, 0, 0, 8}}})},
        {"v2_20 5, r without s", lcmd_set_cli_param_ldevprov_set, sel5(7, 0, 9, 0xFF), 6, 0,
         p({{2, {3, 0, 9}}, {182, {1, 0, 0, 0, 9, 0, 7, 0}}})},
        {"v2_20 5, r and s", lcmd_set_cli_param_ldevprov_set, sel5(0, 0, 9, 0xB1), 6, 0,
         p({{2, {3, 0, 9}}, {182, {1, 0, 0, 0, 9, 0, 0, 1, 0xB1, 0xB2, 0xB3, 0xB4}}})},
        {"v2_20 6", lcmd_set_cli_param_ldevprov_set, sel(6), 6, 0, p({{2, {3, 0, 9}}, {182, {2}}})},
        {"v2_20 7", lcmd_set_cli_param_ldevprov_set, sel(7), 6, 0, p({{2, {3, 0, 10}}, {183, {1}}})},
        {"v2_20 8", lcmd_set_cli_param_ldevprov_set, sel(8), 6, 0, p({{2, {3, 0, 15}}, {204, {1}}})},
        {"v2_20 9", lcmd_set_cli_param_ldevprov_set, sel(9), 6, 0, p({{2, {3, 0, 15}}, {204, {2}}})},
        {"v2_20 10", lcmd_set_cli_param_ldevprov_set, sel(10), 6, 0, p({{2, {3}}})},
        {"0x20 before the name", lcmd_set_cli_param_ldevprov_set,
         [](cfgreq_ctx &c) {
             // Both the name and 0x20 are requested. The answer is branch 10, from v2_20 of 7, and
             // not the name's branch 6, which proves the order of the tests.
             c.options = 0x40;
             c.options2 = 0x20;
             c.v2_20 = 7;
         },
         6, 0, p({{2, {3, 0, 10}}, {183, {1}}})},
        {"name of 32", lcmd_set_cli_param_ldevprov_set,
         [](cfgreq_ctx &c) {
             c.options = 0x40;
             // The change allows a longer name than the creation: 32 of these 36 characters are
             // kept, from p[132], where the creation stops at 18.
             std::strcpy(c.name_text, "0123456789abcdefghijklmnopqrstuvwxyz");
         },
         6, 0,
         p({{2, {3, 0, 6}},
            {132, bytes(reinterpret_cast<const uint8_t *>("0123456789abcdefghijklmnopqrstuv"),
                        reinterpret_cast<const uint8_t *>("0123456789abcdefghijklmnopqrstuv") + 32)}})},
        {"options2 0x10", lcmd_set_cli_param_ldevprov_set,
         [](cfgreq_ctx &c) {
             // 0x10 is tested before 0x4, so p[4] is 8 and not 11, and v2_4 is not sent.
             c.options2 = 0x10 | 0x4;
             c.v2_10 = 0x42;
         },
         6, 0, p({{2, {3, 0, 8}}, {118, {0x42}}})},
        {"options2 0x80000", lcmd_set_cli_param_ldevprov_set, [](cfgreq_ctx &c) { c.options2 = 0x80000 | 0x4; }, 6,
         0, p({{2, {3}}})},
        {"options2 0x4", lcmd_set_cli_param_ldevprov_set,
         [](cfgreq_ctx &c) {
             c.options2 = 0x4;
             c.v2_4 = 0x0102;
         },
         6, 0, p({{2, {3, 0, 11}}, {32, {1, 2}}})},
        {"options 0x2000, yes", lcmd_set_cli_param_ldevprov_set,
         [](cfgreq_ctx &c) {
             c.options = 0x2000;
             // The switch is coded 2 for yes and 1 for no, and the extra byte v1_2000b goes along
             // with yes. A value that is neither, such as 3, still names branch 12 but writes
             // nothing at p[184].
             c.v1_2000a = 1;
             c.v1_2000b = 0x5C;
         },
         6, 0, p({{2, {3, 0, 12}}, {184, {2, 0x5C}}})},
        {"options 0x2000, no", lcmd_set_cli_param_ldevprov_set,
         [](cfgreq_ctx &c) {
             c.options = 0x2000;
             c.v1_2000a = 0;
         },
         6, 0, p({{2, {3, 0, 12}}, {184, {1, 0}}})},
        {"options 0x2000, other", lcmd_set_cli_param_ldevprov_set,
         [](cfgreq_ctx &c) {
             c.options = 0x2000;
             c.v1_2000a = 3;
         },
         6, 0, p({{2, {3, 0, 12}}})},
        {"options2 0x2000000", lcmd_set_cli_param_ldevprov_set,
         [](cfgreq_ctx &c) {
             c.options2 = 0x2000000;
             c.v2_2000000 = 0x66;
         },
         6, 0, p({{2, {3, 0, 13}}, {120, {1, 0x66}}})},
        {"options2 0x1000, remote array", lcmd_set_cli_param_ldevprov_set,
         [](cfgreq_ctx &c) {
             c.options2 = 0x1000;
             // The serial goes out big-endian at p[200] as 00 01 23 45, after a 1 and the two
             // one-byte IDs. The row that sets no serial sends a 2 at p[196] and nothing more.
             c.rdkc_serial = 0x00012345;
             c.objid = 0x0C;
             c.rdkc_id = 0x0D;
         },
         6, 0, p({{2, {3, 0, 14}}, {196, {1, 0x0C, 0x0D, 0, 0x00, 0x01, 0x23, 0x45}}})},
        {"options2 0x1000, none", lcmd_set_cli_param_ldevprov_set, [](cfgreq_ctx &c) { c.options2 = 0x1000; }, 6,
         0, p({{2, {3, 0, 14}}, {196, {2}}})},
        {"options 0x800, 1", lcmd_set_cli_param_ldevprov_set,
         [](cfgreq_ctx &c) {
             c.options = 0x800;
             c.v1_800 = 1;
         },
         6, 0, p({{2, {3, 0, 16}}, {206, {1}}})},
        {"options 0x800, 3", lcmd_set_cli_param_ldevprov_set,
         [](cfgreq_ctx &c) {
             c.options = 0x800;
             // A value other than the expected 1 still selects branch 16, but p[206] is not
             // written.
             c.v1_800 = 3;
         },
         6, 0, p({{2, {3, 0, 16}}})},
        {"options3 0x8", lcmd_set_cli_param_ldevprov_set,
         [](cfgreq_ctx &c) {
             // Branch 17 can be reached through this bit or through options 0x8000000, and both
             // take their bytes from v3_4. The creation uses options3 0x4 for the same field.
             c.options3 = 0x8;
             c.v3_4[0] = 0xA1;
             c.v3_4[1] = 0xA2;
         },
         6, 0, p({{2, {3, 0, 17}}, {212, {0xA1, 0xA2}}})},
        {"options 0x8000000", lcmd_set_cli_param_ldevprov_set,
         [](cfgreq_ctx &c) {
             c.options = 0x8000000;
             c.v3_4[0] = 0xA1;
         },
         6, 0, p({{2, {3, 0, 17}}, {212, {0xA1}}})},
        {"nothing", lcmd_set_cli_param_ldevprov_set, nullptr, 6, 0, p({{2, {3}}})},
    };
    for (const golden &g : cases) run_golden(*this, g);
}

TEST_F(Ldev, ExternalVolumesAndPaths) {
    // Requests on an existing volume name it by its group number at p[16]; those on a path use the
    // port, the WWN and the path group below.
    const params grp = merge(kEldev, {{16, {1, 2, 3, 4}}});
    const params path =
        merge(kEldev, {{32, {0x00, 0x21, 0x50, 0x06, 0x0E, 0x80, 0x12, 0x34, 0x56, 0x78}}, {78, {0x0A, 0x0B}}});
    auto p = [](const params &base, std::initializer_list<std::pair<const int, bytes>> l) {
        return merge(base, params(l));
    };
    // The registration with every option fills p[80..108] as one run.
    params every = p(path, {{2, {1}},
                            {16, {1, 2, 3, 4}},
                            {80, {0x08, 0x09, 2, 0, 'E', 'X', 'T', 'V', 'O', 'L', '-', 'N', 'A', 'M', 'E', '-', '0',
                                  '1', '2', '3', '4', '5', 0x33, 1, 0x00, 0x44, 0, 0, 1}}});
    // The 29-byte run from p[80] already covers p[82] and p[102], with 2 and 0x33. The presets
    // merged in through kEldev have to go, or they would demand 1 and 0xFE at the same places.
    every.erase(82);
    every.erase(102);
    const golden cases[] = {
        {"register a volume", lcmd_set_cli_param_eldevprov_reg_regvol,
         [](cfgreq_ctx &c) { c.ext_lun = 0x0809; }, 10, 0,
         p(path, {{2, {1}}, {16, {1, 2, 3, 4}}, {80, {0x08, 0x09}}})},
        {"register a volume, every option", lcmd_set_cli_param_eldevprov_reg_regvol,
         [](cfgreq_ctx &c) {
             c.ext_lun = 0x0809;
             c.options = 0x40;
             c.options2 = 0x200 | 0x400 | 0x10 | 0x2000000;
             c.v2_200 = 2;
             c.onoff = 1;
             c.v2_10 = 0x33;
             c.v2_2000000 = 0x44;
             // 22 characters again, cut to the 18 of p[84] to p[101].
             std::strcpy(c.name_text, "EXTVOL-NAME-0123456789");
         },
         10, 0, every},
        {"delete a volume", lcmd_set_cli_param_eldevprov_del_delvol, nullptr, 10, 0, p(grp, {{2, {2, 0, 5}}})},
        {"delete a volume, v3_400 1", lcmd_set_cli_param_eldevprov_del_delvol,
         [](cfgreq_ctx &c) {
             c.options3 = 0x400;
             // Sent as p[109] = 1, whereas 2 is turned down with -3 before any request. The value
             // is looked at only when bit 0x400 is set, so 2 without the bit is an ordinary
             // delete.
             c.v3_400 = 1;
         },
         10, 0, p(grp, {{2, {2, 0, 5}}, {109, {1}}})},
        {"delete a volume, v3_400 2", lcmd_set_cli_param_eldevprov_del_delvol,
         [](cfgreq_ctx &c) {
             c.options3 = 0x400;
             c.v3_400 = 2;
         },
         10, -3, {}},
        {"v3_400 2 without its bit", lcmd_set_cli_param_eldevprov_del_delvol, [](cfgreq_ctx &c) { c.v3_400 = 2; },
         10, 0, p(grp, {{2, {2, 0, 5}}})},
        {"set, nothing chosen", lcmd_set_cli_param_eldevprov_set, nullptr, 10, 0, p(grp, {{2, {3}}})},
        {"set, three options: p[4] names the last", lcmd_set_cli_param_eldevprov_set,
         [](cfgreq_ctx &c) {
             // Unlike the LDEV change, these options add up: each one stores its own value and
             // then overwrites p[4]. The last one handled here is 0x10, which leaves 10 there.
             c.options2 = 0x200 | 0x400 | 0x10;
             c.v2_200 = 5;
             c.onoff = 1;
             c.v2_10 = 7;
         },
         10, 0, p(grp, {{2, {3, 0, 10}}, {82, {5, 1}}, {102, {7}}})},
        {"set, every option", lcmd_set_cli_param_eldevprov_set,
         [](cfgreq_ctx &c) {
             // With every option on, options 0x800 comes last and leaves 12 in p[4], one more than
             // the 11 of 0x8000000.
             c.options = 0x800;
             c.options2 = 0x200 | 0x400 | 0x10 | 0x8000000;
             c.v2_200 = 5;
             c.onoff = 0;
             c.v2_10 = 7;
             c.v2_8000000 = 9;
             c.v1_800 = 11;
         },
         10, 0, p(grp, {{2, {3, 0, 12}}, {82, {5, 0}}, {102, {7}}, {106, {9, 11}}})},
        {"set, 0x8000000 alone", lcmd_set_cli_param_eldevprov_set,
         [](cfgreq_ctx &c) {
             c.options2 = 0x8000000;
             c.v2_8000000 = 9;
         },
         10, 0, p(grp, {{2, {3, 0, 11}}, {106, {9}}})},
        {"restore a volume", lcmd_set_cli_param_eldevprov_set_rstrvol, nullptr, 10, 0, p(grp, {{2, {3, 0, 1}}})},
        {"disconnect a volume", lcmd_set_cli_param_eldevprov_set_disconnvol, nullptr, 10, 0,
         p(grp, {{2, {3, 0, 2}}})},
        {"add a path", lcmd_set_cli_param_eldevprov_reg_addpath, nullptr, 10, 0, p(path, {{2, {3, 0, 9}}})},
        {"delete a path", lcmd_set_cli_param_eldevprov_del_delpath, nullptr, 10, 0, p(path, {{2, {3, 0, 8}}})},
        {"check a path", lcmd_set_cli_param_eldevprov_set_chkpath, nullptr, 10, 0, p(path, {{2, {3, 0, 6}}})},
        {"disconnect a path", lcmd_set_cli_param_eldevprov_set_disconnpath, nullptr, 10, 0,
         p(path, {{2, {3, 0, 7}}})},
        {"port attribute", lcmd_set_cli_param_eldevprov_set_portattr, [](cfgreq_ctx &c) { c.portattr = 0x5E; }, 16,
         0, {{2, {3}}, {16, {0x00, 0x21}}, {32, {0x5E}}}},
        {"T10 PI on", lcmd_set_cli_param_eldevprov_set_portopt_t10pi, [](cfgreq_ctx &c) { c.onoff = 1; }, 24, 0,
         {{2, {3, 0, 1}}, {16, {0x00, 0x21}}, {32, {1}}}},
        {"T10 PI off", lcmd_set_cli_param_eldevprov_set_portopt_t10pi, [](cfgreq_ctx &c) { c.onoff = 0; }, 24, 0,
         {{2, {3, 0, 1}}, {16, {0x00, 0x21}}, {32, {2}}}},
    };
    // The last three rows do without the kEldev presets, because extension codes 16 and 24 lay out
    // their parameters differently, with the port at p[16]. The T10 PI switch is sent as 1 for on
    // and 2 for off, not as 0.
    for (const golden &g : cases) run_golden(*this, g);
}

// The count at p[70] is the caller's figure, but at most 64 LDEV numbers follow it, so 70 LDEVs
// give a count of 70 and 64 numbers. With no LDEVs neither is written.
TEST_F(Ldev, JournalVolumes) {
    ctx.reqflags = 0x01;
    ctx.objid = 0x2A;
    struct {
        const char *what;
        int32_t ldevcnt;
        uint32_t options2;
        params want;
        // How many LDEV numbers the request holds; the loop below adds them to want.
        int numbers;
    } cases[] = {
        {"70 LDEVs: count 70, 64 numbers", 70, 0, {{2, {1}}, {16, {0, 0x2A}}, {34, {0xFF, 0, 2, 0}}, {70, {0, 70}}},
         64},
        {"two LDEVs and both options", 2, 0x40000 | 0x10, {{2, {1}}, {16, {0, 0x2A}}, {34, {0x77, 0, 1, 0x88}},
         {70, {0, 2}}}, 2},
        {"none", 0, 0, {{2, {1}}, {16, {0, 0x2A}}, {34, {0xFF, 0, 2, 0}}}, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ctx.ldevcnt = c.ldevcnt;
        ctx.options2 = c.options2;
        // Both values are set in every row but show only when their option bits are on. Otherwise
        // p[34] is 0xFF and p[36] is 2.
        ctx.v2_10 = 0x77;
        ctx.v2_40000 = 0x88;
        ctx.ldev = 0x0100;
        // The first LDEV number lives in ctx.ldev and the others in ldev_more, one index lower, so
        // the request has to join the two into a single run.
        for (int i = 1; i < CFGREQ_LDEVS; ++i) ctx.ldev_more[i - 1] = static_cast<uint16_t>(0x0100 + i);
        // Numbers sit four bytes apart and fill the first two of each slot: number 63 is expected
        // at 74 + 252 = 326 as 01 3F.
        for (int i = 0; i < c.numbers; ++i) c.want[74 + 4 * i] = {0x01, static_cast<uint8_t>(i)};
        array_script a;
        a.on(OP_SET, -1, 0);
        a.arm(1);
        ASSERT_EQ(lcmd_set_cli_param_set_jnlinfo_reg(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        // The 0x61 is the usual 0x60 with the 0x01 of reqflags added.
        expect_words(m, {-1, 8, 0x12345678, 0, 0xABCD, 0x61, 0xC5, -1, 1, kSerial64015});
        expect_params(m, c.want);
    }
}

TEST_F(Ldev, ErrorLinesAndBuildOnly) {
    // The name is the text each builder puts between the brackets of its error line. It is
    // compared literally, so rewording a message means changing its row here.
    const struct {
        builder fn;
        const char *name;
    } rows[] = {
        {lcmd_set_cli_param_ldevprov_reg, "SET_CLI_PARAM/LDEVPROV/REG"},
        {lcmd_set_cli_param_ldevprov_del, "SET_CLI_PARAM/LDEVPROV/DEL"},
        {lcmd_set_cli_param_ldevprov_set, "SET_CLI_PARAM/LDEVPROV/SET"},
        {lcmd_set_cli_param_eldevprov_reg_regvol, "SET_CLI_PARAM/ELDEVPROV/REG/REGVOL"},
        {lcmd_set_cli_param_eldevprov_del_delvol, "SET_CLI_PARAM/ELDEVPROV/DEL/DELVOL"},
        {lcmd_set_cli_param_eldevprov_set, "SET_CLI_PARAM/ELDEVPROV/SET"},
        {lcmd_set_cli_param_eldevprov_set_rstrvol, "SET_CLI_PARAM/ELDEVPROV/SET/RSTRVOL"},
        {lcmd_set_cli_param_eldevprov_set_disconnvol, "SET_CLI_PARAM/ELDEVPORV/SET/DISCONNVOL"},
        {lcmd_set_cli_param_eldevprov_reg_addpath, "SET_CLI_PARAM/ELDEVPROV/REG/ADDPATH"},
        {lcmd_set_cli_param_eldevprov_del_delpath, "SET_CLI_PARAM/ELDEVPORV/DEL/DELPATH"},
        {lcmd_set_cli_param_eldevprov_set_chkpath, "SET_CLI_PARAM/ELDEVPROV/SET/CHKPATH"},
        {lcmd_set_cli_param_eldevprov_set_disconnpath, "SET_CLI_PARAM/ELDEVPROV/SET/DISCONNPATH"},
        {lcmd_set_cli_param_eldevprov_set_portattr, "SET_CLI_PARAM/ELDEVPROV/SET/PORTATTR"},
        {lcmd_set_cli_param_eldevprov_set_portopt_t10pi, "SET_CLI_PARAM/ELDEVPROV/SET/PORTOPT/T10PI"},
        {lcmd_set_cli_param_set_jnlinfo_reg, "SET_CLI_PARAM/SET_JNLINFO/REG"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The array's code must come back unchanged after a single request; a second one would
        // mean that the builder had retried.
        refusal no = refuse(&res, r.fn, OP_SET, -9);
        EXPECT_EQ(no.rc, -9);
        EXPECT_EQ(no.sent, 1u);
        EXPECT_NE(no.log.find("[cfgcmd] L_CMD(" + std::string(r.name) + ") ERROR :rc = -9\n"), std::string::npos)
            << no.log;
        expect_built_only(&res, r.fn, OP_SET);
    }
}

// ---- The permission checks of the creation ----

struct LdevCheck : Ldev {
    void SetUp() override {
        Ldev::SetUp();
        // This has to follow Ldev::SetUp, which forces the mode to 0; with -1 the checks run.
        cfgperm_force_mode(-1);
    }
};

// A creation in a pool is preceded by two queries: the pool gives one of its LDEVs, and the LDEV
// map gives that LDEV's resource group. The creation is sent only if the caller's login record
// permits the group; if not, the result is -55. An error in either query ends the attempt with
// that query's code.
TEST_F(LdevCheck, PoolCheck) {
    struct {
        const char *what;
        int mode;
        bool auth;
        // Written to the unit's login record; 0 means that the unit is not logged in, and then the
        // creation goes ahead unchecked.
        uint32_t login_serial;
        int pool_rc, map_rc;
        int rsg;
        int rc;
        std::vector<uint8_t> ops;  // what reached the array, in order
    } cases[] = {
        {"check mode off", 0, true, 64015, 0, 0, 8, 0, {OP_SET}},
        {"no auth", -1, false, 64015, 0, 0, 8, 0, {OP_SET}},
        {"unit not logged in", -1, true, 0, 0, 0, 8, 0, {OP_SET}},
        {"permitted group", -1, true, 64015, 0, 0, 7, 0, {OP_POOL, OP_MAP, OP_SET}},
        {"forbidden group", -1, true, 64015, 0, 0, 8, -55, {OP_POOL, OP_MAP}},
        {"pool query fails", -1, true, 64015, -9, 0, 7, -9, {OP_POOL}},
        {"LDEV map fails", -1, true, 64015, 0, -7, 7, -7, {OP_POOL, OP_MAP}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfgperm_force_mode(c.mode);
        ctx.auth = c.auth ? recs : nullptr;
        recs[1].serial = c.login_serial;
        ctx.options = 0x40000;
        ctx.poolid = 5;
        // This value and the zero below show afterwards whether the checks wrote to the caller's
        // record.
        res.retval = 77;
        res.follow_serial = 0;
        array_script a;
        a.on(OP_POOL, -1, c.pool_rc, [](uint8_t *p) {
            // The LDEV number that the second query must ask about.
            be16_put(p + 52, 0x0300);
        });
        // The group that is looked up in the bitmap, which permits 7 and not 8.
        a.on(OP_MAP, -1, c.map_rc, [&](uint8_t *p) { be16_put(p + 456, static_cast<uint32_t>(c.rsg)); });
        a.on(OP_SET, -1, 0);
        a.arm(3);
        EXPECT_EQ(lcmd_set_cli_param_ldevprov_reg(&res, "cfgcmd"), c.rc);
        const auto &reqs = a.requests();
        ASSERT_EQ(reqs.size(), c.ops.size());
        for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i][160], c.ops[i]) << i;
        // The caller's record is not the one the checks used.
        EXPECT_EQ(res.follow_serial, 0);
        EXPECT_EQ(res.retval, 77);
        // The rows with fewer requests either skipped the checks or stopped at the pool query, so
        // there is no pair to compare.
        if (reqs.size() >= 2) {
            const bytes &pool = reqs[0];
            // The same word holds the pool ID in this query and the LDEV number in the next.
            EXPECT_EQ(word(pool, 220) & 0xFFFF, 5);
            EXPECT_EQ(pool[CFGW_PARAM + 1], 2);
            EXPECT_EQ(pool[224] & 0x40, 0x40);
            EXPECT_EQ(bytes(pool.begin() + 752, pool.end()), kSerial64015);
            // The LDEV of the pool, asked of the array that answered the
            // pool query (its word 196) with the marker serial -2.
            const bytes &map = reqs[1];
            EXPECT_EQ(word(map, 220) & 0xFFFF, 0x0300);
            EXPECT_EQ(word(map, 196), word(pool, 196));
            EXPECT_EQ(map[224] & 0x40, 0x40);
            // These bytes are -2 in big-endian form.
            EXPECT_EQ(bytes(map.begin() + 752, map.end()), (bytes{0xFF, 0xFF, 0xFF, 0xFE}));
        }
    }
}

// A short-entry page of the parity-group query.
std::function<void(uint8_t *)> pg_page(int count, int rsgid) {
    return [=](uint8_t *p) {
        be16_put(p + RAIDGRP_COUNT_AT, static_cast<uint32_t>(count));
        be16_put(p + RAIDGRP_RSGID_AT, static_cast<uint32_t>(rsgid));
    };
}

// Without a pool, the check reads the parity group through the paged query and tests the group ID
// it reports. A passing row sends the query and the creation, and a refused one only the query. A
// count of 0 passes even with the forbidden group 8, as there is nothing to test. A count of 40
// needs a second page, whose failure also stops the creation.
TEST_F(LdevCheck, ParityGroupCheck) {
    struct {
        const char *what;
        uint32_t options2;
        int count, rsg;
        int fail_page;
        int rc;
        size_t requests;
        uint8_t sel;  // p[5] and p[20] of the query
    } cases[] = {
        {"no groups: no test", 0, 0, 8, -1, 0, 2, 1},
        {"permitted group", 0, 3, 7, -1, 0, 2, 1},
        {"permitted group, options2 0x2", 0x2, 3, 7, -1, 0, 2, 2},
        {"forbidden group", 0, 3, 8, -1, -55, 1, 1},
        {"page 0 fails", 0, 40, 7, 0, -9, 1, 1},
        {"a later page fails", 0, 40, 7, 1, -9, 2, 1},
    };
    // Stands for a list that the caller already holds. The check runs a listing of its own and
    // must not free, replace or resize this one.
    uint8_t *mine = static_cast<uint8_t *>(std::malloc(16));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ctx.options2 = c.options2;
        // The query needs other settings than the creation, so this value and options2 are
        // compared afterwards to show that the caller's context was kept.
        ctx.operation = 0x1234;
        res.list = mine;
        res.list_len = 16;
        array_script a;
        for (int i = 0; i < 3; ++i) a.on(OP_GET, i, i == c.fail_page ? -9 : 0, pg_page(c.count, c.rsg));
        a.on(OP_SET, -1, 0);
        a.arm(4);
        EXPECT_EQ(lcmd_set_cli_param_ldevprov_reg(&res, "cfgcmd"), c.rc);
        const auto &reqs = a.requests();
        ASSERT_EQ(reqs.size(), c.requests);
        const bytes &q = reqs[0];
        EXPECT_EQ(q[160], OP_GET);
        expect_words(q, {-1, 17, 0, 0, 0, 0x60, 0xC5, -1, 1, kSerial64015});
        // The selector follows options2 0x2 just as in form 4 of the creation: 2 with the bit, 1
        // without.
        expect_params(q, {{2, {1, 0, 1, c.sel}}, {16, {1, 2, 3, 4, c.sel}}});
        if (c.rc == 0) {
            EXPECT_EQ(reqs.back()[160], OP_SET);
        }
        // The caller's context and list are its own.
        EXPECT_EQ(ctx.options2, c.options2);
        EXPECT_EQ(ctx.operation, 0x1234);
        EXPECT_EQ(res.list, mine);
        EXPECT_EQ(res.list_len, 16u);
    }
    // The list is freed with the record, so it has to be detached before the free below, or it
    // would be freed twice.
    res.list = nullptr;
    res.list_len = 0;
    std::free(mine);
}

// ---- The external-path queries ----

TEST_F(Ldev, PathGroupLists) {
    // A page holds four groups, so count 4 needs one page, 5 needs two and 9 needs three; an empty
    // listing still has one. The buffer is sized for all of them at page 0.
    struct {
        const char *what;
        int count;
        int fail_page;
        int rc;
        size_t requests, pages;
    } cases[] = {
        {"no groups", 0, -1, 0, 1, 1},
        {"four groups", 4, -1, 0, 1, 1},
        {"five groups", 5, -1, 0, 2, 2},
        {"page 1 fails: page 0 kept", 9, 1, -9, 2, 3},
    };
    ctx.auth = recs;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::list);
        res.count = -5;
        array_script a;
        for (int i = 0; i < 4; ++i)
            a.on(OP_GET, i, i == c.fail_page ? -9 : 0, [=](uint8_t *p) {
                be16_put(p + ELDEV_GRPS_COUNT_AT, static_cast<uint32_t>(c.count));
                std::memset(p + ELDEV_GRPS_ENTRIES_AT, i + 1, ELDEV_GRPS_PAGE);
                // Marks the byte after the page, so that a copy that is too long shows up in the
                // buffer.
                p[ELDEV_GRPS_ENTRIES_AT + ELDEV_GRPS_PAGE] = 0xEE;
            });
        a.arm(4);
        log_capture log;
        EXPECT_EQ(lcmd_get_cli_param_eldevprov_pathgrps(&res, "cfgcmd"), c.rc);
        const auto &reqs = a.requests();
        ASSERT_EQ(reqs.size(), c.requests);
        for (size_t i = 0; i < reqs.size(); ++i) {
            expect_words(reqs[i], {-1, 10, 0, static_cast<int32_t>(i), 0, 0x60, 0xC5, -1, 1, kSerial64015});
            // 0xFFFF at p[28] asks for all groups, where the query for a single group puts its
            // number. The page number travels in the frame words.
            expect_params(reqs[i], {{2, {0, 0, 2}}, {28, {0xFF, 0xFF}}});
        }
        EXPECT_EQ(res.count, c.count);
        ASSERT_EQ(res.list_len, c.pages * ELDEV_GRPS_PAGE);
        for (size_t i = 0; i < c.pages; ++i) {
            // A failure keeps what has arrived, unlike the LDEV mapping list. With count 9 and
            // page 1 failing, slot 0 holds 1, while slots 1 and 2, failed and not asked for, stay
            // zero.
            uint8_t want = static_cast<int>(i) < c.fail_page || c.fail_page < 0 ? static_cast<uint8_t>(i + 1) : 0;
            EXPECT_EQ(res.list[i * ELDEV_GRPS_PAGE], want);
            EXPECT_EQ(res.list[i * ELDEV_GRPS_PAGE + ELDEV_GRPS_PAGE - 1], want);
        }
        if (c.rc < 0) {
            EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(GET_CLI_PARAM, ext. code:ELDEVPROV) ERROR :rc = -9\n"),
                      1);
        }
    }
}

// Path group 0xFFFF means that there is none: the call succeeds with count 0 and sends nothing. A
// group with no pages also gives count 0, after one request. In both cases the caller's list stays
// in place, and a new buffer replaces it only when there are records to store.
TEST_F(Ldev, OnePathGroup) {
    uint8_t *mine = static_cast<uint8_t *>(std::malloc(8));
    struct {
        const char *what;
        uint16_t grp;
        int pages;
        size_t requests;
        bool untouched;
    } cases[] = {
        {"no group: nothing sent", 0xFFFF, 3, 0, true},
        {"no pages: list untouched", 0x0A0B, 0, 1, true},
        {"two pages", 0x0A0B, 2, 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        res.list = mine;
        res.list_len = 8;
        res.count = -5;
        ctx.ext_pathgrp = c.grp;
        array_script a;
        for (int i = 0; i < 3; ++i)
            a.on(OP_GET, i, 0, [=](uint8_t *p) {
                be16_put(p + ELDEV_GRP_PAGES_AT, static_cast<uint32_t>(c.pages));
                std::memset(p + ELDEV_GRP_PATHS_AT, 0x10 + i, ELDEV_GRP_PATHS);
                p[200] = 0xEE;  // between the paths and the entries: never copied
                // Page 0 claims nine entries, more than a record can hold, and page 1 claims two.
                // The first must be stored as 5 and the second unchanged.
                p[ELDEV_GRP_NDEV_AT] = static_cast<uint8_t>(i == 0 ? 9 : 2);
                std::memset(p + ELDEV_GRP_DEVS_AT, 0x20 + i, ELDEV_GRP_DEVS);
                p[ELDEV_GRP_DEVS_AT + ELDEV_GRP_DEVS] = 0xEE;
            });
        a.arm(3);
        EXPECT_EQ(lcmd_get_cli_param_eldevprov_pathgrp(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), c.requests);
        for (size_t i = 0; i < c.requests; ++i)
            expect_params(a.requests()[i], {{2, {0, 0, 2}}, {28, {0x0A, 0x0B}}});
        if (c.untouched) {
            EXPECT_EQ(res.count, 0);
            EXPECT_EQ(res.list, mine);
            EXPECT_EQ(res.list_len, 8u);
            continue;
        }
        EXPECT_EQ(res.count, c.pages);
        ASSERT_EQ(res.list_len, static_cast<size_t>(c.pages) * ELDEV_GRP_RECORD);
        for (int i = 0; i < c.pages; ++i) {
            SCOPED_TRACE(i);
            const uint8_t *r = res.list + i * ELDEV_GRP_RECORD;
            // A record is 160 bytes of paths, one byte for the number of entries, and the entries
            // from 161 on. The expected record starts as paths throughout and then has its tail
            // replaced.
            bytes want(ELDEV_GRP_RECORD, static_cast<uint8_t>(0x10 + i));
            want[160] = i == 0 ? 5 : 2;  // at most five entries
            std::fill(want.begin() + 161, want.end(), static_cast<uint8_t>(0x20 + i));
            EXPECT_EQ(bytes(r, r + ELDEV_GRP_RECORD), want);
        }
    }
    std::free(mine);  // the last case left the query's own buffer, freed with the record
}

// These queries write into a list the caller provides, which must hold at least 448 bytes for WWNs
// or 400 for a port. A shorter or absent list gives -3 before anything is sent and leaves the
// count alone.
TEST_F(Ldev, WwnAndPortQueries) {
    struct {
        const char *what;
        builder fn;
        size_t len;  // of the caller's list; 0: none
        uint8_t reported;
        // The count is capped at 3: 7 reported gives 3, and 2 stays 2.
        int rc;  // -3, or the count the query reports
        int32_t page;
        params want;
        int copied;
    } cases[] = {
        {"WWN, 7 reported", lcmd_get_cli_param_eldevprov_wwn, 448, 7, 3, 0,
         {{2, {0, 0, 1}}, {16, {0x00, 0x21, 0, 0, 0x50, 0x06, 0x0E, 0x80, 0x12, 0x34, 0x56, 0x78}},
          {34, {0x24, 0x25}}},
         448},
        {"WWN, 2 reported", lcmd_get_cli_param_eldevprov_wwn, 500, 2, 2, 0,
         {{2, {0, 0, 1}}, {16, {0x00, 0x21, 0, 0, 0x50, 0x06, 0x0E, 0x80, 0x12, 0x34, 0x56, 0x78}},
          {34, {0x24, 0x25}}},
         448},
        {"WWN, short list", lcmd_get_cli_param_eldevprov_wwn, 447, 7, -3, 0, {}, 0},
        {"WWN, no list", lcmd_get_cli_param_eldevprov_wwn, 0, 7, -3, 0, {}, 0},
        {"port, 7 reported", lcmd_get_cli_param_eldevprov_port, 400, 7, 3, 0x0001, {{16, {0x00, 0x21}}}, 400},
        {"port, short list", lcmd_get_cli_param_eldevprov_port, 399, 7, -3, 0, {}, 0},
        {"port, no list", lcmd_get_cli_param_eldevprov_port, 0, 7, -3, 0, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bytes list(c.len ? c.len : 1);
        // Each byte starts as its own index, so bytes past the copied part can be recognised as
        // untouched; the 500-byte list tests this from 448 on.
        for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<uint8_t>(i);
        res.list = c.len ? list.data() : nullptr;
        res.list_len = c.len;
        res.count = -5;
        array_script a;
        a.on(OP_GET, -1, 0, [&](uint8_t *p) {
            std::memset(p, 0xC3, CFG_PARAM_READABLE);
            p[ELDEV_LIST_COUNT_AT] = c.reported;
        });
        a.arm(1);
        int rc = c.fn(&res, "cfgcmd");
        // The list is the vector's memory, not the record's to free. It is detached at once, ahead
        // of the assertions below, which can leave the test early.
        res.list = nullptr;
        res.list_len = 0;
        if (c.rc < 0) {
            EXPECT_EQ(rc, c.rc);
            EXPECT_TRUE(a.requests().empty());
            EXPECT_EQ(res.count, -5);
            continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(res.count, c.rc);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        expect_words(m, {-1, 10, 0, c.page, 0, 0x60, 0xC5, -1, 1, kSerial64015});
        expect_params(m, c.want);
        for (size_t i = 0; i < list.size(); ++i) {
            // The copied bytes keep the raw number the array reported, 7 for instance, although
            // res.count was cut to 3.
            uint8_t want = static_cast<int>(i) < c.copied ? (i == ELDEV_LIST_COUNT_AT ? c.reported : 0xC3)
                                                          : static_cast<uint8_t>(i);
            ASSERT_EQ(list[i], want) << i;
        }
    }
}

TEST_F(CfgFixture, LdevCreationInAPoolThroughTheDaemon) {
    // Daemon and client must use the same instance number to find each other, and the daemon has
    // to be running before cm_open.
    twintest::fake_daemon d(twintest::test_instance(6043));
    twintest::use_instance(twintest::test_instance(6043));
    // The pool query is answered by serial 64020, not by the 64015 in the context, and the map
    // rule demands 64020 with the marker serial -2. A map query sent anywhere else falls through
    // to the last rule and fails with -9.
    ASSERT_TRUE(d.start("on L_CMD opcode=0x81 ldev=5\n"
                        "  reply @p52:be16=0x300 serial=64020 unit=1\n"
                        "on L_CMD opcode=0xD4 ldev=0x300 aserial=0xFFFFFFFE serial=64020\n"
                        "  reply @p456:be16=7 unit=1\n"
                        "on L_CMD opcode=0xF5 ext=6\n"
                        "  reply rc=0\n"
                        "on L_CMD\n"
                        "  reply rc=-9\n"))
        << d.why();
    ASSERT_EQ(cm_open(), 0);
    usr_auth_rec *r = login();
    r[1].rsg_bitmap[0] = 0x01;  // resource group 7
    cfgperm_force_mode(-1);
    ctx.auth = r;
    ctx.unit = 1;
    ctx.serial = 64015;
    ctx.ldev = 0x456;
    ctx.options = 0x40000;
    ctx.poolid = 5;
    EXPECT_EQ(lcmd_set_cli_param_ldevprov_reg(&res, "cfgcmd"), 0);
    // The map still reports group 7, so the second attempt is refused after its two queries and no
    // creation goes out.
    r[1].rsg_bitmap[0] = 0x02;  // now only group 6
    EXPECT_EQ(lcmd_set_cli_param_ldevprov_reg(&res, "cfgcmd"), -55);
    cm_close();
    std::vector<std::string> ops;
    for (const std::string &l : lcmd_lines(d)) {
        // The search text is 8 characters long, so the value starts at at + 8. Looking for the
        // closing space from at + 1 skips the one that begins the match.
        size_t at = l.find(" opcode=");
        ops.push_back(l.substr(at + 8, l.find(' ', at + 1) - at - 8));
    }
    // The first attempt gives 129, 212 and 245, the second stops after 212.
    EXPECT_EQ(ops, (std::vector<std::string>{"129", "212", "245", "129", "212"}));
}

}  // namespace
