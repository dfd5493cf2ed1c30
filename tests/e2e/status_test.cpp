// twinexpect, twinprobe, twinwatch, twinfresh and twinsettle run by their
// command names against the test daemon, and the login to a unit that
// requires one: first at the prompt, then from the credential cache.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/syscall.h>
#endif

#include "foundation/sdaxofl.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/procrun.h"
#include "platform/pty.h"
#include "platform/sysinfo.h"
#include "support/fakedaemon_run.h"
#include "support/lacks.h"
#include "support/runproc.h"

namespace fs = std::filesystem;
using twintest::fake_daemon;
using twintest::run_result;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every L_RDEVT, L_WTEVT and L_WTSYN scenario starts from the array the
// group lives on: remote copy and in-array copy offered, micro-code level 9.
const char BASE[] = R"(daemon units=1 flags=0
on L_RDEVT subop=0x800
  reply mulim_rc=4 mulim_ia=64 arrtype=1 mcver=0x0901
end
)";

std::string fixture(const std::string &name) {
    return slurp(fs::path(TWIN_SOURCE_DIR) / "tests" / "fixtures" / "status" / name);
}

// One L_WTEVT reply.
std::string wtevt(int attr, int fence, unsigned pstat, int rc = 0, const std::string &more = "") {
    return "on L_WTEVT\n  reply rc=" + std::to_string(rc) + " attr=" + std::to_string(attr) +
           " fence=" + std::to_string(fence) + " pstat=" + std::to_string(pstat) + " " + more + "\nend\n";
}

struct Status : ::testing::Test {
    fs::path dir;
    std::vector<std::string> env;
    int instance = 0;
    std::unique_ptr<fake_daemon> daemon;

    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("e2e_status_" + std::to_string(plat::proc_id()) + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "log");
        // A test's own instance: 5100 and up, one per test of this file.
        static const char *const order[] = {
            "ExpectAndProbeResults", "ProbeSendsTheVolumeItAsksAbout", "ExpectRetriesALocalTimeoutOnce",
            "DaemonAbsent", "WatchStream", "WatchWithoutEvents", "FreshWalk", "SettleResults",
            "LoginAtThePromptThenFromTheCache", "LoginFromStandardInputThenFromTheCache",
            "LoginInhibitedFails", "DaemonGoneInTheMiddleOfAWait", "SignalEndsAWait",
            "SignalAtThePasswordPrompt", "InterruptEndsAWait", "DisplaySwitchNamesTheStatuses"};
        instance = 5100;
        for (size_t i = 0; i < sizeof order / sizeof *order; i++)
            if (std::string(info->name()) == order[i]) instance = 5100 + static_cast<int>(i);
        instance = twintest::test_instance(instance);
        env = {"DAXO_ROOT=" + dir.string(), "DAXOC_LOG=" + (dir / "log").string(),
               "DAXOMINST=" + std::to_string(instance), "DAXOMDOM=0", "DAXOC_VIRN", "DAXOC_LOGSZ",
               "DAXOMDSPSIDE", "DAXOC_INH_INMD", "DAXOC_TRCLVL", "DAXOC_TRCSZ", "DAXOC_TRCBUF",
               "DAXOC_AUTH_UID=e2e" + std::to_string(instance)};
        daemon = std::make_unique<fake_daemon>(instance);
    }
    void TearDown() override {
        daemon.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void up(const std::string &scenario) { ASSERT_TRUE(daemon->start(BASE + scenario)) << daemon->why(); }
    run_result cmd(const std::string &name, const std::vector<std::string> &args, const std::string &input = "") {
        run_result r = twintest::run(name, args, env, input);
        EXPECT_TRUE(r.finished) << name;
        return r;
    }
    // Requests the daemon recorded of one kind.
    std::vector<std::string> seen(const std::string &kind) {
        std::vector<std::string> out;
        for (const std::string &l : daemon->requests())
            if (l.find(" " + kind + " ") != std::string::npos) out.push_back(l);
        return out;
    }
    static std::string first_line(const std::string &s) { return s.substr(0, s.find('\n') + 1); }
    // The command log of this test's runs, wherever under the test's
    // directory the drive mapping put it.
    std::string command_log() {
        std::error_code ec;
        for (const auto &e : fs::recursive_directory_iterator(dir, ec)) {
            std::string n = e.path().filename().string();
            if (n.rfind("daxoc_", 0) == 0 && n.size() > 8 && n.substr(n.size() - 8) == "_log.txt") return slurp(e.path());
        }
        return "";
    }
    // Each run ended by a signal leaves its part of the log whole: its
    // header, then the signal's line.
    void log_ends_by_signal(int sig, size_t runs) {
        std::string log = command_log();
        auto count = [&](const std::string &what) {
            size_t n = 0;
            for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
            return n;
        };
        EXPECT_EQ(count("Received signal("), runs) << log;
        EXPECT_EQ(count("CMDLINE : "), runs) << log;
        size_t last_run = log.rfind("CMDLINE : ");
        std::string line = "- Received signal(SIG=" + std::to_string(sig) + ")\n";
        EXPECT_NE(log.find(line, last_run == std::string::npos ? 0 : last_run), std::string::npos) << log;
    }
};

