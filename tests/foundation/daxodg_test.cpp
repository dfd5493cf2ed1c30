/*
 * Checks the diagnostic module: where log and trace lines go, their prefix and header, hex dumps,
 * the circular and deferred trace file, error records, event log entries and settings from the
 * environment. A line is offered to the primary callback, a file, a fallback callback and at last
 * stderr; the tests stand in for the callbacks with two sinks that collect text in g_a and g_b.
 * The fixture stops the clock, so the expected prefix can be computed exactly, and it resets the
 * module, the sinks and the event log before each test. Files are opened with fl_open or osd_open
 * and handed over to the module.
 */
#include "foundation/daxodg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag_testutil.h"
#include "foundation/cmdlog.h"
#include "foundation/daxofl.h"
#include "foundation/sdaxofl.h"
#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/oserror.h"

namespace {

using diagtest::TempRoot;

// Two capturing callbacks with a settable answer.
std::vector<std::string> g_a, g_b;
// 1 says that the sink took the line; 0 leaves the header pending, so it is offered again with the
// next line.
int g_a_rc = 1, g_b_rc = 1;
// The text is copied, so the collected lines do not depend on the caller's buffer after the
// return.
int sink_a(const char *t) {
    g_a.emplace_back(t);
    return g_a_rc;
}
int sink_b(const char *t) {
    g_b.emplace_back(t);
    return g_b_rc;
}

// Joining the pieces lets a test compare a whole report without fixing how it was split into
// calls.
std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const auto &x : v) s += x;
    return s;
}

constexpr int64_t kNowMs = 1700000000123LL;  // 123 ms: microseconds 0x1e078

// Rebuilds the prefix from the same clock and process number as the module, in local time, so it
// holds in any time zone. It is 25 characters: 9 for the time, 6 for the microseconds in hex, 9
// for the process number, each with its dash, and a blank. Five hex digits suffice, as 999000 is
// 0xf3e58.
std::string prefix_at(int64_t ms) {
    plat::local_time lt{};
    plat::clock_localtime(ms / 1000, &lt);
    char b[64];
    snprintf(b, sizeof b, "%02d:%02d:%02d-%05x-%08d- ", lt.hour, lt.min, lt.sec,
             static_cast<unsigned>((ms % 1000) * 1000), id_pid());
    return b;
}

// The manual clock stays at kNowMs through the whole test, so lines written at different moments
// carry the same prefix.
struct Diag : ::testing::Test {
    void SetUp() override {
        dg_reset();
        g_a.clear();
        g_b.clear();
        g_a_rc = g_b_rc = 1;
        plat::clock_use_manual(kNowMs);
        plat::evlog_clear_recorded();
        plat::evlog_fail_register(false);
        // A failed registration switches the event log off until this call; without it
        // FailedRegistrationDisablesEventLog would spoil the tests that run after it.
        dg_evreset();
    }
    void TearDown() override {
        // dg_exit closes the files handed to the module, so it has to run before dg_reset.
        dg_exit();
        dg_reset();
        plat::clock_use_real();
    }
    // Trace on at a level, every category bit set.
    static void trace_on(int level) {
        trc_ctl *c = dg_trcctl();
        // Assigned, not added: a test that needs further flags such as TRC_BUFFERED sets them
        // after trace_on.
        c->flags = TRC_DEFAULT | TRC_ON;
        c->level = static_cast<uint8_t>(level);
        memset(c->mask, 0xff, sizeof c->mask);
    }
};

TEST_F(Diag, LinePrefixIsExact) {
    dg_setsink(sink_a, nullptr);
    dg_log("hello %d\n", 5);
    ASSERT_EQ(g_a.size(), 1u);
    EXPECT_EQ(g_a[0], prefix_at(kNowMs) + "hello 5\n");
    EXPECT_EQ(prefix_at(kNowMs).size(), 25u);
    EXPECT_NE(g_a[0].find("-1e078-"), std::string::npos);
}

