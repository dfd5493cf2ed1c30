// The programs started by their command names: the main loop, the
// interactive mode, the redirections, the exit codes and the windowless
// program, none of which needs the daemon.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/procrun.h"
#include "platform/sysinfo.h"
#include "support/rootfile.h"
#include "support/runproc.h"

namespace fs = std::filesystem;
using twintest::run;
using twintest::run_result;

namespace {

struct Frame : ::testing::Test {
    fs::path dir;
    std::vector<std::string> env;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("e2e_frame_" + std::to_string(plat::proc_id()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "log");
        // Own drive root, own command log, and an instance no daemon serves.
        env = {"DAXO_ROOT=" + dir.string(), "DAXOC_LOG=" + (dir / "log").string(),
               "DAXOMINST=" + std::to_string(600 + plat::proc_id() % 300), "DAXOC_VIRN",
               "DAXOC_LOGSZ", "DAXOMDOM"};
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    run_result cmd(const std::string &name, const std::vector<std::string> &args,
                   const std::string &input = "") {
        run_result r = run(name, args, env, input);
        EXPECT_TRUE(r.finished) << name;
        return r;
    }
    // The reference to the command log that follows a failure's message.
    static bool is_refer(const std::string &line) {
        return line.rfind("Refer to the command log(", 0) == 0 &&
               line.size() > 22 &&
               line.compare(line.size() - 22, 22, "_log.txt) for details.") == 0;
    }
    // Standard error with every reference line replaced by "REFER".
    static std::string refs(const std::string &err) {
        std::string out;
        std::istringstream in(err);
        std::string line;
        while (std::getline(in, line)) out += (is_refer(line) ? std::string("REFER") : line) + "\n";
        return out;
    }
    static std::string host() {
        std::string h;
        plat::host_name(h);
        h = h.substr(0, h.find('.'));
        return h.empty() ? "Unknown" : h;
    }
    // The command log, wherever under the test's directory the drive
    // mapping put it.
    std::string cmdlog() {
        fs::path found;
        for (const auto &e : fs::recursive_directory_iterator(dir))
            if (e.path().filename() == "daxoc_" + host() + "_log.txt") found = e.path();
        std::ifstream f(found, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(Frame, EveryCommandNameIsInstalled) {
    for (const char *name : {"twinexpect", "twinwatch", "twinprobe", "twinfresh", "twinsettle",
                             "daxotakeover", "daxotakeoff"}) {
        run_result r = cmd(name, {"-h"});
        EXPECT_EQ(r.code, 0) << name;
        EXPECT_NE(r.out.find(std::string("Usage  : ") + name + " [options] for DAXO[" +
                             env[2].substr(10) + "]\n"),
                  std::string::npos)
            << name << r.out;
    }
}

TEST_F(Frame, ExitCodesAreTheLowByteOfTheResult) {
    struct {
        const char *name;
        std::vector<std::string> args;
        int code;
        const char *first_err;
    } cases[] = {
        {"twinexpect", {"-g"}, 254, "twinexpect: requires '-g <group>' as argument\n"},
        {"twinexpect", {"grp"}, 254, "twinexpect: requires '-grp' as argument\n"},
        {"twinprobe", {"-bogus"}, 252, "twinprobe: -bogus is unknown option\n"},
        {"twinexpect", {"-t", "5", "0"}, 244,
         "twinexpect: '-t ... <0>' must be specified (0 < t < 2000000)\n"},
        {"twinctl", {"-g", "x"}, 230, "twinctl is unknown command\n"},
        {"twinexpect", {"-nomsg"}, 0, ""},
        {"twinexpect", {"-q"}, 0, ""},
    };
    for (const auto &c : cases) {
        run_result r = cmd(c.name, c.args);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.err.rfind(c.first_err, 0), 0u) << c.name << ": " << r.err;
    }
}

TEST_F(Frame, FailureIsReportedOnTheConsoleAndInTheCommandLog) {
    run_result r = cmd("twinexpect", {"-g", "grp", "-s"});
    EXPECT_EQ(r.code, 254);
    EXPECT_EQ(refs(r.err), "twinexpect: requires '-s <status>...' as argument\n"
                           "twinexpect: [EX_REQARG] Required Arg list\n"
                           "REFER\n");
    std::string log = cmdlog();
    EXPECT_NE(log.find("COMMAND ERROR  : EUserId for DAXO["), std::string::npos) << log;
    EXPECT_NE(log.find("CMDLINE : "), std::string::npos) << log;
    EXPECT_NE(log.find("- [twinexpect][exit(254)]\n[EX_REQARG] Required Arg list\n[Cause ]:"),
              std::string::npos)
        << log;
}

TEST_F(Frame, InteractiveModeReadsLinesUntilQuit) {
    // A bare start enters the interactive mode; an empty line is refused;
    // -q ends it with the result of its own pass.
    run_result r = cmd("twinexpect", {}, "-g\n\n-q\n-g never\n");
    std::string prompt = "twinexpect[DAXO[" + env[2].substr(10) + "]]: ";
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, prompt + prompt + prompt);
    EXPECT_EQ(refs(r.err), "twinexpect: requires '-g <group>' as argument\n"
                           "twinexpect: [EX_REQARG] Required Arg list\n"
                           "REFER\n"
                           "twinexpect: requires '-x xxx' as argument\n"
                           "twinexpect: [EX_REQARG] Required Arg list\n"
                           "REFER\n");
}

TEST_F(Frame, EndOfInputEndsWithThePreviousResult) {
    struct {
        const char *input;
        int code;
        int prompts;
    } cases[] = {
        {"-g\n", 254, 2},  // the last pass failed
        {"", 0, 1},        // nothing read: the bare start's 0
        {"-g", 0, 1},      // a last line without a line feed is not run
        {"-nomsg -q\n", 0, 1},
    };
    std::string prompt = "twinexpect[DAXO[" + env[2].substr(10) + "]]: ";
    for (const auto &c : cases) {
        run_result r = cmd("twinexpect", {}, c.input);
        EXPECT_EQ(r.code, c.code) << c.input;
        std::string want;
        for (int i = 0; i < c.prompts; ++i) want += prompt;
        EXPECT_EQ(r.out, want) << c.input;
    }
}

TEST_F(Frame, CommandEndingInZRunsThenPrompts) {
    run_result r = cmd("twinprobe", {"-g", "-z"}, "-q\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.rfind("twinprobe: requires '-g <group>' as argument\n"
                          "twinprobe: [EX_REQARG] Required Arg list\n",
                          0),
              0u);
    EXPECT_EQ(r.out, "twinprobe[DAXO[" + env[2].substr(10) + "]]: ");
}

TEST_F(Frame, RedirectionOfStandardOutput) {
    fs::path file = dir / "out.txt";
    run_result r = cmd("twinexpect", {"-z1w=" + file.string(), "-h"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    std::ifstream f(file);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_NE(s.str().find("Usage  : twinexpect [options]"), std::string::npos);

    // Modes the C library does not know are never handed to it.
    for (const char *bad : {"", "rw", "x", "w++", "wbt", "r+b+"}) {
        fs::path other = dir / "bad.txt";
        r = cmd("twinexpect", {std::string("-z1") + bad + "=" + other.string(), "-h"});
        EXPECT_EQ(r.code, 0) << bad;
        EXPECT_NE(r.out.find("Usage  : twinexpect [options]"), std::string::npos) << bad;
        EXPECT_FALSE(fs::exists(other)) << bad;
    }
}

TEST_F(Frame, RedirectionOfStandardInput) {
    fs::path file = dir / "in.txt";
    {
        std::ofstream f(file);
        f << "-g\n-q\n";
    }
    run_result r = cmd("twinexpect", {"-z0r=" + file.string()}, "-x\n");
    // -z0 with '=' is a redirection, not -z: nothing reads the new input.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    r = cmd("twinexpect", {"-z0r=" + file.string(), "-z"}, "never read\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("twinexpect: requires '-g <group>' as argument\n"), std::string::npos);
}

// Under Wine the drive root is shared by the tests of one prefix: this one
// runs alone there, in a test entry of its own.
TEST_F(Frame, MarkerFileKeepsTheOldMuRangeOfD) {
    // -FVIRN makes the command in-array; -d takes its MU# range from the
    // copy mode without -F unless the old rule is asked for. The -t error
    // after it ends the pass before any daemon is needed.
    std::vector<std::string> args = {"-FVIRN", "-d", "hd1", "40", "-t", "5", "0"};
    run_result r = cmd("twinexpect", args);
    EXPECT_EQ(r.code, 253);
    EXPECT_EQ(r.err.rfind("twinexpect: requires '-d <device> 0...3' as argument\n", 0), 0u) << r.err;

    fs::create_directories(dir / "DAXOM" / "etc");
    std::ofstream(dir / "DAXOM" / "etc" / "USE_OLD_DOPT") << "";
    twintest::root_file marker(dir.string(), "DAXOM/etc/USE_OLD_DOPT");
    ASSERT_TRUE(marker.ok()) << marker.path();
    r = cmd("twinexpect", args);
    EXPECT_EQ(r.code, 244);
    EXPECT_EQ(r.err.rfind("twinexpect: '-t ... <0>' must be specified", 0), 0u) << r.err;
}

TEST_F(Frame, WindowlessProgramRefusesABareStart) {
    run_result r = cmd("twinctlw", {}, "-q\n");
    EXPECT_EQ(r.code, 254);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("twinctlw: requires '-x xxx' as argument\n"
                          "twinctlw: [EX_REQARG] Required Arg list\n",
                          0),
              0u)
        << r.err;
    // -z is ignored there: no prompt, no interactive pass.
    r = cmd("twinctlw", {"-z"}, "-q\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
}

}  // namespace
