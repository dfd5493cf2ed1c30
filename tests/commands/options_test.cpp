// Command selection, the option parser with its latched errors, and the
// usage texts, driven through the main loop as a command line would be.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cmdtest.h"
#include "foundation/exitcodes.h"

using cmdtest::cmdline;
using cmdtest::env_guard;

namespace {

// Number of passes that got as far as the execute hook. A test expecting 0 proves that the main
// loop ended the pass before execution.
int g_executed = 0;
// Result handed to the report hook. It is kept apart from ctlmain's return value so that the error
// table can check that both carry the same code.
int g_reported = 0;

// Execution stops at the latched error: what the parser left is the result.
int stub_execute(const char *, int *) {
    // Counted before the latch is read, so a pass that ends in a parse error is still seen as
    // executed if it came this far.
    ++g_executed;
    return ppevt_latched();
}
void stub_report(const char *, int result, int *) { g_reported = result; }

// The real setup and option hooks run with stubbed execute and report hooks, so a command line
// goes through the genuine parser while no pair operation is carried out.
const ctl_ops kOps = {ppevt_setup, ppevt_option, stub_execute, stub_report};

struct Parsed {
    int result = 0;
    std::string out, err;
};

// The parser keeps its records, latched error and message switch outside the fixture, so they
// outlive a parse. That is why state is reset on both sides of a test, and why table tests call
// SetUp() again for each row.
struct Options : ::testing::Test {
    void SetUp() override {
        // Among other things this turns messages back on after a -nomsg run; without it, later
        // tests would compare against an empty stderr.
        cmdtest::reset_all();
        g_executed = 0;
        g_reported = 0;
    }
    void TearDown() override { cmdtest::reset_all(); }

