// The daemon mode's control side driven from a program: the shut-down order
// of the command side's control request ends the test daemon as a
// termination signal does, and a command waiting on it fails. Each runs
// over the local path where the system has one and over the out-of-band
// device.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "daemonlink/linktest.h"
#include "platform/clock.h"
#include "platform/mailslot.h"
#include "platform/sysinfo.h"
#include "support/envguard.h"
#include "support/fakearray_run.h"
#include "support/fakedaemon_run.h"
#include "support/freeport.h"
#include "support/runproc.h"
#include "mone2e.h"

namespace fs = std::filesystem;
using twintest::run_result;

namespace {

// Test daemons of this file: instances 7410 to 7429, domain 0; the
// out-of-band runs take theirs from 7430 (to 7449).
constexpr int kInstBase = 7410, kInstOob = 7430;

using mone2e::path;

// The exit code of a process its own SIGTERM ended: on Windows the C
// runtime's default action ends it with 3.
#ifdef _WIN32
constexpr int kTermCode = 3;
#else
constexpr int kTermCode = 128 + SIGTERM;
#endif

constexpr const char *kArray =
    "array A serial=64015 model=3 hver=9 mver=9 maxdaxo=4 maxvirn=3 maxldev=4096\n"
    "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2\n"
    "portattr A 1 0 total=1\n"
    "ldev A 0x22 port=1 target=0 lun=7\n"
    "pair A 0x22 0 side=P status=2 pldev=0x32 fence=2\n";

constexpr const char *kDevs = "watched w1 CL1-B 0 7\n";

// Two arrays, one unit each, with one volume of group G1 on each: the
// group's consistency markers span both.
constexpr const char *kCtqmArrays =
    "array A serial=64015 model=3 hver=15 mver=0 maxdaxo=4 maxvirn=3\n"
    "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2\n"
    "portattr A 1 0 total=1\n"
    "array B serial=64016 model=3 hver=15 mver=0 maxdaxo=4 maxvirn=3\n"
    "cmddev B PhysicalDrive8 pd8 port=0 target=1 lun=2\n"
    "portattr B 1 0 total=1\n"
    "ldev A 0x20 port=1 target=0 lun=5\n"
    "ldev B 0x21 port=1 target=0 lun=6\n"
    "ctqm A 0x20 0 stat=1 inc=3 sent=10 committed=9 received=9 follow=1\n"
    "ctqm B 0x21 0 stat=1 inc=3 sent=10 committed=9 received=9 follow=1\n";

// A number of a "key=value" word of a state line; -1 when absent.
long long state_num(const std::string &state, const std::string &key) {
    size_t p = state.find(key + "=");
    if (p == std::string::npos) return -1;
    return strtoll(state.c_str() + p + key.size() + 1, nullptr, 0);
}

// The orders of a state line with the code, as "CODE:" words counted.
int orders_of(const std::string &state, int code) {
    size_t p = state.find("orders=");
    if (p == std::string::npos) return 0;
    std::string list = "," + state.substr(p + 7);
    return linktest::count_of(list, "," + std::to_string(code) + ":");
}

struct MonCtlE2e : mone2e::fixture {
    void SetUp() override {
        begin("e2e_monctl_", {"ShutdownOrderEndsTheDaemon", "CtqmMarkersAndSuspend", "PartnerAnswers"}, kInstBase,
              kInstOob);
        if (IsSkipped() || HasFatalFailure()) return;
        linktest::reset_link();
    }
    void TearDown() override {
        linktest::reset_link();
        end();
        inst_reset();
    }