// dg_log puts the prefix before the text, dg_lograw writes the text alone.
TEST_F(Diag, LineWithoutSinksGoesToStderrWithPrefix) {
    testing::internal::CaptureStderr();
    dg_log("alone\n");
    dg_lograw("raw\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), prefix_at(kNowMs) + "alone\nraw\n");
}

// Only the first way in the order primary, file, fallback, stderr gets a line. Each case writes
// the name of the way it expects, so a line that went astray shows where it belonged.
TEST_F(Diag, LogSinkOrder) {
    TempRoot root;
    osd_file *f = nullptr;
    ASSERT_EQ(fl_open(root.path("log.txt").c_str(), OSD_WRONLY | OSD_CREAT | OSD_TRUNC, 0644, 0, &f, 0, nullptr), 0);
    struct Case {
        bool primary, file, fallback;
        const char *where;
    } cases[] = {
        {true, true, true, "primary"}, {false, true, true, "file"},     {false, false, true, "fallback"},
        {false, false, false, "stderr"}, {true, false, false, "primary"},
    };
    for (const Case &c : cases) {
        g_a.clear();
        g_b.clear();
        dg_setsink(c.primary ? sink_a : nullptr, nullptr);
        dg_setdefsink(c.fallback ? sink_b : nullptr, nullptr);
        dg_setlogfile(c.file ? f : nullptr);
        testing::internal::CaptureStderr();
        dg_lograw("%s\n", c.where);
        std::string err = testing::internal::GetCapturedStderr();
        std::string want = std::string(c.where) + "\n";
        EXPECT_EQ(joined(g_a), c.primary ? want : "") << c.where;
        EXPECT_EQ(joined(g_b), !c.primary && !c.file && c.fallback ? want : "") << c.where;
        EXPECT_EQ(err, std::string(c.where) == "stderr" ? want : "") << c.where;
    }
    // The last case left no log file set, so it is set again for dg_exit to close and forget. The
    // file then holds one line, as only the second case had no primary sink but a file.
    dg_setlogfile(f);
    EXPECT_EQ(dg_exit(), 0);
    EXPECT_EQ(dg_logfile(), nullptr);
    EXPECT_EQ(diagtest::read_file(root.native("log.txt")), "file\n");
}

// The header is joined to the line in a single call of the sink. While the sink answers 0 the
// header counts as not delivered, so "one", "two" and "three" all carry it; "four" is the first
// line after an answer of 1.
TEST_F(Diag, HeaderOfferedUntilTakenThenOncePerWay) {
    dg_sethdr("COMMAND ERROR  : x\n", "CMDLINE : a b\n");
    const std::string hdr = "COMMAND ERROR  : x\nCMDLINE : a b\n";
    dg_setsink(sink_a, nullptr);
    dg_setdefsink(sink_b, nullptr);
    g_a_rc = 0;
    dg_lograw("one\n");
    dg_lograw("two\n");
    g_a_rc = 1;
    dg_lograw("three\n");
    dg_lograw("four\n");
    EXPECT_EQ(g_a, (std::vector<std::string>{hdr + "one\n", hdr + "two\n", hdr + "three\n", "four\n"}));
    // The fallback way has its own flag.
    dg_setsink(nullptr, nullptr);
    dg_lograw("five\n");
    dg_lograw("six\n");
    EXPECT_EQ(g_b, (std::vector<std::string>{hdr + "five\n", "six\n"}));
    // A new command line arms every way again; a first line alone does not.
    dg_sethdr("COMMAND NORMAL : x\n", nullptr);
    dg_lograw("seven\n");
    dg_sethdr("COMMAND ERROR  : y\n", "CMDLINE : c\n");
    dg_lograw("eight\n");
    EXPECT_EQ(g_b.back(), "COMMAND ERROR  : y\nCMDLINE : c\neight\n");
    // The sink has received five, six, seven and eight, so index 2 is the line written after the
    // first header line alone was changed.
    EXPECT_EQ(g_b[2], "seven\n");
}

// A line is written when its level is not above the trace level and at least one of its categories
// has its bit set. The hundreds of the level choose the form: 5 writes with the prefix, 205
// without it and 105 as a hex dump, and all three are compared as level 5.
TEST_F(Diag, TraceLevelAndCategoryFilter) {
    trace_on(5);
    dg_setsink(nullptr, sink_a);
    memset(dg_trcctl()->mask, 0, 64);
    // Category n is bit n % 8 of byte n / 8: 510 is bit 6 of byte 63, the last one, and 11 is bit
    // 3 of byte 1.
    dg_trcctl()->mask[510 / 8] = 1 << (510 % 8);
    dg_trcctl()->mask[11 / 8] = 1 << (11 % 8);
    struct Case {
        int level;
        int cat1, cat2;
        bool written;
    } cases[] = {
        {5, 510, DG_CAT_END, true},   // equal to the trace level
        {6, 510, DG_CAT_END, false},  // one above
        {0, 24, DG_CAT_END, false},   // only clear categories
        {0, 24, 11, true},            // one of them set
        {205, 510, DG_CAT_END, true},
        {206, 510, DG_CAT_END, false},
    };
    for (const Case &c : cases) {
        g_a.clear();
        // DG_CAT_END closes the category list and the format follows it. Passing cat2 along when
        // it is already the end mark would put a second mark where the format is expected.
        if (c.cat2 == DG_CAT_END)
            dg_trclvl(c.level, c.cat1, DG_CAT_END, "line %d\n", c.level);
        else
            dg_trclvl(c.level, c.cat1, c.cat2, DG_CAT_END, "line %d\n", c.level);
        EXPECT_EQ(g_a.size(), c.written ? 1u : 0u) << c.level << " " << c.cat1;
    }
    g_a.clear();
    dg_trclvl(5, 510, DG_CAT_END, "with prefix\n");
    dg_trclvl(205, 510, DG_CAT_END, "without\n");
    EXPECT_EQ(g_a, (std::vector<std::string>{prefix_at(kNowMs) + "with prefix\n", "without\n"}));
    g_a.clear();
    const char data[3] = {'a', 'b', 'c'};
    // In this form a title, the data and its length take the place of a format and its arguments.
    dg_trclvl(105, 510, DG_CAT_END, "dump", data, 3);
    ASSERT_EQ(g_a.size(), 3u);  // title, column header, one row
    EXPECT_EQ(g_a[0], prefix_at(kNowMs) + "               *****  dump  *****\n");
}

// Builds an expected row over 78 blanks: address and offset from column 0, hex from 20, characters
// from 60. Each part replaces as many blanks as it is long, so the width stays 78 plus the line
// end. Only the low 32 bits of the address are shown.
std::string row(const void *base, int off, const std::string &hex, const std::string &chars) {
    char head[40];
    snprintf(head, sizeof head, "[0x%08x]%04x:",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(static_cast<const char *>(base) + off)),
             static_cast<unsigned>(off));
    std::string r(78, ' ');
    r.replace(0, strlen(head), head);
    r.replace(20, hex.size(), hex);
    r.replace(60, chars.size(), chars);
    return r + "\n";
}

