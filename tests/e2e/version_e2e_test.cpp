// What the commands make of the array the daemon mode reads, end to end:
// the version word the monitor answers (the remote-copy function level
// first, whatever the in-array one is) gates twinsettle and picks the
// takeover's path, and the vendor that the array's own INQUIRY answered
// decides the array type; the unit's version word carries both levels to
// the command side. Each runs over the local path where the system has one
// and over the out-of-band device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/pairop_engine.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/linktest.h"
#include "daemonlink/rdevt.h"
#include "support/fakearray_run.h"
#include "support/fakedaemon_run.h"
#include "support/freeport.h"
#include "support/runproc.h"
#include "mone2e.h"

using twintest::run_result;

namespace {

// Test daemons of this file: instances 7450 to 7459, domain 0; the
// out-of-band runs take theirs from 7460 (to 7469).
constexpr int kInstBase = 7450, kInstOob = 7460;

using mone2e::path;

// Unit 0 holds grp (v1, v2: P-VOLs in CTG 7) and fresh (s1, an S-VOL whose
// partner is a P-VOL in PAIR). KEYS gives the versions and the vendor.
std::string array_text(const std::string &keys) {
    return "array A serial=64015 model=3 maxdaxo=4 maxvirn=3 maxldev=4096 " + keys +
           "\n"
           "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2\n"
           "portattr A 1 0 total=1\n"
           "ldev A 0x20 port=1 target=0 lun=5\n"
           "ldev A 0x21 port=1 target=0 lun=6\n"
           "ldev A 0x23 port=1 target=0 lun=8\n"
           "pair A 0x20 0 side=P status=2 pldev=0x30 fence=4 ctgid=7\n"
           "pair A 0x21 0 side=P status=2 pldev=0x31 fence=4 ctgid=7\n"
           "pair A 0x23 0 side=S status=2 pldev=0x33 fence=2\n"
           "seqvol A 0x20 ctg=7 seq=100\n"
           "seqvol A 0x21 ctg=7 seq=100\n"
           "seqctg A 7 status=1 seq=0 rate=400\n";
}

constexpr const char *kDevs = "grp v1 CL1-B 0 5\ngrp v2 CL1-B 0 6\nfresh s1 CL1-B 0 8\n";

struct VersionE2e : mone2e::fixture {
    void SetUp() override {
        begin("e2e_ver_",
              {"SettleByTheRemoteCopyLevel", "TakeoverByTheRemoteCopyLevel", "VendorFromTheArraysInquiry",
               "UnitVersionCarriesTheInArrayLevel"},
              kInstBase, kInstOob);
        if (IsSkipped()) return;
        linktest::reset_link();
    }
    void TearDown() override {
        linktest::reset_link();
        end();
        inst_reset();
    }

