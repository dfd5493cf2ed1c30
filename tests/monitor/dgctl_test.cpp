// The daemon's control handlers: the L_DEBUG answer built from the units of
// a configuration, each opcode, the shutdown request answered before the
// daemon signals itself, the inline shutdown and a termination signal, and
// the daemon lock that keeps the handler's closes away from a busy loop.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/daxomc.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "daemonlink/dgcmd.h"
#include "foundation/sdaxomp.h"
#include "foundation/timer.h"
#include "mon_fixture.h"
#include "monitor/dgctl.h"
#include "monitor/montbl.h"
#include "platform/mailslot.h"
#include "platform/signals.h"
#include "platform/sysinfo.h"
#include "support/fakedaemon_run.h"

namespace {

using montest::MonBase;

// Log and trace apart: the "[L_DEBUG]" lines belong to the trace.
std::string g_log, g_trc;
int log_sink(const char *t) {
    g_log += t;
    return 1;
}
int trc_sink(const char *t) {
    g_trc += t;
    return 1;
}

struct array_row {
    int hver, mver;
    int attr;  // attribute byte of the unit's command device
};

// Only array A carries used, attached and same counts. Its 7 attached, 3 used and 2 same are
// answered as 4, 2 and 1, and B's missing ones as 0, -1 and -1.
std::string arrays_text(const array_row &a, const array_row &b) {
    char t[1024];
    snprintf(t, sizeof t,
             "array A serial=64015 model=3 hver=%d mver=%d maxdaxo=4 maxvirn=3 maxldev=4096 used=3 attached=7 same=2\n"
             "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2 attr=%d\n"
             "array B serial=64016 model=3 hver=%d mver=%d maxdaxo=4 maxvirn=3 maxldev=4096\n"
             "cmddev B PhysicalDrive8 pd8 port=0 target=1 lun=2 attr=%d\n",
             a.hver, a.mver, a.attr, b.hver, b.mver, b.attr);
    return t;
}
// Two command devices on two arrays give two units. G1 has two remote hosts for the failover test
// to switch between; G2 has none and gives the empty answer.
constexpr const char *kConf =
    "DAXOM_MON\nNONE 34101 500 20\n\n"
    "DAXOM_CMD\n\\\\.\\PhysicalDrive7\n\\\\.\\PhysicalDrive8\n\n"
    "DAXOM_DEV\nG1 d1 CL1-A 0 5\nG2 e1 CL1-A 0 6\n\n"
    "DAXOM_INST\nG1 127.0.0.1 34102\nG1 127.0.0.2 34103\n";

struct DgCtl : MonBase {
    void SetUp() override {
        MonBase::SetUp();
        dg_ctlreset();
        sctl_seteio(0);
        // The base's log_capture goes first; from here on, this file's two sinks receive log and
        // trace separately.
        cap.reset();
        g_log.clear(), g_trc.clear();
        dg_setsink(log_sink, trc_sink);
        dg_trcctl()->flags |= TRC_ON;
        dg_trcctl()->level = 4;
        memset(dg_trcctl()->mask, 0xff, sizeof dg_trcctl()->mask);
    }
    // The sinks, the EIO switch, the control state and the lock wait outlive a test, so each is
    // put back before the base clears the configuration.
    void TearDown() override {
        dg_setsink(nullptr, nullptr);
        sctl_seteio(0);
        dg_ctlreset();
        dg_setdmnlockwait(-1);
        MonBase::TearDown();
    }
    // With the defaults 5.9 and 6.3 the lowest hver and the lowest mver come from different units.
    // The ASSERT leaves only this function, so a failed build marks the test failed without ending
    // it.
    void configure(const array_row &a = {5, 9, 0}, const array_row &b = {6, 3, 0}) {
        ASSERT_EQ(build(arrays_text(a, b), kConf), 0) << g_log;
    }
    // A request as the dispatcher hands it over.
    ldebug_msg request(int opcode) {
        ldebug_msg m{};
        m.hdr.kind = L_DEBUG;
        // Starting at -1 means that a 0 in the answer was written by the handler.
        m.hdr.rc = -1;
        m.hdr.value = 77;
        m.hdr.len = L_DEBUG_LEN - CM_HDRLEN;
        m.opcode = opcode;
        return m;
    }
    ldebug_msg *ask(ldebug_msg &m, int value = 77) {
        // The answer is built in the request itself. The cast back works because hdr lies at the
        // start of ldebug_msg.
        return reinterpret_cast<ldebug_msg *>(dg_ldebugf(&m.hdr, value, nullptr));
    }
};

// ------------------------------------------------------- the common answer

struct common_case {
    const char *name;
    array_row a, b;
    uint32_t dmnflags;  // as the set-up left them
    int unregistered;   // monitored LDEVs not yet registered
    int opcode;
    int rc;
    // High byte from the lowest hver, low byte from the lowest mver, each taken on its own: 5.9
    // and 6.3 give 0x0503, a version neither array has.
    int minver;
    // Bit 1 is set when no monitored LDEV waits for registration. Bit 0 reports protection, from
    // the environment or from a path. A resource-group unit adds 0x80010000.
    uint32_t word;      // the flag word answered
    // Protection found on a path (attr 0x80) shows in the answer only and leaves this word 0,
    // while the resource-group bits stay in it.
    uint32_t kept;      // the daemon's flag word afterwards
};
void PrintTo(const common_case &c, std::ostream *os) { *os << c.name; }

// The protect rows have one LDEV unregistered, so bit 1 is clear and the answer is 0x1 alone. The
// unknown opcodes 12 and 0 get rc -1 but the same filled fields as a known one.
const common_case kCommon[] = {
    {"LowestOfEachByte", {5, 9, 0}, {6, 3, 0}, 0, 0, DBG_GETDMNTRC, 0, 0x0503, 0x2, 0},
    {"UnknownOpcodeStillFilled", {5, 9, 0}, {6, 3, 0}, 0, 0, 12, -1, 0x0503, 0x2, 0},
    {"OpcodeZeroUnknown", {8, 1, 0}, {8, 1, 0}, 0, 0, 0, -1, 0x0801, 0x2, 0},
    {"UnregisteredLdevsClearBit1", {5, 9, 0}, {6, 3, 0}, 0, 2, DBG_GETDMNTRC, 0, 0x0503, 0x0, 0},
    {"ProtectFromEnvironment", {5, 9, 0}, {6, 3, 0}, DGD_PROTECT, 1, DBG_GETDMNTRC, 0, 0x0503, 0x1, DGD_PROTECT},
    {"ProtectFromAPath", {5, 9, 0}, {6, 3, 0x80}, 0, 1, DBG_GETDMNTRC, 0, 0x0503, 0x1, 0},
    {"ResourceGroupUnit", {5, 9, 0x10}, {6, 3, 0}, 0, 0, DBG_GETDMNTRC, 0, 0x0503, 0x80010002u, 0x80010000u},
    // The bit the set-up set stays: ORed, it does not carry into bit 17.
    {"ResourceGroupWithCapLunm", {5, 9, 0}, {6, 3, 0x10}, DGD_BAYSETUP, 0, DBG_GETDMNTRC, 0, 0x0503, 0x80010002u,
     0x80010000u},
};

struct Common : DgCtl, ::testing::WithParamInterface<common_case> {};

TEST_P(Common, FilledForEveryOpcode) {
    const common_case &c = GetParam();
    configure(c.a, c.b);
    // Set after configure, so the row's flags are what the first request meets; the 3 comes back
    // as fctbl.
    dg_setdmnstate(c.dmnflags, 3);
    dg_setlogdir("C:\\DAXOM\\log\\curlog\\daxomlog_h1");
    mon_ctxtbl[0].unregcnt = static_cast<uint32_t>(c.unregistered);
    ldebug_msg m = request(c.opcode);
    // Twice: the second answer must not add the resource-group bits again.
    for (int round = 0; round < 2; ++round) {
        // 41 and 42 differ from the 77 in the request, so the answer's value must come from the
        // argument.
        ldebug_msg *r = ask(m, 41 + round);
        ASSERT_EQ(r, &m);
        EXPECT_EQ(m.hdr.rc, c.rc);
        EXPECT_EQ(m.hdr.value, 41 + round);
        EXPECT_EQ(m.hdr.len, L_DEBUG_LEN - CM_HDRLEN);
        EXPECT_EQ(m.dpid, os_getpid());
        EXPECT_EQ(m.nunits, 2);
        EXPECT_EQ(m.minver, c.minver);
        EXPECT_EQ(m.fctbl, 3);
        EXPECT_STREQ(m.logdir, "C:\\DAXOM\\log\\curlog\\daxomlog_h1");
        EXPECT_EQ(static_cast<uint32_t>(m.dflags), c.word) << std::hex << m.dflags;
        EXPECT_EQ(dg_dmnflags(), c.kept);
    }
    char line[80];
    snprintf(line, sizeof line, "[Command attached] : opcode = %d,Num_rest = %d : ", c.opcode, c.unregistered);
    EXPECT_NE(g_trc.find(line), std::string::npos) << g_trc;
}

INSTANTIATE_TEST_SUITE_P(Cases, Common, ::testing::ValuesIn(kCommon),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(DgCtl, AttachedTraceOnlyWhileTracing) {
    configure();
    dg_trcctl()->flags &= ~TRC_ON;
    // Cleared after configure, which may have traced before, so an empty string speaks for the
    // request alone.
    g_trc.clear();
    ldebug_msg m = request(DBG_GETCMDTRC);
    ask(m);
    EXPECT_EQ(g_trc, "");
}

TEST_F(DgCtl, NoUnitsAnswersNoVersion) {
    ldebug_msg m = request(DBG_GETCMDTRC);
    ask(m);
    EXPECT_EQ(m.nunits, 0);
    // Without units there is no version to take the lowest of: the answer is 0xFFFF, and rc is
    // still 0.
    EXPECT_EQ(m.minver, 0xFFFF);
    EXPECT_EQ(m.hdr.rc, 0);
}

// ------------------------------------------------------------ trace controls

struct trc_step {
    int opcode;
    int level_in;         // the message's level on the way in (-1 none)
    uint32_t pos_in;      // and its wrap position
    int level_out;        // the message's level on the way out
    uint32_t pos_out;
    // What both control blocks must hold after the step, so a change made to the wrong one shows
    // up.
    int dmn_level, cmd_level;
    uint32_t dmn_pos, cmd_pos;
};

TEST_F(DgCtl, TraceControlsReadAndSet) {
    configure();
    dg_trcctl()->level = 4;
    *dg_trcwrapst() = trc_wrap{100, 1 << 20};
    dg_cmdtrcctl()->level = 4;
    *dg_cmdtrcwrap() = trc_wrap{0, 1 << 20};
    // The rows form one sequence, each starting from the state the row before left. Setting the
    // daemon's level to 9 with position 555 leaves its position at 100; setting the commands'
    // takes both, level 7 and position 33.
    const trc_step steps[] = {
        // The daemon's level changes at once, its wrap state stays.
        {DBG_SETDMNTRC, 9, 555, 9, 555, 9, 4, 100, 0},
        {DBG_GETDMNTRC, 0, 0, 9, 100, 9, 4, 100, 0},
        // The commands see the change only once it is set for them.
        {DBG_GETCMDTRC, 0, 0, 4, 0, 9, 4, 100, 0},
        {DBG_SETCMDTRC, 7, 33, 7, 33, 9, 7, 100, 33},
        {DBG_GETCMDTRC, 0, 0, 7, 33, 9, 7, 100, 33},
    };
    for (const trc_step &s : steps) {
        ldebug_msg m = request(s.opcode);
        // The daemon's own block is the base, so a set request brings a new level with unchanged
        // flags and mask.
        m.trc = *dg_trcctl();
        m.trc.level = static_cast<uint8_t>(s.level_in);
        m.wrap = trc_wrap{s.pos_in, 1 << 20};
        ask(m);
        SCOPED_TRACE(s.opcode);
        EXPECT_EQ(m.hdr.rc, 0);
        EXPECT_EQ(m.trc.level, s.level_out);
        EXPECT_EQ(m.wrap.pos, s.pos_out);
        EXPECT_EQ(dg_trcctl()->level, s.dmn_level);
        EXPECT_EQ(dg_cmdtrcctl()->level, s.cmd_level);
        EXPECT_EQ(dg_trcwrapst()->pos, s.dmn_pos);
        EXPECT_EQ(dg_cmdtrcwrap()->pos, s.cmd_pos);
    }
}

// ------------------------------------------------------- command devices

struct dev_case {
    const char *name;
    int opcode;
    int unit;
    int attr_b;
    const char *dev;
    int attached, used, same;  // 11, 12, 13 = left as they came
};
void PrintTo(const dev_case &c, std::ostream *os) { *os << c.name; }

// Two units make 0 and 1 the valid numbers, so 2 is the first beyond the end. A bad unit gives an
// empty name, rc 0 and the counts 11, 12 and 13 as sent. A path with attribute 0x80 gets a * after
// its name.
const dev_case kDevs[] = {
    {"CurrentPath", DBG_CMDDEV, 0, 0, "\\\\.\\PhysicalDrive7", 4, 2, 1},
    {"ProtectedPathMarked", DBG_CMDDEV, 1, 0x80, "\\\\.\\PhysicalDrive8*", 0, -1, -1},
    {"UnitOutOfRange", DBG_CMDDEV, 99, 0, "", 11, 12, 13},
    {"NegativeUnit", DBG_CMDDEV, -1, 0, "", 11, 12, 13},
    {"UnitOneBeyondTheLast", DBG_CMDDEV, 2, 0, "", 11, 12, 13},
    {"SwitchUnitOutOfRange", DBG_CMDDEVSW, 99, 0, "", 11, 12, 13},
    {"SwitchNegativeUnit", DBG_CMDDEVSW, -5, 0, "", 11, 12, 13},
};

struct Devs : DgCtl, ::testing::WithParamInterface<dev_case> {};

TEST_P(Devs, NameAndCounts) {
    const dev_case &c = GetParam();
    configure({5, 9, 0}, {6, 3, c.attr_b});
    // The pointers themselves are kept: comparing them after the request shows whether a unit was
    // moved to another path.
    char *cur0 = unit_curcmddev(0), *cur1 = unit_curcmddev(1);
    ldebug_msg m = request(c.opcode);
    m.unit = c.unit;
    // Filled without a terminator, so an empty name must have been ended by the handler.
    memset(m.cmddev, 'x', sizeof m.cmddev);
    m.attached = 11, m.used = 12, m.same = 13;
    ask(m);
    EXPECT_EQ(m.hdr.rc, 0);
    EXPECT_STREQ(m.cmddev, c.dev);
    EXPECT_EQ(m.attached, c.attached);
    EXPECT_EQ(m.used, c.used);
    EXPECT_EQ(m.same, c.same);
    // Nothing was switched.
    EXPECT_EQ(unit_curcmddev(0), cur0);
    EXPECT_EQ(unit_curcmddev(1), cur1);
    EXPECT_EQ(g_log.find("No device is ready"), std::string::npos) << g_log;
}

INSTANTIATE_TEST_SUITE_P(Cases, Devs, ::testing::ValuesIn(kDevs),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(DgCtl, LongPathNameCutBeforeTheMark) {
    configure();
    auto *p = static_cast<cmddev_path *>(calloc(1, sizeof(cmddev_path)));
    memset(p->name, 'N', sizeof p->name - 1);
    p->unit = 0, p->port = 255, p->protect = 1;
    cmddev_add(p);
    *punit_curcmddev_ref(0) = p->name;
    ldebug_msg m = request(DBG_CMDDEV);
    m.unit = 0;
    ask(m);
    // Sixty-two characters and the mark make 63: the name is cut so that the * still fits.
    EXPECT_EQ(std::string(m.cmddev), std::string(62, 'N') + "*");
}

// ------------------------------------------------------------ remote hosts

TEST_F(DgCtl, RemoteHostsAndFailover) {
    configure();
    // An IPv6 partner, as the reader leaves a resolved one.
    auto *h6 = static_cast<cfg_host *>(calloc(1, sizeof(cfg_host)));
    h6->addr.family = 23;
    const uint8_t v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    memcpy(h6->addr.v6, v6, sizeof v6);
    // The port is stored high byte first whatever the host's order: 34199 is 0x8597, so the bytes
    // are 0x85 and 0x97.
    auto *pb = reinterpret_cast<uint8_t *>(&h6->addr.port);
    pb[0] = 34199 >> 8, pb[1] = 34199 & 0xFF;
    int err = 0;
    ASSERT_EQ(cfg_grp_addhost("G6", h6, &err), 0);
    struct step {
        int opcode;
        const char *group;
        const char *addr, *serv;
    } const steps[] = {
        {DBG_RHOST, "G1", "127.0.0.1", "34102"},
        {DBG_RHOSTSW, "G1", "127.0.0.2", "34103"},
        {DBG_RHOST, "G1", "127.0.0.2", "34103"},
        {DBG_RHOSTSW, "G1", "127.0.0.1", "34102"},
        {DBG_RHOST, "G6", "fe80::1234", "34199"},
        {DBG_RHOST, "G2", "", ""},
        {DBG_RHOSTSW, "NOSUCH", "", ""},
    };
    for (const step &s : steps) {
        ldebug_msg m = request(s.opcode);
        snprintf(m.group, sizeof m.group, "%s", s.group);
        memset(m.raddr, 'x', sizeof m.raddr);
        memset(m.rserv, 'x', sizeof m.rserv);
        ask(m);
        SCOPED_TRACE(std::to_string(s.opcode) + " " + s.group);
        EXPECT_EQ(m.hdr.rc, 0);
        EXPECT_STREQ(m.raddr, s.addr);
        EXPECT_STREQ(m.rserv, s.serv);
    }
    // A group name that fills its field has no end of its own.
    ldebug_msg m = request(DBG_RHOST);
    // The field is full with no zero byte, so the handler must stop at its size; no group has that
    // name, and the address comes back empty.
    memset(m.group, 'G', sizeof m.group);
    ask(m);
    EXPECT_STREQ(m.raddr, "");
}

// ------------------------------------------------- EIO switch and detach

TEST_F(DgCtl, EioForLocalDevicesOnly) {
    // The two units are built by hand: PD0 is the local device of unit 0, the IPCMD name the
    // out-of-band one of unit 1.
    ASSERT_EQ(unit_table_alloc(2), 0);
    cfg_set_punit_count(2);
    for (const char *n : {"PD0", "IPCMD-127.0.0.1-31000"}) {
        auto *p = static_cast<cmddev_path *>(calloc(1, sizeof(cmddev_path)));
        snprintf(p->name, sizeof p->name, "%s", n);
        snprintf(p->wname, sizeof p->wname, "%s", n);
        p->unit = n[0] == 'P' ? 0 : 1;
        p->port = 255;
        cmddev_add(p);
    }
    ldebug_msg m = request(DBG_EIO);
    ask(m);
    EXPECT_EQ(m.hdr.rc, 0);
    EXPECT_NE(g_trc.find("[L_DEBUG] : DAXOM has been set to EIO for command device!!!\n"), std::string::npos) << g_trc;
    uint8_t buf[512];
    for (int w : {0, 1}) {
        // Cleared before each call, so an EIO found afterwards comes from this call and not from
        // the round before.
        errno = 0;
        EXPECT_EQ(w ? writewtoc(3, buf, 512, 0, 0) : readwtoc(3, buf, 512, 0, 0), -1);
        EXPECT_EQ(errno, EIO);
    }
    // The out-of-band device does not look at the switch.
    errno = 0;
    EXPECT_EQ(readwtoc(-2, buf, 512, 1, 0), -1);
    EXPECT_NE(errno, EIO);
}

TEST_F(DgCtl, DetachReleasesAndTraces) {
    configure();
    ldebug_msg m = request(DBG_DETACH);
    ask(m);
    EXPECT_EQ(m.hdr.rc, 0);
    EXPECT_NE(g_trc.find("[L_DEBUG] : DAXOM has been detached to the command device!!!\n"), std::string::npos)
        << g_trc;
    // Detaching leaves the EIO switch at 0, unlike DBG_EIO.
    EXPECT_EQ(sctl_eio, 0);
}

// ------------------------------------------------------------ shutdown

// The daemon's endpoint and a command's mailslot to answer to.
struct DgCtlLink : DgCtl {
    plat::mailslot *client = nullptr;
    std::string cname;
    // The instance is selected before the endpoint is created, and each test passes its own
    // number, from 7300 to 7304, so no two tests share an endpoint.
    void open_link(int inst) {
        twintest::use_instance(inst);
        scmc_reset();
        ASSERT_EQ(cm_lepcre(), 0);
        cname = std::string(scmc_client_prefix()) + "1_" + std::to_string(plat::proc_id());
        client = plat::mailslot_create(cname.c_str(), CM_MSGMAX, 2000, false);
        ASSERT_NE(client, nullptr);
    }
    // The endpoint and the slot are closed while the test's instance is still selected; only then
    // does it go back to -1.
    void TearDown() override {
        cm_lepdel();
        plat::mailslot_close(client);
        twintest::use_instance(-1);
        DgCtl::TearDown();
    }
};

// volatile sig_atomic_t is the type the language lets a signal handler write.
volatile sig_atomic_t g_term = 0;
void record_term(int sig) { g_term = sig; }

TEST_F(DgCtlLink, ShutdownAnswersThenSignals) {
    configure();
    open_link(twintest::test_instance(7300));
    g_term = 0;
    // Without this handler the SIGTERM that the daemon sends itself would end the test program.
    ASSERT_EQ(plat::sig_install(SIGTERM, record_term), 0);
    ldebug_msg m = request(DBG_SHUTDOWN);
    snprintf(m.hdr.from.name, sizeof m.hdr.from.name, "%s", cname.c_str());
    m.hdr.from.kind = SCMC_LOCAL;
    // A null result leaves the dispatcher nothing to send, as the answer has already gone out to
    // the mailslot named in hdr.from.
    EXPECT_EQ(dg_ldebugf(&m.hdr, 5, nullptr), nullptr);
    plat::sig_default(SIGTERM);
    EXPECT_EQ(g_term, SIGTERM);
    EXPECT_NE(g_trc.find("[L_DEBUG] : Received shutdown!!!\n"), std::string::npos) << g_trc;

    unsigned char buf[CM_MSGMAX];
    int n = 0;
    ASSERT_EQ(plat::mailslot_read(client, buf, sizeof buf, &n), plat::ms_ok);
    // The whole message is sent, header included, while hdr.len leaves the header out.
    ASSERT_EQ(n, L_DEBUG_LEN);
    ldebug_msg r;
    memcpy(&r, buf, sizeof r);
    EXPECT_EQ(r.hdr.kind, L_DEBUG);
    EXPECT_EQ(r.hdr.rc, 0);
    EXPECT_EQ(r.hdr.value, 5);
    EXPECT_EQ(r.dpid, os_getpid());
    EXPECT_EQ(r.minver, 0x0503);
    EXPECT_STREQ(r.hdr.from.name, scmc_daemon_addr()->name);
}

TEST_F(DgCtlLink, InlineShutdownThenSignalLogsOnce) {
    open_link(twintest::test_instance(7301));
    EXPECT_NE(cm_dctl()->own, nullptr);
    // Signal 0 means a shutdown called inline: it sets the shutting-down state and closes the
    // endpoint, so own becomes null.
    EXPECT_EQ(dg_sighandler(0), 0);
    EXPECT_TRUE(dg_shuttingdown());
    EXPECT_EQ(cm_dctl()->own, nullptr);
    EXPECT_EQ(g_log.substr(g_log.size() - strlen("DAXOM Inline Shutdown\n")), "DAXOM Inline Shutdown\n");
    g_log.clear();
    // A handler can interrupt code that is about to read errno, so it must leave the value as it
    // found it.
    errno = 1234;
    EXPECT_EQ(dg_sighandler(SIGINT), 0);
    EXPECT_EQ(errno, 1234);
    char line[64];
    snprintf(line, sizeof line, "Received signal(SIG=%d) on Shutting down\n", SIGINT);
    // One line, and nothing closed or logged besides.
    ASSERT_GE(g_log.size(), strlen(line));
    EXPECT_EQ(g_log.substr(g_log.size() - strlen(line)), line) << g_log;
    EXPECT_EQ(g_log.find('\n'), g_log.size() - 1) << g_log;
}

// ------------------------------------------------------------ daemon lock

TEST_F(DgCtlLink, ClosesWaitForTheBusyLoop) {
    open_link(twintest::test_instance(7302));
    // A minute is far longer than the test needs, so the handler goes on because of the unlock and
    // not because its time ran out.
    dg_setdmnlockwait(60000);
    dg_dmnlock();  // the loop is dispatching
    std::thread handler([] { dg_sighandler(0); });
    // The shutting-down state is set before the handler waits for the lock, so it can be seen
    // while this thread still holds it. Polls for about ten seconds at most.
    for (int i = 0; i < 1000 && !dg_shuttingdown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(dg_shuttingdown());
    EXPECT_NE(cm_dctl()->own, nullptr) << "closed under the loop's feet";
    dg_dmnunlock();
    handler.join();
    EXPECT_EQ(cm_dctl()->own, nullptr);
}

TEST_F(DgCtlLink, ClosesAnywayAfterTheBound) {
    open_link(twintest::test_instance(7303));
    // With a bound of 0 the handler does not wait. The join below returns while this thread holds
    // the lock, which a handler waiting without end would never allow.
    dg_setdmnlockwait(0);
    dg_dmnlock();
    std::thread handler([] { dg_sighandler(0); });
    handler.join();
    EXPECT_EQ(cm_dctl()->own, nullptr);
    dg_dmnunlock();
}

TEST_F(DgCtlLink, HandlerOnTheLoopsThreadPassesAtOnce) {
    open_link(twintest::test_instance(7304));
    // With so long a wait, a lock that did not let its own thread through would keep this test
    // here for a minute.
    dg_setdmnlockwait(60000);
    dg_dmnlock();  // a raise from inside a dispatch runs the handler here
    EXPECT_EQ(dg_sighandler(0), 0);
    EXPECT_EQ(cm_dctl()->own, nullptr);
    dg_dmnunlock();
    // Released as often as taken: another thread gets it.
    std::thread other([] {
        // A wait of 0 succeeds only when the lock is free, so this fails if the handler took it
        // more often than it released it.
        EXPECT_TRUE(dg_dmnlock_wait(0));
        dg_dmnunlock();
    });
    other.join();
}

// ------------------------------------------------------- termination signal

int stderr_sink(const char *t) {
    fputs(t, stderr);
    // Flushed at once, because the process is about to end and the parent matches this text.
    fflush(stderr);
    return 1;
}
void term_handler(int sig) { dg_sighandler(sig); }

TEST(DgCtlDeath, TermSignalClosesAndEnds) {
    // The threadsafe style starts the test program anew for the child, so threads of earlier tests
    // play no part.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An end by signal and a non-zero exit both count; status 0, which follows the still alive
    // line, fails the test.
    auto ended_by_signal = [](int status) { return status != 0; };
    EXPECT_EXIT(
        {
            dg_setsink(stderr_sink, stderr_sink);
            dg_ctlreset();
            mp_setsigs(term_handler, nullptr, mp_fatalsig);
            raise(SIGTERM);
            // The handler may run on a thread of its own: wait for the end.
            for (int i = 0; i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            fputs("still alive\n", stderr);
            std::exit(0);
        },
        ended_by_signal, "Received signal\\(SIG=15\\)");
}

}  // namespace
