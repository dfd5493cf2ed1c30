/*
 * Exercises pair-status naming and lookup, the conversion of port names to and from numbers, and
 * the instance identity read from the environment. The display side, the row caches and the
 * identity are process-wide state, so the two fixtures unset the variables and call the reset
 * functions before and after a test. Port tests need no fixture: they feed tables of inputs to the
 * formatter and the parsers and compare the results. A port word packs a port code and an optional
 * host group as (group + 1) * 10000 + code, so a word below 10000 means no group was given.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "foundation/neighbours.h"
#include "foundation/pairstat.h"
#include "platform/sysinfo.h"

namespace {

struct PairStat : ::testing::Test {
    void SetUp() override {
        pstat_reset();
        plat::env_set("DAXOMDSPSIDE", nullptr);
    }
    void TearDown() override {
        pstat_reset();
        plat::env_set("DAXOMDSPSIDE", nullptr);
    }
};

// A mask gives one name per set bit, lowest bit first: 0x1004 has bits 2 and 12, hence two names.
// The display side changes the names of bits 12 to 14 only, so 0x0800 (bit 11) reads the same on
// both sides. Bit 15 has no name, and neither it nor an empty mask yields an empty string.
TEST_F(PairStat, NamesOfMasks) {
    struct {
        uint32_t mask;
        int dspside;
        const char *want;
    } cases[] = {
        {0x1004, 0, "PAIR,PAIR"},
        {0x1004, 1, "PAIR,PFUL"},
        {0x0800, 0, "RCPY"},
        {0x0800, 1, "RCPY"},
        {0, 0, "UNDEF"},
        {0x8000, 0, "UNDEF"},
        {0x000C, 0, "PAIR,PSUS"},
        {0x7FFF, 0, "SMPL,COPY,PAIR,PSUS,PSUS,SSUS,PSUE,PSUS,PSUE,PSUE,PDUB,RCPY,PAIR,PSUS,SSUS"},
        {0x7FFF, 1, "SMPL,COPY,PAIR,PSUS,PSUS,SSUS,PSUE,PSUS,PSUE,PSUE,PDUB,RCPY,PFUL,PFUS,SSWS"},
    };
    for (const auto &c : cases) {
        pstat_setdspside(c.dspside);
        EXPECT_STREQ(pstat_names(c.mask), c.want) << std::hex << c.mask << " " << c.dspside;
    }
}

TEST_F(PairStat, DisplaySideFromEnvironment) {
    EXPECT_EQ(pstat_dspside_fromenv(), 0);
    plat::env_set("DAXOMDSPSIDE", "0");
    EXPECT_EQ(pstat_dspside_fromenv(), 1);  // set is enough, whatever the value
    // The argument is a bit number, not a mask: 13 is one of the bits renamed by the display side,
    // 3 is not.
    EXPECT_STREQ(pstat_dispname(13), "PFUS");
    EXPECT_STREQ(pstat_dispname(3), "PSUS");
    EXPECT_STREQ(pstat_dispname(15), "UNDEF");
}

// The expected row is the first whose mask holds the bit of the code. Codes 8 and 0 come up again
// after other codes, so an answer kept from an earlier call must match its own code. Negative
// codes and 271, which is no bit of a 32-bit mask, give -1.
TEST_F(PairStat, RowByCodeFollowsFirstMaskAndCache) {
    struct {
        int code;
        int row;
    } cases[] = {
        {5, 7},  {4, 3}, {15, -1}, {0, 0},  {11, 1}, {10, 6}, {8, 4},
        {8, 4},  {2, 2}, {-1, -1}, {271, -1}, {14, 7}, {0, 0}, {6, 4},
    };
    for (const auto &c : cases) EXPECT_EQ(pstat_bycode(pair_status_table, c.code), c.row) << c.code;
}

// Words match whole and in lower case: "pai" and "PAIR" both miss.
TEST_F(PairStat, RowByOptionWordComparesTextNotBuffer) {
    struct {
        const char *word;
        int row;
    } cases[] = {{"smpl", 0}, {"psuse", 4}, {"psue", 5}, {"ssus", 7}, {"PAIR", -1}, {"pai", -1}, {"", -1}};
    for (const auto &c : cases) EXPECT_EQ(pstat_byopt(pair_status_table, c.word), c.row) << c.word;
    // An interactive line reuses one buffer for different words.
    char line[8];
    strcpy(line, "pair");
    EXPECT_EQ(pstat_byopt(pair_status_table, line), 2);
    EXPECT_EQ(pair_status_table[2].mask, 0x1004u);
    // The address is the same as in the previous lookup but the word differs; a cache keyed on the
    // pointer would still answer row 2.
    strcpy(line, "psus");
    EXPECT_EQ(pstat_byopt(pair_status_table, line), 3);
    EXPECT_EQ(pair_status_table[3].mask, 0x2098u);
}

TEST(PortNames, CodesAndTexts) {
    struct {
        int code;
        const char *want;
    } cases[] = {{0, "CL1-A"},   {16, "CL2-A"},  {8, "CL1-J"},  {159, "CLA-R"},
                 {255, "CLG-R"}, {13, "CL1-P"}, {256, nullptr}, {-1, nullptr}};
    for (const auto &c : cases) {
        const char *got = getportname(c.code);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.code;
        else
            EXPECT_EQ(got, nullptr) << c.code;
    }
    // Every code survives formatting and parsing, in either case.
    for (int code = 0; code < 256; ++code) {
        std::string t = getportname(code);
        EXPECT_EQ(cfg_port_code(t.c_str()), code) << t;
        for (char &ch : t) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(cfg_port_code(t.c_str()), code) << t;
    }
}

// 20003 splits into code 3 and group 20003 / 10000 - 1 = 1. Unit 0 prints nothing, except that a
// name without a group then ends in a blank. 10256 is refused because its code part, 256, is out
// of range.
TEST(PortNames, FormatWithUnitAndHostGroup) {
    struct {
        int word;
        int unit;
        const char *want;
    } cases[] = {
        {20003, 0, "CL1-D-1"}, {20003, 2, "CL1-D2-1"}, {3, 0, "CL1-D "}, {3, 4, "CL1-D4"},
        {10000, 0, "CL1-A-0"}, {256, 0, nullptr},      {10256, 1, nullptr}, {-3, 0, nullptr},
    };
    for (const auto &c : cases) {
        const char *got = fmtportname(c.word, c.unit);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.word << "/" << c.unit;
        else
            EXPECT_EQ(got, nullptr) << c.word << "/" << c.unit;
    }
}

// Digits after the port letter are accepted and dropped. cfg_port_code refuses a name with a host
// group, cfg_port_parse takes both forms. Group 214747 is the last that fits: 214748 * 10000 =
// 2147480000, and one more group would pass the 32-bit maximum 2147483647.
TEST(PortNames, ParseCodesAndPortWords) {
    struct {
        const char *text;
        int code;  // cfg_port_code
        int word;  // cfg_port_parse
    } cases[] = {
        {"cl1-a", 0, 0},
        {"CL1-A12", 0, 0},
        {"CL1-I", -1, -1},
        {"CL1-O", -1, -1},
        {"CLH-A", -1, -1},
        {"CL0-A", -1, -1},
        {"CL1-", -1, -1},
        {"CL1-A1x", -1, -1},
        {"CL1A", -1, -1},
        {"XL1-A", -1, -1},
        {"", -1, -1},
        {"CL1-A-5", -1, 60000},
        {"CLG-R-0", -1, 10255},
        {"cl2-b1-08", -1, 90017},    // a leading zero is decimal
        {"CL1-A-0x10", -1, 170000},  // otherwise the prefix decides
        {"CL1-A-h3", -1, 40000},
        {"CL1-A-", -1, 10000},       // an empty host group reads as 0
        {"CL1-A-x", -1, -1},
        {"CL1-A--2", -1, -1},
        {"CL1-I-1", -1, -1},
        {"CL1-A-214747", -1, 2147480000},
        {"CL1-A-214748", -1, -1},    // would not fit the port word
        {"CL1-A-99999999999", -1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cfg_port_code(c.text), c.code) << c.text;
        EXPECT_EQ(cfg_port_parse(c.text), c.word) << c.text;
    }
    std::string longtext = "CL1-A-" + std::string(121, '1');  // 127 characters: parsed
    EXPECT_EQ(cfg_port_parse(longtext.c_str()), -1);            // host group out of range
    // The same form with fewer digits is valid, so here cfg_port_parse fails on length alone,
    // while cfg_port_code has no such limit.
    std::string toolong = "CL1-A" + std::string(123, '1');  // 128 characters
    EXPECT_EQ(cfg_port_code(toolong.c_str()), 0);
    EXPECT_EQ(cfg_port_parse(toolong.c_str()), -1);
}

struct Identity : ::testing::Test {
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Variables go first, then the cached values, so that the next read finds a clean environment.
    static void clear() {
        plat::env_set("DAXOMINST", nullptr);
        plat::env_set("DAXOMDOM", nullptr);
        inst_reset();
        neighbours_reset();
    }
};

TEST_F(Identity, UnsetThenSet) {
    EXPECT_EQ(getinstnum(), -1);
    EXPECT_EQ(isinstset(), 0);
    EXPECT_EQ(getinstid(), -1);
    EXPECT_EQ(getinstdom(), 0);
    setinstnum(2);
    EXPECT_EQ(getinstnum(), 2);
    EXPECT_EQ(isinstset(), 1);
    EXPECT_EQ(getinstid(), 2);
    // -1 is the unset mark, so storing it undoes the earlier set.
    setinstnum(-1);
    EXPECT_EQ(isinstset(), 0);
}

// The id is the number cut to a signed 16-bit value: 70000 - 65536 = 4464, and -3 stays -3. Text
// that is no number counts as set, with value 0.
TEST_F(Identity, FromEnvironmentReadOnce) {
    struct {
        const char *inst;
        int num;
        int id;
    } cases[] = {{"5", 5, 5}, {"70000", 70000, 4464}, {"abc", 0, 0}, {"-3", -3, -3}};
    for (const auto &c : cases) {
        // Without this reset the later cases would see the number cached by the first.
        inst_reset();
        plat::env_set("DAXOMINST", c.inst);
        EXPECT_EQ(isinstset(), 1) << c.inst;
        EXPECT_EQ(getinstnum(), c.num) << c.inst;
        EXPECT_EQ(getinstid(), c.id) << c.inst;
    }
    plat::env_set("DAXOMINST", "9");
    EXPECT_EQ(getinstnum(), -3);  // cached from the first read
    plat::env_set("DAXOMDOM", "3");
    EXPECT_EQ(getinstdom(), 3);
    plat::env_set("DAXOMDOM", "4");
    EXPECT_EQ(getinstdom(), 3);
}

TEST_F(Identity, ConfiguredInstanceIdAndMonitorBlock) {
    setinstnum(7);
    cfg_setinstid(12);
    EXPECT_EQ(getinstid(), 12);
    // -1 withdraws the configured id, and the instance number shows through again.
    cfg_setinstid(-1);
    EXPECT_EQ(getinstid(), 7);
    EXPECT_EQ(getmonaddr(), cfg_mon_block());
    getmonaddr()->poll = 31000;
    EXPECT_EQ(cfg_mon_block()->poll, 31000);
}

}  // namespace
