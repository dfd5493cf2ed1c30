// The status commands against the test daemon in its daemon mode: the pair
// monitor answers them from the simulator's array over the local path, waits
// end as the simulator changes a status or advances a CTG, and a termination
// signal to the daemon ends a command that waits on it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "support/runproc.h"

namespace fs = std::filesystem;
using twintest::run_result;

namespace {

// Test daemons of this file: instances 7400 to 7449, domain 0.
constexpr int kInstBase = 7400;

// Unit 0 holds grp (v1, v2: P-VOLs in CTG 7) and watched (w1).
constexpr const char *kArray =
    "array A serial=64015 model=3 hver=2 mver=3 maxdaxo=4 maxvirn=3 maxldev=4096\n"
    "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2\n"
    "portattr A 1 0 total=1\n"
    "ldev A 0x20 port=1 target=0 lun=5\n"
    "ldev A 0x21 port=1 target=0 lun=6\n"
    "ldev A 0x22 port=1 target=0 lun=7\n"
    "pair A 0x20 0 side=P status=3 pldev=0x30 fence=4 ctgid=7\n"
    "pair A 0x21 0 side=P status=3 pldev=0x31 fence=4 ctgid=7\n"
    "pair A 0x22 0 side=P status=3 pldev=0x32 fence=1\n"
    "seqvol A 0x20 ctg=7 seq=100\n"
    "seqvol A 0x21 ctg=7 seq=100\n"
    "seqctg A 7 status=1 seq=0\n";

constexpr const char *kDevs = "grp v1 CL1-B 0 5\ngrp v2 CL1-B 0 6\nwatched w1 CL1-B 0 7\n";

// Loopback UDP ports free a moment ago, apart from each other.
std::vector<int> free_ports(int n) {
    std::vector<plat::udp_sock> held;
    std::vector<int> ports;
    for (int i = 0; i < n; ++i) {
        uint8_t a[32] = {};
        uint16_t f = plat::UDP_AF_INET;
        std::memcpy(a, &f, 2);
        a[4] = 127, a[7] = 1;
        plat::udp_sock s = plat::udp_open(plat::UDP_AF_INET);
        if (s == plat::udp_none) break;
        held.push_back(s);
        if (plat::udp_bind(s, a) != 0 || plat::udp_sockname(s, a) != 0) break;
        ports.push_back(a[2] << 8 | a[3]);
    }
    for (plat::udp_sock s : held) plat::udp_close(s);
    return ports;
}

bool slot_exists(const std::string &name) {
    plat::mailslot *h = plat::mailslot_open(name.c_str());
    if (h) plat::mailslot_close(h);
    return h != nullptr;
}

struct MonE2e : ::testing::Test {
    env_guard env;
    fs::path dir;
    int instance = kInstBase;
    std::vector<std::string> cmdenv;
    std::unique_ptr<twintest::fake_array> arr;
    std::unique_ptr<twintest::fake_daemon> daemon;

    void SetUp() override {
        if (!twintest::fake_array::supported()) GTEST_SKIP() << "no local command devices here";
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A test's own instance, one per test of this file.
        static const char *const order[] = {"AnsweredByTheMonitor", "WaitsEndAsTheArrayChanges", "SettleResults",
                                            "TermSignalEndsAWatch"};
        for (size_t i = 0; i < sizeof order / sizeof *order; i++)
            if (std::string(info->name()) == order[i]) instance = kInstBase + static_cast<int>(i);
        dir = fs::temp_directory_path() / ("e2e_mon_" + std::to_string(plat::proc_id()) + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "log");
        // The daemon names its configuration by its full path.
        env.set("DAXO_ROOT", nullptr);
        cmdenv = {"DAXO_ROOT=" + dir.string(), "DAXOC_LOG=" + (dir / "log").string(),
                  "DAXOMINST=" + std::to_string(instance), "DAXOMDOM=0", "DAXOC_VIRN", "DAXOC_LOGSZ",
                  "DAXOMDSPSIDE", "DAXOC_INH_INMD", "DAXOC_TRCLVL", "DAXOC_TRCSZ", "DAXOC_TRCBUF",
                  "DAXOC_AUTH_UID=e2e" + std::to_string(instance)};
        arr = std::make_unique<twintest::fake_array>();
        ASSERT_TRUE(arr->start(kArray)) << arr->why();
    }
    void TearDown() override {
        daemon.reset();
        arr.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
        env.restore();
    }

    // The daemon mode's arguments: its configuration (poll every 0.5 s)
    // and its client endpoint, on ports of their own.
    std::vector<std::string> mode_args() {
        std::vector<int> ports = free_ports(2);
        if (ports.size() != 2) {
            ADD_FAILURE() << "no free ports";
            return {};
        }
        std::string conf = (dir / "daxom.conf").string();
        std::ofstream(conf, std::ios::binary) << "DAXOM_MON\n127.0.0.1 " << ports[0]
                                              << " 50 20\n\nDAXOM_CMD\n\\\\.\\PhysicalDrive7\n\nDAXOM_DEV\n" << kDevs;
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
    bool control(const std::string &line) {
        std::string answer;
        bool ok = arr->control(line, &answer);
        EXPECT_TRUE(ok) << line << ": " << answer;
        return ok;
    }
};

TEST_F(MonE2e, AnsweredByTheMonitor) {
    up();
    struct {
        const char *cmd;
        std::vector<std::string> args;
        int code;
        const char *out;  // standard output starts with it
    } rows[] = {
        {"twinprobe", {"-g", "grp", "-d", "v1"}, 2, "twinprobe : Volstat is P-VOL.[status = PAIR fence = ASYNC"},
        {"twinprobe", {"-g", "watched", "-d", "w1"}, 2, "twinprobe : Volstat is P-VOL.[status = PAIR fence = DATA]"},
        {"twinexpect", {"-g", "grp", "-nowait"}, 3, "twinexpect : status is PAIR."},
        {"twinfresh", {"-g", "grp"}, 0, "twinfresh : Currency check done."},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.args[1]);
        run_result r = cmd(c.cmd, c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err << daemon->log();
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out << r.err;
    }
    // Nothing came from the scenario: the requests went to the monitor.
    EXPECT_GT(seen("L_WTEVT"), 0u);
    EXPECT_GT(seen("L_RDEVT"), 0u);
}

}  // namespace