// The count is the title, a column header for each 256 bytes begun, and a row for each 16 bytes
// begun. 257 bytes make 1 + 2 + 17 = 20 lines; no bytes leave the title alone.
TEST_F(Diag, HexDumpRows) {
    const std::string colhdr = " ---ADDR--- -OFF-   0-1-2-3- 4-5-6-7- 8-9-A-B- C-D-E-F-     ------CHAR------\n";
    dg_setsink(sink_a, nullptr);
    unsigned char buf[300];
    for (int i = 0; i < 300; i++) buf[i] = static_cast<unsigned char>('A' + i % 26);
    // Three bytes outside the letters test the character column: 0xF5 shows as '5', 0x7F and 0x0A
    // as '.'.
    buf[0] = 0xF5;
    buf[1] = 0x7F;
    buf[2] = 0x0A;
    struct Case {
        int len;
        size_t rows;
    } cases[] = {{0, 1}, {16, 3}, {17, 4}, {257, 20}};
    for (const Case &c : cases) {
        g_a.clear();
        dg_hexdump(1, "title", buf, c.len);
        ASSERT_EQ(g_a.size(), c.rows) << c.len;
        EXPECT_EQ(g_a[0], prefix_at(kNowMs) + "               *****  title  *****\n");
        if (c.len > 0) {
            EXPECT_EQ(g_a[1], colhdr);
        }
    }
    // The 17-byte dump: a full row and a row of one byte.
    g_a.clear();
    dg_hexdump(1, "t", buf, 17);
    EXPECT_EQ(g_a[2], row(buf, 0, "f57f0a44 45464748 494a4b4c 4d4e4f50", "5..DEFGHIJKLMNOP"));
    EXPECT_EQ(g_a[3], row(buf, 16, "51", "Q"));
    // 257 bytes: a second column header right before the row at 0x100.
    g_a.clear();
    dg_hexdump(1, "t", buf, 257);
    // Title, column header and the 16 rows for 0x00 to 0xf0 fill indexes 0 to 17, so the second
    // header is at 18. The byte at 256 is 'A' + 22, which is 'W', or 57 in hex.
    EXPECT_EQ(g_a[18], colhdr);
    EXPECT_EQ(g_a[19], row(buf, 256, "57", "W"));
    EXPECT_EQ(g_a[17].size(), 79u);
}