    // Runs one complete command line through ctlmain and returns the result with everything
    // printed. It does not reset anything first, so consecutive calls in a test show what survives
    // a pass (the -nomsg switch) and what does not: the flags of record 0 are expected to be those
    // of the last line only.
    Parsed parse(const std::string &line) {
        cmdline cl(line);
        Parsed p;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        p.result = ctlmain(cl.argc(), cl.data(), &kOps);
        // Both captures have to be collected before returning, because gtest permits only one open
        // capture per stream and the next parse() starts new ones.
        p.err = ::testing::internal::GetCapturedStderr();
        p.out = ::testing::internal::GetCapturedStdout();
        return p;
    }
    // Record 0 holds the ordinary options. Read it after the parse that is meant, since the next
    // parse fills the same record again.
    const opt_rec &r0() { return ppevt_optrec()[0]; }
    // Record 1 receives the words with an s suffix, such as -gs and -ds.
    const opt_rec &r1() { return ppevt_optrec()[1]; }
};

// A name matches only in all lower or all upper case. Mixed case, a longer name that merely starts
// with a command, and an empty name all give CMD_UNKNOWN.
TEST_F(Options, CommandChosenByExactLowerOrUpperName) {
    struct {
        const char *name;
        int id;
    } cases[] = {
        {"twinexpect", CMD_TWINEXPECT},     {"TWINEXPECT", CMD_TWINEXPECT},
        {"twinwatch", CMD_TWINWATCH},       {"TWINWATCH", CMD_TWINWATCH},
        {"twinprobe", CMD_TWINPROBE},       {"TWINPROBE", CMD_TWINPROBE},
        {"twinfresh", CMD_TWINFRESH},       {"TWINFRESH", CMD_TWINFRESH},
        {"daxotakeover", CMD_DAXOTAKEOVER}, {"DAXOTAKEOVER", CMD_DAXOTAKEOVER},
        {"twinsettle", CMD_TWINSETTLE},     {"TWINSETTLE", CMD_TWINSETTLE},
        {"daxotakeoff", CMD_DAXOTAKEOFF},   {"DAXOTAKEOFF", CMD_DAXOTAKEOFF},
        {"TwinExpect", CMD_UNKNOWN},        {"twinexpect2", CMD_UNKNOWN},
        {"twinctl", CMD_UNKNOWN},           {"", CMD_UNKNOWN},
    };
    for (const auto &c : cases) EXPECT_EQ(ppevt_cmdid(c.name), c.id) << c.name;
}

// Both slash kinds count as separators, even mixed in one path, and the extension is dropped
// whatever its case. Only one extension goes: "./twinwatch.old.exe" leaves "twinwatch.old", which
// matches no command.
TEST_F(Options, ProgramPathIsCutToTheName) {
    struct {
        const char *argv0;
        int id;
    } cases[] = {
        {"C:\\bin\\twinexpect.exe", CMD_TWINEXPECT},
        {"/usr/local/bin/TWINPROBE", CMD_TWINPROBE},
        {"..\\x/y\\daxotakeoff.EXE", CMD_DAXOTAKEOFF},
        {"./twinwatch.old.exe", CMD_UNKNOWN},  // cut at the last '.' only
    };
    for (const auto &c : cases) {
        SetUp();
        parse(std::string(c.argv0) + " -c");
        // The unknown row ends in an error, yet record 0 must still hold CMD_UNKNOWN as its
        // command.
        EXPECT_EQ(r0().cmd_id, c.id) << c.argv0;
    }
}

// Every latched error: its exact message(s) and the result of the pass.
struct ErrCase {
    const char *env;  // NAME=VALUE set for the case, or null
    const char *line;
    // The whole of stderr, compared for equality, so the order of several messages counts and an
    // empty string demands silence.
    const char *err;
    int result;
};

// Limits depend on the mode: "-d hd1 4" fails in the default mode, whose MU numbers end at 3,
// while under DAXOC_VIRN=1 they end at 63 and it takes 64 to fail. Timeouts are stored at 100
// ticks per unit for twinexpect, so 21474837 would become 2147483700, above the 32-bit maximum of
// 2147483647. A Q-Marker is two hex digits of Inc# and eight of Seq#; nine characters fail on
// length before any digit is judged.
const ErrCase kErrCases[] = {
    {nullptr, "twinfoo -g x", "twinfoo is unknown command\n", EX_UNWCMD},
    {"DAXOC_VIRN=1", "twinfresh -g x", "twinfresh command cannot be used for TOLVAN.\n", EX_UNWCMD},
    {nullptr, "daxotakeover -FVIRN -g x", "daxotakeover command cannot be used for TOLVAN.\n",
     EX_UNWCMD},
    {nullptr, "twinwatch -FVIRN",
     "twinwatch: 'FVIRN' cannot be used to the force operation for cascading volume.\n", EX_INVARG},
    {nullptr, "twinexpect -FX", "twinexpect: requires '-FDAXO or -FVIRN or -FJX or -FKZ' as argument\n",
     EX_INVNAM},
    {nullptr, "twinexpect -FDAXO 4", "twinexpect: requires '-FDAXO 0...3' as MU#.\n", EX_INVARG},
    {nullptr, "twinexpect -FKZ 64", "twinexpect: requires '-FKZ 0...63' as MU#.\n", EX_INVARG},
    {nullptr, "twinwatch -allx", "twinwatch: requires '-allsnd' as argument\n", EX_INVNAM},
    {nullptr, "twinsettle -f", "twinsettle: requires '-fq' as argument\n", EX_INVARG},
    {nullptr, "twinsettle -fqx", "twinsettle: requires '-fq' as argument\n", EX_INVARG},
    {nullptr, "twinexpect -g", "twinexpect: requires '-g <group>' as argument\n", EX_REQARG},
    {"DAXOC_VIRN=1", "twinexpect -jp 5", "twinexpect: -jp option cannot be used for TOLVAN\n",
     EX_UNWOPT},
    {nullptr, "daxotakeoff -js", "daxotakeoff: requires '-jp <jid>' or '-js <jid>' as argument\n",
     EX_REQARG},
    {nullptr, "daxotakeoff -jp 256", "daxotakeoff: requires '0 <= [jid] < 256' as argument\n",
     EX_INVARG},
    {nullptr, "daxotakeoff -jx 5", "daxotakeoff: requires '-jp' or '-js' as argument\n", EX_INVNAM},
    {nullptr, "twinexpect -nox",
     "twinexpect: requires '-nowait'or'-nowaits'or'-nomsg' as argument\n", EX_INVNAM},
    {nullptr, "twinprobe -nowaits", "twinprobe: requires '-nowait'or'-nomsg' as argument\n",
     EX_INVNAM},
    {nullptr, "twinwatch -reset", "twinwatch: requires '-resevt' as argument\n", EX_INVNAM},
    {nullptr, "twinexpect -s pair bogus",
     "twinexpect: requires '-s <smpl/copy/pair/psus/psuse(psue)>' as argument\n", EX_INVNAM},
    {nullptr, "twinexpect -ss bogus",
     "twinexpect: requires '-ss <smpl/copy/pair/ssus/psuse(psue)>' as argument\n", EX_INVNAM},
    {nullptr, "twinexpect -s", "twinexpect: requires '-s <status>...' as argument\n", EX_REQARG},
    {nullptr, "twinprobe -s", "twinprobe: requires '-ss' as argument\n", EX_INVNAM},
    {nullptr, "twinprobe -sx", "twinprobe: requires '-ss' as argument\n", EX_INVNAM},
    {nullptr, "twinexpect -t", "twinexpect: requires '-t <timeout>' as argument\n", EX_REQARG},
    {nullptr, "twinexpect -t abc", "twinexpect: '-t <abc>' must be specified (0 <= t < 2000000)\n",
     EX_ERANGE},
    {nullptr, "twinexpect -t --5", "twinexpect: '-t <-5>' must be specified (0 <= t < 2000000)\n",
     EX_ERANGE},
    // Tick counts that do not fit 32 bits are refused, not wrapped.
    {nullptr, "twinexpect -t 21474837",
     "twinexpect:[WARNING] '-t <21474837>' must be specified (0 <= t < 2000000)\n"
     "twinexpect: '-t <21474837>' must be specified (0 <= t < 2000000)\n",
     EX_ERANGE},
    {nullptr, "twinexpect -t 99999999999",
     "twinexpect:[WARNING] '-t <99999999999>' must be specified (0 <= t < 2000000)\n"
     "twinexpect: '-t <99999999999>' must be specified (0 <= t < 2000000)\n",
     EX_ERANGE},
    {nullptr, "twinexpect -t 5 0", "twinexpect: '-t ... <0>' must be specified (0 < t < 2000000)\n",
     EX_ERANGE},
    {nullptr, "twinexpect -t 5 30000000",
     "twinexpect:[WARNING] '-t ... <30000000>' must be specified (0 < t < 2000000)\n"
     "twinexpect: '-t ... <30000000>' must be specified (0 < t < 2000000)\n",
     EX_ERANGE},
    {nullptr, "twinexpect -u", "twinexpect: requires '-u <unitid>' as argument\n", EX_REQARG},
    {nullptr, "twinsettle -m", "twinsettle: requires '-m <Q-Marker>' as argument\n", EX_REQARG},
    {nullptr, "twinsettle -m 0A1234567",
     "twinsettle: '-m <0A1234567>' must be specified just 10 characters as the Q-Marker in "
     "hexadecimal.\n",
     EX_INVARG},
    {nullptr, "twinsettle -m 0A1234567G",
     "twinsettle: '-m <1234567G>' must be specified the Q-Marker(Seq#) in hexadecimal.\n",
     EX_INVARG},
    {nullptr, "twinsettle -m ZZ12345678",
     "twinsettle: '-m <ZZ>' must be specified the Q-Marker(Inc#) in hexadecimal.\n", EX_INVARG},
    {nullptr, "twinexpect -d",
     "twinexpect: requires '-d <pair Vol>' as argument\n"
     "twinexpect: requires '-d[g] <device> [mun#]' as argument\n"
     "twinexpect: requires '-d[g] <Seq#> <ldev#> [mun#]' as argument\n",
     EX_REQARG},
    {nullptr, "twinexpect -d hd1 4", "twinexpect: requires '-d <device> 0...3' as argument\n",
     EX_INVARG},
    {nullptr, "twinexpect -dg 0 5", "twinexpect: requires '-dg <device> 0...3' as argument\n",
     EX_INVARG},
    {nullptr, "twinexpect -d 12345 70000",
     "twinexpect: requires '-d <Seq#> 0...65279 [mun]' as argument\n", EX_INVARG},
    {nullptr, "twinexpect -d 12345 100 9",
     "twinexpect: requires '-d <Seq#> <ldev#> 0...3' as argument\n", EX_INVARG},
    {"DAXOC_VIRN=1", "twinexpect -d hd1 64",
     "twinexpect: requires '-d <device> 0...63' as argument\n", EX_INVARG},
    {nullptr, "twinexpect -bogus", "twinexpect: -bogus is unknown option\n", EX_UNWOPT},
    // Two errors print two messages; the pass ends with the first code.
    {nullptr, "twinexpect -s bogus -t",
     "twinexpect: requires '-s <smpl/copy/pair/psus/psuse(psue)>' as argument\n"
     "twinexpect: requires '-t <timeout>' as argument\n",
     EX_INVNAM},
    // With -nomsg the console stays silent; the code still latches.
    {nullptr, "twinexpect -nomsg -s bogus -t", "", EX_INVNAM},
};

TEST_F(Options, EveryLatchedErrorPrintsItsMessageAndEndsWithItsCode) {
    for (const ErrCase &c : kErrCases) {
        // The latch keeps the first error, so a code left from the row before would hide this
        // row's own.
        SetUp();
        // Declared inside the loop so that the variable is undone before the next row, which may
        // expect the default mode.
        env_guard env;
        if (c.env) {
            std::string kv = c.env;
            // Each env entry needs its '='. Without one, find() returns npos, and both substr()
            // calls would yield the entire string.
            size_t eq = kv.find('=');
            // Set after SetUp() and before parse(), because the mode is taken from the environment
            // during the pass.
            env.set(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str());
        }
        Parsed p = parse(c.line);
        EXPECT_EQ(p.err, c.err) << c.line;
        EXPECT_EQ(p.result, c.result) << c.line;
        EXPECT_EQ(g_reported, c.result) << c.line;
        // The codes can be negative, and the low byte is then their unsigned remainder: -34, for
        // example, gives 222.
        EXPECT_EQ(ex_lowbyte(p.result), c.result & 0xFF) << c.line;
    }
}

// The line carries two option groups, so a loop that went on after the bad name would print the
// message a second time.
TEST_F(Options, UnknownCommandStopsThePassAtOnce) {
    Parsed p = parse("twinfoo -g x -s pair");
    EXPECT_EQ(p.err, "twinfoo is unknown command\n");  // once, not per group
    EXPECT_EQ(g_executed, 0);
}

// Flags are compared for equality, so a stray bit fails a row as much as a missing one. In
// timeout, interval and mu_no, -1 means that nothing was given.
TEST_F(Options, ValidOptionsFillRecordZero) {
    struct Case {
        // Only a variable name here, set to "1" by the loop, unlike the NAME=VALUE form of
        // ErrCase.
        const char *env;
        const char *line;
        uint32_t flags;
        // In ticks of 10 ms: "-t 30" is 3000 for twinexpect, which counts seconds, but 300 for
        // twinsettle, which counts units of 100 ms. A later -nowait puts the timeout back to -1
        // although OPTF_TIMEOUT stays set.
        int timeout, interval;
        // The status words are OR-ed together, whether they follow one option or several: pair
        // (0x1004) and psus (0x2098) give 0x309C.
        uint32_t mask;
        // Remote copies are stored with 64 added, so "-FDAXO 2" is 66 and "-FJX" without a number
        // is 64, both with copy_mode 0. In-array copies keep the number as typed, with copy_mode
        // 1. "-FKZ 010" is read as decimal 10, not as octal 8.
        int mu_no, copy_mode;
    } cases[] = {
        {nullptr, "twinexpect -s pair -s psus", OPTF_STATUS, -1, -1, 0x1004u | 0x2098u, -1, 0},
        {nullptr, "twinexpect -ss pair ssus", OPTF_STATUS | OPTF_SVOL_SIDE, -1, -1, 0x1004u | 0x4030u,
         -1, 0},
        {nullptr, "twinexpect -t 30", OPTF_TIMEOUT, 3000, -1, 0, -1, 0},
        {nullptr, "twinsettle -t 30", OPTF_TIMEOUT, 300, -1, 0, -1, 0},
        {nullptr, "twinexpect -t 0", OPTF_TIMEOUT, 0, -1, 0, -1, 0},
        {nullptr, "twinexpect -t h12", OPTF_TIMEOUT, 1200, -1, 0, -1, 0},
        {nullptr, "twinexpect -t 30 5", OPTF_TIMEOUT, 3000, 500, 0, -1, 0},
        {nullptr, "twinexpect -t 30 -nowait", OPTF_TIMEOUT | OPTF_NOWAIT, -1, -1, 0, -1, 0},
        {nullptr, "twinexpect -nowaits", OPTF_NOWAIT | OPTF_SVOL_SIDE, -1, -1, 0, -1, 0},
        {nullptr, "twinexpect -FVIRN 3", 0, -1, -1, 0, 3, 1},
        {nullptr, "twinexpect -FDAXO 2", 0, -1, -1, 0, 66, 0},
        {nullptr, "twinprobe -FJX", 0, -1, -1, 0, 64, 0},
        {nullptr, "twinprobe -FKZ 010", 0, -1, -1, 0, 10, 1},
        {nullptr, "twinwatch -allsnd -resevt -D", OPTF_ALLSND | OPTF_RESEVT, -1, -1, 0, -1, 0},
        {nullptr, "daxotakeover -S -l -c", OPTF_SVOL_TKO | OPTF_LOCAL | OPTF_REMOTE, -1, -1, 0, -1,
         0},
        {nullptr, "twinprobe -SS -l", OPTF_SS_TKO, -1, -1, 0, -1, 0},  // -l ignored
        {nullptr, "twinprobe -ss", OPTF_VCHK_SS, -1, -1, 0, -1, 0},
        {"USE_OLD_VCHK", "twinprobe -ss -s", OPTF_VCHK_S, -1, -1, 0, -1, 0},
        {nullptr, "twinsettle -fqq -m 0A12345678", OPTF_FQ | OPTF_QMARKER, -1, -1, 0, -1, 0},
        {nullptr, "twinexpect -m zz", 0, -1, -1, 0, -1, 0},  // -m is twinsettle's
        {nullptr, "daxotakeoff -jp 0x10 -js 255", OPTF_JNL_P | OPTF_JNL_S, -1, -1, 0, -1, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        env_guard env;
        if (c.env) env.set(c.env, "1");
        Parsed p = parse(c.line);
        EXPECT_EQ(p.err, "") << c.line;
        EXPECT_EQ(p.result, 0) << c.line;
        EXPECT_EQ(r0().opt_flags, c.flags) << c.line;
        EXPECT_EQ(r0().timeout, c.timeout) << c.line;
        EXPECT_EQ(r0().interval, c.interval) << c.line;
        EXPECT_EQ(r0().status_mask, c.mask) << c.line;
        EXPECT_EQ(r0().mu_no, c.mu_no) << c.line;
        EXPECT_EQ(r0().copy_mode, c.copy_mode) << c.line;
    }
}

// 21474836 is the last value whose tick count fits: times 100 it is 2147483600, just below
// 2147483647. Being beyond the documented range costs only a warning, and the pass still succeeds;
// one unit more is an error in kErrCases.
TEST_F(Options, LargestTimeoutOnlyWarns) {
    Parsed p = parse("twinexpect -t 21474836");
    EXPECT_EQ(p.err, "twinexpect:[WARNING] '-t <21474836>' must be specified (0 <= t < 2000000)\n");
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(r0().timeout, 2147483600);
    EXPECT_EQ(r0().opt_flags, OPTF_TIMEOUT);
}

// The first two digits of the Q-Marker, 0A, become qm_inc 10 and the other eight become qm_seq.
// Journal ids accept a 0x prefix, while a leading zero does not mean octal, so 08 is 8.
TEST_F(Options, QMarkerAndJournalValues) {
    parse("twinsettle -m 0A12345678");
    EXPECT_EQ(r0().qm_inc, 10);
    EXPECT_EQ(r0().qm_seq, 0x12345678u);
    parse("daxotakeoff -jp 0x10 -js 08");
    EXPECT_EQ(r0().jnl_p, 16);
    EXPECT_EQ(r0().jnl_s, 8);
    parse("twinexpect -u 3");
    EXPECT_EQ(r0().unit_id, 3);
    // A unit id that is not a number is stored as -1.
    parse("twinexpect -u x");
    EXPECT_EQ(r0().unit_id, -1);
}

// Covers the two readings of -d, by device name or by Seq# and LDEV#, and how MU numbers end up in
// the bitmap under the different modes.
TEST_F(Options, DeviceForms) {
    // mu_set is a bitmap with the lowest bit first in each byte: MU 66 is bit 2 of byte 8.
    auto bit = [](const opt_rec &r, int m) { return (r.mu_set[m / 8] >> (m % 8)) & 1; };
    // Counts the whole map of 72 MU numbers. Together with a check of one bit, a count of 1 proves
    // that no other MU was marked.
    auto bits = [&](const opt_rec &r) {
        int n = 0;
        for (int m = 0; m < 72; ++m) n += bit(r, m);
        return n;
    };

    parse("twinexpect -d hd1 2");  // remote mode: MU# + 64
    EXPECT_EQ(r0().opt_flags, OPTF_DEV);
    EXPECT_STREQ(r0().volume, "hd1");
    EXPECT_EQ(bit(r0(), 66), 1);
    EXPECT_EQ(bits(r0()), 1);
    // mu_last keeps the number as typed, without the 64 that is added for the bitmap.
    EXPECT_EQ(r0().mu_last, 2);

    parse("twinexpect -d hd1");  // the default MU 0
    EXPECT_EQ(bit(r0(), 64), 1);
    EXPECT_EQ(bits(r0()), 1);
    EXPECT_EQ(r0().mu_last, 0);

    parse("twinexpect -dg 12345 08 1 3");  // Seq#/LDEV#, LDEV 08 read as decimal
    EXPECT_EQ(r0().opt_flags, OPTF_DEV | OPTF_DEVSEQ | OPTF_DEVGROUP);
    EXPECT_EQ(r0().seq_no, 12345);
    EXPECT_EQ(r0().ldev_no, 8);
    EXPECT_EQ(bit(r0(), 65), 1);
    EXPECT_EQ(bit(r0(), 67), 1);
    EXPECT_EQ(bits(r0()), 2);
    // With several MU numbers the last one typed is kept, while the bitmap holds them all: 1 and 3
    // as bits 65 and 67.
    EXPECT_EQ(r0().mu_last, 3);

    parse("twinexpect -d 0 1");  // a first value 0 is the device form
    EXPECT_EQ(r0().opt_flags, OPTF_DEV);
    EXPECT_STREQ(r0().volume, "0");
    // The second number is therefore an MU number and not an LDEV number: 1 lands on bit 65.
    EXPECT_EQ(bit(r0(), 65), 1);

    {
        env_guard env;
        env.set("DAXOC_VIRN", "1");
        parse("twinexpect -d hd1 40");  // in-array: MU# as it is
        EXPECT_EQ(bit(r0(), 40), 1);
        EXPECT_EQ(bits(r0()), 1);
    }

    // The -d range follows the copy mode without -F, unless USE_OLD_DOPT.
    parse("twinexpect -FVIRN -d hd1 40");
    // -FVIRN alone does not widen the range for -d. MU 40 is judged against the default limit of 3
    // and refused, so OPTF_DEV is not set.
    EXPECT_EQ(r0().dopt_mode, 0);
    EXPECT_EQ(r0().opt_flags & OPTF_DEV, 0u);
    {
        env_guard env;
        env.set("USE_OLD_DOPT", "1");
        parse("twinexpect -FVIRN -d hd1 40");
        // Now the limit is that of the in-array mode, 63, so 40 is accepted and stored without the
        // offset of 64.
        EXPECT_EQ(r0().dopt_mode, 1);
        EXPECT_EQ(bit(r0(), 40), 1);
    }

    std::string longvol(80, 'v');
    parse("twinexpect -d " + longvol);
    // An overlong name is cut to 63 characters rather than refused.
    EXPECT_EQ(std::string(r0().volume), longvol.substr(0, 63));
}

// Words with the s suffix change record 1 alone, and plain words record 0 alone: -ds does not set
// OPTF_DEV in record 0, and -t leaves the timeout of record 1 at -1.
TEST_F(Options, SecondRecordTakesOnlyTheSWords) {
    std::string longgrp(40, 'g');
    parse("daxotakeoff -g a -gs b -ds vol2 -t 10 -g " + longgrp);
    // A repeated -g replaces the earlier name, and the new one is cut to 31 characters.
    EXPECT_EQ(std::string(r0().group), longgrp.substr(0, 31));
    EXPECT_EQ(r0().opt_flags, OPTF_GROUP | OPTF_TIMEOUT);
    EXPECT_STREQ(r1().group, "b");
    EXPECT_STREQ(r1().volume, "vol2");
    EXPECT_EQ(r1().opt_flags, OPTF_GROUP | OPTF_DEV);
    EXPECT_EQ(r1().timeout, -1);
}

// Switches that only adjust the program's behaviour, such as -nomsg, -h and -I, leave the work
// flag at 0. The other options listed set it to 1.
TEST_F(Options, WorkFlagAndTheMessageSwitch) {
    struct {
        const char *line;
        int work;
    } cases[] = {
        {"twinexpect -nomsg", 0}, {"twinexpect -h", 0}, {"twinexpect -I", 0},
        {"twinexpect -D", 1},     {"twinexpect -c", 1}, {"twinexpect -nowait", 1},
    };
    for (const auto &c : cases) {
        // The first row switches messages off, which would otherwise carry over to the rows after
        // it.
        SetUp();
        parse(c.line);
        EXPECT_EQ(ppevt_workflag(), c.work) << c.line;
    }
    SetUp();
    parse("twinexpect -nomsg");
    EXPECT_EQ(ctl_msgon(), 0);
    EXPECT_EQ(r0().msg_on, 0);
    Parsed p = parse("twinexpect -g");  // stays off for the rest of the process
    EXPECT_EQ(p.err, "");
    // Silence affects only the text: the missing group name still sets the result.
    EXPECT_EQ(p.result, EX_REQARG);
}

TEST_F(Options, UnknownOptionIsFollowedByTheUsage) {
    Parsed p = parse("twinexpect -bogus");
    EXPECT_EQ(p.err, "twinexpect: -bogus is unknown option\n");
    // The error goes to stderr and the usage to stdout. Only one line is searched for;
    // UsageTextOfEveryCommand compares the full text.
    EXPECT_NE(p.out.find("Usage  : twinexpect [options] for DAXO\n"), std::string::npos);
}

// The word after -x selects a utility, whose messages begin with its own name instead of the
// program's and whose code becomes the result of the pass. The execute hook is not reached.
TEST_F(Options, HostUtilitiesGoToTheirDispatcher) {
    Parsed p = parse("twinexpect -x Env");
    EXPECT_EQ(p.err, "-x Env is unknown command.\n");
    EXPECT_EQ(p.result, EX_UNWCMD);
    EXPECT_EQ(g_executed, 0);
    p = parse("twinexpect -x findcmddev");
    EXPECT_EQ(p.err, "findcmddev: requires 'drive#(0-N)' as argument.\n");
    EXPECT_EQ(p.result, EX_REQARG);
}

// ---- usage ----

std::string common_usage(const char *prog, const char *mode) {
    // Model and version are taken from the program's own functions, so a version change does not
    // break the comparison.
    return std::string("Model  : ") + ver_model() + "\nVer&Rev: " + ver_text() +
           "\nUsage  : " + prog + " [options] for " + mode +
           "\n"
           " -h     Help/Usage\n"
           " -I[#]  Set to DAXOMINST#\n"
           " -ID[#] or -IRL[#] Set to DAXO mode [and DAXOMINST#]\n"
           " -IV[#] or -IMK[#] Set to VIRN mode [and DAXOMINST#]\n"
           " -z     Set to the interactive mode\n"
           " -zx    Set to the interactive mode and DAXOM monitoring\n"
           " -q     Quit(Return to main())\n"
           " -xh    Help/Usage for SUB commands\n"
           " -x <command> <arg> ... Specify the SUB command\n";
}

// The lines on choosing a target. twinwatch does not print them, and daxotakeoff prints its own
// forms with the s suffix instead.
std::string target_usage(const char *prog) {
    return std::string(
               " -g <group>    Specify the group_name\n"
               " -d <pair Vol> Specify the pair_volume_name\n"
               " -d[g] <drive#(0-N)> [mun#] Specify the Physical drive# without '-g' option\n"
               " -d[g] <Seq#> <ldev#> [mun#] Specify the LDEV# in the RAID without '-g' option\n"
               " -nomsg        Not display message of ") +
           prog + "\n";
}

// Shared by twinexpect and twinprobe, where these lines end the text.
const char kForceLines[] =
    " -FDAXO [mun#]   Specify the force operation for cascading DAXO/KJ_VOL\n"
    " -FVIRN [mun#]   Specify the force operation for cascading VIRN_VOL\n";

TEST_F(Options, UsageTextOfEveryCommand) {
    struct {
        const char *prog;
        std::string own;
        // Whether the shared target lines stand between the common head and the command's own
        // lines. twinfresh has nothing beyond them.
        bool target;
    } cases[] = {
        {"twinexpect",
         std::string(" -nowait[s]    Set to the No_wait_mode\n"
                     " -s <status>...  Specify the status_name(smpl/copy/pair/psus/psuse(psue)) "
                     "for waiting on PVOL\n"
                     " -ss <status>... Specify the status_name(smpl/copy/pair/ssus/psuse(psue)) "
                     "for waiting on SVOL\n"
                     " -t <timeout> [interval] Specify the Wait_time\n"
                     " -l            Specify the local only\n") +
             kForceLines,
         true},
        {"twinsettle",
         " -nowait       Set to the No_wait_mode\n"
         " -t <timeout>  Specify the Wait_time at 100ms\n"
         " -m <Q-Marker> Specify the Q-Marker in hexadecimal\n"
         " -fq           Displays the number of remaining Q-Marker in CTG.\n",
         true},
        {"twinwatch",
         " -D          Set to the Default_mode\n"
         " -allsnd     Set to the All_send_mode\n"
         " -resevt     Set to the Reset_mode \n"
         " -nowait     Set to the No_wait_mode\n"
         " -s <status> ...  Specify the status_name(smpl/copy/pair/psus/psuse(psue))\n",
         false},
        {"twinprobe",
         std::string(" -c            Specify the Remote_volume_check\n"
                     " -ss           Specify the Encode of pair_status\n") +
             kForceLines,
         true},
        {"daxotakeover",
         " -S            Specify the SVOL-Takeover\n"
         " -l            Specify the takeover by the PVOL host only\n"
         " -t <timeout>  Specify the Wait_time\n",
         true},
        {"daxotakeoff",
         " -g[s] <group>    Specify the group_name\n"
         " -d[s] <pair Vol> Specify the pair_volume_name\n"
         " -d[g][s] <drive#(0-N)> [mun#] Specify the Physical drive# without '-g' option\n"
         " -d[g][s] <Seq#> <ldev#> [mun#] Specify the LDEV# in the RAID without '-g' option\n"
         " -nomsg        Not display message of daxotakeoff\n"
         " -t <timeout>  Specify the Wait_time for twinrejoin\n"
         " -jp <jid> -js <jid> Specify the journal group ID for KJ\n",
         false},
        {"twinfresh", "", true},
    };
    for (const auto &c : cases) {
        SetUp();
        Parsed p = parse(std::string(c.prog) + " -h");
        std::string want = common_usage(c.prog, "DAXO") + (c.target ? target_usage(c.prog) : "") + c.own;
        // An exact comparison, so even the blank before the line end in "Reset_mode " has to stay.
        EXPECT_EQ(p.out, want) << c.prog;
        EXPECT_EQ(p.err, "") << c.prog;
        EXPECT_EQ(p.result, 0) << c.prog;
    }
}

// -IV changes the mode named in the header from DAXO to TOLVAN. -nomsg suppresses requested usage
// text on stdout as well as error messages.
TEST_F(Options, UsageNamesTheCopyModeAndStaysSilentWithNomsg) {
    Parsed p = parse("twinprobe -IV -h");
    EXPECT_NE(p.out.find("Usage  : twinprobe [options] for TOLVAN\n"), std::string::npos);
    p = parse("twinprobe -nomsg -h");
    EXPECT_EQ(p.out, "");
}

}  // namespace
