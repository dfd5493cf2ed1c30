// Journals and pools: golden requests of every setting case, the pool and
// journal-group queries against the scripted array, and a pool setting and
// journal-group query end to end through the test daemon.
#include <cstring>

#include "cfgdaemon.h"
#include "configreq/jnlpool.h"

using namespace cfgtest;

namespace {

// Queries below find the opcode at byte 160 of the request, while the daemon's lines give it in
// decimal: 0xF5 shows as 245 and 0x80 as 128.
constexpr uint8_t OP_SET = 0xF5;
constexpr uint8_t OP_JNLG = 0x80;
constexpr uint8_t OP_POOL = 0x81;

// LDEV numbers 0x0100 + i, four bytes apart from p[at].
params ldevs(int at, int n) {
    // Each number fills two bytes, high byte first, and leaves the other two of its slot unlisted:
    // ldevs(118, 2) gives 01 00 at 118 and 01 01 at 122. The index is cast to one byte, so n must
    // stay within 256.
    params m;
    for (int i = 0; i < n; ++i) m[at + 4 * i] = {0x01, static_cast<uint8_t>(i)};
    return m;
}

// Presets shared by the golden cases. The journal number 0x2A and the pool number 0x33 differ on
// purpose of the checks: both land at p[16..17], so a builder that took the wrong one would show
// there.
struct JnlPool : CfgFixture {
    void SetUp() override {
        CfgFixture::SetUp();
        ctx.auth = login();
        ctx.unit = 1;
        ctx.serial = 64015;
        ctx.reqflags = 0x01;
        ctx.objid = 0x2A;
        ctx.poolid = 0x0033;
        ctx.ldev = 0x0100;
        // The first LDEV number sits in ldev and the rest in ldev_more, shifted by one. Together
        // they run 0x0100, 0x0101 and so on, which is the sequence ldevs() expects.
        for (int i = 1; i < CFGREQ_LDEVS; ++i) ctx.ldev_more[i - 1] = static_cast<uint16_t>(0x0100 + i);
        // Wider than a byte, so that the 0xC5 expected by run_golden proves the low byte goes out.
        res.mode = 0x1C5;
    }
};

// One setting request: set changes the context, fn builds from it, rc is the expected result and
// want maps parameter offsets to the expected bytes. A case expected to fail with -51 has an empty
// want.
struct golden {
    const char *what;
    builder fn;
    std::function<void(cfgreq_ctx &)> set;
    int rc;
    params want;
};

// Journal requests: extension code 8, the context's reqflags in the flag
// byte; pool requests: extension code 7 and the flag byte as the frame has it.
void run_golden(JnlPool &t, const golden &g, int32_t ext) {
    SCOPED_TRACE(g.what);
    // The flag byte 0x61 of journal requests is 0x60 with the fixture's reqflags 0x01 added. Pool
    // requests must show plain 0x60 although the same reqflags are set.
    expect_setting(t, g.fn, g.set, g.rc, OP_SET, 3, 1,
                   {-1, ext, 0x12345678, 0, 0xABCD, static_cast<uint8_t>(ext == 8 ? 0x61 : 0x60), 0xC5, -1, 1,
                    kSerial64015},
                   g.want);
}

TEST_F(JnlPool, Journals) {
    const params jnl = {{16, {0, 0x2A}}};
    // The ordinary journal setting has 3 at p[2] and 2 at p[4]. Bytes 18..19 are the low half of
    // v1_10000, so 0x12345678 leaves 56 78. The FF runs at 37..41, 48..50 and 52..55 are what goes
    // out for values not given.
    const params set2 = merge(jnl, {{2, {3, 0, 2}}, {18, {0x56, 0x78}}, {37, ff(5)}, {48, ff(3)}, {52, ff(4)}});
    const golden cases[] = {
        {"remove 70 volumes: count 70, 64 numbers", lcmd_set_cli_param_set_jnlinfo_del,
         [](cfgreq_ctx &c) {
             // Operation 0x2031 selects removal of volumes, with p[4] left at 0. The count at
             // p[70..71] stays 70 even though the list from p[74] stops after 64 numbers, the last
             // one at p[326].
             c.operation = 0x2031;
             c.ldevcnt = 70;
         },
         0, merge(merge(jnl, {{2, {2}}, {70, {0, 70}}}), ldevs(74, 64))},
        {"delete the journal", lcmd_set_cli_param_set_jnlinfo_del, [](cfgreq_ctx &c) { c.ldevcnt = 3; }, 0,
         merge(jnl, {{2, {2, 0, 1}}})},
        {"set options2 0x10", lcmd_set_cli_param_set_jnlinfo_set,
         [](cfgreq_ctx &c) {
             c.options = 0x8000000;
             // Bit 0x10 picks the form with 3 at p[4], which carries v2_10 at p[34] and has none
             // of the FF runs of set2. Bit 0x200 is set as well to show that it does not pull the
             // request back to the ordinary form.
             c.options2 = 0x10 | 0x200;
             c.v2_10 = 0x11;
             c.v1_8000000 = 0x49;
         },
         0, merge(jnl, {{2, {3, 0, 3}}, {34, {0x11}}, {49, {0x49}}})},
        {"set, nothing given", lcmd_set_cli_param_set_jnlinfo_set, [](cfgreq_ctx &c) { c.v1_10000 = 0x12345678; },
         0, set2},
        {"set, every value", lcmd_set_cli_param_set_jnlinfo_set,
         [](cfgreq_ctx &c) {
             c.v1_10000 = 0x12345678;
             c.options = 0x8000000;
             // Each bit brings in its value: 0x40000 fills p[37], 0x200 fills p[38], 0x10000 fills
             // p[40..41] and 0x20000 fills p[54..55]. Bytes 39 and 50 become 1 because v2_10000
             // and v2_20000 are not zero.
             c.options2 = 0x40000 | 0x200 | 0x10000 | 0x20000;
             c.v2_40000 = 0x37;
             c.v2_200 = 0x38;
             c.v2_10000 = 0x0405;
             c.v2_20000 = 0x0607;
             c.v1_8000000 = 0x49;
         },
         0, merge(set2, {{37, {0x37, 0x38, 1, 0x04, 0x05}}, {48, {0xFF, 0x49, 1}}, {52, {0xFF, 0xFF, 0x06, 0x07}}})},
        {"set, zero values", lcmd_set_cli_param_set_jnlinfo_set,
         [](cfgreq_ctx &c) {
             c.v1_10000 = 0x12345678;
             // A given zero differs from a value not given. Bytes 39 and 50 turn from FF to 0, and
             // p[40..41] is zeroed too, but p[54..55] keeps its FF. The short entries at 39 and 50
             // overlay the longer runs from set2.
             c.options2 = 0x10000 | 0x20000;
         },
         0, merge(set2, {{39, {0, 0, 0}}, {50, {0}}})},
    };
    // Extension code 8 also makes run_golden expect the reqflags bit in the flag byte.
    for (const golden &g : cases) run_golden(*this, g, 8);
}

TEST_F(JnlPool, PoolRegistrationAndRemoval) {
    const params pool = {{16, {0x00, 0x33}}};
    const golden cases[] = {
        {"0x1050 with onoff, 70 LDEVs, a name", lcmd_set_cli_param_set_poolinfo_reg,
         [](cfgreq_ctx &c) {
             // Operation 0x1050 gives 1 at p[33], and onoff, let in by bit 0x400, goes to p[34].
             // Without bit 0x800 the word at p[36..37] is FF FF. The count at p[113] is 70 while
             // the list from p[118] is cut at 64.
             c.operation = 0x1050;
             c.options = 0x40;
             c.options2 = 0x400;
             c.onoff = 1;
             c.ldevcnt = 70;
             std::strcpy(c.name_text, "POOL-NAME");
         },
         0,
         merge(merge(pool, {{2, {1}}, {33, {1, 1, 0, 0xFF, 0xFF}}, {113, {70}},
                            {372, {'P', 'O', 'O', 'L', '-', 'N', 'A', 'M', 'E'}}}),
               ldevs(118, 64))},
        {"0x1120 without onoff, 0x800 without its second value", lcmd_set_cli_param_set_poolinfo_reg,
         [](cfgreq_ctx &c) {
             c.operation = 0x1120;
             c.onoff = 1;
             // Bit 0x400 is missing, so onoff = 1 must not reach p[34]. Bit 0x800 puts v2_800a
             // into p[36..37] as 00 25.
             c.options2 = 0x800;
             c.v2_800a = 0x25;
             // 0xFF marks the second value as not given: p[38..39] stays zero instead of carrying
             // FF.
             c.v2_800b = 0xFF;
             c.ldevcnt = 1;
         },
         0, merge(merge(pool, {{2, {1}}, {33, {1, 0, 0, 0, 0x25}}, {113, {1}}}), ldevs(118, 1))},
        {"0x1090, 0x800 with both values", lcmd_set_cli_param_set_poolinfo_reg,
         [](cfgreq_ctx &c) {
             // Operation 0x1090 gives 2 at p[33], and here p[34] stays 0 although bit 0x400 and
             // onoff are both set. The two 0x800 values go out as 00 25 at p[36..37] and 00 27 at
             // p[38..39].
             c.operation = 0x1090;
             c.options2 = 0x800 | 0x400;
             c.onoff = 1;
             c.v2_800a = 0x25;
             c.v2_800b = 0x27;
             // 0x102 is 258, so the count byte reads 2, yet the list still holds 64 numbers: its
             // limit goes by the full count, not by the byte sent.
             c.ldevcnt = 0x102;  // the low byte goes out
         },
         0, merge(merge(pool, {{2, {1}}, {33, {2, 0, 0, 0, 0x25, 0, 0x27}}, {113, {0x02}}}), ldevs(118, 64))},
        {"operation 0x1234", lcmd_set_cli_param_set_poolinfo_reg, [](cfgreq_ctx &c) { c.operation = 0x1234; }, -51,
         {}},
        {"operation 0x1234, build-only", lcmd_set_cli_param_set_poolinfo_reg,
         [](cfgreq_ctx &c) {
             // An unknown operation gives -51 in build-only mode as well, so the refusal does not
             // depend on sending.
             c.operation = 0x1234;
             c.flags = CFGREQ_NOSEND;
         },
         -51, {}},
        {"remove volumes", lcmd_set_cli_param_set_poolinfo_del,
         [](cfgreq_ctx &c) {
             // Operation 0x2051 puts 3 at p[4] and sends the count and the numbers. In the next
             // case, without that operation, p[4] stays 0 and the same ldevcnt leaves no trace.
             c.operation = 0x2051;
             c.ldevcnt = 2;
         },
         0, merge(merge(pool, {{2, {2, 0, 3}}, {113, {2}}}), ldevs(118, 2))},
        {"delete the pool", lcmd_set_cli_param_set_poolinfo_del, [](cfgreq_ctx &c) { c.ldevcnt = 2; }, 0,
         merge(pool, {{2, {2}}})},
    };
    // Extension code 7 makes run_golden expect the flag byte without reqflags.
    for (const golden &g : cases) run_golden(*this, g, 7);
}

TEST_F(JnlPool, PoolSettingCases) {
    // These FF runs go out in every pool setting unless a case writes over them: p[36..37],
    // p[40..43] and p[72..80].
    const params base = {{16, {0x00, 0x33}}, {36, ff(2)}, {40, ff(4)}, {72, ff(9)}};
    auto p = [&](std::initializer_list<std::pair<const int, bytes>> l) { return merge(base, params(l)); };
    // The returned function runs after sel has returned, so it must hold its own copy of v; the
    // same goes for by100000.
    auto sel = [](uint8_t v) {
        return [=](cfgreq_ctx &c) {
            c.options2 = 0x4000000;
            c.v2_4000000 = v;
        };
    };
    // All the values are set for each selector, so the expected bytes show which of them a
    // selector lets through. Bit 0x1000000 adds v2_1000000 at p[81] whatever the selector.
    auto by100000 = [](uint16_t v) {
        return [=](cfgreq_ctx &c) {
            c.options2 = 0x100000 | 0x1000000;
            c.v2_100000 = v;
            c.v2_100000a = 0xAA;
            c.v2_100000b = 0xBB;
            c.v2_100000c = 0x0C0C0C0C;
            c.v2_100000d = 0x0D0D0D0D;
            c.v2_1000000 = 0x81;
        };
    };
    // The cases follow an order of precedence, and p[4] tells which one won. Several entries set
    // the bits of two cases at once to pin down that order.
    const golden cases[] = {
        {"case 1: renaming", lcmd_set_cli_param_set_poolinfo_set,
         [](cfgreq_ctx &c) {
             // With bit 0x20, operation 0x1051 makes this a renaming: p[4] is 10 and the name
             // starts at p[372]. The next entry has the same bit without the operation and gets 1
             // at p[4], even though bit 0x800 alone would lead to case 3.
             c.operation = 0x1051;
             c.options2 = 0x20;
             std::strcpy(c.name_text, "NEW");
         },
         0, p({{2, {3, 0, 10}}, {372, {'N', 'E', 'W'}}})},
        {"case 2", lcmd_set_cli_param_set_poolinfo_set, [](cfgreq_ctx &c) { c.options2 = 0x20 | 0x800; }, 0,
         p({{2, {3, 0, 1}}})},
        {"case 3 before case 4: 0x800 and 0x100000", lcmd_set_cli_param_set_poolinfo_set,
         [](cfgreq_ctx &c) {
             // Bit 0x800 wins over 0x100000: p[4] is 2, and the selector does not appear at p[33].
             // The two values take p[36..39], replacing the FF pair and the zeros after it.
             c.options2 = 0x800 | 0x100000;
             c.v2_100000 = 2;
             c.v2_800a = 0x25;
             c.v2_800b = 0x27;
         },
         0, p({{2, {3, 0, 2}}, {36, {0, 0x25, 0, 0x27}}})},
        {"case 3: 0x80000", lcmd_set_cli_param_set_poolinfo_set,
         [](cfgreq_ctx &c) {
             c.options2 = 0x80000;
             // The value goes out high byte first, in place of the FF run at p[40..43].
             c.v2_80000 = 0x01020304;
         },
         0, p({{2, {3, 0, 2}}, {40, {1, 2, 3, 4}}})},
        {"case 3: v2_4000000 0", lcmd_set_cli_param_set_poolinfo_set, sel(0), 0, p({{2, {3, 0, 2}}, {44, {1}}})},
        {"case 3: v2_4000000 1", lcmd_set_cli_param_set_poolinfo_set, sel(1), 0, p({{2, {3, 0, 2}}, {44, {2}}})},
        {"case 3: v2_4000000 2", lcmd_set_cli_param_set_poolinfo_set, sel(2), 0,
         p({{2, {3, 0, 2}}, {45, {1, 2}}})},
        {"case 3: v2_4000000 3", lcmd_set_cli_param_set_poolinfo_set, sel(3), 0,
         p({{2, {3, 0, 2}}, {45, {2, 1}}})},
        {"case 3: v2_4000000 4", lcmd_set_cli_param_set_poolinfo_set, sel(4), 0,
         p({{2, {3, 0, 2}}, {45, {1, 1}}})},
        {"case 3: v2_4000000 5", lcmd_set_cli_param_set_poolinfo_set, sel(5), 0,
         p({{2, {3, 0, 2}}, {45, {2, 2}}})},
        {"case 3: v2_4000000 6", lcmd_set_cli_param_set_poolinfo_set, sel(6), 0, p({{2, {3, 0, 2}}, {47, {1}}})},
        {"case 3: v2_4000000 7", lcmd_set_cli_param_set_poolinfo_set, sel(7), 0, p({{2, {3, 0, 2}}, {47, {2}}})},
        {"case 3: v2_4000000 8", lcmd_set_cli_param_set_poolinfo_set, sel(8), 0, p({{2, {3, 0, 2}}})},
        {"case 4: 0x4000000 with 0x100000", lcmd_set_cli_param_set_poolinfo_set,
         [](cfgreq_ctx &c) {
             // Unlike 0x800, bit 0x4000000 gives way to 0x100000, so p[4] is 4 and not 2. Selector
             // 9 is outside the accepted 2 to 4 and writes nothing at p[32..33].
             c.options2 = 0x4000000 | 0x100000;
             c.v2_100000 = 9;
         },
         0, p({{2, {3, 0, 4}}})},
        {"case 4: selector 4", lcmd_set_cli_param_set_poolinfo_set, by100000(4), 0,
         p({{2, {3, 0, 4}}, {32, {0, 4}}, {71, {0xAA}}, {72, {0x0C, 0x0C, 0x0C, 0x0C, 0x0D, 0x0D, 0x0D, 0x0D, 0xBB, 0x81}}})},
        {"case 4: selector 3", lcmd_set_cli_param_set_poolinfo_set, by100000(3), 0,
         p({{2, {3, 0, 4}}, {32, {0, 3}}, {71, {0xAA}}, {80, {0xBB, 0x81}}})},
        {"case 4: selector 2", lcmd_set_cli_param_set_poolinfo_set, by100000(2), 0,
         p({{2, {3, 0, 4}}, {32, {0, 2}}, {81, {0x81}}})},
        {"case 4: selector 5", lcmd_set_cli_param_set_poolinfo_set, by100000(5), 0,
         p({{2, {3, 0, 4}}, {81, {0x81}}})},
        {"case 5", lcmd_set_cli_param_set_poolinfo_set,
         [](cfgreq_ctx &c) {
             // Bit 0x400 alone leads to p[4] = 11, with onoff at p[48] rather than at p[34] as in
             // a registration.
             c.options2 = 0x400;
             c.onoff = 1;
         },
         0, p({{2, {3, 0, 11}}, {48, {1}}})},
        {"case 6: v3_4 1", lcmd_set_cli_param_set_poolinfo_set,
         [](cfgreq_ctx &c) {
             c.options3 = 0x4;
             // A first byte of 1 in v3_4 changes p[4] from 12 to 13 and drops the LDEV list, so
             // ldevcnt = 2 has no effect.
             c.v3_4[0] = 1;
             c.ldevcnt = 2;
         },
         0, p({{2, {3, 0, 13}}})},
        {"case 6: two LDEVs", lcmd_set_cli_param_set_poolinfo_set,
         [](cfgreq_ctx &c) {
             c.options3 = 0x4;
             c.ldevcnt = 2;
             // Bits 0x1 and 0x2 of options3 are missing, so neither the SSID nor the value may go
             // out: p[404..411] stays zero and p[412..415] stays FF.
             c.ssid_cnt = 1;
             c.ssids[0] = 0x0505;
             c.v3_2n = 1;
             c.v3_2[0] = 0x44;
         },
         0, merge(p({{2, {3, 0, 12}}, {112, {0, 2}}, {412, ff(4)}}), ldevs(118, 2))},
        {"case 6: six LDEVs, SSIDs and values", lcmd_set_cli_param_set_poolinfo_set,
         [](cfgreq_ctx &c) {
             c.options3 = 0x4 | 0x1 | 0x2;
             // Six LDEVs are cut to four here, and unlike the registration the count is cut as
             // well: p[112..113] reads 4.
             c.ldevcnt = 6;
             c.ssid_cnt = 2;
             c.ssids[0] = 0x0505;
             c.ssids[1] = 0x0606;
             // A third SSID beyond ssid_cnt = 2 must not go out. The first two fill p[404..407],
             // and p[408..411] stays zero.
             c.ssids[2] = 0x0707;
             // Three of the four values count, so p[412..414] takes 41 42 43 and p[415] keeps its
             // FF filler.
             c.v3_2n = 3;
             const uint8_t v[4] = {0x41, 0x42, 0x43, 0x44};
             std::memcpy(c.v3_2, v, 4);
         },
         0,
         merge(p({{2, {3, 0, 12}}, {112, {0, 4}}, {404, {5, 5, 6, 6, 0, 0, 0, 0, 0x41, 0x42, 0x43, 0xFF}}}),
               ldevs(118, 4))},
        {"case 7", lcmd_set_cli_param_set_poolinfo_set,
         [](cfgreq_ctx &c) {
             c.options2 = 0x40;
             c.v2_40 = 1;
         },
         0, p({{2, {3, 0, 14}}})},
        {"nothing applies", lcmd_set_cli_param_set_poolinfo_set,
         [](cfgreq_ctx &c) {
             c.options2 = 0x40;
             // With bit 0x40, value 1 gives case 7 and value 2 matches no case. The request is
             // still sent, with 3 at p[2] and 0 at p[4], and succeeds.
             c.v2_40 = 2;
         },
         0, p({{2, {3}}})},
    };
    for (const golden &g : cases) run_golden(*this, g, 7);
}

// The byte at p[4] depends on kind and v2_40 together: kind 13 maps 6 to 6 and 7 to 5, kind 14
// maps 6 to 8 and 7 to 7. Without bit 0x40, or with another kind or value, it is 0. The name in
// the error line is MON for kind 13 and REALLOC for the others tried.
TEST_F(JnlPool, PoolMonitor) {
    struct {
        int32_t kind;
        uint32_t options2;
        uint8_t v2_40, p4;
        const char *name;
    } cases[] = {
        {13, 0x40, 6, 6, "MON"},     {13, 0x40, 7, 5, "MON"},     {13, 0x40, 5, 0, "MON"},
        {13, 0, 6, 0, "MON"},        {14, 0x40, 6, 8, "REALLOC"}, {14, 0x40, 7, 7, "REALLOC"},
        {12, 0x40, 6, 0, "REALLOC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.v2_40));
        ctx.kind = c.kind;
        ctx.options2 = c.options2;
        ctx.v2_40 = c.v2_40;
        log_capture log;
        {
            // The inner block ends this script before the refusing one below is set up for the
            // same builder call.
            array_script a;
            a.on(OP_SET, -1, 0);
            a.arm(1);
            EXPECT_EQ(lcmd_set_cli_param_set_poolinfo_mon(&res, "cfgcmd"), 0);
            ASSERT_EQ(a.requests().size(), 1u);
            expect_params(a.requests()[0], {{2, {3, 0, c.p4}}, {16, {0x00, 0x33}}});
        }
        array_script b;
        b.on(OP_SET, -1, -9);
        b.arm(1);
        EXPECT_EQ(lcmd_set_cli_param_set_poolinfo_mon(&res, "cfgcmd"), -9);
        EXPECT_EQ(count_of(log.text(),
                           "[cfgcmd] L_CMD(SET_CLI_PARAM/SET_POOLINFO/" + std::string(c.name) + ") ERROR :rc = -9\n"),
                  1);
    }
}

TEST_F(JnlPool, ErrorLinesAndBuildOnly) {
    // The registration builder needs an operation it knows, or it would return -51 before anything
    // could be refused with -9.
    ctx.operation = 0x1050;
    const struct {
        builder fn;
        const char *name;
    } rows[] = {
        {lcmd_set_cli_param_set_jnlinfo_del, "SET_CLI_PARAM/SET_JNLINFO/DEL"},
        {lcmd_set_cli_param_set_jnlinfo_set, "SET_CLI_PARAM/SET_JNLINFO/SET"},
        {lcmd_set_cli_param_set_poolinfo_reg, "SET_CLI_PARAM/SET_POOLINFO/REG"},
        {lcmd_set_cli_param_set_poolinfo_del, "SET_CLI_PARAM/SET_POOLINFO/DEL"},
        {lcmd_set_cli_param_set_poolinfo_set, "SET_CLI_PARAM/SET_POOLINFO/SET"},
        {lcmd_set_cli_param_set_poolinfo_mon, "SET_CLI_PARAM/SET_POOLINFO/REALLOC"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        refusal no = refuse(&res, r.fn, OP_SET, -9);
        EXPECT_EQ(no.rc, -9);
        EXPECT_EQ(count_of(no.log, "[cfgcmd] L_CMD(" + std::string(r.name) + ") ERROR :rc = -9\n"), 1);
        expect_built_only(&res, r.fn, OP_SET);
    }
}

// ---- Queries ----

TEST_F(JnlPool, PoolQueries) {
    // The two queries share opcode and reply but differ in what they send and take back. The
    // tiering query sends pool_arg and a 1 at p[1], and stores retval and ret_unit on success. The
    // configuration query sends neither and leaves both fields alone even when it succeeds.
    struct {
        const char *what;
        int (*fn)(cfgreq_res *, uint16_t, const char *);
        int rc;
        int32_t w212;
        params want;
        bool keeps;  // retval and ret_unit as they were
        const char *name;
    } cases[] = {
        {"tiering query", lcmd_getpoolinfo_vbtpm, 0, 0x0BADCAFE, {{1, {1}}}, false, "GETPOOLINFO/VBTPM"},
        {"tiering query fails", lcmd_getpoolinfo_vbtpm, -9, 0x0BADCAFE, {{1, {1}}}, true, "GETPOOLINFO/VBTPM"},
        {"configuration query", lcmd_getpoolinfo_cfg, 0, 0, {}, true, "GETPOOLINFO"},
        {"configuration query fails", lcmd_getpoolinfo_cfg, -9, 0, {}, true, "GETPOOLINFO"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        res.pool_arg = 0x0BADCAFE;
        // 77 and 78 differ from the 4242 and 3 of the reply, so an unwanted store would be seen.
        res.retval = 77;
        res.ret_unit = 78;
        // On failure the first byte must still be 0xEE; the reply's own first byte is 0, so a copy
        // would show.
        std::memset(res.reply, 0xEE, sizeof res.reply);
        twintest::link_script link;
        link.reply(c.rc, [](unsigned char *m) {
            // Steps of 7 wrap at 256 and make neighbouring bytes differ, so a shifted or shortened
            // copy fails the comparison at the end of the loop.
            for (int i = 0; i < CFGREQ_REPLY_SIZE; ++i) m[CFGW_PARAM + i] = static_cast<uint8_t>(i * 7);
            int32_t v = 4242, u = 3;
            std::memcpy(m + CFGW_VALUE, &v, 4);
            std::memcpy(m + CFGW_UNIT, &u, 4);
        });
        log_capture log;
        EXPECT_EQ(c.fn(&res, 0x0809, "cfgcmd"), c.rc);
        ASSERT_EQ(link.requests().size(), 1u);
        const bytes &m = link.requests()[0];
        EXPECT_EQ(m[160], OP_POOL);
        expect_words(m, {-1, 0, c.w212, 0, 0x0809, 0x40, 0, -1, 1, kSerial64015});
        expect_params(m, c.want);
        EXPECT_EQ(res.retval, c.keeps ? 77 : 4242);
        EXPECT_EQ(res.ret_unit, c.keeps ? 78 : 3);
        if (c.rc < 0) {
            EXPECT_EQ(res.reply[0], 0xEE);
            EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(" + std::string(c.name) + ") ERROR :rc = -9\n"), 1);
            continue;
        }
        for (int i = 0; i < CFGREQ_REPLY_SIZE; ++i) ASSERT_EQ(res.reply[i], static_cast<uint8_t>(i * 7)) << i;
    }
}

TEST_F(JnlPool, JournalGroupQuery) {
    struct {
        const char *what;
        // A list one byte short of the record, or none at all, must give -3 before any request
        // goes out.
        size_t len;  // of the caller's list; 0: none
        int daemon_rc, rc;
    } cases[] = {
        {"answered", sizeof(jnlg_query), 0, 0},
        {"refused", sizeof(jnlg_query), -9, -9},
        {"short list", sizeof(jnlg_query) - 1, 0, -3},
        {"no list", 0, 0, -3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        jnlg_query q{};
        q.number = 0x0123;
        q.value = 5;
        q.retval = -2;
        // One spare byte in front puts the record at an odd offset. It also serves as a guard:
        // buf[0] must still be 0x5A after an answered query.
        bytes buf(sizeof q + 1, 0x5A);
        std::memcpy(buf.data() + 1, &q, sizeof q);  // not aligned for the record
        res.list = c.len ? buf.data() + 1 : nullptr;
        res.list_len = c.len;
        res.retval = 77;
        twintest::link_script link;
        link.reply(c.daemon_rc, [](unsigned char *m) {
            for (int i = 0; i < CFGREQ_REPLY_SIZE; ++i) m[CFGW_PARAM + i] = static_cast<uint8_t>(i * 3);
            int32_t v = 4242;
            std::memcpy(m + CFGW_VALUE, &v, 4);
            m[240] = 0x9C;
        });
        log_capture log;
        EXPECT_EQ(lcmd_getjnlginfo_op1(&res, "cfgcmd"), c.rc);
        // buf ends with this round while res belongs to the fixture, so the pointer is cleared
        // before any check can leave the round early.
        res.list = nullptr;
        res.list_len = 0;
        jnlg_query out;
        std::memcpy(&out, buf.data() + 1, sizeof out);
        if (c.rc == -3) {
            EXPECT_TRUE(link.requests().empty());
            continue;
        }
        ASSERT_EQ(link.requests().size(), 1u);
        const bytes &m = link.requests()[0];
        EXPECT_EQ(m[160], OP_JNLG);
        // The record's value 5 and number 0x0123 travel as the fourth and fifth words.
        expect_words(m, {-1, 0, 0, 5, 0x0123, 0x40, 0, -1, 1, kSerial64015});
        expect_params(m, {{1, {1}}});
        if (c.rc < 0) {
            // A refused query leaves both the record's retval and the result's retval as they
            // were.
            EXPECT_EQ(out.retval, -2);
            EXPECT_EQ(res.retval, 77);
            EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(GETJNLGINFO, opecode:0x01) ERROR :rc = -9\n"), 1);
            continue;
        }
        EXPECT_EQ(out.number, 0x0123);
        EXPECT_EQ(out.value, 5);
        EXPECT_EQ(out.retval, 4242);
        EXPECT_EQ(out.byte240, 0x9C);
        // The record takes 506 parameter bytes from the reply.
        for (int i = 0; i < 506; ++i) ASSERT_EQ(out.param[i], static_cast<uint8_t>(i * 3)) << i;
        EXPECT_EQ(res.retval, 4242);
        EXPECT_EQ(buf[0], 0x5A);
    }
}

// Built on the plain fixture, so the JnlPool presets are absent and the test fills in the unit and
// pool itself.
TEST_F(CfgFixture, PoolSettingAndJournalGroupThroughTheDaemon) {
    twintest::fake_daemon d(twintest::test_instance(6044));
    twintest::use_instance(twintest::test_instance(6044));
    // The last rule answers any other L_CMD with -9, so a request that misses its opcode,
    // extension code or journal numbers makes the call fail instead of passing unnoticed.
    ASSERT_TRUE(d.start("on L_CMD opcode=0xF5 ext=7\n"
                        "  reply rc=0\n"
                        "on L_CMD opcode=0x80 ldev=0x12 mu=3\n"
                        "  reply @p0:hex4=x:0A0B0C0D serial=5151 mulim_rc=0x77 unit=2\n"
                        "on L_CMD\n"
                        "  reply rc=-9\n"))
        << d.why();
    ASSERT_EQ(cm_open(), 0);
    ctx.unit = 2;
    ctx.poolid = 0x33;
    // This is case 5 of the pool settings, which is why 11 is expected at p[4] and 1 at p[48]
    // below.
    ctx.options2 = 0x400;
    ctx.onoff = 1;
    EXPECT_EQ(lcmd_set_cli_param_set_poolinfo_set(&res, "cfgcmd"), 0);
    jnlg_query q{};
    // The number arrives at the daemon as ldev and the value as mu, which is what the second rule
    // matches on.
    q.number = 0x12;
    q.value = 3;
    res.list = reinterpret_cast<uint8_t *>(&q);
    res.list_len = sizeof q;
    EXPECT_EQ(lcmd_getjnlginfo_op1(&res, "cfgcmd"), 0);
    res.list = nullptr;
    res.list_len = 0;
    cm_close();
    // The reply's fields come back in different places: serial in the record's retval, mulim_rc in
    // byte240, the hex bytes at the start of param, and unit in ret_unit of the result.
    EXPECT_EQ(q.retval, 5151);
    EXPECT_EQ(q.byte240, 0x77);
    EXPECT_EQ(q.param[0], 0x0A);
    EXPECT_EQ(q.param[3], 0x0D);
    EXPECT_EQ(res.ret_unit, 2);
    std::vector<std::string> lines = lcmd_lines(d);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(has(lines[0], "opcode=245")) << lines[0];
    // The extension code 7 appears as the port in the daemon's line.
    EXPECT_TRUE(has(lines[0], "port=7")) << lines[0];
    // p[2] = 3, p[4] = 11, the pool at p[16..17], yes at p[48].
    ASSERT_NE(lines[0].find("body="), std::string::npos);
    EXPECT_EQ(params_of(lines[0], 2, 3), (bytes{0x03, 0x00, 0x0b}));
    EXPECT_EQ(params_of(lines[0], 16, 2), (bytes{0x00, 0x33}));
    EXPECT_EQ(params_of(lines[0], 48, 1), bytes{0x01});
    EXPECT_TRUE(has(lines[1], "opcode=128")) << lines[1];
    EXPECT_TRUE(has(lines[1], "flags=0")) << lines[1];
}

}  // namespace
