// daxotakeover and daxotakeoff run by their command names against the test
// daemon's pair model: the volume checks it answers from the pairs' state,
// the pair requests the engine sends for each step, the console, the exit
// code and the command log. Instances 5300 to 5349 belong to these tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/pairop_engine.h"
#include "daemonlink/lcmdrec.h"
#include "platform/sysinfo.h"
#include "support/fakedaemon_run.h"
#include "support/runproc.h"

namespace fs = std::filesystem;
using twintest::fake_daemon;
using twintest::run_result;

namespace {

// The group's array: remote copy offered, micro-code level hver.
std::string base(int hver) {
    // The level fills the high byte of the version word and the low byte stays 01, so hver 9 gives
    // 0x0901 and hver 2 gives 0x0201.
    char mc[16];
    std::snprintf(mc, sizeof mc, "0x%02x01", hver);
    // The text must end in a newline after "end", because the callers append their pair scenario
    // straight behind it.
    return std::string("daemon units=1 flags=0\non L_RDEVT subop=0x800\n  reply mulim_rc=4 mulim_ia=64 arrtype=1 mcver=") +
           mc + "\nend\n";
}

// A recorded request in short: the volume checks and waits by their mode
// and MU number, the pair requests by where they went; queries are left out.
std::string shorten(const std::string &line) {
    // The leading space and the trailing '=' keep a short key such as mu from matching inside a
    // longer one; k.size() + 2 skips both. The value runs to the next space. When there is none,
    // the huge count is clamped by substr to the end of the line. A missing key gives an empty
    // string.
    auto field = [&](const std::string &k) {
        size_t p = line.find(" " + k + "=");
        if (p == std::string::npos) return std::string();
        p += k.size() + 2;
        return line.substr(p, line.find(' ', p) - p);
    };
    // mode=4 with group="C1" and mu=65 becomes WTEVT4:"C1"/65. The quotes come from the record
    // itself, which is why the expected strings escape them, and an mu of -1 leaves the suffix
    // out.
    if (line.find(" L_WTEVT ") != std::string::npos) {
        std::string s = "WTEVT" + field("mode") + ":" + field("group");
        if (field("mu") != "-1") s += "/" + field("mu");
        return s;
    }
    bool l = line.find(" L_CMD ") != std::string::npos, r = line.find(" R_CMD ") != std::string::npos;
    if (!l && !r) return "";
    int op = std::atoi(field("opcode").c_str());
    const char *name = op == CMDOP_CREATEPAIR ? "CREATEPAIR"
                       : op == CMDOP_SUSPPAIR ? "SUSPPAIR"
                       : op == CMDOP_ERASEPAIR ? "ERASEPAIR"
                                               : nullptr;
    // An empty result tells steps() to drop the line. That covers an opcode outside the three
    // above as well, so such a request does not show in the compared lists.
    return name ? std::string(l ? "L:" : "R:") + name : "";
}

// Every case calls start() first, which replaces the daemon, the directory and the environment, so
// the cases of one table share this fixture but not each other's requests or logs.
struct Takeover : ::testing::Test {
    fs::path dir;
    std::vector<std::string> env;
    std::unique_ptr<fake_daemon> daemon;

    void start(int wanted, const std::string &scenario) {
        const int instance = twintest::test_instance(wanted);
        // The previous case's daemon goes before its directory is removed and before the next
        // daemon is created.
        daemon.reset();
        std::error_code ec;
        // On the first call dir is still empty; the error code overload keeps this from throwing,
        // and a failed removal does not fail the test.
        fs::remove_all(dir, ec);
        // Process id and instance together keep parallel runs and successive cases in separate
        // directories.
        dir = fs::temp_directory_path() / ("e2e_takeover_" + std::to_string(plat::proc_id()) + "_" +
                                           std::to_string(instance));
        fs::create_directories(dir / "log");
        // The command finds the daemon by the instance number, so DAXOMINST must carry the same
        // value that fake_daemon gets below. The log directory lies under dir, where cmdlog()
        // searches.
        env = {"DAXO_ROOT=" + dir.string(), "DAXOC_LOG=" + (dir / "log").string(),
               "DAXOMINST=" + std::to_string(instance), "DAXOMDOM=0", "DAXOC_VIRN", "DAXOC_LOGSZ",
               "DAXOMDSPSIDE", "DAXOC_INH_INMD", "DAXOC_TRCLVL", "DAXOC_TRCSZ", "DAXOC_TRCBUF",
               "DAXOC_AUTH_UID=e2e" + std::to_string(instance)};
        daemon = std::make_unique<fake_daemon>(instance);
        // A failed ASSERT returns from the function it stands in, so start() has to return void,
        // and the caller carries on after it.
        ASSERT_TRUE(daemon->start(scenario)) << daemon->why();
    }
    void TearDown() override {
        daemon.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // EXPECT rather than ASSERT, since this returns a value: an unfinished run is reported and its
    // result still reaches the caller's checks.
    run_result cmd(const std::string &name, const std::vector<std::string> &args) {
        run_result r = twintest::run(name, args, env);
        EXPECT_TRUE(r.finished) << name;
        return r;
    }
    // Keeps the order in which the daemon recorded the requests, so comparing with a table's list
    // checks sequence and number as well as content.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const std::string &l : daemon->requests()) {
            std::string s = shorten(l);
            if (!s.empty()) out.push_back(s);
        }
        return out;
    }
    // Returns the first file whose name starts with daxoc_ and contains _log.txt. Without one the
    // result is empty, and a case that expects a log line then fails.
    std::string cmdlog() const {
        for (const auto &e : fs::recursive_directory_iterator(dir))
            if (e.path().filename().string().rfind("daxoc_", 0) == 0 &&
                e.path().filename().string().find("_log.txt") != std::string::npos) {
                std::ifstream f(e.path(), std::ios::binary);
                std::stringstream s;
                s << f.rdbuf();
                return s.str();
            }
        return "";
    }
    // Standard error without the line that points at the command log.
    static std::string console_err(const std::string &err) {
        std::string out;
        std::istringstream in(err);
        std::string line;
        // getline strips the newline and the loop puts one back on each kept line, so expected
        // texts end in a newline even if the command's last line had none.
        while (std::getline(in, line))
            if (line.rfind("Refer to the command log(", 0) != 0) out += line + "\n";
        return out;
    }
};

