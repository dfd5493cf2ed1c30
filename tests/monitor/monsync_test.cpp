// The sync wait on the bench: L_WTSYN against the array model's CTG tables
// through the seam, the shared poll timer on the manual clock, deferred
// replies caught on a mailslot of the test's own.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "daemonlink/daxomdc.h"
#include "daemonlink/wtsynrec.h"
#include "mon_fixture.h"
#include "monitor/monsync.h"
#include "monitor/montbl.h"
#include "platform/mailslot.h"
#include "platform/sysinfo.h"

namespace {

using montest::MonBase;

// Unit 0: all 256 CTGs (four pages a table); unit 1: 16 CTGs (one page).
constexpr const char *kArrays =
    "array A serial=64015 model=3 hver=2 maxdaxo=4 maxvirn=3 maxctg=256\n"
    "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2\n"
    "portattr A 1 0 total=2\n"
    "ldev A 0x20 port=1 target=0 lun=5\n"
    "ldev A 0x21 port=1 target=0 lun=6\n"
    "seqvol A 0x20 ctg=5 seq=100\n"
    "seqvol A 0x21 ctg=5 seq=7\n"
    "seqctg A 5 status=1 flag=0x1A seq=90\n"
    "array B serial=64016 model=3 hver=2 maxdaxo=4 maxvirn=3 maxctg=16\n"
    "cmddev B PhysicalDrive8 pd8 port=0 target=1 lun=2\n"
    "portattr B 1 0 total=1\n"
    "ldev B 0x30 port=1 target=0 lun=5\n"
    "seqvol B 0x30 ctg=3 seq=50\n"
    "seqctg B 3 status=1 flag=2 seq=10\n";
constexpr const char *kConf =
    "DAXOM_MON\nNONE 34101 500 20\n\n"
    "DAXOM_CMD\n\\\\.\\PhysicalDrive7\n\\\\.\\PhysicalDrive8\n\n"
    "DAXOM_DEV\nG1 d1 CL1-B 0 5\nG1 d2 CL1-B 0 6\nG2 e1 CL1-B1 0 5\n\n"
    "DAXOM_INST\nG1 127.0.0.1 34102\nG2 127.0.0.1 34103\n";

bool is_seqdata(const cmddev_req &r) { return r.code >= 0x22 && r.code <= 0x25; }

struct SyncWait : MonBase {
    plat::mailslot *catcher = nullptr;
    std::string name;