// The record holds the position and the limit. 990 + 20 would pass 1000, so the second chunk
// starts again at 0 instead of being split over the end.
TEST_F(Diag, CircularTraceFileWraps) {
    TempRoot root;
    osd_file f{-1, 0, nullptr, 0, nullptr, nullptr};
    ASSERT_EQ(osd_open(root.path("trc.txt").c_str(), OSD_WRONLY | OSD_CREAT | OSD_TRUNC, 0644, &f), 0);
    trc_wrap w{0, 1000};
    std::string first(990, 'x');
    ASSERT_EQ(dg_trcwrap(&w, &f, first.data(), 990), 990);
    EXPECT_EQ(w.pos, 990u);
    std::string chunk(20, 'n');
    ASSERT_EQ(dg_trcwrap(&w, &f, chunk.data(), 20), 20);
    EXPECT_EQ(w.pos, 20u);
    // A chunk longer than the limit is written whole after the wrap.
    trc_wrap w2{0, 10};
    osd_file g{-1, 0, nullptr, 0, nullptr, nullptr};
    ASSERT_EQ(osd_open(root.path("trc2.txt").c_str(), OSD_WRONLY | OSD_CREAT | OSD_TRUNC, 0644, &g), 0);
    ASSERT_EQ(dg_trcwrap(&w2, &g, "0123456789ABCDEF", 16), 16);
    ASSERT_EQ(dg_trcwrap(&w2, &g, "xy", 2), 2);
    // The daemon hands out the position: one near the top of its word
    // recycles the file instead of wrapping round past the limit.
    trc_wrap w3{0xFFFFFFF0u, 1000};
    // In 32 bits 0xFFFFFFF0 + 20 comes to 4, which looks well within the limit, so testing the sum
    // alone would miss this case.
    ASSERT_EQ(dg_trcwrap(&w3, &f, chunk.data(), 20), 20);
    EXPECT_EQ(w3.pos, 20u);
    ASSERT_EQ(osd_close(&f), 0);
    ASSERT_EQ(osd_close(&g), 0);
    // The new chunk covers the first 20 of the 990 bytes and 970 remain. The 11 blanks were
    // written at the wrap over the unused end, up to 1001 bytes, so no stale text is left there.
    EXPECT_EQ(diagtest::read_file(root.native("trc.txt")), chunk + std::string(970, 'x') + std::string(11, ' '));
    // Here the position was 16, already past the limit of 10, so the wrap adds no blanks.
    EXPECT_EQ(diagtest::read_file(root.native("trc2.txt")), "xy23456789ABCDEF");
}