    // A simulator of the array with keys (then the control line, when
    // given), and the daemon mode over it with the scenario (poll every
    // 0.5 s; a partner host that nobody serves).
    bool up(const std::string &keys, const std::string &scenario = "", const std::string &control = "") {
        daemon.reset();
        arr = std::make_unique<twintest::fake_array>();
        if (!sim_up(*arr, array_text(keys))) return false;
        std::string answer;
        if (!control.empty() && !arr->control(control, &answer)) {
            ADD_FAILURE() << control << ": " << answer;
            return false;
        }
        std::vector<int> ports = twintest::free_ports(3);
        if (ports.size() != 3) {
            ADD_FAILURE() << "no free ports";
            return false;
        }
        std::string cmddev = local() ? "\\\\.\\PhysicalDrive7" : arr->oob_name();
        std::string conf = (dir / "daxom.conf").string();
        std::string partner = " 127.0.0.1 " + std::to_string(ports[2]) + "\n";
        std::ofstream(conf, std::ios::binary) << "DAXOM_MON\n127.0.0.1 " << ports[0] << " 50 20\n\nDAXOM_CMD\n"
                                              << cmddev << "\n\nDAXOM_DEV\n" << kDevs << "\nDAXOM_INST\ngrp"
                                              << partner << "fresh" << partner;
        daemon = std::make_unique<twintest::fake_daemon>(instance);
        bool ok = daemon->start(scenario, {"-c", conf, "-e", "DAXOM_IPSCPORT=" + std::to_string(ports[1])});
        EXPECT_TRUE(ok) << daemon->why();
        return ok;
    }
    run_result cmd(const std::string &name, const std::vector<std::string> &args,
                   const std::vector<std::string> &more_env = {}) {
        std::vector<std::string> env = cmdenv;
        env.insert(env.end(), more_env.begin(), more_env.end());
        run_result r = twintest::run(name, args, env, "", 60000);
        EXPECT_TRUE(r.finished) << name;
        return r;
    }
    // The pair operations the daemon saw, by where they went.
    std::vector<std::string> operations() const {
        std::vector<std::string> out;
        for (const std::string &l : daemon->requests()) {
            bool lc = l.find(" L_CMD ") != std::string::npos, rc = l.find(" R_CMD ") != std::string::npos;
            size_t p = l.find(" opcode=");
            if ((!lc && !rc) || p == std::string::npos) continue;
            int op = std::atoi(l.c_str() + p + 8);
            const char *name = op == CMDOP_CREATEPAIR ? "CREATEPAIR"
                               : op == CMDOP_SUSPPAIR ? "SUSPPAIR"
                               : op == CMDOP_ERASEPAIR ? "ERASEPAIR"
                                                       : nullptr;
            if (name) out.push_back(std::string(lc ? "L:" : "R:") + name);
        }
        return out;
    }
};

// An array whose remote-copy function level differs from its in-array one
// (none): twinsettle goes by the remote-copy level alone.
TEST_P(VersionE2e, SettleByTheRemoteCopyLevel) {
    struct {
        const char *keys;
        int code;
        const char *out;  // standard output holds it
        const char *err;  // standard error holds it
    } rows[] = {
        {"hver=0x30 mver=0", 0, " DONE ", ""},
        {"hver=4 mver=0", 0, " DONE ", ""},
        {"hver=3 mver=0", 238, "",
         "twinsettle command cannot be used that the micro code has NOT been supported the Q-Marker(hver = 3).\n"},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(c.keys);
        ASSERT_TRUE(up(c.keys));
        run_result r = cmd("twinsettle", {"-g", "grp", "-t", "100"});
        EXPECT_EQ(r.code, c.code) << r.out << r.err << daemon->log();
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.out << r.err;
    }
}

// The S-VOL takeover of fresh with -S: its volume check goes to the
// monitor, the pair operations to the daemon's pair model. The swap path
// from remote-copy level 3 on, whatever the in-array level; below it the
// S-VOL goes simplex.
TEST_P(VersionE2e, TakeoverByTheRemoteCopyLevel) {
    const std::string pairs = "pairs group=fresh\npdev s1 stat=PAIR l.vol=S r.vol=P fence=DATA r.pace=5\n";
    struct {
        const char *keys;
        int code;
        std::vector<std::string> ops;
        const char *out;
    } rows[] = {
        {"hver=0x30 mver=0", 1, {"L:SUSPPAIR", "L:CREATEPAIR"}, "daxotakeover : Swap-Takeover done.\n"},
        {"hver=3 mver=0", 1, {"L:SUSPPAIR", "L:CREATEPAIR"}, "daxotakeover : Swap-Takeover done.\n"},
        {"hver=2 mver=3", 2, {"L:ERASEPAIR"}, ""},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(c.keys);
        ASSERT_TRUE(up(c.keys, pairs));
        run_result r = cmd("daxotakeover", {"-g", "fresh", "-S"});
        EXPECT_EQ(r.code, c.code) << r.out << r.err << daemon->log();
        EXPECT_EQ(operations(), c.ops) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out << r.err;
    }
}

// The configuration read takes the vendor from the INQUIRY the array
// answered on its command device (the vendor is changed after the
// simulator started, so only the array itself knows it); a "WV" vendor
// makes the array type 2 (TYPE 01) or 3 (TYPE PW), which a command in
// in-array copy mode on an array without that function shows.
TEST_P(VersionE2e, VendorFromTheArraysInquiry) {
    struct {
        const char *keys;
        const char *vendor;
        const char *line;  // the daemon logs it
        int type;
    } rows[] = {
        {"type=01", "QUENLOR", "daxoread: It's a QUENLOR Array:cmddev[%s],vendor_ID[QUENLOR ]\n", 0},
        {"type=01", "WVSTORE", "daxoread: It's an WV Array:cmddev[%s],vendor_ID[WVSTORE ]\n", 2},
        {"type=PW", "WVSTORE", "daxoread: It's an WV Array:cmddev[%s],vendor_ID[WVSTORE ]\n", 3},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(std::string(c.keys) + " " + c.vendor);
        ASSERT_TRUE(up(std::string(c.keys) + " vendor=OTHERCO hver=9 mver=0", "",
                       std::string("array A vendor=") + c.vendor));
        std::string dev = local() ? "\\\\.\\PhysicalDrive7" : arr->oob_name();
        char line[256];
        snprintf(line, sizeof line, c.line, dev.c_str());
        EXPECT_NE(daemon->log().find(line), std::string::npos) << daemon->log();
        EXPECT_FALSE(arr->record_with({"PhysicalDrive7 INQUIRY", "inquiry"}).empty());
        run_result r = cmd("twinexpect", {"-g", "grp", "-nowait"}, {"DAXOC_VIRN=1"});
        char want[256];
        snprintf(want, sizeof want,
                 "twinexpect command cannot be used for TOLVAN that the micro code has NOT been supported TOLVAN "
                 "function(type = %d,mver = 0,maxmun = 3).\n",
                 c.type);
        EXPECT_NE(r.err.find(want), std::string::npos) << r.out << r.err << daemon->log();
    }
}

// The unit's version word as EVT_GETUID and EVT_STATDV answer it, asked by
// this process over the daemon mode: the remote-copy level first (8 when
// the array gives none), then the array's in-array level, whole.
TEST_P(VersionE2e, UnitVersionCarriesTheInArrayLevel) {
    struct {
        const char *keys;
        int mcver;
    } rows[] = {
        {"hver=0x18 mver=7", 0x1807},
        {"hver=0 mver=0xA5", 0x08A5},
        {"hver=0xFF mver=0xFF", 0xFFFF},
    };
    // This process is the command side of the daemon's instance (its own
    // identity comes back with the guard).
    env.set("DAXOMINST", nullptr);
    env.set("DAXOMDOM", nullptr);
    for (const auto &c : rows) {
        SCOPED_TRACE(c.keys);
        ASSERT_TRUE(up(c.keys));
        linktest::reset_link();
        twintest::use_instance(instance, 0);
        ASSERT_EQ(cm_open(), 0);
        evt_unitstat byserial{}, byldev{}, unit{};
        EXPECT_EQ(cm_evtgetuid(64015, -1, &byserial), 0) << daemon->log();
        EXPECT_EQ(byserial.mcver, c.mcver);
        EXPECT_EQ(cm_evtgetuid(64015, 0x20, &byldev), 0) << daemon->log();
        EXPECT_EQ(byldev.mcver, c.mcver);
        EXPECT_GE(cm_evtstatdv(0, 0, -1, &unit), 0) << daemon->log();
        EXPECT_EQ(unit.mcver, c.mcver);
        EXPECT_EQ(unit.serial, 64015);
        EXPECT_EQ(unit.mulim_ia, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, VersionE2e, ::testing::Values(path::local, path::oob), mone2e::path_name);

}  // namespace