    void SetUp() override {
        MonBase::SetUp();
        static std::atomic<int> seq{0};
        name = "\\\\.\\mailslot\\monsync_" + std::to_string(plat::proc_id()) + "_" + std::to_string(seq++);
        catcher = plat::mailslot_create(name.c_str(), CM_MSGMAX, 50, false);
        ASSERT_NE(catcher, nullptr);
        ASSERT_EQ(build(kArrays, kConf), 0) << log();
        ASSERT_GE(mon_start(), 0) << log();
    }
    void TearDown() override {
        cm_lepdel();
        plat::mailslot_close(catcher);
        MonBase::TearDown();
    }
    wtsyn_msg request(const char *grp, const char *dev, int32_t mode, int32_t timeout, uint32_t seq = 0,
                      uint8_t inc = 0) {
        wtsyn_msg m{};
        m.hdr.from.kind = SCMC_LOCAL;
        snprintf(m.hdr.from.name, sizeof m.hdr.from.name, "%s", name.c_str());
        m.hdr.kind = L_WTSYN, m.hdr.rc = -1, m.hdr.len = L_WTSYN_LEN - CM_HDRLEN;
        m.marker_given = mode;
        snprintf(m.group, sizeof m.group, "%s", grp);
        snprintf(m.volume, sizeof m.volume, "%s", dev);
        m.qm_seq = seq, m.qm_inc = inc;
        m.timeout = timeout;
        m.result = 0xEE;  // what the command leaves there must not matter
        return m;
    }
    bool pending() { return plat::mailslot_pending(catcher); }
    // The next deferred reply; false when none came.
    bool reply(wtsyn_msg &out) {
        unsigned char buf[CM_MSGMAX];
        int n = 0;
        if (plat::mailslot_read(catcher, buf, sizeof buf, &n) != plat::ms_ok || n != L_WTSYN_LEN) return false;
        memcpy(&out, buf, sizeof out);
        return true;
    }
    int seqreads(int unit, size_t from = 0) const {
        int n = 0;
        for (size_t i = from; i < arrays.seen.size(); ++i)
            if (is_seqdata(arrays.seen[i]) && arrays.seen[i].unit == unit) ++n;
        return n;
    }
};

struct sync_case {
    const char *name;
    std::vector<std::string> lines;  // model lines before the request
    const char *grp, *dev;
    int32_t mode;
    uint32_t seq;  // given (mode not 0)
    uint8_t inc;
    int32_t timeout;
    const char *later;  // a model line after the first poll step, or null
    // Answered at once (the handler's reply) or deferred after ticks.
    bool deferred;
    int ticks;
    int rc;
    uint8_t result;
    uint32_t seq2;  // the CTG's sequence number in the reply
    int qnum;
};

const sync_case kCases[] = {
    // The volume outside any CTG: refused, the outcome byte 0.
    {"OutsideAnyCtg", {"seqvol A 0x20 ctg=0 usable=0"}, "G1", "", 0, 0, 0, 100, nullptr, false, 0, -34, 0, 0, 0},
    // The P-VOL's own number reached already: answered at once, DONE.
    {"AlreadyReached", {"seqctg A 5 seq=100"}, "G1", "d1", 0, 0, 0, 100, nullptr, true, 0, 0, 1, 100, 0},
    {"WrapNotReached", {"seqctg A 5 seq=0xFFFFFFF0"}, "G1", "", 1, 2, 0x1A, 30, nullptr, true, 30, 0, 2, 0xFFFFFFF0, 0},
    {"WrapReached", {"seqctg A 5 seq=5"}, "G1", "", 1, 2, 0x1A, 30, nullptr, true, 0, 0, 1, 5, 0},
    // 25 - 30 <= 0: the third poll step ends it.
    {"Remaining25", {}, "G1", "", 0, 0, 0, 25, nullptr, true, 30, 0, 2, 90, 0},
    {"AdvancesWithTime", {"seqctg A 5 rate=100"}, "G1", "", 0, 0, 0, 1000, nullptr, true, 10, 0, 1, 100, 0},
    {"FlagChanges", {}, "G1", "", 0, 0, 0, 1000, "seqctg A 5 flag=0x1B", true, 20, 0, 3, 90, 0},
    {"GivenFlagDiffers", {}, "G1", "", 1, 1000, 0x1B, 1000, nullptr, true, 0, 0, 3, 90, 0},
    {"LeavesStatus1", {}, "G1", "", 0, 0, 0, 1000, "seqctg A 5 status=2", true, 20, 0, 0, 90, 0},
    // A unit of 16 CTGs: pages 1 to 3 read as zeros, so CTG 64 is status 0.
    {"MaxCtg16", {"seqvol B 0x30 ctg=64", "seqctg B 64 status=1 seq=1"}, "G2", "", 0, 0, 0, 1000, nullptr, true, 0,
     0, 0, 0, 0},
    // No wait: the table's state in the reply, the outcome as it stands.
    {"NoWaitNotReached", {}, "G1", "", 0, 0, 0, -1, nullptr, false, 0, 0, 1, 90, 0},
    {"NoWaitBroken", {"seqctg A 5 status=3"}, "G1", "", 0, 0, 0, -1, nullptr, false, 0, 0, 0, 90, 0},
    {"NoWaitChanged", {}, "G1", "", 1, 1000, 0x1B, -1, nullptr, false, 0, 0, 3, 90, 0},
    {"NoSuchGroup", {}, "G9", "", 0, 0, 0, 100, nullptr, false, 0, -9, 0xEE, 0, 0},
    {"NoSuchDevice", {}, "G1", "d9", 0, 0, 0, 100, nullptr, false, 0, -9, 0xEE, 0, 0},
};

TEST_F(SyncWait, Outcomes) {
    for (const sync_case &c : kCases) {
        SCOPED_TRACE(c.name);
        for (const std::string &l : c.lines) ASSERT_EQ(arrays.apply(l), "");
        wtsyn_msg m = request(c.grp, c.dev, c.mode, c.timeout, c.seq, c.inc);
        m.hdr.value = 7;
        cm_msghdr *r = mon_lwtsyn(&m.hdr, 7);
        wtsyn_msg got{};
        if (!c.deferred) {
            ASSERT_EQ(r, &m.hdr);
            got = m;
            EXPECT_EQ(got.hdr.len, L_WTSYN_LEN - CM_HDRLEN);
            EXPECT_FALSE(pending());
        } else {
            EXPECT_EQ(r, nullptr);
            for (int t = 0; t < c.ticks; ++t) {
                if (t == 10 && c.later) {
                    ASSERT_EQ(arrays.apply(c.later), "");
                }
                EXPECT_FALSE(pending()) << "answered early at tick " << t;
                clock->run_ticks(1);
            }
            ASSERT_TRUE(reply(got));
            EXPECT_EQ(got.hdr.kind, L_WTSYN);
        }
        EXPECT_EQ(got.hdr.rc, c.rc);
        EXPECT_EQ(got.hdr.value, 7);
        EXPECT_EQ(got.result, c.result);
        if (c.rc == 0) {
            EXPECT_EQ(got.r_seq2, c.seq2);
            EXPECT_EQ(got.qnum, c.qnum);
        }
        // Nothing is left waiting, so the timer stops.
        EXPECT_TRUE(mon_link_empty(&mon_ctxtbl[0].syncwaiters));
        clock->run_ticks(20);
        EXPECT_FALSE(pending());
        // Back to the standard model for the next row.
        for (const char *l : {"seqvol A 0x20 ctg=5 usable=1 seq=100", "seqctg A 5 status=1 flag=0x1A seq=90 rate=0",
                              "seqvol B 0x30 ctg=3 seq=50"})
            ASSERT_EQ(arrays.apply(l), "");
    }
}

TEST_F(SyncWait, RequestFieldsAndTableStored) {
    // Mode 0 outside a CTG still stores the table it read.
    ASSERT_EQ(arrays.apply("seqvol A 0x20 ctg=0 usable=0"), "");
    wtsyn_msg m = request("G1", "", 0, 100);
    ASSERT_EQ(mon_lwtsyn(&m.hdr, 0), &m.hdr);
    EXPECT_EQ(m.hdr.rc, -34);
    EXPECT_TRUE(logged("MON(DAXO):Get_pvol_seqn failed on WTSYN_AUTO:G1, d1, ldev#32,mu#0,opcode(0x22) -> "
                       "CTGID#0,STATUS(0x00)\n"))
        << log();
    const ctg_seqtbl &t = mon_ctxtbl[0].ctgtbl[0];
    EXPECT_STREQ(t.group, "G1");
    EXPECT_STREQ(t.addr.devname, "d1");
    EXPECT_EQ(t.addr.value, 0x20);
    EXPECT_EQ(t.ctg[5].status, 1);
    EXPECT_EQ(t.ctg[5].flag, 0x1A);
    EXPECT_EQ(t.ctg[5].seq, 90);
    EXPECT_EQ(t.waiters, 0);

    // Mode 0 in a CTG: the reply carries the CTG, the unit, the target and
    // the flag at the start.
    ASSERT_EQ(arrays.apply("seqvol A 0x20 ctg=5 usable=1"), "");
    wtsyn_msg n = request("G1", "d1", 0, 1000);
    ASSERT_EQ(mon_lwtsyn(&n.hdr, 0), nullptr);
    EXPECT_EQ(n.ctgid, 5);
    EXPECT_EQ(n.unit, 0);
    EXPECT_EQ(n.r_seq, 100u);
    EXPECT_EQ(n.r_inc, 0x1A);
    EXPECT_EQ(t.waiters, 1);
    EXPECT_EQ(t.ctg[5].waiters, 1);
    // One order per page: the request itself at 0x22, then 0x23 to 0x25.
    std::vector<int> codes;
    for (const cmddev_req &r : arrays.seen)
        if (is_seqdata(r)) codes.push_back(r.code);
    EXPECT_EQ(codes, (std::vector<int>{0x22, 0x23, 0x24, 0x25, 0x22, 0x23, 0x24, 0x25}));
    // A second waiter on the CTG: each reply counts the waiters left after it.
    wtsyn_msg o = request("G1", "d1", 1, 1000, 95, 0x1A);
    ASSERT_EQ(mon_lwtsyn(&o.hdr, 0), nullptr);
    EXPECT_EQ(t.waiters, 2);
    EXPECT_EQ(t.ctg[5].waiters, 2);
    ASSERT_EQ(arrays.apply("seqctg A 5 seq=95"), "");
    clock->run_ticks(10);
    wtsyn_msg got{};
    ASSERT_TRUE(reply(got));
    EXPECT_EQ(got.r_seq, 95u);
    EXPECT_EQ(got.result, WTSYN_DONE);
    EXPECT_EQ(got.qnum, 1);
    EXPECT_EQ(got.r_seq2, 95u);
    EXPECT_FALSE(pending());
    ASSERT_EQ(arrays.apply("seqctg A 5 seq=101"), "");
    clock->run_ticks(10);
    ASSERT_TRUE(reply(got));
    EXPECT_EQ(got.r_seq, 100u);
    EXPECT_EQ(got.qnum, 0);
    EXPECT_EQ(got.r_seq2, 101u);
    EXPECT_EQ(t.waiters, 0);
    EXPECT_EQ(t.ctg[5].waiters, 0);
}

TEST_F(SyncWait, OneTableReadPerUnitAndStep) {
    // Three waiters on unit 0 (four orders a table), two on unit 1 (one
    // order: 16 CTGs); unit 1's waiters run out at the second step.
    for (int i = 0; i < 3; ++i) {
        wtsyn_msg m = request("G1", i == 2 ? "d2" : "d1", 1, 50, 1000, 0x1A);
        ASSERT_EQ(mon_lwtsyn(&m.hdr, i), nullptr);
    }
    for (int i = 0; i < 2; ++i) {
        wtsyn_msg m = request("G2", "", 1, 20, 1000, 2);
        ASSERT_EQ(mon_lwtsyn(&m.hdr, 10 + i), nullptr);
    }
    EXPECT_EQ(mon_ctxtbl[0].ctgtbl[0].waiters, 3);
    EXPECT_EQ(mon_ctxtbl[0].ctgtbl[1].waiters, 2);
    struct {
        int u0, u1, answered;
    } steps[] = {{4, 1, 0}, {4, 1, 2}, {4, 0, 0}, {4, 0, 0}, {4, 0, 3}, {0, 0, 0}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i + 1);
        size_t from = arrays.seen.size();
        clock->run_ticks(10);
        EXPECT_EQ(seqreads(0, from), steps[i].u0);
        EXPECT_EQ(seqreads(1, from), steps[i].u1);
        int n = 0;
        wtsyn_msg got{};
        while (pending() && reply(got)) {
            EXPECT_EQ(got.result, WTSYN_TIMEOUT);
            ++n;
        }
        EXPECT_EQ(n, steps[i].answered);
    }
    EXPECT_EQ(mon_ctxtbl[0].ctgtbl[0].waiters, 0);
    EXPECT_EQ(mon_ctxtbl[0].ctgtbl[1].waiters, 0);
}

