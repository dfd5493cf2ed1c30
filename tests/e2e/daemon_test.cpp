// The programs against the test daemon: the daemon absent, the requests of
// the execution front, the array support checks and the watch mode that
// ends when the daemon goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/sysinfo.h"
#include "support/fakedaemon_run.h"
#include "support/runproc.h"

namespace fs = std::filesystem;
using twintest::fake_daemon;
using twintest::run;
using twintest::run_result;

namespace {

// The daemon's answer about the group's array: type 1, micro code 09-03,
// four remote-copy and 64 in-array MU numbers.
const char kSupported[] =
    "on L_RDEVT subop=0x800\n"
    "  reply arrtype=1 mcver=0x0903 mulim_rc=4 mulim_ia=64\n"
    "end\n";

struct Daemon : ::testing::Test {
    fs::path dir;
    int instance = 0;
    std::vector<std::string> env;

    void use(int wanted) {
        int inst = instance = twintest::test_instance(wanted);
        dir = fs::temp_directory_path() /
              ("e2e_daemon_" + std::to_string(plat::proc_id()) + "_" + std::to_string(inst));
        fs::remove_all(dir);
        fs::create_directories(dir / "log");
        env = {"DAXO_ROOT=" + dir.string(), "DAXOC_LOG=" + (dir / "log").string(),
               "DAXOMINST=" + std::to_string(inst), "DAXOMDOM=0", "DAXOC_VIRN", "DAXOC_LOGSZ",
               "DAXOC_TRCLVL", "DAXOC_TRCSZ", "DAXOC_TRCBUF"};
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    run_result cmd(const std::string &name, const std::vector<std::string> &args,
                   const std::string &input = "") {
        run_result r = run(name, args, env, input);
        EXPECT_TRUE(r.finished) << name;
        return r;
    }
    // The recorded requests as "KIND key=value" for the keys asked for.
    static std::vector<std::string> summary(const fake_daemon &d,
                                            const std::vector<std::string> &keys) {
        std::vector<std::string> out;
        for (const std::string &line : d.requests()) {
            std::istringstream in(line);
            std::string seq, kind, w, s;
            in >> seq >> kind;
            s = kind;
            while (in >> w)
                for (const std::string &k : keys)
                    if (w.rfind(k + "=", 0) == 0) s += " " + w;
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(Daemon, AbsentDaemonEndsWithTheAttachCode) {
    use(5201);
    run_result r = cmd("twinexpect", {"-g", "grp", "-s", "pair", "-t", "10"});
    EXPECT_EQ(r.code, 251);
    EXPECT_EQ(r.err.rfind("twinexpect: [EX_ATTDAX] Can't be attached to DAXO manager\n"
                          "Refer to the command log(",
                          0),
              0u)
        << r.err;
    // The watch mode needs the daemon too.
    r = cmd("twinexpect", {"-zx"});
    EXPECT_EQ(r.code, 251);
    EXPECT_NE(r.err.find("[EX_ATTDAX]"), std::string::npos) << r.err;
}

TEST_F(Daemon, FrontAsksTheDaemonInOrder) {
    use(5202);
    fake_daemon d(instance);
    ASSERT_TRUE(d.start(kSupported)) << d.why();
    cmd("twinprobe", {"-g", "grp"});
    std::vector<std::string> got = summary(d, {"opcode", "subop", "group"});
    ASSERT_GE(got.size(), 3u) << d.log();
    EXPECT_EQ(got[0], "L_DEBUG opcode=1 group=\"\"");
    EXPECT_EQ(got[1], "L_RDEVT group=\"\" subop=512");  // the unit query of the user login
    EXPECT_EQ(got[2].rfind("L_RDEVT", 0), 0u);
    EXPECT_NE(got[2].find("subop=2048"), std::string::npos) << got[2];
    EXPECT_NE(got[2].find("group=\"grp\""), std::string::npos) << got[2];
}

TEST_F(Daemon, DaemonCodesAndSupportChecksEndTheCommand) {
    struct {
        const char *scenario;
        std::vector<std::string> args;
        int code;
        const char *err;
    } cases[] = {
        {"on L_RDEVT subop=0x800\n  reply rc=-17\nend\n",
         {"-g", "nogrp"},
         239,
         "twinprobe: [EX_ENOGRP] No such group\n"},
        {"on L_RDEVT subop=0x800\n  reply arrtype=1 mcver=0x0503 mulim_rc=0 mulim_ia=64\nend\n",
         {"-g", "grp"},
         220,
         "twinprobe command cannot be used for DAXO that RAID has NOT been supported DAXO "
         "function(type = 1,mver = 5,maxmun= 0).\n"
         "twinprobe: [EX_INVMUN] Invalid mu# with DAXO/KJ or TOLVAN\n"},
        {"on L_DEBUG\n  reply rc=-1\nend\n",
         {"-g", "grp"},
         250,
         "twinprobe: [EX_ATTDBG] Can't be attached to a Debug layer\n"},
        // A unit count no request can carry is refused before the login.
        {"daemon units=2147483647\n",
         {"-g", "grp"},
         245,
         "cmddev_auth() : malloc for Units failed.\n"},
        // A broken daemon's codes whose low byte is 0 still end as failures.
        {"on L_RDEVT subop=0x800\n  reply rc=-256\nend\n",
         {"-g", "grp"},
         255,
         "twinprobe: [EX_UNWERR] Unknown Error code\n"},
        {"on L_RDEVT subop=0x800\n  reply rc=-2147483648\nend\n",
         {"-g", "grp"},
         255,
         "twinprobe: [EX_UNWERR] Unknown Error code\n"},
    };
    int inst = 5210;
    for (const auto &c : cases) {
        use(inst++);
        fake_daemon d(instance);
        ASSERT_TRUE(d.start(c.scenario)) << d.why();
        run_result r = cmd("twinprobe", c.args);
        EXPECT_EQ(r.code, c.code) << c.scenario;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.scenario << r.err;
        TearDown();
    }
}

TEST_F(Daemon, InteractivePassesShareOneAttachment) {
    use(5203);
    fake_daemon d(instance);
    ASSERT_TRUE(d.start(kSupported)) << d.why();
    run_result r = cmd("twinprobe", {"-z"}, "-g grp1\n-g grp2\n-q\n");
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> got = summary(d, {"opcode", "subop", "group"});
    EXPECT_EQ(std::count(got.begin(), got.end(), "L_DEBUG opcode=1 group=\"\""), 1) << d.log();
    int grpver = 0;
    for (const std::string &s : got) grpver += s.find("subop=2048") != std::string::npos;
    EXPECT_EQ(grpver, 2);
}

TEST_F(Daemon, WatchModeEndsWhenTheDaemonGoesAway) {
    use(5204);
    fake_daemon d(instance);
    ASSERT_TRUE(d.start(kSupported)) << d.why();
    // Standard input stays open: only the daemon's end can stop the wait.
    twintest::background c("twinexpect", {"-zx"}, env, "", true);
    ASSERT_TRUE(c.started());
    // Once the command has attached (its L_DEBUG arrived), the daemon goes.
    bool attached = false;
    for (int i = 0; i < 3000 && !attached; ++i) {
        for (const std::string &s : d.requests()) attached |= s.find(" L_DEBUG ") != std::string::npos;
        if (!attached) plat::real_clock_sleep_ms(10);
    }
    ASSERT_TRUE(attached) << d.log();
    d.stop();
    run_result r = c.wait(60000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0);
    // The prompt names the instance the test was given.
    EXPECT_EQ(r.out, "twinexpect[DAXO[" + std::to_string(instance) +
                         "]]: Detected a shut-down of DAXOM, that the interactive mode termination.\n");
}

TEST_F(Daemon, WatchModeRunsLinesUntilEndOfInput) {
    use(5205);
    fake_daemon d(instance);
    ASSERT_TRUE(d.start(kSupported)) << d.why();
    run_result r = cmd("twinprobe", {"-zx"}, "-g\n");
    EXPECT_EQ(r.code, 0);  // the end of input gives 0 in the watch mode
    std::string prompt = "twinprobe[DAXO[" + std::to_string(instance) + "]]: ";
    EXPECT_EQ(r.out, prompt + prompt);
    EXPECT_NE(r.err.find("twinprobe: requires '-g <group>' as argument\n"), std::string::npos);
}

// A daemon that stops reading for longer than a sender used to wait (500
// ticks): 16 commands sent meanwhile fill its mailslot, keep retrying while
// it exists, and every one of them is answered once it reads again.
TEST_F(Daemon, BusyDaemonLosesNoWaitingCommand) {
    use(5230);
    fake_daemon d(instance);
    ASSERT_TRUE(d.start(std::string("on L_RDEVT subop=0x800 group=stall times=1\n"
                                    "  stall 8000\n"
                                    "  reply arrtype=1 mcver=0x0903 mulim_rc=4 mulim_ia=64\n"
                                    "end\n") +
                        kSupported))
        << d.why();
    run_result base = cmd("twinprobe", {"-g", "grp"});
    // One command holds the daemon still; the others start once it does.
    twintest::background holder("twinprobe", {"-g", "stall"}, env);
    ASSERT_TRUE(holder.started());
    bool stalled = false;
    for (int i = 0; i < 3000 && !stalled; ++i) {
        for (const std::string &s : d.requests()) stalled |= s.find("group=\"stall\"") != std::string::npos;
        if (!stalled) plat::real_clock_sleep_ms(5);
    }
    ASSERT_TRUE(stalled) << d.log();
    std::vector<std::unique_ptr<twintest::background>> cmds;
    for (int i = 0; i < 16; ++i) {
        cmds.push_back(std::make_unique<twintest::background>("twinprobe", std::vector<std::string>{"-g", "grp"}, env));
        ASSERT_TRUE(cmds.back()->started()) << i;
    }
    for (auto &c : cmds) {
        run_result r = c->wait(120000);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, base.code) << r.err;
        EXPECT_EQ(r.err, base.err);
    }
    run_result h = holder.wait(120000);
    EXPECT_TRUE(h.finished);
    EXPECT_EQ(h.code, base.code) << h.err;
    std::vector<std::string> got = summary(d, {"opcode"});
    EXPECT_EQ(std::count(got.begin(), got.end(), "L_DEBUG opcode=1"), 18) << d.log();
    // No command took the busy daemon for a dead one.
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir / "log")) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("DAXOM is dead"), std::string::npos) << e.path();
    }
}

}  // namespace