    bool array_up(const std::string &text) {
        arr = std::make_unique<twintest::fake_array>();
        return sim_up(*arr, text);
    }
    // The DAXOM_CMD line of the simulator's n-th command device
    // (PhysicalDrive7 and on, in description order).
    std::string cmddev(const twintest::fake_array &a, int n) {
        if (GetParam() == path::local) return "\\\\.\\PhysicalDrive" + std::to_string(7 + n) + "\n";
        return a.oob_name(n) + "\n";
    }
    // The daemon mode's arguments: its configuration (poll every 0.5 s; a
    // partner host nobody serves; more sections after the device lines)
    // and its client endpoint, on ports of their own.
    std::vector<std::string> mode_args(const std::string &cmddevs, const std::string &devs, const std::string &group,
                                       const std::string &more = "") {
        std::vector<int> ports = twintest::free_ports(3);
        if (ports.size() != 3) {
            ADD_FAILURE() << "no free ports";
            return {};
        }
        std::string conf = (dir / "daxom.conf").string();
        std::ofstream(conf, std::ios::binary) << "DAXOM_MON\n127.0.0.1 " << ports[0] << " 50 20\n\nDAXOM_CMD\n"
                                              << cmddevs << "\nDAXOM_DEV\n" << devs << "\nDAXOM_INST\n" << group
                                              << " 127.0.0.1 " << ports[2] << "\n" << more;
        return {"-c", conf, "-e", "DAXOM_IPSCPORT=" + std::to_string(ports[1])};
    }
    // The simulator's consistency-marker state of a volume ("" when it has
    // none): its answer after "ok ".
    std::string ctqm(const char *vol) {
        std::string answer;
        arr->control(std::string("ctqmstate ") + vol, &answer);
        return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "";
    }
};

// The shut-down order sent through the control request: answered, then
// the daemon ends by SIGTERM with its lines written, its mailslot gone,
// and the twinwatch that waited on it fails.
TEST_P(MonCtlE2e, ShutdownOrderEndsTheDaemon) {
    ASSERT_TRUE(array_up(kArray));
    std::vector<std::string> mode = mode_args(cmddev(*arr, 0), kDevs, "watched");
    ASSERT_FALSE(mode.empty());
    mone2e::watched_daemon wd(instance);
    ASSERT_EQ(wd.start(mode, cmdenv), "");

    // This process is the command side of the same instance (its own
    // identity comes back with the guard).
    env.set("DAXOMINST", nullptr);
    env.set("DAXOMDOM", nullptr);
    twintest::use_instance(instance, 0);
    ASSERT_EQ(cm_open(), 0);
    dg_ctlrec rec{};
    rec.flags = CTL_SHUTDOWN;
    EXPECT_EQ(dg_ctlreq(&rec), 0);
    cm_reset();

    wd.expect_ended(kTermCode);
    EXPECT_EQ(wd.recorded(" L_DEBUG ", " opcode=5 "), 1u);
}

// The consistency-marker timer of the daemon's monitor against the
// simulator: interval after interval the markers are sent and committed on
// both volumes; a CTG status asking for it makes the daemon order the
// suspend, once.
TEST_P(MonCtlE2e, CtqmMarkersAndSuspend) {
    ASSERT_TRUE(array_up(kCtqmArrays));
    std::vector<std::string> mode =
        mode_args(cmddev(*arr, 0) + cmddev(*arr, 1), "G1 d1 CL1-B 0 5\nG1 d2 CL1-B1 0 6\n", "G1",
                  "\nDAXOM_CTQM\nG1 30 run\n");
    ASSERT_FALSE(mode.empty());
    daemon = std::make_unique<twintest::fake_daemon>(instance);
    ASSERT_TRUE(daemon->start("", mode)) << daemon->why();

    const char *vols[] = {"A 0x20 0", "B 0x21 0"};
    auto advanced = [&] {
        for (const char *v : vols)
            if (state_num(ctqm(v), "committed") < 0xc) return false;
        return true;
    };
    int i = 0;
    for (; i < 3000 && !advanced(); ++i) plat::real_clock_sleep_ms(10);
    ASSERT_LT(i, 3000) << ctqm(vols[0]) << "\n" << ctqm(vols[1]) << "\n" << daemon->log();
    for (const char *v : vols) {
        SCOPED_TRACE(v);
        std::string st = ctqm(v);
        EXPECT_GT(state_num(st, "sent"), state_num(st, "committed")) << st;
        EXPECT_GT(orders_of(st, 2), 0) << st;  // markers sent
        EXPECT_GT(orders_of(st, 5), 0) << st;  // and committed
        EXPECT_EQ(orders_of(st, 6), 0) << st;
    }

    // The reference volume reports a CTG status that asks for the suspend.
    std::string answer;
    ASSERT_TRUE(arr->control("ctqm A 0x20 0 stat=5", &answer)) << answer;
    for (i = 0; i < 3000 && orders_of(ctqm(vols[1]), 6) == 0; ++i) plat::real_clock_sleep_ms(10);
    std::string st = ctqm(vols[1]);
    ASSERT_EQ(orders_of(st, 6), 1) << st << "\n" << daemon->log();
    EXPECT_EQ(state_num(st, "stat"), 4) << st;  // suspended
    // The suspended group gets no further orders: the count stays over
    // the next intervals, the reads go on.
    long long before = state_num(st, "norders");
    size_t reads = arr->record_with({"code=38"}).size();
    for (i = 0; i < 3000 && arr->record_with({"code=38"}).size() < reads + 4; ++i) plat::real_clock_sleep_ms(10);
    EXPECT_EQ(state_num(ctqm(vols[1]), "norders"), before) << ctqm(vols[1]);
    EXPECT_EQ(orders_of(ctqm(vols[0]), 6), 0) << ctqm(vols[0]);
}

// One side of a pair between two hosts: its array holds the volume of
// group grp, with its own status.
std::string side_array(char side, int status) {
    return std::string("array A serial=") + (side == 'P' ? "64015" : "64016") +
           " model=3 hver=9 mver=9 maxdaxo=4 maxvirn=3 maxldev=4096\n"
           "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2\n"
           "portattr A 1 0 total=1\n"
           "ldev A 0x20 port=1 target=0 lun=5\n"
           "pair A 0x20 0 side=" + side + " status=" + std::to_string(status) + " pldev=0x20 fence=2\n";
}

// Two test daemons, each with its own simulator, partners of each other
// over loopback UDP; the commands run on the S-VOL side and the waits and
// queries are answered by the P-VOL side.
TEST_P(MonCtlE2e, PartnerAnswers) {
    std::vector<int> ports = twintest::free_ports(4);  // monitor and client endpoint of each side
    ASSERT_EQ(ports.size(), 4u);
    auto conf = [&](const char *name, const std::string &cmd, int mon, int ipsc, int partner) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << "DAXOM_MON\n127.0.0.1 " << mon << " 50 20\n\nDAXOM_CMD\n" << cmd
                                              << "\nDAXOM_DEV\n"
                                                 "grp d1 CL1-B 0 5\n\nDAXOM_INST\ngrp 127.0.0.1 "
                                              << partner << "\n";
        return std::vector<std::string>{"-c", path, "-e", "DAXOM_IPSCPORT=" + std::to_string(ipsc)};
    };
    // Each daemon reads the array its simulator serves: the simulator
    // points the host layer at itself when it starts.
    twintest::fake_array parr;
    ASSERT_TRUE(sim_up(parr, side_array('P', 1)));
    twintest::fake_daemon pdmn(twintest::test_instance(wanted + 10));
    ASSERT_TRUE(pdmn.start("", conf("p.conf", cmddev(parr, 0), ports[0], ports[1], ports[2]))) << pdmn.why();
    ASSERT_TRUE(array_up(side_array('S', 1)));
    daemon = std::make_unique<twintest::fake_daemon>(instance);
    ASSERT_TRUE(daemon->start("", conf("s.conf", cmddev(*arr, 0), ports[2], ports[3], ports[0]))) << daemon->why();