TEST_F(Status, ExpectAndProbeResults) {
    struct {
        const char *cmd;
        std::vector<std::string> args;
        std::string rule;
        int code;
        const char *out;  // first line of standard output
        const char *err;  // first line of standard error
    } cases[] = {
        {"twinprobe", {"-g", "grp", "-d", "vol1"}, wtevt(2, 2, 0x4), 2,
         "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n", ""},
        {"twinprobe", {"-g", "grp", "-d", "vol1", "-ss"}, wtevt(2, 4, 0x4, 0, "ctgid=3"), 43,
         "twinprobe : Volstat is P-VOL.[status = PAIR fence = ASYNC CTGID = 3]\n", ""},
        {"twinprobe", {"-g", "grp", "-d", "vol1", "-ss"}, wtevt(2, 14, 0x1000, 0, "ctgid=3 minap=5"), 47,
         "twinprobe : Volstat is P-VOL.[status = PAIR fence = ASYNC CTGID = 3 MINAP = 4 ]\n", ""},
        {"twinprobe", {"-g", "grp", "-d", "vol1", "-ss"}, wtevt(1, 0, 0x1, 0, "blocked=1"), 11,
         "twinprobe : Volstat is SMPL.[status = SMPL LDEV = BLOCKED ]\n", ""},
        {"twinprobe", {"-g", "grp", "-d", "vol1", "-ss"}, wtevt(3, 2, 0x40), 35,
         "twinprobe : Volstat is S-VOL.[status = PSUE fence = DATA]\n", ""},
        {"twinprobe", {"-g", "grp", "-d", "vol1"}, wtevt(0, 0, 0x4), 226, "",
         "twinprobe : Volstat code error(code = 0).\n"},
        {"twinexpect", {"-g", "grp", "-nowait"}, wtevt(2, 2, 0x4), 3, "twinexpect : status is PAIR.\n", ""},
        {"twinexpect", {"-g", "grp", "-nowaits"}, wtevt(3, 2, 0x4000), 4, "twinexpect : status is SSUS.\n", ""},
        {"twinexpect", {"-g", "grp", "-nowait"}, wtevt(2, 2, 0x0802), 2, "twinexpect : status is COPY,RCPY.\n", ""},
        {"twinexpect", {"-g", "grp", "-nowait"}, wtevt(2, 2, 0x0040), 5, "twinexpect : status is PSUE.\n", ""},
        {"twinexpect", {"-g", "grp", "-nowait"}, wtevt(2, 2, 0x0001), 1, "twinexpect : status is SMPL.\n", ""},
        {"twinexpect", {"-g", "grp", "-nowait"}, wtevt(2, 2, 0x0042), 229, "",
         "twinexpect :Inconsistent status.(status = COPY,PSUE)\n"},
        {"twinexpect", {"-g", "grp", "-s", "pair", "-t", "60"}, wtevt(2, 2, 0x4), 0,
         "twinexpect : Wait status done.\n", ""},
        // The daemon answers the wait with a time-out.
        {"twinexpect", {"-g", "grp", "-s", "pair", "-t", "60"}, wtevt(2, 2, 0x4, -23), 233, "",
         "twinexpect : execution error.\n"},
        {"twinprobe", {"-g", "grp", "-d", "vol1"}, wtevt(2, 2, 0x4, 5), 226, "",
         "twinprobe : Return code error(rc = 5).\n"},
        // The rest of the -ss encoding: tens digit the attribute (+2 for
        // an ASYNC fence), units digit the status class.
        {"twinprobe", {"-g", "grp", "-ss"}, wtevt(3, 2, 0x0802), 32,
         "twinprobe : Volstat is S-VOL.[status = COPY,RCPY fence = DATA]\n", ""},
        {"twinprobe", {"-g", "grp", "-ss"}, wtevt(2, 0, 0x0004), 23,
         "twinprobe : Volstat is P-VOL.[status = PAIR fence = NEVER]\n", ""},
        {"twinprobe", {"-g", "grp", "-ss"}, wtevt(2, 2, 0x0000), 24,
         "twinprobe : Volstat is P-VOL.[status = UNDEF fence = DATA]\n", ""},
        {"twinprobe", {"-g", "grp", "-ss"}, wtevt(2, 2, 0x0400), 26,
         "twinprobe : Volstat is P-VOL.[status = PDUB fence = DATA]\n", ""},
        {"twinprobe", {"-g", "grp", "-ss"}, wtevt(3, 4, 0x2000, 0, "ctgid=1"), 58,
         "twinprobe : Volstat is S-VOL.[status = PSUS fence = ASYNC CTGID = 1]\n", ""},
        {"twinprobe", {"-g", "grp", "-ss"}, wtevt(2, 2, 0x0009), 29,
         "twinprobe : Volstat is P-VOL.[status = SMPL,PSUS fence = DATA]\n", ""},
    };
    std::string scenario;
    for (size_t i = 0; i < sizeof cases / sizeof *cases; i++) {
        // Each case's reply is chosen by the pair volume (or group) it names.
        std::string rule = cases[i].rule;
        std::string key = "grp" + std::to_string(i);
        rule.replace(rule.find("on L_WTEVT"), 10, "on L_WTEVT group=" + key);
        scenario += rule;
    }
    up(scenario);
    for (size_t i = 0; i < sizeof cases / sizeof *cases; i++) {
        auto &c = cases[i];
        std::vector<std::string> args = c.args;
        args[1] = "grp" + std::to_string(i);
        run_result r = cmd(c.cmd, args);
        EXPECT_EQ(r.code, c.code) << c.cmd << " case " << i << "\n" << r.err;
        EXPECT_EQ(first_line(r.out), c.out) << "case " << i;
        EXPECT_EQ(first_line(r.err), c.err) << "case " << i;
    }
    // The failures end with the exit report's message.
    run_result r = cmd("twinexpect", {"-g", "grp13", "-s", "pair", "-t", "60"});
    EXPECT_NE(r.err.find("twinexpect: [EX_EWSTOT] Timeout waiting for specified status\n"), std::string::npos);
    std::vector<std::string> waits = seen("L_WTEVT");
    ASSERT_FALSE(waits.empty());
    EXPECT_NE(waits[12].find(" mode=2 "), std::string::npos) << waits[12];
    EXPECT_NE(waits[12].find(" mask=4100 timeout=6000 interval=-1 "), std::string::npos) << waits[12];
    EXPECT_NE(waits[7].find(" mode=12 "), std::string::npos) << waits[7];
}