struct fail_case {
    const char *name;
    int code;  // the order that fails
    int skip;  // matching orders that pass first
    int rc;
};

TEST_F(SyncWait, ReadFailuresEndTheRequest) {
    const fail_case cases[] = {
        {"FirstPage", 0x22, 0, -35},
        {"LaterPage", 0x24, 0, -19},
    };
    for (const fail_case &c : cases) {
        SCOPED_TRACE(c.name);
        arrays.fail(c.code, c.rc, 1, c.skip);
        const char *line = "MON(DAXO):RAID access failed :G1, d2, ldev#33,mu#0,opcode(0x22)\n";
        int before = count(line);
        wtsyn_msg m = request("G1", "d2", 0, 100);
        ASSERT_EQ(mon_lwtsyn(&m.hdr, 0), &m.hdr);
        EXPECT_EQ(m.hdr.rc, c.rc);
        EXPECT_EQ(count(line), before + 1) << log();
        EXPECT_TRUE(mon_link_empty(&mon_ctxtbl[0].syncwaiters));
        // The table keeps what it had: nothing.
        EXPECT_EQ(mon_ctxtbl[0].ctgtbl[0].group[0], 0);
        EXPECT_EQ(mon_ctxtbl[0].ctgtbl[0].ctg[5].status, 0);
    }
}

