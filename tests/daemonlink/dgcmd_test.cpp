// L_DEBUG: the words the first reply latches, the control API and the
// command-side set-up with its environment variables.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "daemonlink/dgcmd.h"
#include "foundation/sdaxofl.h"
#include "linktest.h"
#include "platform/sysinfo.h"
#include "support/link_script.h"

using linktest::count_of;

namespace {

// Plays the daemon's side of L_DEBUG and checks what the command keeps, sends and logs. A test
// queues replies made by daemon_reply, calls cmc_debugf, dg_ctlreq or dg_cmdinit, then reads the
// recorded requests through dbg and the kept words through the dg_ getters. Those getters take no
// context: what they return outlives a single call, so CmdInit resets it before and after each of
// its cases.
const ldebug_msg &dbg(const twintest::link_script &s, size_t i) {
    return *reinterpret_cast<const ldebug_msg *>(s.requests().at(i).data());
}

// The reply a daemon gives: common fields and the trace settings.
twintest::link_script::editor daemon_reply(int32_t pid, int32_t units, int32_t dflags) {
    // Captures by value, because the script runs the editor later, when the arguments of this call
    // are gone.
    return [=](unsigned char *m) {
        ldebug_msg *d = reinterpret_cast<ldebug_msg *>(m);
        d->dpid = pid;
        d->minver = 0x0102;
        d->fctbl = 3;
        d->nunits = units;
        d->dflags = dflags;
        strcpy(d->logdir, "C:\\DAXOM\\log\\daxomlog_host");
        d->trc.flags = TRC_DEFAULT | TRC_ON | TRC_BUFFERED;
        d->trc.level = 4;
        memset(d->trc.mask, 0xff, sizeof d->trc.mask);
        d->wrap = trc_wrap{123, 1048576};
        strcpy(d->cmddev, "\\\\.\\CMD-64015-7-CL1-A*");
        d->attached = 1, d->used = 2, d->same = 3;
        strcpy(d->raddr, "192.0.2.7");
        // 31 characters and the terminator, longer than the control record's field, so that the
        // cut shows.
        memset(d->rserv, 's', 31);
        d->rserv[31] = '\0';
    };
}

using Debug = linktest::LinkFixture;

TEST_F(Debug, FirstReplyLatchesTheWords) {
    twintest::link_script s;
    // A flag word of -1 is a value like any other: the second reply does
    // not take its place.
    s.reply(0, daemon_reply(4321, 2, -1));
    // Process id, unit count and flag word all differ from the first reply, so any word taken
    // again would show below.
    s.reply(0, daemon_reply(999, 7, 0));
    char dir[256];
    // Before the first reply the unit count reads -1.
    EXPECT_EQ(dg_unitcnt(), -1);
    EXPECT_EQ(cmc_debugf(DBG_GETCMDTRC, dir, nullptr, nullptr), 0);
    EXPECT_STREQ(dir, "C:\\DAXOM\\log\\daxomlog_host");
    EXPECT_EQ(cmc_debugf(DBG_GETDMNTRC, dir, nullptr, nullptr), 0);
    EXPECT_EQ(dg_daemonpid(), 4321);
    EXPECT_EQ(dg_minver(), 0x0102);
    EXPECT_EQ(dg_fctbl(), 3);
    EXPECT_EQ(dg_unitcnt(), 2);
    // Comes from the flag word of -1 in the first reply; the 0 in the second has not replaced it.
    EXPECT_EQ(dg_rsgchk(), -1);
    EXPECT_EQ(dbg(s, 0).hdr.kind, L_DEBUG);
    EXPECT_EQ(dbg(s, 0).hdr.len, L_DEBUG_LEN - CM_HDRLEN);
    EXPECT_EQ(dbg(s, 1).opcode, DBG_GETDMNTRC);

    // The link's own code does not reach the caller: -6 becomes -1, with one log line.
    s.reply(-6);
    EXPECT_EQ(cmc_debugf(DBG_GETCMDTRC, dir, nullptr, nullptr), -1);
    EXPECT_EQ(count_of(log(), "cmc_debugf error\n"), 1);
}

// One call with several flags set becomes a fixed series of requests. The three command trace
// flags share one read and one set: the daemon's settings are fetched first, the requested level
// and size are laid over them, and the result is sent back. The device, host and shutdown requests
// follow.
TEST_F(Debug, ControlApiAsksInOrderAndWritesBack) {
    twintest::link_script s;
    for (int i = 0; i < 6; ++i) s.reply(0, daemon_reply(1, 1, 0));
    dg_ctlrec r{};
    r.flags = CTL_CMDTRC | CTL_CMD_ONLVL | CTL_CMD_SIZE | CTL_CMDDEV | CTL_RHOST | CTL_SHUTDOWN;
    r.cmd.on = 1;
    r.cmd.level = 9;
    r.cmd.size_kb = 64;
    r.unit = 3;
    strcpy(r.group, "G9");
    EXPECT_EQ(dg_ctlreq(&r), 0);
    std::vector<int> ops;
    for (size_t i = 0; i < s.requests().size(); ++i) ops.push_back(dbg(s, i).opcode);
    EXPECT_EQ(ops, (std::vector<int>{DBG_GETCMDTRC, DBG_SETCMDTRC, DBG_CMDDEV, DBG_RHOST, DBG_SHUTDOWN}));
    const ldebug_msg &set = dbg(s, 1);
    // Nobody asked for buffering here; the bit comes from the daemon's reply and is carried into
    // the set.
    EXPECT_EQ(set.trc.flags, TRC_DEFAULT | TRC_ON | TRC_BUFFERED);
    EXPECT_EQ(set.trc.level, 9);
    // The record counts in KB and the message in bytes: 64 * 1024 = 65536.
    EXPECT_EQ(set.wrap.limit, 65536u);
    EXPECT_EQ(dbg(s, 2).unit, 3);
    EXPECT_STREQ(dbg(s, 3).group, "G9");
    EXPECT_EQ(r.cmd.on, 1);
    EXPECT_EQ(r.cmd.buffered, 1);
    // The scripted replies still say level 4 and 1048576 bytes, so 9 and 64 show that the
    // requested values stand in the record.
    EXPECT_EQ(r.cmd.level, 9);
    EXPECT_EQ(r.cmd.size_kb, 64);
    EXPECT_STREQ(r.logdir, "C:\\DAXOM\\log\\daxomlog_host");
    EXPECT_STREQ(r.cmddev, "\\\\.\\CMD-64015-7-CL1-A*");
    EXPECT_EQ(r.attached, 1);
    EXPECT_EQ(r.same, 3);
    EXPECT_STREQ(r.raddr, "192.0.2.7");
    EXPECT_EQ(std::string(r.rserv), std::string(29, 's'));  // cut to its 30-byte field

    // A size that does not fit the 32-bit byte count is refused.
    s.reply(0, daemon_reply(1, 1, 0));
    dg_ctlrec big{};
    big.flags = CTL_CMDTRC | CTL_CMD_SIZE;
    // 0x200000 KB times 1024 is 2^31 bytes, one more than the largest signed 32-bit number.
    big.cmd.size_kb = 0x200000;
    EXPECT_EQ(dg_ctlreq(&big), -1);
    // One request more than the five before: a single exchange took place, and no set followed it.
    EXPECT_EQ(s.requests().size(), 6u);
}

// One environment and its outcome. A null sz, lvl or buf leaves that variable unset. Where rc is
// not 0 the test stops after the log, so the values from on to pos are not looked at.
struct env_case {
    const char *name;
    const char *sz, *lvl, *buf;
    int rc;
    bool on, buffered;
    int level;
    uint32_t limit, pos;
    const char *line;  // expected in the log; "box" for the warning box
};

// Found by googletest through the argument's namespace; it prints the row's name in place of the
// raw bytes of the struct.
void PrintTo(const env_case &c, std::ostream *os) { *os << c.name; }

struct CmdInit : linktest::LinkFixture, ::testing::WithParamInterface<env_case> {
    std::filesystem::path root;
    void SetUp() override {
        LinkFixture::SetUp();
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        root = std::filesystem::temp_directory_path() / ("twin_dgcmd_" + std::to_string(plat::proc_id()));
        std::filesystem::create_directories(root);
        plat::env_set("DAXO_ROOT", root.string().c_str());
        osd_reset();
        dg_reset();
        // Both sinks lead to the capture that log() returns, so the box and the error lines can be
        // counted in one place.
        dg_setsink(linktest::capture, linktest::capture);
        // Variables set in the tester's own shell would otherwise change the outcome of the rows
        // that leave them unset.
        for (const char *v : {"DAXOC_TRCSZ", "DAXOC_TRCLVL", "DAXOC_TRCBUF"}) plat::env_set(v, nullptr);
    }
    // dg_exit comes first, while the settings it works on are still there. The removal reports
    // through ec and does not throw, so a file left behind cannot fail a case.
    void TearDown() override {
        dg_exit();
        dg_reset();
        for (const char *v : {"DAXOC_TRCSZ", "DAXOC_TRCLVL", "DAXOC_TRCBUF", "DAXO_ROOT"}) plat::env_set(v, nullptr);
        osd_reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        LinkFixture::TearDown();
    }
};

TEST_P(CmdInit, EnvironmentOverDaemonSettings) {
    const env_case &c = GetParam();
    if (c.sz) plat::env_set("DAXOC_TRCSZ", c.sz);
    if (c.lvl) plat::env_set("DAXOC_TRCLVL", c.lvl);
    if (c.buf) plat::env_set("DAXOC_TRCBUF", c.buf);
    twintest::link_script s;
    s.reply(0, daemon_reply(77, 1, 0));
    ASSERT_EQ(dg_cmdinit(), c.rc) << log();
    EXPECT_EQ(dbg(s, 0).opcode, DBG_GETCMDTRC);
    const char *box = "/******************************* WARNING ************************************/\n";
    // "box" is a mark and not log text: the starred line opens and closes the warning, hence two
    // of them around one message.
    if (std::string(c.line) == "box") {
        EXPECT_EQ(count_of(log(), box), 2) << log();
        EXPECT_EQ(count_of(log(), "/*  The internal trace control parameters of the DAXO commands are changed. */\n"), 1);
    } else {
        EXPECT_EQ(count_of(log(), box), 0);
        if (*c.line) {
            EXPECT_EQ(count_of(log(), c.line), 1) << log();
        } else {
            // With no override in the environment the set-up has to be silent.
            EXPECT_EQ(log(), "");
        }
    }
    if (c.rc != 0) return;
    const trc_ctl *t = dg_trcctl();
    // Taken from the daemon's flags unless the environment overrides them. Level -1 turns the
    // trace off but leaves the daemon's level 4 in place.
    EXPECT_EQ((t->flags & TRC_ON) != 0, c.on);
    EXPECT_EQ((t->flags & TRC_BUFFERED) != 0, c.buffered);
    EXPECT_EQ(t->level, c.level);
    EXPECT_EQ(dg_trcwrapst()->limit, c.limit);
    // The write position goes with the size: the daemon's 123 is kept until DAXOC_TRCSZ sets a new
    // limit, and then it starts again at 0.
    EXPECT_EQ(dg_trcwrapst()->pos, c.pos);
    EXPECT_STREQ(dg_logdir(), "C:\\DAXOM\\log\\daxomlog_host");
    // The directory is the one the daemon reported; the process id gives each command its own file
    // in it.
    std::string trc = "C:\\DAXOM\\log\\daxomlog_host\\daxoc_" + std::to_string(plat::proc_id()) + "_trc.txt";
    EXPECT_EQ(std::string(dg_trcpath()), trc);
    // Holds for the level_off row too: the file is open even with the trace turned off.
    EXPECT_NE(dg_trcfile(), nullptr);
}

// The rows take the daemon's settings alone, then one variable at a time. Level 16 is the first
// value past the range. Size 2097152 KB is 2^31 bytes and is refused with the same line as size 0.
// DAXOC_TRCBUF set to 1 clears buffering.
const env_case ENVS[] = {
    {"daemon_settings", nullptr, nullptr, nullptr, 0, true, true, 4, 1048576, 123, ""},
    {"level_off", nullptr, "-1", nullptr, 0, false, true, 4, 1048576, 123, "box"},
    {"level_9", nullptr, "9", nullptr, 0, true, true, 9, 1048576, 123, "box"},
    {"level_16", nullptr, "16", nullptr, -1, false, false, 0, 0, 0,
     "[ERROR]: requires '0 <= level <= 15' as environment variable(DAXOC_TRCLVL)\n"},
    {"size_0", "0", nullptr, nullptr, -1, false, false, 0, 0, 0,
     "[ERROR]: requires 'size > 0' as environment variable(DAXOC_TRCSZ)\n"},
    {"size_64", "64", nullptr, nullptr, 0, true, true, 4, 65536, 0, "box"},
    {"size_too_big", "2097152", nullptr, nullptr, -1, false, false, 0, 0, 0,
     "[ERROR]: requires 'size > 0' as environment variable(DAXOC_TRCSZ)\n"},
    {"unbuffered", nullptr, nullptr, "1", 0, true, false, 4, 1048576, 123, "box"},
};
// Test names may hold letters, digits and underscores and must not repeat, which binds the name
// field of each row.
INSTANTIATE_TEST_SUITE_P(All, CmdInit, ::testing::ValuesIn(ENVS),
                         [](const ::testing::TestParamInfo<env_case> &i) { return std::string(i.param.name); });

// Without any answer there are no daemon settings to start from, so the set-up gives -1 after the
// one line from cmc_debugf.
TEST_F(Debug, SetUpFailsWithoutAnAnswer) {
    twintest::link_script s;
    s.reply_fail();
    EXPECT_EQ(dg_cmdinit(), -1);
    EXPECT_EQ(count_of(log(), "cmc_debugf error\n"), 1);
}

}  // namespace