// A null path with OSD_FDEFER opens nothing yet; the name given to dg_settrcpath is used when the
// first trace line arrives. So a run that traces nothing leaves no file behind.
TEST_F(Diag, TraceFileOpenedByFirstLineWithHeader) {
    TempRoot root;
    trace_on(4);
    dg_trcctl()->flags |= TRC_BUFFERED;
    *dg_trcwrapst() = trc_wrap{0, 1 << 20};
    dg_settrcpath(root.path("daxoc_1_trc.txt").c_str());
    // The file writes through dg_trcwrap with the module's own wrap record, which is why the
    // position can be checked at the end.
    osd_wcbrec cb{dg_trcwrap, dg_trcwrapst()};
    osd_file *f = nullptr;
    ASSERT_EQ(fl_open(nullptr, OSD_WRONLY, 0644, OSD_FDEFER | OSD_FBUFFER | OSD_FLATCHVAL | OSD_FLATCH | OSD_FWCB, &f,
                      1, &cb),
              0);
    dg_settrcfile(f);
    ASSERT_EQ(dg_trcbufmode(), 0);
    EXPECT_FALSE(std::filesystem::exists(root.native("daxoc_1_trc.txt")));
    dg_sethdr("H1\n", "H2\n");
    dg_trclvl(4, 510, DG_CAT_END, "first\n");
    EXPECT_TRUE(std::filesystem::exists(root.native("daxoc_1_trc.txt")));
    EXPECT_EQ(diagtest::read_file(root.native("daxoc_1_trc.txt")), "");  // still buffered
    // The next call finds the file open with settings it has not applied
    // yet: it flushes before it goes on.
    dg_trclvl(204, 510, DG_CAT_END, "second\n");
    EXPECT_EQ(diagtest::read_file(root.native("daxoc_1_trc.txt")), "H1\nH2\n" + prefix_at(kNowMs) + "first\n");
    EXPECT_EQ(dg_exit(), 0);
    // dg_exit writes out what is still buffered; until then "second" was only in memory.
    EXPECT_EQ(diagtest::read_file(root.native("daxoc_1_trc.txt")), "H1\nH2\n" + prefix_at(kNowMs) + "first\nsecond\n");
    // Header, prefix, "first" and "second" with their line ends make 44; the header counts towards
    // the position too.
    EXPECT_EQ(dg_trcwrapst()->pos, 6u + 25 + 6 + 7);
}

