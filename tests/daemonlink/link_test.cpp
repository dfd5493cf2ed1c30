// The daemon link over real mailslots, against the test daemon.
#include <cstring>
#include <thread>
#include <vector>

#include "support/fakedaemon_run.h"
#include "support/lacks.h"
#include "support/link_script.h"
#include "linktest.h"
#include "platform/mailslot.h"
#include "platform/sysinfo.h"

using linktest::count_of;
using twintest::fake_daemon;

namespace {

struct Link : linktest::LinkFixture {
    // Starts a daemon for the instance and opens the link to it.
    bool up(fake_daemon &d, int inst, const std::string &scenario, int dom = 0) {
        twintest::use_instance(twintest::test_instance(inst), dom);
        if (!d.start(scenario)) {
            ADD_FAILURE() << d.why();
            return false;
        }
        return cm_open() == 0;
    }
};

// A request of the kind's length with a recognisable body.
std::vector<unsigned char> request(int total) {
    std::vector<unsigned char> m(static_cast<size_t>(total), 0);
    for (int i = CM_HDRLEN; i < total; ++i) m[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 7);
    return m;
}

cm_msghdr header(const std::vector<unsigned char> &m) {
    cm_msghdr h;
    memcpy(&h, m.data(), sizeof h);
    return h;
}

TEST_F(Link, RoundTripOfEveryKind) {
    fake_daemon d(twintest::test_instance(4101));
    std::string scen;
    for (int k = L_CMD; k <= L_WTSYN; ++k)
        scen += "on " + std::to_string(k) + "\n  reply rc=" + std::to_string(k) + " value=" + std::to_string(k * 10) +
                " @130:u8=" + std::to_string(k) + "\n";
    ASSERT_TRUE(up(d, 4101, scen));
    for (int k = L_CMD; k <= L_WTSYN; ++k) {
        SCOPED_TRACE(k);
        const cm_kindinfo *ki = cm_kind(k);
        ASSERT_NE(ki, nullptr);
        std::vector<unsigned char> m = request(ki->len), sent = m;
        EXPECT_EQ(cm_sndrcv(m.data(), 5, k, ki->len, m.data()), k);
        cm_msghdr h = header(m);
        EXPECT_EQ(h.kind, k);
        EXPECT_EQ(h.value, k * 10);
        EXPECT_EQ(h.len, ki->len - CM_HDRLEN);
        EXPECT_STREQ(h.from.name, scmc_daemon_addr()->name);
        EXPECT_EQ(m[130], k);
        // Without more said, the daemon answers with the request itself,
        // where no reader would wait for more (L_RDCFG, L_RDEVT) and where
        // it has its own answer (L_DEBUG).
        if (k != L_RDCFG && k != L_RDEVT && k != L_DEBUG) {
            EXPECT_EQ(memcmp(m.data() + 131, sent.data() + 131, static_cast<size_t>(ki->len - 131)), 0);
        }
    }
    std::vector<std::string> reqs = d.requests();
    ASSERT_EQ(reqs.size(), 8u);
    std::string pid = std::to_string(plat::proc_id());
    for (int k = L_CMD; k <= L_WTSYN; ++k) {
        std::string want = std::to_string(k - L_CMD + 1) + " " + cm_kind(k)->name + " pid=" + pid +
                           " value=5 rc=-1 len=" + std::to_string(cm_kind(k)->len) + " ";
        EXPECT_EQ(reqs[static_cast<size_t>(k - L_CMD)].rfind(want, 0), 0u) << reqs[static_cast<size_t>(k - L_CMD)];
    }
    EXPECT_EQ(log(), "");
}

TEST_F(Link, NamesByInstanceAndDomain) {
    fake_daemon d(twintest::test_instance(4102), 3);
    plat::clock_use_manual(0x5f5e100LL * 1000);
    ASSERT_TRUE(up(d, 4102, "", 3));
    std::string inst = std::to_string(twintest::test_instance(4102));
    EXPECT_EQ(std::string(scmc_daemon_addr()->name), "\\\\.\\mailslot\\lcmep3" + inst);
    std::string own = "\\\\.\\mailslot\\lcmcl3" + inst + "_5f5e100_" + std::to_string(plat::proc_id());
    EXPECT_EQ(std::string(cm_ctl()->self.name), own);
    ldebug_msg m{};
    m.opcode = DBG_GETCMDTRC;
    EXPECT_EQ(cm_sndrcv(&m, 0, L_DEBUG, L_DEBUG_LEN, &m), 0) << log();
    EXPECT_EQ(std::string(m.hdr.from.name), "\\\\.\\mailslot\\lcmep3" + inst);
}

TEST_F(Link, StreamedRepliesReadWithRcv) {
    fake_daemon d(twintest::test_instance(4103));
    ASSERT_TRUE(up(d, 4103,
                   "on L_RDCFG group=G1\n"
                   "  reply device=dev1 marker=0\n"
                   "  reply device=dev2 marker=0\n"
                   "  delay 20\n"
                   "  reply device=dev3 marker=256\n"));
    std::vector<unsigned char> m(L_RDCFG_LEN, 0);
    strcpy(reinterpret_cast<char *>(m.data()) + 128, "G1");
    ASSERT_EQ(cm_sndrcv(m.data(), 0, L_RDCFG, L_RDCFG_LEN, m.data()), 0);
    std::vector<std::string> devs{reinterpret_cast<char *>(m.data()) + 164};
    int32_t marker;
    memcpy(&marker, m.data() + 160, 4);
    while (marker != 256) {
        ASSERT_EQ(cm_rcv(L_RDCFG, m.data()), 0);
        devs.push_back(reinterpret_cast<char *>(m.data()) + 164);
        memcpy(&marker, m.data() + 160, 4);
    }
    EXPECT_EQ(devs, (std::vector<std::string>{"dev1", "dev2", "dev3"}));
    EXPECT_EQ(d.requests().size(), 1u);
}

// Whether a mailslot here refuses a datagram larger than its message size
// at the writer (a real mailslot does; the stand-in lets the reader see it).
bool writer_refuses_oversize() {
    std::string name = "\\\\.\\mailslot\\twin_oversize_" + std::to_string(plat::proc_id());
    plat::mailslot *r = plat::mailslot_create(name.c_str(), CM_MSGMAX, 10, false);
    plat::mailslot *w = r ? plat::mailslot_open(name.c_str()) : nullptr;
    std::vector<char> big(CM_MSGMAX + 76, 'x');
    int n = 0;
    bool refused = !w || plat::mailslot_write(w, big.data(), static_cast<int>(big.size()), &n) != plat::ms_ok;
    plat::mailslot_close(w);
    plat::mailslot_close(r);
    return refused;
}

struct fault_case {
    const char *name;
    int instance;
    const char *actions;  // what the daemon does with the request
    int rc;
    std::vector<const char *> lines;  // expected in the log, in this order
};

void PrintTo(const fault_case &c, std::ostream *os) { *os << c.name; }

struct Faults : Link, ::testing::WithParamInterface<fault_case> {};

TEST_P(Faults, RefusedWithTheirLines) {
    const fault_case &c = GetParam();
    if (std::string(c.name) == "oversize") {
        TWIN_NEED(!writer_refuses_oversize(), "real mailslots refuse an over-long message at the writer");
    }
    fake_daemon d(twintest::test_instance(c.instance));
    // The fault hits the first request only; a second one is answered.
    ASSERT_TRUE(up(d, c.instance, std::string("on L_WTEVT times=1\n") + c.actions + "on L_WTEVT\n  reply rc=5\n"));
    std::vector<unsigned char> m = request(L_WTEVT_LEN);
    EXPECT_EQ(cm_sndrcv(m.data(), 0, L_WTEVT, L_WTEVT_LEN, m.data()), c.rc);
    size_t at = 0;
    for (const char *line : c.lines) {
        size_t p = log().find(line, at);
        EXPECT_NE(p, std::string::npos) << line << "\nin:\n" << log();
        if (p != std::string::npos) at = p;
    }
    // A refused reply leaves the request in the record, rc -1.
    if (c.rc == -1) {
        EXPECT_EQ(header(m).rc, -1);
    }
    // A refused reply stays consumed: the next request gets its own.
    if (std::string(c.actions).find("vanish") == std::string::npos) {
        m = request(L_WTEVT_LEN);
        EXPECT_EQ(cm_sndrcv(m.data(), 0, L_WTEVT, L_WTEVT_LEN, m.data()), 5) << log();
    }
}

const fault_case FAULTS[] = {
    {"wrongkind", 4110, "  fault wrongkind\n", -1, {"ERROR:cm_sndrcv[Invalid_resp]"}},
    {"wrongsender", 4111, "  fault wrongsender\n", -1, {"ERROR:cm_sndrcv[Invalid_resp]"}},
    {"badlength", 4112, "  fault badlength\n", -1,
     {"ERROR:scmcrdpipe[invalid rbyte(248)]", "ERROR:scmclio[RCV_ERROR:my_addr = \\\\.\\mailslot\\lcmcl0",
      "ERROR:cm_sndrcv[sndrcv resp fail]"}},
    {"header_short", 4113, "  reply size=300 hdrtotal=228\n", -1,
     {"ERROR:scmcrdpipe[invalid rbyte(300)]", "ERROR:scmclio[RCV_ERROR", "ERROR:cm_sndrcv[sndrcv resp fail]"}},
    {"oversize", 4114, "  fault oversize\n", -1, {"ERROR:scmcrdpipe[invalid rbyte(1100)]", "ERROR:cm_sndrcv[sndrcv resp fail]"}},
    // A body length whose sum with the header passes the top of an int.
    {"body_overflow", 4160, "  reply size=248 @124:i32=0x7fffffff\n", -1,
     {"ERROR:scmcrdpipe[invalid rbyte(248)]", "ERROR:scmclio[RCV_ERROR", "ERROR:cm_sndrcv[sndrcv resp fail]"}},
    {"daemon_rc", 4115, "  reply rc=-29\n", -29, {"ERROR:cm_sndrcv[rc < 0 from DAXOM]"}},
    {"vanish_in_wait", 4116, "  delay 300\n  vanish\n", -1,
     {"ERROR:scmcrdpipe[DAXOM is dead]", "ERROR:cm_sndrcv[sndrcv resp fail]"}},
};
INSTANTIATE_TEST_SUITE_P(All, Faults, ::testing::ValuesIn(FAULTS),
                         [](const ::testing::TestParamInfo<fault_case> &i) { return std::string(i.param.name); });

// The same length check on replies that come from an in-process responder:
// the announced body length is the sender's, and no value of it may wrap.
TEST_F(Link, ResponderRepliesWithAnyBodyLengthAreChecked) {
    struct {
        int size;
        int32_t blen;
        int rc;
    } rows[] = {
        {CM_HDRLEN, INT32_MAX, -1},         // the fuzz input: header only, body 0x7fffffff
        {L_DEBUG_LEN, INT32_MAX, -1},       // a whole L_DEBUG datagram
        {L_DEBUG_LEN, INT32_MAX - 127, -1}, // the first length whose sum wraps
        {L_DEBUG_LEN, INT32_MIN, -1},
        {L_DEBUG_LEN, -CM_HDRLEN, -1},
        {L_DEBUG_LEN, L_DEBUG_LEN - CM_HDRLEN, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.blen);
        linktest::captured().clear();
        twintest::link_script s(0, 7);
        cm_msghdr h{};
        h.from = *scmc_daemon_addr();
        h.kind = L_DEBUG;
        h.len = r.blen;
        std::vector<uint8_t> raw(static_cast<size_t>(r.size), 0);
        memcpy(raw.data(), &h, sizeof h);
        s.reply_raw(raw);
        std::vector<unsigned char> m = request(L_DEBUG_LEN);
        EXPECT_EQ(cm_sndrcv(m.data(), 0, L_DEBUG, L_DEBUG_LEN, m.data()), r.rc);
        std::string line = "ERROR:scmcrdpipe[invalid rbyte(" + std::to_string(r.size) + ")]";
        EXPECT_EQ(count_of(log(), line), r.rc < 0 ? 1 : 0) << log();
    }
}

TEST_F(Link, SilentDaemonThatGoesAwayEndsTheWait) {
    fake_daemon d(twintest::test_instance(4120));
    ASSERT_TRUE(up(d, 4120, "on L_WTEVT\n  silence\n"));
    // Once the request has arrived, the daemon is shut down from outside.
    std::thread stopper([&d] {
        for (int i = 0; i < 3000 && d.requests().empty(); ++i) plat::real_clock_sleep_ms(5);
        d.stop();
    });
    std::vector<unsigned char> m = request(L_WTEVT_LEN);
    EXPECT_EQ(cm_sndrcv(m.data(), 0, L_WTEVT, L_WTEVT_LEN, m.data()), -1);
    stopper.join();
    EXPECT_EQ(count_of(log(), "ERROR:scmcrdpipe[DAXOM is dead]"), 1) << log();
}

TEST_F(Link, WriteAfterDaemonRestartGoesToTheNewOne) {
    fake_daemon d(twintest::test_instance(4121));
    ASSERT_TRUE(up(d, 4121, "on L_DEBUG\n  reply rc=1\n"));
    std::vector<unsigned char> m = request(L_DEBUG_LEN);
    EXPECT_EQ(cm_sndrcv(m.data(), 0, L_DEBUG, L_DEBUG_LEN, m.data()), 1);
    d.stop();
    ASSERT_TRUE(d.start("on L_DEBUG\n  reply rc=2\n")) << d.why();
    m = request(L_DEBUG_LEN);
    EXPECT_EQ(cm_sndrcv(m.data(), 0, L_DEBUG, L_DEBUG_LEN, m.data()), 2);
    EXPECT_EQ(log().find("DAXOM is dead"), std::string::npos) << log();
}

TEST_F(Link, NoDaemonGivesUpAfterFifteenTries) {
    twintest::use_instance(twintest::test_instance(4122));
    plat::clock_use_manual(1000000);
    int64_t t0 = plat::clock_mono_ms();
    EXPECT_EQ(cm_open(), -1);
    EXPECT_EQ(plat::clock_mono_ms() - t0, 14 * 200);
    EXPECT_EQ(count_of(log(), "DAXOM death detected or access is denied."), 1) << log();
    EXPECT_EQ(count_of(log(), "*********** SYSTEM ERROR ***********"), 1);
    EXPECT_EQ(count_of(log(), "SysCall: CreateFile\n"), 1) << log();
    EXPECT_EQ(count_of(log(), "ERROR:cm_open[scmclcon() timeout_err]"), 1);
    // Later failures in the process are silent but for the time-out line.
    EXPECT_EQ(cm_open(), -1);
    EXPECT_EQ(count_of(log(), "DAXOM death detected"), 1);
    EXPECT_EQ(count_of(log(), "ERROR:cm_open[scmclcon() timeout_err]"), 2);
}

}  // namespace

