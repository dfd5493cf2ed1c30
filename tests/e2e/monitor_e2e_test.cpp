// The status commands against the test daemon in its daemon mode: the pair
// monitor answers them from the simulator's array over the local path, waits
// end as the simulator changes a status or advances a CTG, and a termination
// signal to the daemon ends a command that waits on it. Each runs over the
// local path where the system has one and over the out-of-band device.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/mailslot.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"
#include "support/envguard.h"
#include "support/fakearray_run.h"
#include "support/fakedaemon_run.h"
#include "support/lacks.h"
#include "support/runproc.h"
#include "support/freeport.h"
#include "mone2e.h"

namespace fs = std::filesystem;
using twintest::run_result;

namespace {

using twintest::free_ports;

// Test daemons of this file: instances 7400 to 7409, domain 0; the
// out-of-band runs take theirs from 7404.
constexpr int kInstBase = 7400, kInstOob = 7404;

using mone2e::path;

// Unit 0 holds grp (v1, v2: P-VOLs in CTG 7), watched (w1, a P-VOL) and
// fresh (s1, an S-VOL).
// The command device has the resource-group attribute, so that commands
// ask for their targets.
constexpr const char *kArray =
    "array A serial=64015 model=3 hver=9 mver=9 maxdaxo=4 maxvirn=3 maxldev=4096\n"
    "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2 attr=16\n"
    "portattr A 1 0 total=1\n"
    "ldev A 0x20 port=1 target=0 lun=5\n"
    "ldev A 0x21 port=1 target=0 lun=6\n"
    "ldev A 0x22 port=1 target=0 lun=7\n"
    "ldev A 0x23 port=1 target=0 lun=8\n"
    "pair A 0x20 0 side=P status=2 pldev=0x30 fence=4 ctgid=7\n"
    "pair A 0x21 0 side=P status=2 pldev=0x31 fence=4 ctgid=7\n"
    "pair A 0x22 0 side=P status=2 pldev=0x32 fence=2\n"
    "pair A 0x23 0 side=S status=2 pldev=0x33 fence=2\n"
    "seqvol A 0x20 ctg=7 seq=100\n"
    "seqvol A 0x21 ctg=7 seq=100\n"
    "seqctg A 7 status=1 seq=0\n";

constexpr const char *kDevs = "grp v1 CL1-B 0 5\ngrp v2 CL1-B 0 6\nwatched w1 CL1-B 0 7\nfresh s1 CL1-B 0 8\n";

struct MonE2e : mone2e::fixture {
    std::string cmddev;  // the daemon's command device

    void SetUp() override {
        begin("e2e_mon_", {"AnsweredByTheMonitor", "WaitsEndAsTheArrayChanges", "SettleResults", "TermSignalEndsAWatch"},
              kInstBase, kInstOob);
        if (IsSkipped() || HasFatalFailure()) return;
        arr = std::make_unique<twintest::fake_array>();
        ASSERT_TRUE(sim_up(*arr, kArray));
        cmddev = local() ? "\\\\.\\PhysicalDrive7" : arr->oob_name();
    }
    void TearDown() override { end(); }

