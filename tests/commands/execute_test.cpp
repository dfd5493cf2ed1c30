// The execution front against an in-process daemon: the checks before the
// daemon is asked, the order of the requests, the -d resolution, the
// support checks and the attachment that happens once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cmdtest.h"
#include "commands/takeover.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/rdevt.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "platform/clock.h"
#include "support/freeport.h"

namespace fs = std::filesystem;
using cmdtest::cmdline;
using cmdtest::env_guard;

namespace {

// The daemon's answers, as a test sets them.
struct daemon_state {
    // Each message in arrival order, copied whole. on_reply answers the last entry, and tests read
    // the list through requests() or cast an entry back to its message type.
    std::vector<std::vector<unsigned char>> requests;
    int debug_rc = 0;
    int dflags = 0;  // negative: resource-group checks on, EVT_TARGET is asked
    std::string logdir;
    int grpver_rc = 0;
    // mcver packs two bytes that go out high byte first, so 0x0903 reaches the front as 9 and 3.
    // ArraySupportChecks shows why both matter: some checks look at the high byte and others at
    // the low one.
    int arrtype = 1, mcver = 0x0903, mulim_rc = 4, mulim_ia = 64;
    int getgrp_rc = 0;
    std::string getgrp_group = "g1", getgrp_device = "v1";
    int target_rc = 0;
    bool wtevt_svol_async = false;  // volume checks answer an S-VOL, fence ASYNC, in PAIR
};
// The responder callbacks are plain functions, so their state lives here and not in the fixture.
// SetUp replaces the whole object, which means a test must set its answers after the last SetUp
// call and before run.
daemon_state g_d;

// Only records the message. The copy has to be made here because on_reply builds its answer from
// the last recorded request.
int on_request(void *, const void *msg, int len) {
    const auto *p = static_cast<const unsigned char *>(msg);
    g_d.requests.emplace_back(p, p + len);
    return 0;
}

// Builds the answer by echoing the request and then overwriting the fields that the kind and
// sub-operation call for. Fields not touched below keep the request's values, and a kind without a
// branch is answered with code 0.
int on_reply(void *, void *buf, int size) {
    const std::vector<unsigned char> &req = g_d.requests.back();
    memset(buf, 0, size);
    memcpy(buf, req.data(), req.size());
    auto *h = static_cast<cm_msghdr *>(buf);
    int rc = 0;
    if (h->kind == L_DEBUG) {
        auto *m = static_cast<ldebug_msg *>(buf);
        snprintf(m->logdir, sizeof m->logdir, "%s", g_d.logdir.c_str());
        m->trc = trc_ctl{};
        m->wrap = trc_wrap{0, 1024 * 1024};
        m->fctbl = 2;
        m->nunits = 0;  // no unit to log in to: only the front's own requests
        m->dflags = g_d.dflags;
        // A test sets this to -1 to have the debug set-up refused; AttachFailures then expects
        // EX_ATTDBG with the link still open.
        rc = g_d.debug_rc;
    } else if (h->kind == L_RDEVT) {
        // One message type serves several sub-operations, so subop decides which fields are filled
        // and which configured code is returned. A sub-operation not listed here succeeds with its
        // fields echoed.
        auto *m = static_cast<rdevt_msg *>(buf);
        if (m->subop == EVT_GETGRPVER) {
            m->arrtype = static_cast<uint8_t>(g_d.arrtype);
            m->mcver[0] = static_cast<uint8_t>(g_d.mcver >> 8);
            m->mcver[1] = static_cast<uint8_t>(g_d.mcver);
            m->mulim_rc = static_cast<uint8_t>(g_d.mulim_rc);
            m->mulim_ia = static_cast<uint8_t>(g_d.mulim_ia);
            rc = g_d.grpver_rc;
        } else if (m->subop == EVT_GETGRP) {
            // These names replace the echoed ones, and the front carries on with them as if they
            // had been given by -g and -d.
            snprintf(m->group, sizeof m->group, "%s", g_d.getgrp_group.c_str());
            snprintf(m->device, sizeof m->device, "%s", g_d.getgrp_device.c_str());
            rc = g_d.getgrp_rc;
        } else if (m->subop == EVT_TARGET) {
            m->marker = 0;
            rc = g_d.target_rc;
        }
    }
    if (h->kind == L_WTEVT && g_d.wtevt_svol_async) {
        // Written by byte offset over the echoed request, and only when the test asks for it;
        // otherwise a volume check gets its own bytes back with code 0.
        auto *m = static_cast<unsigned char *>(buf);
        m[212] = 3, m[213] = 4, m[216] = 0x4;
    }
    // Stamped last, because the copied header is still that of the request and rc is known only
    // after the branches above. The reply is as long as the request.
    cm_stamp_reply(buf, h->kind, rc, static_cast<int>(req.size()));
    return static_cast<int>(req.size());
}

const cm_responder kResponder = {on_request, on_reply, nullptr};

// Nothing resets this between runs. In a case table, a case that expects 0 after one that expects
// an error therefore also proves that the report step ran again.
int g_reported = 0;
void stub_report(const char *, int result, int *) { g_reported = result; }
// The real set-up, option and execute steps with only the report replaced, so the captured
// standard error holds the messages of the run itself and no exit report. The report has its own
// tests on ppevt_exitreport.
const ctl_ops kOps = {ppevt_setup, ppevt_option, ppevt_execute, stub_report};

// A request as the test reads it back: kind, and for L_RDEVT the
// sub-operation with its group and device.
std::string describe(const std::vector<unsigned char> &m) {
    const auto *h = reinterpret_cast<const cm_msghdr *>(m.data());
    if (h->kind == L_DEBUG)
        return "L_DEBUG(" + std::to_string(reinterpret_cast<const ldebug_msg *>(m.data())->opcode) +
               ")";
    if (h->kind == L_RDEVT) {
        const auto *r = reinterpret_cast<const rdevt_msg *>(m.data());
        char buf[160];
        // The precision ends each name after 32 characters even if the field has no terminator.
        // The device is left blank for EVT_GETGRPVER, so expected strings for that request name
        // the group alone.
        snprintf(buf, sizeof buf, "L_RDEVT(0x%x,%.32s,%.32s)", r->subop, r->group,
                 r->subop == EVT_GETGRPVER ? "" : r->device);
        return buf;
    }
    return "KIND" + std::to_string(h->kind);
}

// Runs command lines in this one process against the responder. Many tests call SetUp and TearDown
// themselves for each table row, on top of the calls made by the test framework, so both must
// stand being repeated in any order.
struct Execute : ::testing::Test {
    env_guard env;
    fs::path dir;
    std::string out, err;
    // Closes what a run attached and forgets the process-wide state.
    void clean() {
        cm_reset();
        dg_exit();
        dg_reset();
        dg_cmdreset();
        cmdlog_write(nullptr);
        cmdlog_reset();
        cmdtest::reset_all();
    }
    void SetUp() override {
        clean();
        // The process number and test name keep parallel test processes out of each other's
        // directories.
        dir = fs::temp_directory_path() /
              ("execute_" + std::to_string(plat::proc_id()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        env.set("DAXOC_LOG", dir.string().c_str());
        // Comes after DAXOC_LOG is set, so that the command log starts over with the new
        // directory.
        cmdlog_reset();
        // Drops recorded requests as well as answers. After a second SetUp in the same test,
        // indexes into requests() start again at the first L_DEBUG.
        g_d = daemon_state{};
        g_d.logdir = dir.string();
        cm_set_responder(&kResponder, 0, -1);
    }
    void TearDown() override {
        // The attachment and the command log are let go before their directory is removed.
        clean();
        // With an error code argument, a directory that cannot be removed does not throw out of
        // the tear-down.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Passes one command line through ctlmain and returns its result. It resets nothing, so two
    // calls without SetUp between them act as two commands in one process; out and err hold the
    // text of the latest call only.
    int run(const std::string &line) {
        cmdline cl(line);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int r = ctlmain(cl.argc(), cl.data(), &kOps);
        err = ::testing::internal::GetCapturedStderr();
        out = ::testing::internal::GetCapturedStdout();
        return r;
    }
    std::vector<std::string> requests() {
        std::vector<std::string> v;
        for (const auto &m : g_d.requests) v.push_back(describe(m));
        return v;
    }
    // Refers to the live first option record and not to a copy. Read it after run and before the
    // next SetUp or TearDown.
    const opt_rec &r0() { return ppevt_optrec()[0]; }
};

using strings = std::vector<std::string>;

TEST_F(Execute, ChecksBeforeTheDaemonIsAsked) {
    // An unknown -s value prints the same text as a missing one, and only the code tells them
    // apart: EX_INVNAM against EX_REQARG. The last two rows succeed without needing a daemon.
    struct {
        const char *line;
        const char *err;
        int result;
    } cases[] = {
        {"twinexpect -g grp -s pair", "twinexpect: requires '-t <timeout>' as argument\n",
         EX_REQARG},
        {"twinexpect -g grp -t 10",
         "twinexpect: requires '-s <smpl/copy/pair/psus/psuse(psue)>' as argument\n", EX_REQARG},
        {"twinprobe -c", "twinprobe: requires '-g <group>' as argument\n", EX_REQARG},
        {"daxotakeoff -gs b -t 10", "daxotakeoff: requires '-g <group>' as argument\n",
         EX_REQARG},
        {"twinsettle -g grp -m 0A12345678", "twinsettle: requires '-t <timeout>' as argument\n",
         EX_REQARG},
        {"twinexpect -g grp -s bogus -t 10",
         "twinexpect: requires '-s <smpl/copy/pair/psus/psuse(psue)>' as argument\n", EX_INVNAM},
        {"twinexpect -nomsg", "", 0},  // nothing to do
        {"twinexpect -h -I", "", 0},
    };
    for (const auto &c : cases) {
        SetUp();
        int r = run(c.line);
        EXPECT_EQ(r, c.result) << c.line;
        EXPECT_EQ(g_reported, c.result) << c.line;
        EXPECT_EQ(err, c.err) << c.line;
        // With no request recorded and the link closed, the decision was made before any attempt
        // to attach. The result is then checked in three places: the return value, the report step
        // and the latched code.
        EXPECT_TRUE(g_d.requests.empty()) << c.line;
        EXPECT_FALSE(ctl_runstate().link_open) << c.line;
        EXPECT_EQ(ppevt_latched(), c.result) << c.line;
        TearDown();
    }
}

TEST_F(Execute, RequestsInOrderAndTheTargetSelection) {
    g_d.dflags = -1;  // the daemon checks resource groups: EVT_TARGET is sent
    run("twinexpect -g grp -s pair -t 10");
    strings got = requests();
    ASSERT_GE(got.size(), 3u);
    // Only the first three requests are compared, since the later ones belong to the wait itself.
    EXPECT_EQ(strings(got.begin(), got.begin() + 3),
              (strings{"L_DEBUG(1)", "L_RDEVT(0x110,grp,)", "L_RDEVT(0x800,grp,)"}));
    // Selection is 1 when the group alone is the target and 2 when a volume in it is named, as in
    // the second run below.
    EXPECT_EQ(r0().selection, 1);
    EXPECT_TRUE(ctl_runstate().link_open);
    EXPECT_TRUE(ctl_runstate().debug_attached);
    // The daemon hands over its log directory, and the log root is the parent of that directory.
    EXPECT_STREQ(logroot_dir(), fs::path(dir).parent_path().string().c_str());

    // Gives up the first attachment, so the second run attaches anew and got[1] is again the
    // request right after L_DEBUG.
    SetUp();
    g_d.dflags = -1;
    run("twinexpect -g grp -d vol -s pair -t 10");
    got = requests();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[1], "L_RDEVT(0x110,grp,vol)");
    EXPECT_EQ(r0().selection, 2);
}

TEST_F(Execute, DaemonAttachedOncePerProcess) {
    // No SetUp between these two runs: the attachment is process-wide and must survive the first
    // command. The second command sends no L_DEBUG but still asks about its own group.
    run("twinexpect -g grp -s pair -t 10");
    run("twinprobe -g grp2");
    strings got = requests();
    EXPECT_EQ(std::count(got.begin(), got.end(), "L_DEBUG(1)"), 1);
    EXPECT_NE(std::find(got.begin(), got.end(), "L_RDEVT(0x800,grp2,)"), got.end());
}

TEST_F(Execute, TimeoutRules) {
    // Expected values in the option record after the run, with -1 for not set. twinexpect and
    // daxotakeoff turn -t 30 into 3000, twinsettle into 300, and an interval of 5 becomes 500.
    // -nowait discards both values, and twinprobe and twinfresh leave them at -1 even when -t is
    // given.
    struct {
        const char *line;
        int timeout, interval;
    } cases[] = {
        {"twinexpect -g grp -s pair -t 30 5", 3000, 500},
        {"twinexpect -g grp -t 30 5 -nowait", -1, -1},
        // The takeover takes its time-out into its request and leaves -1 in
        // the record (TakeoverGetsTheNormalisedTimeOut).
        {"daxotakeover -g grp -t 0", -1, -1},
        {"daxotakeover -g grp", -1, -1},
        {"twinsettle -g grp -t 30", 300, -1},
        {"twinsettle -g grp -t 30 -nowait", -1, -1},
        {"daxotakeoff -g a -gs b -t 30 2", 3000, -1},
        {"twinprobe -g grp -t 30 2", -1, -1},
        {"twinfresh -g grp -t 30", -1, -1},
    };
    for (const auto &c : cases) {
        SetUp();
        run(c.line);
        EXPECT_EQ(r0().timeout, c.timeout) << c.line;
        EXPECT_EQ(r0().interval, c.interval) << c.line;
        TearDown();
    }
}

// The operations of an asynchronous takeover wait as long as -t says; a -t
// of 0 is one tick.
TEST_F(Execute, TakeoverGetsTheNormalisedTimeOut) {
    // Static because the dispatch hook is a plain function without a context argument, and a
    // member of a local struct can reach only static locals of the enclosing function.
    static std::vector<int32_t> seen;
    struct rec {
        static int dispatch(const char *, pairop_req *req) {
            seen.push_back(req->timeout);
            return 0;
        }
    };
    // Each accepted takeover dispatches two operations, and both must carry the same time-out: 1
    // for -t 0, and 3000 for -t 30. Without -t the command is refused before anything is
    // dispatched, hence the empty list.
    struct {
        const char *line;
        int result;
        std::vector<int32_t> timeouts;
    } cases[] = {
        {"daxotakeover -g grp -S -t 0", 1, {1, 1}},
        {"daxotakeover -g grp -S -t 30", 1, {3000, 3000}},
        {"daxotakeover -g grp -S", EX_REQARG, {}},
    };
    for (const auto &c : cases) {
        SetUp();
        // Set after SetUp, which would otherwise put the default answers back.
        g_d.mcver = 0x0300;
        g_d.wtevt_svol_async = true;
        seen.clear();
        // Operations are recorded here and not carried out. The hook is taken out again right
        // after the run, so that it does not stay in place for later tests.
        tko_set_dispatch(rec::dispatch);
        EXPECT_EQ(run(c.line), c.result) << c.line;
        tko_set_dispatch(nullptr);
        EXPECT_EQ(seen, c.timeouts) << c.line;
        TearDown();
    }
}

TEST_F(Execute, ArraySupportChecks) {
    // The rows show which answer feeds which message. For type 1 the printed mver is the high byte
    // (0x0503 gives 5), for type 0 the low byte (0x0501 gives 1), and hver is the high byte
    // (0x0309 gives 3). maxmun comes from mulim_rc in the first row, and from mulim_ia in the rows
    // with DAXOC_VIRN.
    struct {
        const char *env;
        const char *line;
        int arrtype, mcver, mulim_rc, mulim_ia;
        const char *err;
        int result;
    } cases[] = {
        {nullptr, "twinprobe -g grp", 1, 0x0503, 0, 64,
         "twinprobe command cannot be used for DAXO that RAID has NOT been supported DAXO "
         "function(type = 1,mver = 5,maxmun= 0).\n",
         EX_INVMUN},
        {"DAXOC_VIRN", "twinprobe -g grp", 0, 0x0500, 4, 64,
         "twinprobe command cannot be used for TOLVAN that the micro code has NOT been supported "
         "TOLVAN function(type = 0,mver = 0,maxmun = 64).\n",
         EX_UNWCOD},
        {"DAXOC_VIRN", "twinprobe -g grp", 0, 0x0501, 4, 0,
         "twinprobe command cannot be used for TOLVAN that the micro code has NOT been supported "
         "TOLVAN function(type = 0,mver = 1,maxmun = 0).\n",
         EX_UNWCOD},
        {nullptr, "twinsettle -g grp -t 5", 1, 0x0309, 4, 64,
         "twinsettle command cannot be used that the micro code has NOT been supported the "
         "Q-Marker(hver = 3).\n",
         EX_UNWCOD},
        {nullptr, "daxotakeoff -g a -gs b", 1, 0x0809, 4, 64,
         "daxotakeoff command cannot be used that the micro code has NOT been supported KJ(hver "
         "= 8).\n",
         EX_UNWCOD},
        // The array cannot tell the group: its code is the result.
        {nullptr, "twinprobe -g nogrp", 1, 0x0903, 4, 64, "", EX_ENOGRP},
    };
    for (const auto &c : cases) {
        SetUp();
        env_guard e;
        if (c.env) e.set(c.env, "1");
        g_d.arrtype = c.arrtype;
        g_d.mcver = c.mcver;
        g_d.mulim_rc = c.mulim_rc;
        g_d.mulim_ia = c.mulim_ia;
        if (c.result == EX_ENOGRP) g_d.grpver_rc = EX_ENOGRP;
        int r = run(c.line);
        EXPECT_EQ(r, c.result) << c.line;
        EXPECT_EQ(err, c.err) << c.line;
        TearDown();
    }
}

TEST_F(Execute, ForcedMuSkipsTheCopyModeCheck) {
    // Both kinds of support are switched off, so the message could come from either check. Only
    // its absence is tested, not the result of the command.
    g_d.mcver = 0x0500;  // no in-array support
    g_d.mulim_rc = 0;    // no remote support either
    run("twinprobe -g grp -FVIRN 3");
    EXPECT_EQ(err.find("cannot be used for"), std::string::npos) << err;
    // The counterpart without -FVIRN: missing remote support alone is now enough to refuse the
    // command, which shows that the option made the difference above.
    SetUp();
    g_d.mulim_rc = 0;
    int r = run("twinprobe -g grp");
    EXPECT_EQ(r, EX_INVMUN);
}

TEST_F(Execute, DeviceResolvedToAGroup) {
    // Negative so that the 0x110 request is sent, which shows the resolved names on their way back
    // to the daemon.
    g_d.dflags = -1;
    run("twinexpect -d 12345 100 1 -s pair -t 10");
    strings got = requests();
    ASSERT_GE(got.size(), 4u);
    // The lookup goes out first with empty names, because finding them is its purpose. The device
    // is identified by serial, ldev, unit and MU instead.
    EXPECT_EQ(got[1], "L_RDEVT(0x80,,)");
    const auto *q = reinterpret_cast<const rdevt_msg *>(g_d.requests[1].data());
    EXPECT_EQ(q->serial, 12345);
    EXPECT_EQ(q->ldev, 100);
    // No -u was given, so the unit stays open; the run with -u 2 below sends 2.
    EXPECT_EQ(q->unit, -1);
    // Bytes 0 to 7 hold bits 0 to 63, so bit 65 is bit 1 of byte 8, which is 0x02.
    EXPECT_EQ(q->mubits[8], 0x02);  // MU 1 of the remote copy: bit 65
    EXPECT_EQ(got[2], "L_RDEVT(0x110,g1,v1)");
    EXPECT_EQ(out, "The target device is executed as Group[g1] Pairvol[v1].\ntwinexpect : Wait status done.\n");
    EXPECT_EQ(r0().selection, 2);
    // -d ends up as if both -g and -d had been typed. With -dg, below, only the group is kept and
    // the returned volume name is dropped.
    EXPECT_EQ(r0().opt_flags & (OPTF_GROUP | OPTF_DEV), OPTF_GROUP | OPTF_DEV);

    SetUp();
    g_d.dflags = -1;
    run("twinexpect -dg 12345 100 -s pair -t 10 -u 2");
    got = requests();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(reinterpret_cast<const rdevt_msg *>(g_d.requests[1].data())->unit, 2);
    EXPECT_EQ(got[2], "L_RDEVT(0x110,g1,)");
    EXPECT_EQ(out, "The target device is executed as Group[g1].\ntwinexpect : Wait status done.\n");
    EXPECT_EQ(r0().selection, 1);
    EXPECT_EQ(r0().opt_flags & (OPTF_GROUP | OPTF_DEV), OPTF_GROUP);

    SetUp();
    // A failed lookup passes the daemon's code through as the result and prints no target line.
    // The message shows the port as ? because no unit was given.
    g_d.getgrp_rc = EX_ENOGRP;
    int r = run("twinexpect -d 12345 100 2 -s pair -t 10");
    EXPECT_EQ(r, EX_ENOGRP);
    EXPECT_EQ(err, "Could not find a group on configuration file for this LDEV.(Port# ?,Seq# "
                   "12345,LDEV# 100,mun# 2)\n");
    EXPECT_EQ(out, "");
}

TEST_F(Execute, TakeoffNeedsTwoGroupsGivenAlike) {
    // Both sides must be given in the same way, either two groups or two volumes, and the groups
    // must differ. The third row is refused because only one side names a volume.
    struct {
        const char *line;
        bool refused;
    } cases[] = {
        {"daxotakeoff -g a -gs a", true},
        {"daxotakeoff -g a -ds vol", true},
        {"daxotakeoff -g a -d v -gs b", true},
        {"daxotakeoff -g a -gs b", false},
        {"daxotakeoff -g a -d v -gs b -ds w", false},
    };
    for (const auto &c : cases) {
        SetUp();
        int r = run(c.line);
        // Searched for, not compared whole: an accepted row may still print or fail for other
        // reasons, so the result is checked only for refused rows.
        bool refused = err.find("daxotakeoff: two group must be specified as the same mode and "
                                "different group.\n") != std::string::npos;
        EXPECT_EQ(refused, c.refused) << c.line << err;
        if (c.refused) {
            EXPECT_EQ(r, EX_INVARG) << c.line;
        }
        TearDown();
    }
}

TEST_F(Execute, AttachFailures) {
    // No daemon at all: the link gives up after its tries. The instance is
    // this test's own, so that no other run's daemon answers on it.
    cm_reset();
    // Keeps the tries off the real clock. The real clock is put back straight after the run,
    // before the checks.
    plat::clock_use_manual(1700000000000);
    env.set("DAXOMINST", std::to_string(twintest::test_instance(6900)).c_str());
    // The instance must be looked up again after DAXOMINST has changed.
    inst_reset();
    int r = run("twinprobe -g grp");
    plat::clock_use_real();
    EXPECT_EQ(r, EX_ATTDAX);
    EXPECT_FALSE(ctl_runstate().link_open);

    // The daemon refuses the debug set-up.
    SetUp();
    // SetUp has put the responder back, so the link opens and only the L_DEBUG answer fails. That
    // is why link_open is true while debug_attached is false, unlike the first half, where the
    // link itself never opens.
    g_d.debug_rc = -1;
    r = run("twinprobe -g grp");
    EXPECT_EQ(r, EX_ATTDBG);
    EXPECT_TRUE(ctl_runstate().link_open);
    EXPECT_FALSE(ctl_runstate().debug_attached);
}

}  // namespace