// TRC_NOFILE wins over a path and a file that are both set: the file is never created and the line
// takes the next way.
TEST_F(Diag, NoTraceFileFlagSendsTraceToStderr) {
    TempRoot root;
    trace_on(4);
    dg_trcctl()->flags |= TRC_NOFILE;
    dg_settrcpath(root.path("never.txt").c_str());
    osd_file *f = nullptr;
    ASSERT_EQ(fl_open(nullptr, OSD_WRONLY, 0644, OSD_FDEFER | OSD_FBUFFER, &f, 0, nullptr), 0);
    dg_settrcfile(f);
    testing::internal::CaptureStderr();
    dg_trclvl(204, 510, DG_CAT_END, "to stderr\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
    EXPECT_FALSE(std::filesystem::exists(root.native("never.txt")));
    // With a fallback trace callback the line goes there instead.
    dg_setdefsink(nullptr, sink_b);
    dg_trclvl(204, 510, DG_CAT_END, "to fallback\n");
    EXPECT_EQ(g_b, std::vector<std::string>{"to fallback\n"});
}

// The directory does not exist, so the deferred open fails at the first line. The line still
// reaches the fallback, and the failure stays in the error state, with "open" as the failed call,
// for the caller to report.
TEST_F(Diag, TraceFileThatCannotOpenLeavesRecordAndUsesFallback) {
    TempRoot root;
    trace_on(4);
    dg_setdefsink(nullptr, sink_b);
    dg_settrcpath(root.path("missing\\dir\\t.txt").c_str());
    osd_file *f = nullptr;
    ASSERT_EQ(fl_open(nullptr, OSD_WRONLY, 0644, OSD_FDEFER | OSD_FBUFFER, &f, 0, nullptr), 0);
    dg_settrcfile(f);
    dg_trclvl(204, 510, DG_CAT_END, "x\n");
    EXPECT_EQ(g_b, std::vector<std::string>{"x\n"});
    EXPECT_EQ(dg_errstate()->flags, ERR_SYSCALL | ERR_SYSDETAIL);
    EXPECT_STREQ(dg_errstate()->detail.call, "open");
}

#ifndef _WIN32
// The deferred open refuses a symbolic link, so the line goes to the fallback and the file behind
// the link keeps its text even after dg_exit.
TEST_F(Diag, LinkedTraceFileLeavesItsTargetUntouched) {
    TempRoot root;
    diagtest::write_file(root.native("target.txt"), "precious\n");
    std::filesystem::create_symlink(root.native("target.txt"), root.native("t.txt"));
    trace_on(4);
    dg_setdefsink(nullptr, sink_b);
    dg_settrcpath(root.path("t.txt").c_str());
    osd_file *f = nullptr;
    ASSERT_EQ(fl_open(nullptr, OSD_WRONLY, 0644, OSD_FDEFER | OSD_FBUFFER, &f, 0, nullptr), 0);
    dg_settrcfile(f);
    dg_trclvl(204, 510, DG_CAT_END, "x\n");
    EXPECT_EQ(g_b, std::vector<std::string>{"x\n"});
    EXPECT_EQ(dg_exit(), 0);
    EXPECT_EQ(diagtest::read_file(root.native("target.txt")), "precious\n");
}
#endif

// Between dg_enter and dg_leave a flush request is only noted and answered with 0. The file is
// therefore still empty after the request, and dg_leave carries it out.
TEST_F(Diag, DeferredFlushRunsWhenSinkLeaves) {
    TempRoot root;
    trace_on(4);
    dg_trcctl()->flags |= TRC_BUFFERED;
    dg_settrcpath(root.path("t.txt").c_str());
    osd_file *f = nullptr;
    ASSERT_EQ(fl_open(nullptr, OSD_WRONLY, 0644, OSD_FDEFER | OSD_FBUFFER, &f, 0, nullptr), 0);
    dg_settrcfile(f);
    dg_trclvl(204, 510, DG_CAT_END, "abc\n");
    dg_enter();
    EXPECT_TRUE(dg_inside());
    EXPECT_EQ(dg_trcflushreq(1), 0);
    EXPECT_EQ(diagtest::read_file(root.native("t.txt")), "");
    dg_leave();
    EXPECT_FALSE(dg_inside());
    EXPECT_EQ(diagtest::read_file(root.native("t.txt")), "abc\n");
}

// ---- error records ----

std::string banner() {
    // Version and release are written out here, so a new version has to be entered in this text as
    // well as in the tests of ver_text.
    char b[512];
    snprintf(b, sizeof b,
             "*********** SYSTEM ERROR ***********\n"
             "P.P.   : Nolvex Dramo for WindowsNT/x64\n"
             "Model  : Nolvex-Dramo/WindowsNT/x64\n"
             "Ver&Rev: 01-40-03/02\n"
             "Release: Production(GA)\n\n"
             "   Host: %s\n"
             "EUserId: %s\n"
             "Process: %d\n\n",
             id_host(), id_euser(), id_pid());
    return b;
}

TEST_F(Diag, EmptyErrorStatePrintsNothing) {
    dg_setsink(sink_a, nullptr);
    dg_prterr();
    EXPECT_TRUE(g_a.empty());
}

// The generic record is printed before the system record, whatever order they were set in. There
// is one record of each sort, so "open" replaces "older 1", which never appears in the report.
TEST_F(Diag, ReportBannerOnceAndRecordOrder) {
    dg_setsink(sink_a, nullptr);
    std::string when = dg_ctime_of(kNowMs / 1000);
    // dg_seterr picks up errno itself, so it is set directly before each call, where nothing in
    // between can change it.
    errno = 2;
    dg_seterr(1, "sdaxofl", 10, "older %d", 1);
    errno = 2;
    dg_seterr(0, "sdaxofl", 20, "open", "Attempting to open '%s' .", "x");
    dg_seterr(2, "daxodg", 30, "generic");
    dg_prterr();
    // Printing does not empty the records; without this the next report would repeat them.
    dg_clrerr();
    std::string want = banner() +
                       "[Generic Call Error]\nErrInfo: generic\nErrTime: " + when +
                       "SrcFile: daxodg\nSrcLine: 30\n\n"
                       "[System Call Error]\nSysCall: open\nErrorno: 2 (" +
                       plat::err_crt_text(2) + ")\nErrInfo: Attempting to open 'x' .\nErrTime: " + when +
                       "SrcFile: sdaxofl\nSrcLine: 20\n\n";
    EXPECT_EQ(joined(g_a), want);
    // The second report of the process has no banner.
    g_a.clear();
    dg_seterr(2, "daxodg", 31, "again");
    dg_prterr();
    EXPECT_EQ(joined(g_a), "[Generic Call Error]\nErrInfo: again\nErrTime: " + when + "SrcFile: daxodg\nSrcLine: 31\n\n");
}

// The first character of the call name selects the error source and is not printed: '#' takes the
// system's last error (LastErr), '@' the sockets error (WSAerr), and a plain name errno.
TEST_F(Diag, WindowsCallAndSocketCallDetails) {
    dg_setsink(sink_a, nullptr);
    // The banner comes once per process and an earlier test may have used it up, so it is armed
    // again before its length is cut off the report below.
    dg_clrbanner();
    plat::err_set_system(5);
    dg_seterr(4, "daxomdc", 7, "#CreateMailslot");
    dg_prterr();
    std::string s = joined(g_a).substr(banner().size());
    std::string want_head = "[System Call Error]\nSysCall: CreateMailslot\nLastErr: 5 (" + plat::err_system_text(5) +
                            ")\nErrInfo: Internal Error\n";
    EXPECT_EQ(s.substr(0, want_head.size()), want_head);
    dg_clrerr();
    g_a.clear();
    // This fills in the detail record only, so the report has no ErrInfo, time or source lines.
    // The code is then set by hand to make the text predictable; 10054 is 0x2746.
    dg_getsyserr("@sendto");
    dg_errstate()->detail.code = 10054;
    dg_prterr();
    EXPECT_EQ(joined(g_a), "[System Call Error]\nSysCall: sendto\nWSAerr : 10054(0x00002746) (See winsock2.h)\n");
}

// Longer input is cut, not refused: 400 characters become 299, 300 become 255 and 150 become 99.
TEST_F(Diag, RecordsCutToTheirFields) {
    std::string longtext(400, 'a'), longsrc(300, 's'), longcall(150, 'c');
    dg_seterr(0, longsrc.c_str(), 1, longcall.c_str(), "%s", longtext.c_str());
    EXPECT_EQ(strlen(dg_errstate()->sys.text), 299u);
    EXPECT_EQ(strlen(dg_errstate()->sys.src), 255u);
    EXPECT_EQ(strlen(dg_errstate()->detail.call), 99u);
    // The result holds the flags of all pending records, so the system record set above shows up
    // beside the new generic one. No text was passed, hence "Internal Error".
    EXPECT_EQ(dg_seterr(6, "m", 2), static_cast<int>(ERR_GENERIC | ERR_SYSCALL | ERR_SYSDETAIL));
    EXPECT_STREQ(dg_errstate()->gen.text, "Internal Error");
}

// Severity 0 is a warning, 1 information, 2 and 4 errors. The id is the number in a leading
// [DAXOM_nnn]; without that mark, or with a negative number, it is 0. The text is recorded
// unchanged, mark and line end included.
TEST_F(Diag, EventLogTypesAndIds) {
    struct Case {
        int sev;
        const char *text;
        plat::ev_type type;
        unsigned id;
    } cases[] = {
        {2, "[DAXOM_001] Could not open DAXOM log file x\n", plat::ev_type::error, 1},
        {2, "[DAXOM_101] Could not communicate\n", plat::ev_type::error, 101},
        {0, "certificate expires soon\n", plat::ev_type::warning, 0},
        {1, "[DAXOM_-12] negative\n", plat::ev_type::information, 0},
        {4, "short", plat::ev_type::error, 0},
    };
    for (const Case &c : cases) {
        plat::evlog_clear_recorded();
        EXPECT_EQ(dg_evlog(c.sev, "%s", c.text), 0);
        auto ev = plat::evlog_recorded();
        ASSERT_EQ(ev.size(), 1u) << c.text;
        EXPECT_EQ(ev[0].type, c.type) << c.text;
        EXPECT_EQ(ev[0].id, c.id) << c.text;
        EXPECT_EQ(ev[0].text, c.text);
    }
}

// A severity outside the known ones drops the caller's text. A fixed message takes its place, both
// as a log line and as an error event with id 4.
TEST_F(Diag, EventLogBadSeverity) {
    dg_setsink(sink_a, nullptr);
    dg_evlog(7, "%s", "ignored");
    EXPECT_EQ(g_a, std::vector<std::string>{prefix_at(kNowMs) + "Fatal Internal DAXOM error: Wrong argument\n"});
    auto ev = plat::evlog_recorded();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, plat::ev_type::error);
    EXPECT_EQ(ev[0].id, 4u);
    EXPECT_EQ(ev[0].text, "[DAXOM_004] Fatal Internal DAXOM error: Wrong argument\n");
}