TEST_F(SyncWait, PollFailureKeepsTheTableAndPolls) {
    wtsyn_msg m = request("G1", "", 0, 20);
    ASSERT_EQ(mon_lwtsyn(&m.hdr, 0), nullptr);
    // The CTG leaves status 1, but the read of the step fails: the waiter
    // is judged on the table as it was and runs out of time.
    ASSERT_EQ(arrays.apply("seqctg A 5 status=2"), "");
    arrays.fail(0x23, -19, 2);
    clock->run_ticks(10);
    EXPECT_EQ(count("MON(DAXO):RAID access failed :G1, d1, ldev#32,mu#0,opcode(0x22)\n"), 1) << log();
    EXPECT_FALSE(pending());
    clock->run_ticks(10);
    wtsyn_msg got{};
    ASSERT_TRUE(reply(got));
    EXPECT_EQ(got.result, WTSYN_TIMEOUT);
    EXPECT_EQ(got.r_seq2, 90u);
    EXPECT_EQ(count("RAID access failed"), 2);
}

int g_allocs;
void *no_memory(size_t, size_t) {
    ++g_allocs;
    return nullptr;
}

TEST_F(SyncWait, NoMemoryAnswersAtOnce) {
    g_allocs = 0;
    mon_set_alloc(no_memory);
    wtsyn_msg m = request("G1", "", 0, 100);
    ASSERT_EQ(mon_lwtsyn(&m.hdr, 0), &m.hdr);
    EXPECT_EQ(g_allocs, 1);
    EXPECT_EQ(m.hdr.rc, -11);
    EXPECT_TRUE(logged("L_WTSYN_FAIL:malloc() failed\n"));
    EXPECT_EQ(mon_ctxtbl[0].ctgtbl[0].waiters, 0);
    EXPECT_FALSE(pending());
}