// Test daemons take their instance numbers free: a number whose daemon
// mailslot is in use (a second test run, or a daemon left over) is passed
// over, and a process keeps the number it was given for each wanted one.
TEST(TestInstance, PassesOverANumberInUseAndKeepsItsChoice) {
    // The daemon in use is one this test holds itself, on the first of its
    // numbers (4180 to 4195) whose mailslot it can make: one that another
    // run of this test holds may go at any moment, and its number with it.
    char name[SCMC_NAMELEN];
    int wanted = 4180;
    plat::mailslot *other = nullptr;
    for (; wanted <= 4195; ++wanted) {
        scmc_mkname(SCMC_EP_DAEMON, 0, wanted, true, 0, 0, name, sizeof name);
        if ((other = plat::mailslot_create(name, 64, 0, false))) break;
    }
    ASSERT_NE(other, nullptr) << "the daemon mailslots of 4180 to 4195 are all in use";
    int n = twintest::test_instance(wanted);
    EXPECT_NE(n, wanted);
    EXPECT_EQ(n % 10000, wanted);
    EXPECT_EQ(twintest::test_instance(wanted), n);
    // Another wanted number gets its own instance, in its own series, that
    // no daemon holds.
    int m = twintest::test_instance(4196);
    EXPECT_EQ(m % 10000, 4196);
    scmc_mkname(SCMC_EP_DAEMON, 0, m, true, 0, 0, name, sizeof name);
    plat::mailslot *daemon = plat::mailslot_open(name);
    EXPECT_EQ(daemon, nullptr) << "a daemon of instance " << m << " runs";
    if (daemon) plat::mailslot_close(daemon);
    EXPECT_EQ(twintest::test_instance(4196), m);
    EXPECT_EQ(twintest::test_instance(-1), -1) << "no instance stays no instance";
    plat::mailslot_close(other);
}