    // A wait for PAIR goes to the partner, which polls its own array
    // until the status comes.
    size_t reads = parr.record().size();
    twintest::background bg("twinexpect", {"-g", "grp", "-s", "pair", "-t", "300"}, cmdenv);
    ASSERT_TRUE(bg.started());
    int i = 0;
    for (; i < 3000 && parr.record().size() < reads + 4; ++i) plat::real_clock_sleep_ms(10);
    ASSERT_LT(i, 3000) << "the partner's array was never read\n" << daemon->log() << pdmn.log();
    ASSERT_TRUE(bg.running()) << bg.wait(1000).out;
    std::string answer;
    ASSERT_TRUE(parr.control("pair A 0x20 0 side=P status=2", &answer)) << answer;
    run_result r = bg.wait(30000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.out << r.err << daemon->log() << pdmn.log();
    EXPECT_NE(r.out.find("twinexpect : Wait status done."), std::string::npos) << r.out << r.err;

    // Checks and queries answered by the partner: its volume is PAIR while
    // this side's stays COPY.
    struct {
        const char *cmd;
        std::vector<std::string> args;
        int code;
        const char *out;
    } rows[] = {
        {"twinexpect", {"-g", "grp", "-nowait"}, 3, "twinexpect : status is PAIR."},
        {"twinprobe", {"-g", "grp", "-d", "d1", "-c"}, 2, "twinprobe : Volstat is P-VOL.[status = PAIR"},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(c.cmd);
        run_result q = twintest::run(c.cmd, c.args, cmdenv, "", 60000);
        ASSERT_TRUE(q.finished);
        EXPECT_EQ(q.code, c.code) << q.out << q.err << daemon->log() << pdmn.log();
        EXPECT_EQ(q.out.rfind(c.out, 0), 0u) << q.out << q.err;
    }
    // This side goes first: each simulator gives back the host layer's
    // pointer it took.
    daemon.reset();
    arr.reset();
}

INSTANTIATE_TEST_SUITE_P(Paths, MonCtlE2e, ::testing::Values(path::local, path::oob), mone2e::path_name);

}  // namespace