using strings = std::vector<std::string>;

// One pair, this host's half first.
const char PVOL_PAIR[] = "pairs group=G1\npdev d0 stat=PAIR l.vol=P r.vol=S fence=NEVER\n";
// Shared by five cases that differ in level, options or an added reply, so a change here moves all
// of them. At level 9 the steps are L:SUSPPAIR then L:CREATEPAIR, at level 2 R:ERASEPAIR then
// L:CREATEPAIR, and both exit with 1.
const char SVOL_PAIR[] = "pairs group=G1\npdev d0 stat=PAIR l.vol=S r.vol=P fence=DATA r.pace=5\n";

TEST_F(Takeover, EveryPath) {
    struct {
        int instance;
        const char *name;
        int hver;
        std::string scenario;
        strings args;
        // A negative result arrives as one unsigned byte: -33 is 256 - 33 = 223, the number the
        // command log shows too.
        int code;
        // The complete list in order, so a step left out here, such as the mode 4 check under -S,
        // is asserted not to happen.
        strings seen;
        const char *out;
        const char *err;   // without the reference to the command log
        const char *log;   // a line the command log must hold ("" none)
    } cases[] = {
        {5300, "P-VOL, partner S-VOL: nothing to do", 9, PVOL_PAIR, {}, 0, {"WTEVT1:\"G1\"", "WTEVT4:\"G1\""}, "",
         "", ""},
        {5301, "P-VOL suspend candidate", 9,
         "pairs group=G1\npdev d0 l.stat=PSUE r.stat=PAIR l.vol=P r.vol=S fence=DATA\n", {}, 4,
         {"WTEVT1:\"G1\"", "WTEVT4:\"G1\"", "L:SUSPPAIR"}, "daxotakeover : PVOL_PSUE-Takeover done.\n", "", ""},
        {5302, "P-VOL suspend refused, to simplex", 9,
         "pairs group=G1\npdev d0 l.stat=PSUE r.stat=PAIR l.vol=P r.vol=S fence=DATA fail.susppair=-35\n", {}, 3,
         {"WTEVT1:\"G1\"", "WTEVT4:\"G1\"", "L:SUSPPAIR", "L:ERASEPAIR"}, "daxotakeover : PVOL_SMPL-Takeover done.\n", "",
         "daxotakeover : twinbreak(PVOL_PSUE) execution error(rc = -35).Go to PVOL-SMPL-takeover."},
        {5303, "S-VOL, partner PAIR, swap takeover", 9, SVOL_PAIR, {}, 1,
         {"WTEVT1:\"G1\"", "WTEVT4:\"G1\"", "L:SUSPPAIR", "L:CREATEPAIR"}, "daxotakeover : Swap-Takeover done.\n",
         "", ""},
        {5304, "S-VOL, partner PAIR, micro-code below 3", 2, SVOL_PAIR, {}, 1,
         {"WTEVT1:\"G1\"", "WTEVT4:\"G1\"", "R:ERASEPAIR", "L:CREATEPAIR"}, "daxotakeover : Swap-Takeover done.\n",
         "", ""},
        {5305, "S-VOL, partner unreachable", 9,
         std::string("on L_WTEVT mode=4\n  reply rc=-14\nend\n") + SVOL_PAIR, {}, 1,
         {"WTEVT1:\"G1\"", "WTEVT4:\"G1\"", "L:SUSPPAIR", "L:CREATEPAIR"}, "daxotakeover : Swap-Takeover done.\n",
         "", ""},
        {5306, "S-VOL with -S", 9, SVOL_PAIR, {"-S"}, 1, {"WTEVT1:\"G1\"", "L:SUSPPAIR", "L:CREATEPAIR"},
         "daxotakeover : Swap-Takeover done.\n", "", ""},
        {5307, "S-VOL already SSWS", 9, "pairs group=G1\npdev d0 l.stat=SSWS r.stat=PSUS l.vol=S r.vol=P\n", {}, 0,
         {"WTEVT1:\"G1\""}, "", "", ""},
        {5308, "local SMPL, partner P-VOL", 9, "pairs group=G1\npdev d0 l.stat=SMPL r.stat=PAIR l.vol=S r.vol=P\n",
         {}, 0, {"WTEVT1:\"G1\"", "WTEVT4:\"G1\""}, "", "", ""},
        {5309, "-SS stops after the S-VOL suspend", 9, SVOL_PAIR, {"-SS"}, 5, {"WTEVT1:\"G1\"", "L:SUSPPAIR"},
         "daxotakeover : SVOL_SSUS-Takeover done.\n", "", ""},
        {5310, "fence ASYNC without -t", 9,
         "pairs group=G1\npdev d0 stat=PAIR l.vol=S r.vol=P ctgflags=0x80 ctgid=3\n", {}, 254, {"WTEVT1:\"G1\""},
         "", "daxotakeover: requires '-t <timeout>' as argument\ndaxotakeover: [EX_REQARG] Required Arg list\n",
         "[daxotakeover][exit(254)]"},
        {5311, "-nomsg: the result stays", 9,
         "pairs group=G1\npdev d0 l.stat=PSUE r.stat=PAIR l.vol=P r.vol=S fence=DATA\n", {"-nomsg"}, 4,
         {"WTEVT1:\"G1\"", "WTEVT4:\"G1\"", "L:SUSPPAIR"}, "", "", ""},
        {5312, "local SMPL, partner SMPL", 9, "pairs group=G1\npdev d0 stat=SMPL\n", {}, 256 - 33,
         {"WTEVT1:\"G1\"", "WTEVT4:\"G1\""}, "",
         "daxotakeover : Volstat is SMPL<->SMPL ...To be confirmed.\ndaxotakeover: [EX_VOLCRE] Local and Remote "
         "Volumecurrency error\n",
         "[daxotakeover][exit(223)]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.instance, base(c.hver) + c.scenario);
        strings args = {"-g", "G1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = cmd("daxotakeover", args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(steps(), c.seen);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(console_err(r.err), c.err);
        // An empty string means the case says nothing about the log, not that the log must be
        // empty.
        if (*c.log) {
            EXPECT_NE(cmdlog().find(c.log), std::string::npos) << cmdlog();
        }
    }
}

// The lists of seen steps hold no L: or R: entry, which is what proves that no pair operation was
// sent. The simplex G1 stops after its own mode 1 check, before C1 is asked about; the paired G1
// goes on to two mode 4 checks of C1 and stops there.
TEST_F(Takeover, TakeoffStopsBeforeAnyOperation) {
    // G simplex on this host, and a G whose cascade is on neither MU.
    struct {
        int instance;
        std::string scenario;
        int code;
        strings seen;
        const char *err;
    } cases[] = {
        {5320, "pairs group=G1\npdev d0 stat=SMPL\n", 256 - 33, {"WTEVT1:\"G1\""},
         "daxotakeoff : 'G1  ' must be specified on PAIR state.\n"},
        {5321, "pairs group=G1\npdev d0 stat=PAIR l.vol=P r.vol=S\ncdev c0 of=d0 mu=1\n", 256 - 33,
         {"WTEVT1:\"G1\"", "WTEVT4:\"C1\"/65", "WTEVT4:\"C1\"/66"},
         "daxotakeoff : 'C1  ' must be specified KJ volume and PVOL_PAIR state.\n"},
    };
    for (const auto &c : cases) {
        // The C1 group is declared for both cases, but only the second scenario puts a device in
        // it with its cdev line.
        start(c.instance, base(9) + "cpairs group=C1\n" + c.scenario);
        run_result r = cmd("daxotakeoff", {"-g", "G1", "-gs", "C1"});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(steps(), c.seen);
        EXPECT_EQ(r.out, "");
        // Both cases end in the same EX_VOLCRE line, so the table holds only the message before
        // it.
        EXPECT_EQ(console_err(r.err), std::string(c.err) + "daxotakeoff: [EX_VOLCRE] Local and Remote Volumecurrency error\n");
    }
}

}  // namespace