    // The daemon mode's arguments: its configuration (poll every 0.5 s; a
    // partner host that nobody serves) and its client endpoint, on ports
    // of their own.
    std::vector<std::string> mode_args() {
        std::vector<int> ports = free_ports(3);
        if (ports.size() != 3) {
            ADD_FAILURE() << "no free ports";
            return {};
        }
        std::string conf = (dir / "daxom.conf").string();
        std::string partner = " 127.0.0.1 " + std::to_string(ports[2]) + "\n";
        std::ofstream(conf, std::ios::binary) << "DAXOM_MON\n127.0.0.1 " << ports[0]
                                              << " 50 20\n\nDAXOM_CMD\n" << cmddev << "\n\nDAXOM_DEV\n" << kDevs
                                              << "\nDAXOM_INST\ngrp" << partner << "watched" << partner << "fresh" << partner;
        return {"-c", conf, "-e", "DAXOM_IPSCPORT=" + std::to_string(ports[1])};
    }
    void up() {
        daemon = std::make_unique<twintest::fake_daemon>(instance);
        std::vector<std::string> args = mode_args();
        ASSERT_FALSE(args.empty());
        ASSERT_TRUE(daemon->start("", args)) << daemon->why();
    }
    run_result cmd(const std::string &name, const std::vector<std::string> &args) {
        run_result r = twintest::run(name, args, cmdenv, "", 60000);
        EXPECT_TRUE(r.finished) << name;
        return r;
    }
    // Requests of a kind the daemon recorded.
    size_t seen(const std::string &kind) {
        size_t n = 0;
        for (const std::string &l : daemon->requests()) n += l.find(" " + kind + " ") != std::string::npos;
        return n;
    }
    // The monitor's status reads of an LDEV ("0022") the simulator has
    // answered, and a wait for n more of them.
    size_t polls(const std::string &ldev) {
        size_t n = 0;
        for (const std::string &l : arr->record_with({"cmd code=32 hdr="}))
            n += l.size() >= ldev.size() && l.compare(l.size() - ldev.size(), ldev.size(), ldev) == 0;
        return n;
    }
    bool await_polls(const std::string &ldev, size_t more) {
        size_t target = polls(ldev) + more;
        for (int i = 0; i < 3000 && polls(ldev) < target; i++) plat::real_clock_sleep_ms(10);
        return polls(ldev) >= target;
    }
    bool control(const std::string &line) {
        std::string answer;
        bool ok = arr->control(line, &answer);
        EXPECT_TRUE(ok) << line << ": " << answer;
        return ok;
    }
};

TEST_P(MonE2e, AnsweredByTheMonitor) {
    up();
    struct {
        const char *cmd;
        std::vector<std::string> args;
        int code;
        const char *out;  // standard output starts with it
    } rows[] = {
        {"twinprobe", {"-g", "grp", "-d", "v1"}, 2, "twinprobe : Volstat is P-VOL.[status = PAIR fence = ASYNC"},
        {"twinprobe", {"-g", "watched", "-d", "w1"}, 2, "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]"},
        {"twinexpect", {"-g", "grp", "-nowait", "-l"}, 3, "twinexpect : status is PAIR."},
        {"twinfresh", {"-g", "fresh"}, 0, "twinfresh : Currency check done."},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.args[1]);
        run_result r = cmd(c.cmd, c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err << daemon->log();
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out << r.err;
    }
    // The scenario is empty: the start-up queries (unit properties, the
    // targets, the group's versions), the currency walk and the waits went
    // to the monitor.
    for (const char *subop : {" subop=512 ", " subop=272 ", " subop=2048 ", " subop=256 "}) {
        size_t n = 0;
        for (const std::string &l : daemon->requests())
            n += l.find(" L_RDEVT ") != std::string::npos && l.find(subop) != std::string::npos;
        EXPECT_GT(n, 0u) << subop;
    }
    EXPECT_GT(seen("L_WTEVT"), 0u);
}

// A command waiting on the daemon ends when the simulator changes the
// status it waits for.
TEST_P(MonE2e, WaitsEndAsTheArrayChanges) {
    up();
    struct {
        const char *cmd;
        std::vector<std::string> args;
        const char *before;  // the pair before the command waits
        const char *kind;    // the request it then waits on
        const char *after;   // the change
        int code;
        const char *out;  // standard output holds it
    } rows[] = {
        // First, while no change is kept for a later registrant.
        {"twinwatch", {"-D"}, "pair A 0x22 0 side=P status=2", "L_RDEVT", "pair A 0x22 0 side=P status=6", 1,
         "watched  w1             CL1-B     0    7      34...PAIR    0x02 -> PSUE    0x06\n"},
        {"twinexpect", {"-g", "watched", "-s", "pair", "-t", "300", "-l"}, "pair A 0x22 0 side=P status=1", "L_WTEVT",
         "pair A 0x22 0 side=P status=2", 0, "twinexpect : Wait status done."},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(c.cmd);
        ASSERT_TRUE(control(c.before));
        // The monitor's poll takes the status before the command comes: of
        // two more reads, the second starts after the first was taken in.
        ASSERT_TRUE(await_polls("0022", 2)) << "the monitor does not poll w1";
        size_t before = seen(c.kind);
        twintest::background bg(c.cmd, c.args, cmdenv);
        ASSERT_TRUE(bg.started());
        for (int i = 0; i < 3000 && seen(c.kind) == before; i++) plat::real_clock_sleep_ms(10);
        ASSERT_GT(seen(c.kind), before) << "the command never reached its wait";
        // The daemon takes the request in as it records it; a poll later
        // the wait is in place.
        ASSERT_TRUE(await_polls("0022", 1));
        if (!bg.running()) {
            run_result r = bg.wait(1000);
            ADD_FAILURE() << "ended before the change: " << r.code << "\n" << r.out << r.err;
            continue;
        }
        ASSERT_TRUE(control(c.after));
        run_result r = bg.wait(30000);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, c.code) << r.out << r.err << daemon->log();
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out << r.err;
    }
}

// twinsettle against the CTG the simulator advances: the volume's own
// sequence number is the target.
TEST_P(MonE2e, SettleResults) {
    up();
    struct {
        const char *ctg;  // the CTG before the command
        const char *timeout;
        int code;
        const char *word;
    } rows[] = {
        {"seqctg A 7 status=1 seq=0 rate=0", "10", 1, " TIMEOUT "},
        {"seqctg A 7 status=1 seq=0 rate=400", "100", 0, " DONE "},
        {"seqctg A 7 status=5 seq=0 rate=0", "100", 2, " BROKEN "},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(c.word);
        ASSERT_TRUE(control(c.ctg));
        run_result r = cmd("twinsettle", {"-g", "grp", "-t", c.timeout});
        EXPECT_EQ(r.code, c.code) << r.out << r.err << daemon->log();
        EXPECT_NE(r.out.find(c.word), std::string::npos) << r.out << r.err;
    }
    EXPECT_GT(seen("L_WTSYN"), 0u);
}

// SIGTERM to the daemon while twinwatch waits on it: the daemon closes and
// ends by the signal, the command fails at once instead of waiting on.
TEST_P(MonE2e, TermSignalEndsAWatch) {
    std::vector<std::string> mode = mode_args();
    ASSERT_FALSE(mode.empty());
    mone2e::watched_daemon wd(instance);
    ASSERT_EQ(wd.start(mode, cmdenv), "");
    TWIN_NEED(wd.proc->signal(SIGTERM), "Windows has no SIGTERM to send to another process");
    wd.expect_ended(128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Paths, MonE2e, ::testing::Values(path::local, path::oob), mone2e::path_name);

}  // namespace