TEST_F(SyncWait, TimeFromTheCommandNeverWraps) {
    // The lowest time there is ends at the first step.
    wtsyn_msg m = request("G1", "", 1, INT32_MIN, 1000, 0x1A);
    ASSERT_EQ(mon_lwtsyn(&m.hdr, 0), nullptr);
    clock->run_ticks(10);
    wtsyn_msg got{};
    ASSERT_TRUE(reply(got));
    EXPECT_EQ(got.result, WTSYN_TIMEOUT);
    EXPECT_EQ(got.timeout, INT32_MIN);
}

TEST_F(SyncWait, OnlyTheInArrayBitComesFromTheCommand) {
    wtsyn_msg m = request("G1", "", 0, -1);
    m.copy_mode = 0xD1;  // GETSV and extended-header bits among them
    ASSERT_EQ(mon_lwtsyn(&m.hdr, 0), &m.hdr);
    ASSERT_FALSE(arrays.seen.empty());
    for (const cmddev_req &r : arrays.seen) {
        if (is_seqdata(r)) {
            EXPECT_EQ(r.flags, 0x21);
        }
    }
}

// A volume of an SLPR the daemon may not use is refused before any read.
TEST_F(MonBase, SyncWaitRefusedOutsideTheSlpr) {
    ASSERT_EQ(build("array A serial=64015 model=3 hver=2 maxdaxo=4 maxvirn=3 maxctg=64 slprflag=1 slprmap=40\n"
                    "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2\n"
                    "portattr A 1 0 total=2\n"
                    "ldev A 0x20 port=1 target=0 lun=5 slpr=3\n"
                    "ldev A 0x21 port=1 target=0 lun=6 slpr=1\n",
                    "DAXOM_MON\nNONE 34101 500 20\n\nDAXOM_CMD\n\\\\.\\PhysicalDrive7\n\n"
                    "DAXOM_DEV\nG1 d1 CL1-B 0 5\nG1 d2 CL1-B 0 6\n\nDAXOM_INST\nG1 127.0.0.1 34102\n"),
              0)
        << log();
    ASSERT_GE(mon_start(), 0) << log();
    struct {
        const char *dev;
        int rc, reads;
    } cases[] = {{"d1", -49, 0}, {"d2", 0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dev);
        size_t from = arrays.seen.size();
        wtsyn_msg m{};
        m.hdr.kind = L_WTSYN;
        snprintf(m.group, sizeof m.group, "G1");
        snprintf(m.volume, sizeof m.volume, "%s", c.dev);
        m.marker_given = 1;
        m.timeout = -1;
        ASSERT_EQ(mon_lwtsyn(&m.hdr, 0), &m.hdr);
        EXPECT_EQ(m.hdr.rc, c.rc);
        int reads = 0;
        for (size_t i = from; i < arrays.seen.size(); ++i) reads += is_seqdata(arrays.seen[i]);
        EXPECT_EQ(reads, c.reads);
    }
}

}  // namespace
