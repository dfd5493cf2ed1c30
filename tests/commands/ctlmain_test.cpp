// The main loop's passes: option grouping, the shell's own groups and the
// order of the callbacks, seen through recording callbacks.
#include <gtest/gtest.h>

#include <string>

#include "cmdtest.h"
#include "foundation/exitcodes.h"

using cmdtest::cmdline;

namespace {

// The trace the callbacks append to in calling order. Entries end in a blank except the report,
// which is expected last, so one string comparison checks the order, the arguments and the absence
// of further calls.
std::string g_log;
int g_option_rc = 0;       // what the option callback answers
const char *g_fail_on = nullptr;  // ... for this option word only

void rec_setup(const char *prog, int *) { g_log += std::string("setup(") + prog + ") "; }
// words[0] is the program name and words[1] the option with its dash removed, so a failing option
// is picked by words[1].
int rec_option(int argc, char **words, int *) {
    g_log += "option(";
    for (int i = 0; i < argc; ++i) g_log += std::string(i ? "," : "") + words[i];
    g_log += ") ";
    if (g_fail_on && std::string(words[1]) == g_fail_on) return g_option_rc;
    return 0;
}
int rec_execute(const char *prog, int *) {
    g_log += std::string("execute(") + prog + ") ";
    // A nonzero result that differs from the error codes used here, so it can be followed into the
    // report and out of ctlmain.
    return 7;
}
void rec_report(const char *prog, int result, int *rs) {
    g_log += std::string("report(") + prog + "," + std::to_string(result) + "," +
             std::to_string(*rs) + ")";
}

const ctl_ops kOps = {rec_setup, rec_option, rec_execute, rec_report};

struct MainLoop : ::testing::Test {
    std::string err;
    void SetUp() override {
        cmdtest::reset_all();
        g_log.clear();
        g_option_rc = 0;
        g_fail_on = nullptr;
    }
    void TearDown() override { cmdtest::reset_all(); }
    int run(const std::string &line, bool windowless = false) {
        ctl_runstate().windowless = windowless;
        // Owns the words that ctlmain reads and may change, so it has to live until the call
        // returns.
        cmdline cl(line);
        ::testing::internal::CaptureStderr();
        int r = ctlmain(cl.argc(), cl.data(), &kOps);
        err = ::testing::internal::GetCapturedStderr();
        return r;
    }
};

TEST_F(MainLoop, PassesAndGroups) {
    // A word with one dash opens a group; a word with more dashes stays in the current group and
    // loses one. So -g grp --x -s pair gives the groups g,grp,-x and s,pair, and ---y arrives as
    // --y. In the log, the report shows the result and then the value behind its pointer.
    struct Case {
        const char *line;
        bool windowless;
        const char *log;
        int result;
        const char *err;
    } cases[] = {
        {"twinexpect -g grp --x -s pair", false,
         "setup(twinexpect) option(twinexpect,g,grp,-x) option(twinexpect,s,pair) "
         "execute(twinexpect) report(twinexpect,7,1)",
         7, ""},
        {"C:\\bin\\twinexpect.exe -c", false,
         "setup(twinexpect) option(twinexpect,c) execute(twinexpect) report(twinexpect,7,1)", 7,
         ""},
        // A first word without '-' fails, and the exit report still runs.
        {"twinexpect grp -g x", false, "report(twinexpect,-2,1)", -2,
         "twinexpect: requires '-grp' as argument\n"},
        {"twinexpect -g x ---y", false, "setup(twinexpect) option(twinexpect,g,x,--y) execute(twinexpect) report(twinexpect,7,1)", 7,
         ""},
        // Shell groups never reach the callbacks.
        {"twinexpect -q", false, "report(twinexpect,0,1)", 0, ""},
        {"twinexpect -q extra words", false, "report(twinexpect,0,1)", 0, ""},
        // The pre-scan refuses pair-operation words before any group.
        {"twinexpect -g split", false, "report(twinexpect,-2,1)", -2,
         "twinexpect: requires '-split' as argument\n"},
        {"twinexpect -g grp -z", true,
         "setup(twinexpect) option(twinexpect,g,grp) execute(twinexpect) report(twinexpect,7,1)",
         7, ""},
        {"twinexpect -zx -g grp", true,
         "setup(twinexpect) option(twinexpect,g,grp) execute(twinexpect) report(twinexpect,7,1)",
         7, ""},
        // Windowless: no interactive mode; a bare start is refused.
        {"twinexpect", true, "report(twinexpect,-2,1)", -2,
         "twinexpect: requires '-x xxx' as argument\n"},
        {"twinexpect -z", true, "report(twinexpect,0,1)", 0, ""},
    };
    for (const Case &c : cases) {
        // The fixture's SetUp runs once per test, not per row, so the trace and the process-wide
        // state are reset here by hand.
        SetUp();
        int r = run(c.line, c.windowless);
        EXPECT_EQ(g_log, c.log) << c.line;
        EXPECT_EQ(r, c.result) << c.line;
        EXPECT_EQ(err, c.err) << c.line;
    }
}

TEST_F(MainLoop, NonzeroOptionAnswerStopsThePass) {
    // The second of three groups answers -26: the s group is not delivered, execute is skipped,
    // and the code reaches both the report and the return value.
    g_fail_on = "x";
    g_option_rc = -26;
    int r = run("twinexpect -g a -x env -s pair");
    EXPECT_EQ(g_log, "setup(twinexpect) option(twinexpect,g,a) option(twinexpect,x,env) "
                     "report(twinexpect,-26,1)");
    EXPECT_EQ(r, -26);
}

TEST_F(MainLoop, MessageSwitchSilencesTheLoop) {
    // Has to follow SetUp, which resets the loop's state. Only the message goes away; the result
    // is still -2.
    ctl_setmsgon(0);
    int r = run("twinexpect grp");
    EXPECT_EQ(r, -2);
    EXPECT_EQ(err, "");
}

TEST_F(MainLoop, SeparatorFollowsTheEnvironment) {
    run("twinexpect -q");
    EXPECT_EQ(ctl_dvobjsep(), '$');
    cmdtest::env_guard env;
    env.set("CHG_DVOBJ_CH", "1");
    // No reset lies between the two runs, so the loop has to read the variable anew at each start.
    run("twinexpect -q");
    EXPECT_EQ(ctl_dvobjsep(), '%');
}

}  // namespace