TEST_F(Status, ProbeSendsTheVolumeItAsksAbout) {
    up(wtevt(3, 2, 0x4));
    EXPECT_EQ(cmd("twinprobe", {"-g", "grp", "-d", "v123456789012345678901234567890123456789", "-c"}).code, 3);
    EXPECT_EQ(cmd("twinexpect", {"-g", "grp", "-nowait", "-l"}).code, 3);
    auto w = seen("L_WTEVT");
    ASSERT_EQ(w.size(), 2u);
    EXPECT_NE(w[0].find(" mode=4 copymode=0 group=\"grp\" device=\"v123456789012345678901234567890\" "),
              std::string::npos)
        << w[0];
    EXPECT_NE(w[1].find(" mode=5 copymode=0 group=\"grp\" device=\"\" "), std::string::npos) << w[1];
}

TEST_F(Status, ExpectRetriesALocalTimeoutOnce) {
    up(wtevt(2, 2, 0x4, -24));
    run_result r = cmd("twinexpect", {"-g", "grp", "-s", "pair", "-t", "5"});
    EXPECT_EQ(r.code, 232);
    EXPECT_EQ(first_line(r.err), "twinexpect : execution error.\n");
    EXPECT_EQ(seen("L_WTEVT").size(), 2u);
}

TEST_F(Status, DaemonAbsent) {
    for (const char *name : {"twinprobe", "twinwatch"}) {
        std::vector<std::string> args = {"-g", "grp"};
        if (std::string(name) == "twinwatch") args = {"-nowait"};
        run_result r = cmd(name, args);
        EXPECT_EQ(r.code, 251) << name;
        EXPECT_NE(r.err.find(std::string(name) + ": [EX_ATTDAX] Can't be attached to DAXO manager\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Status, DaemonGoneInTheMiddleOfAWait) {
    up("on L_WTEVT\n  delay 300\n  vanish\nend\n");
    run_result r = cmd("twinexpect", {"-g", "grp", "-s", "pair", "-t", "600"});
    EXPECT_EQ(r.code, 255);
    EXPECT_EQ(first_line(r.err), "twinexpect : execution error.\n");
}

// An event reply of the stream: a status change (or an I/O error) of vol<i>.
std::string event(int i, int kind, int olds, int news, bool last) {
    char buf[300];
    std::snprintf(buf, sizeof buf,
                  "  reply subop=%d group=oradb device=vol%02d @176:i32=%d @180:u8=%d @181:u8=%d @240:i32=16 "
                  "@244:i32=3 @248:i32=%d @252:i32=0 ldev=%d unit=0\n",
                  last ? 256 : 257, i, kind, olds, news, i, 256 + i);
    return buf;
}

TEST_F(Status, WatchStream) {
    std::string rule = "on L_RDEVT subop=0\n";
    for (int i = 1; i <= 25; i++) rule += event(i, i == 25 ? 2 : 1, 1, i % 2 ? 2 : 12, i == 25);
    rule += "end\non L_RDEVT subop=1\n" + event(1, 1, 1, 1, false) + event(2, 1, 2, 13, true) + "end\n";
    up(rule);
    run_result r = cmd("twinwatch", {"-D"});  // a bare command name would go interactive
    EXPECT_EQ(r.code, 25);
    const std::string hdr = "Group    Pair vol       Port  targ# lun#   LDEV#...Oldstat code -> Newstat code\n";
    std::string want = hdr;
    for (int i = 1; i <= 25; i++) {
        if (i == 21) want += hdr;
        char line[200];
        if (i == 25)
            std::snprintf(line, sizeof line, "%-8s %-14s %-8s %2d  %3d   %5d...%-7s 0x%02x -> %-7s\n", "oradb",
                          "vol25", "CL2-A ", 3, 25, 281, "COPY", 1, "I/O error");
        else
            std::snprintf(line, sizeof line, "%-8s vol%02d          %-8s %2d  %3d   %5d...%-7s 0x%02x -> %-7s 0x%02x\n",
                          "oradb", i, "CL2-A ", 3, i, 256 + i, "COPY", 1, "PAIR", i % 2 ? 2 : 12);
        want += line;
    }
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");

    // -allsnd and -s pair: only the change to PAIR is shown.
    r = cmd("twinwatch", {"-allsnd", "-s", "pair"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "No such specified status. \n");
    auto evts = seen("L_RDEVT");
    ASSERT_GE(evts.size(), 2u);
    EXPECT_NE(evts.back().find(" subop=1 "), std::string::npos) << evts.back();
}

// DAXOMDSPSIDE in the command's environment (any value) shows the statuses
// 12 to 14 by their alternate names, in the result lines and in the
// monitor's event lines; without it they keep their names.
TEST_F(Status, DisplaySwitchNamesTheStatuses) {
    struct {
        const char *cmd;
        std::vector<std::string> args;
        std::string rule;
        int code;
        const char *plain, *alt;  // the first line of standard output without and with the switch
    } cases[] = {
        {"twinexpect", {"-g", "grp", "-nowait"}, wtevt(2, 2, 0x1000), 3, "twinexpect : status is PAIR.\n",
         "twinexpect : status is PFUL.\n"},
        {"twinexpect", {"-g", "grp", "-nowait"}, wtevt(2, 2, 0x2000), 4, "twinexpect : status is PSUS.\n",
         "twinexpect : status is PFUS.\n"},
        {"twinexpect", {"-g", "grp", "-nowaits"}, wtevt(3, 2, 0x4000), 4, "twinexpect : status is SSUS.\n",
         "twinexpect : status is SSWS.\n"},
        {"twinexpect", {"-g", "grp", "-nowait"}, wtevt(2, 2, 0x0004), 3, "twinexpect : status is PAIR.\n",
         "twinexpect : status is PAIR.\n"},
        {"twinprobe", {"-g", "grp", "-d", "vol1", "-ss"}, wtevt(2, 14, 0x1000, 0, "ctgid=3"), 47,
         "twinprobe : Volstat is P-VOL.[status = PAIR fence = ASYNC CTGID = 3]\n",
         "twinprobe : Volstat is P-VOL.[status = PFUL fence = ASYNC CTGID = 3]\n"},
        {"twinprobe", {"-g", "grp", "-d", "vol1", "-ss"}, wtevt(3, 4, 0x4000, 0, "ctgid=3"), 54,
         "twinprobe : Volstat is S-VOL.[status = SSUS fence = ASYNC CTGID = 3]\n",
         "twinprobe : Volstat is S-VOL.[status = SSWS fence = ASYNC CTGID = 3]\n"},
    };
    std::string scenario;
    for (size_t i = 0; i < sizeof cases / sizeof *cases; i++) {
        std::string rule = cases[i].rule;
        rule.replace(rule.find("on L_WTEVT"), 10, "on L_WTEVT group=grp" + std::to_string(i));
        scenario += rule;
    }
    // One event of the monitor's stream: COPY (1) to PFUS (13).
    scenario += "on L_RDEVT subop=0\n" + event(1, 1, 1, 13, true) + "end\n";
    up(scenario);
    const std::vector<std::string> plain_env = env;
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "DAXOMDSPSIDE=0" : "no DAXOMDSPSIDE");
        env = plain_env;
        if (on) env.push_back("DAXOMDSPSIDE=0");  // set is enough, whatever the value
        for (size_t i = 0; i < sizeof cases / sizeof *cases; i++) {
            auto &c = cases[i];
            std::vector<std::string> args = c.args;
            args[1] = "grp" + std::to_string(i);
            run_result r = cmd(c.cmd, args);
            EXPECT_EQ(r.code, c.code) << c.cmd << " case " << i << "\n" << r.err;
            EXPECT_EQ(first_line(r.out), on ? c.alt : c.plain) << "case " << i;
            EXPECT_EQ(r.err, "") << "case " << i;
        }
        run_result r = cmd("twinwatch", {"-D"});
        EXPECT_EQ(r.code, 1) << r.err;
        char line[200];
        std::snprintf(line, sizeof line, "%-8s vol%02d          %-8s %2d  %3d   %5d...%-7s 0x%02x -> %-7s 0x%02x\n",
                      "oradb", 1, "CL2-A ", 3, 1, 257, "COPY", 1, on ? "PFUS" : "PSUS", 13);
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    }
    env = plain_env;
}

#ifndef _WIN32
// Whether a thread of the process sits in a read of one of its sockets
// (recv, recvfrom, recvmsg or read), as its system call in /proc shows it:
// the number, then the descriptor in hexadecimal. A running thread shows
// "running".
bool blocked_in_socket_read(unsigned long pid) {
    std::error_code ec;
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    for (const auto &t : fs::directory_iterator(proc / "task", ec)) {
        std::ifstream f(t.path() / "syscall");
        long nr = -1;
        std::string fd;
        if (!(f >> nr >> fd)) continue;
        if (nr != SYS_read && nr != SYS_recvfrom && nr != SYS_recvmsg) continue;
        std::string target = fs::read_symlink(proc / "fd" / std::to_string(std::stoul(fd, nullptr, 16)), ec).string();
        if (!ec && target.rfind("socket:", 0) == 0) return true;
    }
    return false;
}
#endif

// A termination signal while a command waits on the daemon (a twinwatch
// between two events of its stream, a twinexpect in its wait) ends it by
// that signal. Windows sends no SIGTERM to another process; Ctrl+C it can.
struct signal_row {
    const char *cmd;
    std::vector<std::string> args;
    const char *waits_on;  // the request the command then waits on
    int sig;
};

struct StatusSignal : Status {
    void SetUp() override {
        Status::SetUp();
        up("on L_RDEVT subop=0\n" + event(1, 1, 1, 2, false) + "  delay 60000\n" + event(2, 1, 1, 2, true) +
           "end\non L_WTEVT\n  delay 60000\nend\n" + wtevt(2, 2, 0x4));
    }
    // Runs each row in a console of its own (where Windows can send it
    // Ctrl+C); false when this system cannot send the row's signal.
    bool ends_by_signal(const std::vector<signal_row> &rows) {
        size_t runs = 0;
        for (const auto &c : rows) {
            SCOPED_TRACE(std::string(c.cmd) + " " + std::to_string(c.sig));
            auto count = [&] {
                size_t n = 0;
                for (const std::string &l : daemon->requests()) n += l.find(c.waits_on) != std::string::npos;
                return n;
            };
            size_t before = count();
            twintest::background bg(c.cmd, c.args, env, "", true, c.sig == SIGINT);
            EXPECT_TRUE(bg.started());
            if (!bg.started()) return true;
            for (int i = 0; i < 3000 && count() == before; i++) plat::real_clock_sleep_ms(10);
            EXPECT_GT(count(), before) << "the command never reached its wait";
#ifndef _WIN32
            // The request is out; the signal is to find the command in its
            // read of the answer.
            int i = 0;
            for (; i < 6000 && !blocked_in_socket_read(bg.pid()); i++) plat::real_clock_sleep_ms(10);
            EXPECT_LT(i, 6000) << "the command never blocked in its read";
#else
            // Windows shows no process's system call. The command's handler
            // is in place from the link's open, before the request went out,
            // and it ends the command from beside the main thread whatever
            // that thread is doing: a Ctrl+C before the read ends it the same
            // way as one in it.
#endif
            if (!bg.signal(c.sig)) {
                EXPECT_NE(c.sig, SIGINT) << "Ctrl+C not sent";
                return false;
            }
            run_result r = bg.wait(60000);
            EXPECT_TRUE(r.finished) << "still running after the signal";
            // The default action of the signal: on Windows the C runtime's
            // _exit(3), elsewhere the shell's 128 + the signal.
            const bool windows = std::string(plat::proc_exe_suffix()) == ".exe";
            EXPECT_EQ(r.code, windows ? 3 : 128 + c.sig) << r.err;
            log_ends_by_signal(c.sig, ++runs);
        }
        return true;
    }
};

TEST_F(StatusSignal, SignalEndsAWait) {
    TWIN_NEED(ends_by_signal({{"twinwatch", {"-D"}, " L_RDEVT ", SIGTERM},
                              {"twinexpect", {"-g", "grp", "-s", "pair", "-t", "600"}, " L_WTEVT ", SIGTERM}}),
              "Windows has no SIGTERM to send to another process");
}

TEST_F(StatusSignal, InterruptEndsAWait) {
    EXPECT_TRUE(ends_by_signal({{"twinexpect", {"-g", "grp", "-s", "pair", "-t", "600"}, " L_WTEVT ", SIGINT}}));
}

TEST_F(Status, WatchWithoutEvents) {
    up("on L_RDEVT subop=4\n  reply subop=256 @176:i32=0\nend\n"
       "on L_RDEVT subop=0\n  reply subop=257 @176:i32=1 @181:u8=2\n  reply subop=256 @176:i32=7\nend\n");
    run_result r = cmd("twinwatch", {"-nowait"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "No event. \n");
    r = cmd("twinwatch", {"-D"});
    EXPECT_EQ(r.code, 226);
    EXPECT_EQ(first_line(r.err), "twinwatch[02] : Return event error(event = 7).\n");
}

TEST_F(Status, FreshWalk) {
    up(fixture("fresh.scn"));
    run_result r = cmd("twinfresh", {"-g", "good"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "twinfresh : Currency check done.\n");

    r = cmd("twinfresh", {"-g", "bad"});
    EXPECT_EQ(r.code, 225);
    EXPECT_EQ(first_line(r.err), "twinfresh : Volume currency error.\n");
    EXPECT_EQ(r.out,
              "Group    Pair vol       Port  targ# lun# LDEV#...P/S   Status Fence  To be...\n"
              "bad      bad_copy       CL1-D-1   1    2   300...S-VOL COPY   DATA   Inconsistent\n"
              "bad      bad_async      CL1-D-1   1    2   300...S-VOL PAIR   ASYNC  Analyzed  \n");
    EXPECT_NE(r.err.find("twinfresh: [EX_VOLCUR] S-Vol currency error\n"), std::string::npos);
    auto walk = seen("L_RDEVT");
    EXPECT_NE(walk.back().find(" marker=12 "), std::string::npos) << walk.back();
}

TEST_F(Status, SettleResults) {
    std::string scenario;
    struct {
        const char *group;
        int result;
        std::vector<std::string> extra;
        int code;
        const char *line;
    } cases[] = {
        {"done", 1, {}, 0, "     2      7  1a0000002f  DONE          9\n"},
        {"timeout", 2, {}, 1, "     2      7  1a0000002f  TIMEOUT       9\n"},
        {"broken", 0, {}, 2, "     2      7  1a0000002f  BROKEN        9\n"},
        {"changed", 3, {}, 3, "     2      7  1a0000002f  CHANGED       9\n"},
        {"nowait", 2, {"-nowait"}, 0, "     2      7  1a0000002f  NOWAIT        9\n"},
        {"qmcnt", 1, {"-fq"}, 0, "     2      7  1a0000002f  DONE          9       15\n"},
        {"qmnone", 0, {"-fq"}, 2, "     2      7  1a0000002f  BROKEN        9        -\n"},
    };
    for (const auto &c : cases)
        scenario += std::string("on L_WTSYN group=") + c.group + "\n  reply ctgid=7 result=" +
                    std::to_string(c.result) + " rinc=0x1a rseq=0x2f unit=2 qnum=9 rseq2=0x20\nend\n";
    up(scenario);
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-g", c.group, "-t", "10", "-m", "1a0000002f"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        run_result r = cmd("twinsettle", args);
        EXPECT_EQ(r.code, c.code) << c.group << "\n" << r.err;
        std::string hdr = c.extra.empty() || c.extra[0] != "-fq"
                              ? "UnitID  CTGID    Q-Marker  Status    Q-Num\n"
                              : "UnitID  CTGID    Q-Marker  Status    Q-Num   QM-Cnt\n";
        EXPECT_EQ(r.out, hdr + c.line) << c.group;
    }
    auto syn = seen("L_WTSYN");
    ASSERT_EQ(syn.size(), sizeof cases / sizeof *cases);
    EXPECT_NE(syn[0].find(" qm=1 copymode=0 group=\"done\" device=\"\" qinc=26 qseq=47 timeout=100 "),
              std::string::npos)
        << syn[0];
    EXPECT_NE(syn[4].find(" timeout=-1 "), std::string::npos) << syn[4];
}

// The unit requires a login; the array hands out session 0x0A0B/0x000C.
struct Login : Status {
    fs::path cache_dir;
    void SetUp() override {
        Status::SetUp();
        // The credential cache directory as the installation provides it,
        // on the drive the programs take for their root.
        plat::env_set("DAXO_ROOT", dir.string().c_str());
        osd_reset();
        const char *var = "C:\\DAXOM\\usr\\var";
        osd_mkdirs(var, 0755);
        std::string native;
        plat::fs_native(var, native);
        cache_dir = native;
        plat::env_set("DAXO_ROOT", nullptr);
        osd_reset();
        up(fixture("login.scn") + wtevt(2, 2, 0x4));
    }
    void TearDown() override {
        std::string tag = "_e2e" + std::to_string(instance) + "_";
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(cache_dir, ec))
            if (e.path().filename().string().find(tag) != std::string::npos) fs::remove(e.path(), ec);
        Status::TearDown();
    }
    // The cache file this test's runs write.
    fs::path cache_file() {
        std::error_code ec;
        std::string tag = "_e2e" + std::to_string(instance) + "_64015";
        for (const auto &e : fs::directory_iterator(cache_dir, ec))
            if (e.path().filename().string().find(tag) != std::string::npos) return e.path();
        return {};
    }
    size_t count(const std::string &what) {
        size_t n = 0;
        for (const std::string &l : daemon->requests()) n += l.find(what) != std::string::npos;
        return n;
    }
    void from_the_cache() {
        ASSERT_FALSE(cache_file().empty());
        std::string file = slurp(cache_file());
        EXPECT_EQ(file.size(), 464u);
        EXPECT_EQ(file.find("s3cret"), std::string::npos);
        EXPECT_EQ(file.find("alice"), std::string::npos);
        run_result r = cmd("twinexpect", {"-g", "grp", "-nowait"});
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_EQ(r.out, "twinexpect : status is PAIR.\n");  // no prompt
        // The login and one poll of its session, then one check of the cached session.
        EXPECT_EQ(count(" opcode=244 "), 3u);
        EXPECT_EQ(count(" opcode=244 device=\"\" serial=-1 port=1 target=0 lun=0 mu=0 ldev=0 "), 1u);
        EXPECT_EQ(count(" opcode=244 device=\"\" serial=-1 port=1 target=0 lun=12 mu=0 ldev=2571 "), 2u);
        for (const auto &e : fs::recursive_directory_iterator(dir)) {
            if (e.is_regular_file()) {
                EXPECT_EQ(slurp(e.path()).find("s3cret"), std::string::npos) << e.path();
            }
        }
    }
};

TEST_F(Login, LoginAtThePromptThenFromTheCache) {
    std::vector<std::string> argv = {twintest::program("twinexpect"), "-g", "grp", "-nowait"};
    plat::pty_proc *p = plat::pty_start(argv, env);
    TWIN_NEED(p != nullptr, "no pseudo console under Wine 8 (a pseudo-terminal elsewhere); the piped login test covers the flow");
    std::string seen;
    ASSERT_TRUE(plat::pty_expect(p, "User for Serial#[64015] : ", 60000, seen)) << seen;
    plat::pty_write(p, "alice\n");
    ASSERT_TRUE(plat::pty_expect(p, "Password : ", 60000, seen)) << seen;
    // The prompt is written before echo goes off: wait until it is off.
    int echo = 1;
    for (int i = 0; i < 6000 && (echo = plat::pty_echo(p)) == 1; i++) plat::real_clock_sleep_ms(10);
    EXPECT_EQ(echo, 0);
    plat::pty_write(p, "s3cret\n");
    int code = plat::pty_finish(p, 60000, seen);
    EXPECT_EQ(code, 3) << seen;
    EXPECT_NE(seen.find("twinexpect : status is PAIR."), std::string::npos) << seen;
    EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;  // typed without echo
    from_the_cache();
}

// A termination signal at the password prompt ends the command by that
// signal; nothing is logged in, nothing cached. Also when an empty answer
// sends the command on to its own exit at the same moment.
TEST_F(Login, SignalAtThePasswordPrompt) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a handler only at the interrupted thread's next
    // call it intercepts; a console read inside the C library's stdio makes
    // none, so every row types a line after the signal to let it through.
    constexpr bool held_until_a_line = true;
#else
    constexpr bool held_until_a_line = false;
#endif
    struct {
        int sig;
        bool answer;  // an empty password line right after the signal
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}, {SIGTERM, true}};
    size_t runs = 0;
    for (const auto &c : cases) {
        const int sig = c.sig;
        SCOPED_TRACE(std::to_string(sig) + (c.answer ? " with an answer" : ""));
        std::vector<std::string> argv = {twintest::program("twinexpect"), "-g", "grp", "-nowait"};
        plat::pty_proc *p = plat::pty_start(argv, env);
        TWIN_NEED(p != nullptr, "no pseudo console under Wine 8 (a pseudo-terminal elsewhere): the prompt's console read is not reached");
        std::string seen;
        ASSERT_TRUE(plat::pty_expect(p, "User for Serial#[64015] : ", 60000, seen)) << seen;
        plat::pty_write(p, "alice\n");
        ASSERT_TRUE(plat::pty_expect(p, "Password : ", 60000, seen)) << seen;
        for (int i = 0; i < 6000 && plat::pty_echo(p) == 1; i++) plat::real_clock_sleep_ms(10);
        ASSERT_EQ(plat::pty_signal(p, sig), 0);
        if (c.answer || held_until_a_line) plat::pty_write(p, "\n");
        EXPECT_EQ(plat::pty_finish(p, 60000, seen), 128 + sig) << seen;
        log_ends_by_signal(sig, ++runs);
        EXPECT_EQ(count(" opcode=244 "), 0u);
        EXPECT_TRUE(cache_file().empty());
    }
}

TEST_F(Login, LoginFromStandardInputThenFromTheCache) {
    run_result r = cmd("twinexpect", {"-g", "grp", "-nowait"}, "alice\ns3cret\n");
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(r.out, "User for Serial#[64015] : Password : \ntwinexpect : status is PAIR.\n");
    from_the_cache();
}

TEST_F(Login, LoginInhibitedFails) {
    env.push_back("DAXOC_INH_INMD=1");
    run_result r = cmd("twinprobe", {"-g", "grp"});
    EXPECT_EQ(r.code, 202);
    EXPECT_EQ(first_line(r.err), "User was required on disabling interactive mode on Serial#(64015).\n");
    EXPECT_NE(r.err.find("twinprobe: [EX_ENAUTH] Authentication failed with User\n"), std::string::npos);
    EXPECT_EQ(count(" opcode=244 "), 0u);
}

}  // namespace