TEST_F(Diag, FailedRegistrationDisablesEventLog) {
    plat::evlog_fail_register(true);
    EXPECT_EQ(dg_evlog(2, "[DAXOM_002] x\n"), -1);
    // Registering would succeed from here on, so the second -1 shows that the first failure is
    // remembered.
    plat::evlog_fail_register(false);
    EXPECT_EQ(dg_evlog(2, "[DAXOM_002] x\n"), -1);  // not retried
    EXPECT_TRUE(plat::evlog_recorded().empty());
}

// Each reader returns 0 for an unset variable, 1 for a value taken and -1 for one refused, which
// also logs a line and leaves the setting as it was. The limit starts at 7 to make that visible.
// Sizes are in KB: 2097151 is the largest taken, as 2097152 * 1024 would be 2^31.
TEST_F(Diag, TraceSettingsFromEnvironment) {
    dg_setsink(sink_a, nullptr);
    struct Case {
        const char *value;
        int rc;
        uint32_t limit;
    } sizes[] = {{nullptr, 0, 7}, {"64", 1, 65536}, {"0", -1, 7}, {"-3", -1, 7}, {"2097151", 1, 2097151u * 1024},
                 {"2097152", -1, 7}, {"99999999999999999999", -1, 7}};
    for (const Case &c : sizes) {
        diagtest::EnvVar v("TWIN_T_TRCSZ", c.value);
        trc_wrap w{5, 7};
        g_a.clear();
        EXPECT_EQ(dg_envtrcsz("TWIN_T_TRCSZ", &w), c.rc) << (c.value ? c.value : "unset");
        EXPECT_EQ(w.limit, c.limit);
        if (c.rc < 0) {
            EXPECT_EQ(g_a, std::vector<std::string>{prefix_at(kNowMs) +
                                                    "[ERROR]: requires 'size > 0' as environment variable(TWIN_T_TRCSZ)\n"});
        }
    }
    struct Lvl {
        const char *value;
        int rc;
        bool on;
        // -1 is a valid value that turns the trace off and keeps level 4, while 0 leaves it on at
        // the lowest level. 16 is refused and changes neither.
        int level;
    } levels[] = {{"6", 1, true, 6}, {"-1", 1, false, 4}, {"16", -1, true, 4}, {"0", 1, true, 0}};
    for (const Lvl &c : levels) {
        diagtest::EnvVar v("TWIN_T_TRCLVL", c.value);
        trc_ctl t{TRC_DEFAULT | TRC_ON | TRC_BUFFERED, 4, {}};
        g_a.clear();
        EXPECT_EQ(dg_envtrclvl("TWIN_T_TRCLVL", &t), c.rc) << c.value;
        EXPECT_EQ((t.flags & TRC_ON) != 0, c.on) << c.value;
        EXPECT_EQ(t.level, c.level) << c.value;
        if (c.rc < 0) {
            EXPECT_EQ(g_a, std::vector<std::string>{
                               prefix_at(kNowMs) +
                               "[ERROR]: requires '0 <= level <= 15' as environment variable(TWIN_T_TRCLVL)\n"});
        }
    }
    // A value of 1 clears TRC_BUFFERED and leaves the other flags alone.
    diagtest::EnvVar b("TWIN_T_TRCBUF", "1");
    trc_ctl t{TRC_BUFFERED | TRC_ON, 4, {}};
    EXPECT_EQ(dg_envtrcbuf("TWIN_T_TRCBUF", &t), 1);
    EXPECT_EQ(t.flags, TRC_ON);
}

TEST_F(Diag, WarningBoxLinesAreFramed) {
    dg_setsink(sink_a, nullptr);
    // The caller frames its own line: with its marks and line end it is already 79 characters, as
    // wide as the five lines added around it.
    dg_warnbox("/*  The internal trace control parameters of the DAXO commands are changed. */\n");
    ASSERT_EQ(g_a.size(), 6u);
    for (const auto &l : g_a) {
        EXPECT_EQ(l.size(), 79u) << l;
        EXPECT_EQ(l.substr(0, 2), "/*") << l;
        EXPECT_EQ(l.substr(76), "*/\n") << l;
    }
    EXPECT_EQ(g_a[0], g_a[5]);
}

}  // namespace
