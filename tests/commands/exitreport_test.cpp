// The exit report that runs after every pass of a command.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "cmdtest.h"
#include "commands/daxoppevt.h"
#include "foundation/exitcodes.h"
#include "foundation/daxodg.h"
#include "platform/file.h"

namespace fs = std::filesystem;
using cmdtest::env_guard;

namespace {

// Must match the logged text byte for byte. It names DAXOM_LOG without a directory, so the whole
// log can be compared without knowing the log root.
const char kUnknownCause[] =
    "[Cause ]:This error is a wrongness error code.\n"
    "[Action]:Please collect the DAXOM error logs(DAXOM_LOG) and trace data,and send them to the "
    "service personnel.\n";

// Collects the text of both sinks in the order written. It only grows, so a test that reports more
// than once clears it in between.
std::string g_logged;
int capture(const char *text) {
    g_logged += text;
    return 1;
}

// Strips the 25-character line prefix of each log line written through
// dg_log; raw texts have none. Only lines that begin with the prefix
// pattern "hh:mm:ss-" lose it.
std::string strip_prefixes(const std::string &log) {
    std::string out;
    size_t i = 0;
    while (i < log.size()) {
        size_t eol = log.find('\n', i);
        // The line keeps its newline. A last piece without one runs to the end of the text and
        // ends the loop below.
        std::string line = log.substr(i, eol == std::string::npos ? std::string::npos : eol - i + 1);
        // The length test comes first so that the fixed columns can be read. A raw line such as
        // [twinexpect][exit(251)] has a w in column 2 and is kept whole.
        if (line.size() >= 25 && line[2] == ':' && line[5] == ':' && line[8] == '-' &&
            line[14] == '-' && line[23] == '-')
            line = line.substr(25);
        out += line;
        if (eol == std::string::npos) break;
        i = eol + 1;
    }
    return out;
}

struct ExitReport : ::testing::Test {
    env_guard env;
    fs::path dir;
    std::string err;
    void SetUp() override {
        cmdtest::reset_all();
        dir = fs::temp_directory_path() /
              ("exitreport_" + std::to_string(plat::proc_id()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes leftovers of an earlier process that had the same number and ran the same test.
        fs::remove_all(dir);
        fs::create_directories(dir);
        env.set("DAXOC_LOG", dir.string().c_str());
        // Unset, because a size limit inherited from the outside environment would make successful
        // results appear in the log.
        env.set("DAXOC_LOGSZ", nullptr);
        cmdlog_reset();
        dg_reset();
        logroot_set("");
        g_logged.clear();
        // The same function takes both sinks, so prefixed lines and raw texts end up in one
        // string.
        dg_setsink(capture, capture);
    }
    void TearDown() override {
        dg_setsink(nullptr, nullptr);
        cmdlog_write(nullptr);
        cmdlog_reset();
        dg_reset();
        cmdtest::reset_all();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Runs the real report once. err is replaced on each call, while g_logged keeps growing.
    void report(const char *prog, int result) {
        int rs = 1;
        ::testing::internal::CaptureStderr();
        ppevt_exitreport(prog, result, &rs);
        err = ::testing::internal::GetCapturedStderr();
    }
    std::string logged() { return strip_prefixes(g_logged); }
};

TEST_F(ExitReport, FailureGoesToTheLogAndTheConsole) {
    report("twinexpect", EX_ATTDAX);
    std::string want = std::string("[twinexpect][exit(251)]\n[EX_ATTDAX] Can't be attached to DAXO "
                                   "manager\n") +
                       ex_causetext(EX_ATTDAX);
    // The log gets the exit line, the code's own line and the cause text. The console gets only
    // the code's line and a pointer to the command log.
    EXPECT_EQ(logged(), want);
    EXPECT_EQ(err, std::string("twinexpect: [EX_ATTDAX] Can't be attached to DAXO manager\n"
                               "Refer to the command log(") +
                       pathcvt_c(cmdlog_path()) + ") for details.\n");
}

TEST_F(ExitReport, UnknownCodesUseTheUnknownRow) {
    // Codes without a row of their own share one text, yet the exit line still shows the low byte
    // of the real result; for -59 that is 197 and for INT_MIN it is 0.
    for (int r : {-59, -64, -200, INT_MIN}) {
        g_logged.clear();
        report("twinprobe", r);
        EXPECT_EQ(logged(), "[twinprobe][exit(" + std::to_string(ex_lowbyte(r)) +
                                ")]\n[EX_UNWERR] Unknown Error code\n" + kUnknownCause)
            << r;
        // Compares only the start, since the reference to the command log that follows contains a
        // path that varies.
        EXPECT_EQ(err.rfind("twinprobe: [EX_UNWERR] Unknown Error code\n", 0), 0u) << r;
    }
}

TEST_F(ExitReport, PlaceholderTakesTheDaemonLogRoot) {
    logroot_set("C:\\DAXOM\\log\\myhost");
    report("twinexpect", EX_EWSUSE);
    // Read back through logroot_dir, because the report uses that form of the path and not
    // necessarily the string passed to logroot_set.
    std::string root = logroot_dir();
    EXPECT_NE(logged().find("logs(DAXOM_LOG=" + root + ") and trace"), std::string::npos);
    EXPECT_EQ(logged().find("%s"), std::string::npos);
    g_logged.clear();
    // This cause text has no placeholder, so it must reach the log unchanged even with a log root
    // set.
    report("twinexpect", EX_EWSTOT);
    EXPECT_EQ(logged(), std::string("[twinexpect][exit(233)]\n[EX_EWSTOT] Timeout waiting for "
                                    "specified status\n") +
                            ex_causetext(EX_EWSTOT));
}

TEST_F(ExitReport, CommandLogOnStandardErrorNeedsNoReference) {
    env.set("DAXOC_LOG", "STDERROUT");
    cmdlog_reset();
    report("twinexpect", EX_REQARG);
    // The whole output is one line: pointing the reader to a log makes no sense when the log is
    // already on the same console.
    EXPECT_EQ(err, "twinexpect: [EX_REQARG] Required Arg list\n");
}

TEST_F(ExitReport, NomsgKeepsTheConsoleSilentButNotTheLog) {
    ctl_setmsgon(0);
    report("twinexpect", EX_REQARG);
    EXPECT_EQ(err, "");
    EXPECT_NE(logged().find("[twinexpect][exit(254)]\n[EX_REQARG] Required Arg list\n"),
              std::string::npos);
}

TEST_F(ExitReport, SuccessIsLoggedOnlyWithASizeLimit) {
    // A positive result such as 3 counts as success, so without a size limit neither the log nor
    // the console gets anything.
    report("twinprobe", 3);
    EXPECT_EQ(g_logged, "");
    EXPECT_EQ(err, "");

    // The size limit alone turns on logging of successes; the console stays silent.
    env.set("DAXOC_LOGSZ", "64");
    cmdlog_reset();
    report("twinprobe", 3);
    EXPECT_NE(logged().find("[twinprobe][exit(3)]\n"), std::string::npos);
    EXPECT_EQ(err, "");

    // A word program=code in the settings file marks a normal exit.
    {
        std::string conf;
        // Asserted and not merely expected, since fopen below needs the converted path.
        ASSERT_TRUE(plat::fs_native(cmdconf_path(), conf));
        FILE *f = fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // An entry covers one program with one code. twinprobe=3 silences result 3 of twinprobe,
        // but its result 0 is still logged, because twinexpect=0 belongs to another program.
        fputs("# normal exits\ntwinexpect=0 twinprobe=3\n", f);
        fclose(f);
    }
    g_logged.clear();
    // No cmdlog_reset comes before this call, although a report has already run, so the new
    // settings file must be picked up when the report is made.
    report("twinprobe", 3);
    EXPECT_EQ(logged().find("[twinprobe][exit(3)]"), std::string::npos);
    g_logged.clear();
    report("twinprobe", 0);
    EXPECT_NE(logged().find("[twinprobe][exit(0)]\n"), std::string::npos);
}

}  // namespace
