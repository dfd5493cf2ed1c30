// The consistency-marker timers against the simulated arrays: the set-up of
// the groups, then interval after interval the reads, the orders that go out
// and what the daemon logs and traces.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/daxomcfg_unit.h"
#include "mon_fixture.h"
#include "monitor/monctqm.h"
#include "monitor/montbl.h"
#include "support/envguard.h"

namespace {

using montest::MonBase;

// In ticks of 10 ms, which is why the start line logs 1000(ms).
constexpr int kInterval = 100;

// Three arrays, one unit each: a group's timer reads one device line per
// array.
std::string array_text(int hver, const std::string &ctqm) {
    // Unit k has serial 64015 + k and drive 7 + k, so array B is serial 64016 on PhysicalDrive8.
    // Array A gets two LDEVs, 0x20 and 0x23, so a group can have two device lines and still lie on
    // one array.
    std::string t;
    const char *ids[] = {"A", "B", "C"};
    for (int k = 0; k < 3; ++k) {
        std::string id = ids[k];
        t += "array " + id + " serial=" + std::to_string(64015 + k) + " model=3 hver=" + std::to_string(hver) +
             " mver=0 maxdaxo=4 maxvirn=3\n"
             "cmddev " + id + " PhysicalDrive" + std::to_string(7 + k) + " pd" + std::to_string(7 + k) +
             " port=0 target=1 lun=2\n"
             "portattr " + id + " 1 0 total=1\n";
    }
    // The ctqm lines come last, after the LDEVs they refer to.
    return t +
           "ldev A 0x20 port=1 target=0 lun=5\n"
           "ldev A 0x23 port=1 target=0 lun=8\n"
           "ldev B 0x21 port=1 target=0 lun=6\n"
           "ldev C 0x22 port=1 target=0 lun=7\n" +
           ctqm;
}

std::string conf_text(const std::string &devs, const std::string &ctqm) {
    // All three command devices are configured even when a group uses two. G2 gets its host line
    // only when the device lines name it.
    return "DAXOM_MON\nNONE 34101 500 20\n\n"
           "DAXOM_CMD\n\\\\.\\PhysicalDrive7\n\\\\.\\PhysicalDrive8\n\\\\.\\PhysicalDrive9\n\n"
           "DAXOM_DEV\n" +
           devs +
           "\n"
           "DAXOM_INST\nG1 127.0.0.1 34102\n" +
           (devs.find("G2 ") != std::string::npos ? "G2 127.0.0.1 34103\n" : "") +
           "\n"
           "DAXOM_CTQM\n" +
           ctqm;
}

// Device lines: d1 LDEV 0x20 on A, d2 0x21 on B, d3 0x22 on C; d4 0x23 on A.
const char *const kTwoDevs = "G1 d1 CL1-B 0 5\nG1 d2 CL1-B1 0 6\n";
// G1 across three arrays, for the rows in which one volume has status 0 and the other two still
// have to agree.
const char *const kThreeDevs = "G1 d1 CL1-B 0 5\nG1 d2 CL1-B1 0 6\nG1 d3 CL1-B2 0 7\n";
// Each group spans two arrays, because a group on a single array is ignored.
const char *const kFourDevs = "G1 d1 CL1-B 0 5\nG1 d2 CL1-B1 0 6\nG2 d3 CL1-B2 0 7\nG2 d4 CL1-B 0 8\n";

struct CtqmTest : MonBase {
    trc_ctl saved{};
    // Index in arrays.seen of the first request not yet reported; start sets it and take moves it
    // on.
    size_t mark = 0;
    size_t startlog = 0;  // the log from the monitor's start

    void SetUp() override {
        MonBase::SetUp();
        // The trace control is shared by the whole process, so the old one is kept here and put
        // back in TearDown.
        saved = *dg_trcctl();
        trc_ctl *c = dg_trcctl();
        c->flags |= TRC_ON;
        // Highest level and full mask, because the texts the tables expect include trace lines as
        // well as log lines.
        c->level = DG_MAXLEVEL;
        memset(c->mask, 0xFF, sizeof c->mask);
    }
    void TearDown() override {
        *dg_trcctl() = saved;
        MonBase::TearDown();
    }
    // The configuration read and the monitor's start; its result.
    int start(int hver, const std::string &sim, const std::string &devs, const std::string &ctqm) {
        if (build(array_text(hver, sim), conf_text(devs, ctqm)) != 0) {
            ADD_FAILURE() << log();
            // -2 keeps a failed build apart from the -1 that some init rows expect of mon_start.
            return -2;
        }
        // Both positions are taken after the build, so requests and log lines of the configuration
        // read do not count as the monitor's.
        mark = arrays.seen.size();
        startlog = log().size();
        return mon_start();
    }
    // The CTQM orders and reads the seam saw since the last call: reads as
    // "11:20" (code, LDEV), orders as "5:20:7" (order, LDEV, marker) with
    // "v8" after the order when the value is not 0; blank-separated.
    void take(std::string &reads, std::string &orders) {
        reads.clear(), orders.clear();
        char t[64];
        for (size_t i = mark; i < arrays.seen.size(); ++i) {
            const cmddev_req &q = arrays.seen[i];
            // 0x11 is the read that also brings the lock, 0x26 the plain one.
            if (q.code == 0x11 || q.code == 0x26) {
                snprintf(t, sizeof t, "%s%x:%x", reads.empty() ? "" : " ", q.code, q.value);
                reads += t;
            } else if (q.code == 0x27) {
                // The marker lies high byte first in data[5] to data[8], so 00 00 00 0d prints as
                // d. The casts widen the bytes to unsigned before the shift; otherwise a high
                // first byte would reach the sign bit of an int.
                uint32_t m = uint32_t(q.data[5]) << 24 | uint32_t(q.data[6]) << 16 | uint32_t(q.data[7]) << 8 | q.data[8];
                char v[8] = "";
                if (q.data[4]) snprintf(v, sizeof v, "v%d", q.data[4]);
                snprintf(t, sizeof t, "%s%d%s:%x:%x", orders.empty() ? "" : " ", q.data[1], v, q.value, m);
                orders += t;
            }
        }
        mark = arrays.seen.size();
    }
};

// ---- set-up of the groups ----

struct init_case {
    const char *name;
    int hver;
    const char *devs;
    const char *ctqm;
    bool disable;
    int rc;
    // Whether a group's timer runs, judged by the reads that follow the start.
    bool timer;
    const char *text;     // logged or traced ("" nothing expected)
    const char *absent;   // never logged
    const char *extra;    // further simulator lines
    bool nomem;           // the volume nodes cannot be allocated
};

// Refuses only a request with the size of a volume node and passes the rest to calloc, so the
// start gets as far as the group's volumes.
void *no_ctqm_vol(size_t n, size_t size) { return size == sizeof(ctqm_vol) ? nullptr : calloc(n, size); }

// A group needs more than one unit and an interval above 0. In the first ignored row G1 has two
// device lines, but both lie on array A, hence unit = 1. Such groups are left out with a warning
// and the start still succeeds. An array with hver 14, a refused SLPR check or a failed allocation
// makes the start return -1 instead, and a group configured after the failing one is not started
// either.
const init_case kInit[] = {
    {"RunGroupStarted", 15, kTwoDevs, "G1 100 run\n", false, 0, true,
     "[MON_CTQMINI(DAXO)] : Started 'G1' group with 'RUN' as thread for CTQM at 1000(ms).\n", "WARNING", "", false},
    {"FreezeRunGroupStarted", 15, kTwoDevs, "G1 100\n", false, 0, true,
     "[MON_CTQMINI(DAXO)] : Started 'G1' group with 'FRZ/RUN' as thread for CTQM at 1000(ms).\n", "WARNING", "", false},
    {"SingleDeviceLineIgnored", 15, "G1 d1 CL1-B 0 5\nG1 d4 CL1-B 0 8\nG2 d2 CL1-B1 0 6\n", "G1 100 run\n", false, 0, false,
     "MON(DAXO):WARNING : This group(G1) is ignored for DAXOM_CTQM because of 'unit = 1 OR interval = 100'.\n",
     "Started", "", false},
    {"NoIntervalIgnored", 15, kTwoDevs, "G1\n", false, 0, false,
     "MON(DAXO):WARNING : This group(G1) is ignored for DAXOM_CTQM because of 'unit = 2 OR interval = -1'.\n",
     "Started", "", false},
    {"ZeroIntervalIgnored", 15, kTwoDevs, "G1 0 run\n", false, 0, false,
     "MON(DAXO):WARNING : This group(G1) is ignored for DAXOM_CTQM because of 'unit = 2 OR interval = 0'.\n",
     "Started", "", false},
    {"DisabledNothingLogged", 15, kTwoDevs, "G1 100 run\n", true, 0, false, "", "CTQM", "", false},
    {"OldArrayStopsLaterGroups", 14, kFourDevs, "G1 100 run\nG2 100 run\n", false, -1, false,
     "MON(DAXO): This group(G1) for DAXOM_CTQM should not be used on this RAID(type = 255,mver = 14).\n", "Started", "", false},
    {"SlprRefused", 15, kTwoDevs, "G1 100 run\n", false, -1, false,
     "MON(DAXO): daxoslprok() failed on mon_ctqminit(), group = G1, unitid = 1, Serial# = 64016, LDEV# = 33, SLPR# = "
     "0.\n",
     "Started", "array B slprflag=1\n", false},
    {"NoMemory", 15, kTwoDevs, "G1 100 run\n", false, -1, false,
     "MON(DAXO): malloc() failed for mon_ctqminit(). size = 120\n", "Started", "", true},
};

void PrintTo(const init_case &c, std::ostream *os) { *os << c.name; }

class CtqmInit : public CtqmTest, public ::testing::WithParamInterface<init_case> {};

TEST_P(CtqmInit, GroupsStartedOrLeftOut) {
    const init_case &c = GetParam();
    env_guard env;
    if (c.disable) env.set("DAXOM_CTQM_DISABLE", "1");
    if (c.nomem) mon_set_alloc(no_ctqm_vol);
    // All four volumes have status 1, so only what the row itself sets up can keep a group from
    // starting.
    int rc = start(c.hver,
                   std::string("ctqm A 0x20 0 stat=1\nctqm B 0x21 0 stat=1\nctqm C 0x22 0 stat=1\nctqm A 0x23 0 stat=1\n") +
                       c.extra,
                   c.devs, c.ctqm);
    // A successful start may return more than 0, so only the failure value is compared exactly.
    if (c.rc < 0) {
        EXPECT_EQ(rc, -1) << log();
    } else {
        EXPECT_GE(rc, 0) << log();
    }
    if (c.text[0]) {
        EXPECT_TRUE(logged(c.text)) << log();
    }
    if (c.nomem) {
        auto ev = plat::evlog_recorded();
        ASSERT_EQ(ev.size(), 1u);
        // rfind with position 0 tests the beginning alone; what follows the prefix is left open.
        EXPECT_EQ(ev[0].text.rfind("[DAXOM_006] DAXOM memory(CTQM) allocation failed (size is 120). Lookup DAXOM startup "
                                   "log ",
                                   0),
                  0u);
    }
    // Searched from the monitor's start, as the configuration read before it may have logged the
    // same words.
    EXPECT_EQ(log().find(c.absent, startlog), std::string::npos) << log();
    // Three intervals: a running timer logs three Sent lines, and a group left out shows no read
    // at all.
    clock->run_ticks(3 * kInterval);
    std::string reads, orders;
    take(reads, orders);
    EXPECT_EQ(!reads.empty(), c.timer) << reads;
    if (c.timer) {
        EXPECT_EQ(count("[MON_CTQMEXE] : Sent"), 3) << log();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CtqmInit, ::testing::ValuesIn(kInit),
                         [](const ::testing::TestParamInfo<init_case> &i) { return std::string(i.param.name); });

// ---- interval steps ----

struct step {
    // Applied before the interval runs, so its reads meet the change. Values that a line does not
    // name keep what earlier lines set.
    const char *ctl;     // simulator lines before the interval
    // The first volume is read with 0x11 and later ones with 0x26. If the first has status 0, the
    // second is read with 0x11 as well (11:20 11:21 26:22), so the lock comes from the first
    // volume that takes part. A lock on a later volume goes unnoticed.
    const char *reads;   // reads of the interval
    // Commit and marker orders go to every volume of the group, also to one with status 0,
    // although its own INC and markers are left out of the reckoning.
    const char *orders;  // orders of the interval
    const char *text;    // logged or traced in it ("" none checked)
};

struct exe_case {
    const char *name;
    // With run, the marker goes out as order 2. With freeze/run, which is also what a line without
    // a mode gets, order 1 goes to all volumes first and the marker follows as order 4.
    const char *mode;  // DAXOM_CTQM line of G1
    const char *devs;
    // With follow=1 the received marker trails the sent one. From sent 10 and received 9, the
    // first interval sends 0xb and received becomes 0xa; the second commits 0xa and sends 0xc.
    const char *sim;   // ctqm lines of the simulator
    // Steps not given are zeroed, and their null reads end the loop of the test.
    step steps[4];
};

// Two volumes that agree on INC 3, the first reports the lower received marker.
const char *const kPair =
    "ctqm A 0x20 0 stat=1 inc=3 sent=10 committed=5 received=7\n"
    "ctqm B 0x21 0 stat=1 inc=3 sent=12 committed=6 received=9\n";

// The new marker is one above the highest sent: 10 and 12 give 13, or 0xd. The commit takes the
// lowest received marker, 7 out of 7 and 9, and only when it lies above the highest committed,
// here 6; a lowest received of 6 commits nothing. In the next interval 7 is already committed, so
// only 0xe goes out.
const exe_case kExe[] = {
    {"FirstIntervalRun", "G1 100 run\n", kTwoDevs, kPair,
     {{"", "11:20 26:21", "5:20:7 5:21:7 2:20:d 2:21:d",
       "[MON_CTQMEXE] : Committed 'Q-Marker = 0x00000007' to 'G1' group, CTG status = 0x01\n"},
      {"", "11:20 26:21", "2:20:e 2:21:e",
       "[MON_CTQMEXE] : Sent 'Q-Marker = 0x0000000e' to 'G1' group with 'RUN', CTG status = 0x01\n"}}},
    {"FirstIntervalFreezeRun", "G1 100 freeze/run\n", kTwoDevs, kPair,
     {{"", "11:20 26:21", "5:20:7 5:21:7 1:20:0 1:21:0 4:20:d 4:21:d",
       "[MON_CTQMEXE] : Sent 'Q-Marker = 0x0000000d' to 'G1' group with 'FRZ/RUN', CTG status = 0x01\n"}}},
    {"NoCommitWhenReceivedNotAbove", "G1 100 run\n", kTwoDevs,
     "ctqm A 0x20 0 stat=1 inc=3 sent=10 committed=5 received=6\n"
     "ctqm B 0x21 0 stat=1 inc=3 sent=12 committed=6 received=9\n",
     {{"", "11:20 26:21", "2:20:d 2:21:d", ""}}},
    {"ReceivedMarkersFollowAndAreCommitted", "G1 100 run\n", kTwoDevs,
     "ctqm A 0x20 0 stat=1 inc=3 sent=10 committed=9 received=9 follow=1\n"
     "ctqm B 0x21 0 stat=1 inc=3 sent=10 committed=9 received=9 follow=1\n",
     {{"", "11:20 26:21", "2:20:b 2:21:b", ""},
      {"", "11:20 26:21", "5:20:a 5:21:a 2:20:c 2:21:c", ""}}},
    {"StatusZeroVolumeLeftOut", "G1 100 run\n", kThreeDevs,
     "ctqm A 0x20 0 stat=0 inc=9 sent=0x100 committed=0x100 received=0\n"
     "ctqm B 0x21 0 stat=1 inc=3 sent=10 committed=5 received=7\n"
         "ctqm C 0x22 0 stat=1 inc=3 sent=12 committed=6 received=9\n",
     {{"", "11:20 11:21 26:22", "5:20:7 5:21:7 5:22:7 2:20:d 2:21:d 2:22:d", ""}}},
    {"StatusZeroVolumeLastLeftOut", "G1 100 run\n", kThreeDevs,
     "ctqm A 0x20 0 stat=1 inc=3 sent=10 committed=5 received=7\n"
     "ctqm B 0x21 0 stat=1 inc=3 sent=12 committed=6 received=9\n"
     "ctqm C 0x22 0 stat=0 inc=9 sent=0x100 committed=0x100 received=0\n",
     {{"", "11:20 26:21 26:22", "5:20:7 5:21:7 5:22:7 2:20:d 2:21:d 2:22:d", ""}}},
    {"IncChangeSendsNothingThenReloads", "G1 100 run\n", kTwoDevs, kPair,
     {{"", "11:20 26:21", "5:20:7 5:21:7 2:20:d 2:21:d", ""},
      {"ctqm B 0x21 0 inc=4 sent=0x40", "11:20 26:21", "",
       "[MON_CTQMEXE] : Detected unmatched INC number on 'G1' group, OLD_INC = 3 <-> NEW_INC = 4.\n"},
      {"", "11:20 26:21", "2:20:41 2:21:41", ""}}},
    {"SuspendOrderedOnce", "G1 100 run\n", kTwoDevs,
     "ctqm A 0x20 0 stat=5 inc=3\nctqm B 0x21 0 stat=1 inc=3\n",
     {{"", "11:20 26:21", "6v8:21:0",
       "[MON_CTQMEXE] : Invoked to suspend on 'G1' group because of CTG status = 0x05, QM info[Sent_QM = "
       "0xffffffff, Recv_QM = 0x00000000, CMMT_QM = 0xffffffff]\n"},
      {"ctqm B 0x21 0 stat=1", "11:20 26:21", "", ""},
      {"", "11:20 26:21", "", ""}}},
    {"TwoStepSuspend", "G1 100 run\n", kTwoDevs,
     "ctqm A 0x20 0 stat=9 inc=3 form=1\nctqm B 0x21 0 stat=1 inc=3\n",
     {{"", "11:20 26:21", "8:21:0 6v8:20:0 6v8:21:0", ""}, {"", "11:20 26:21", "", ""}}},
    {"SuspendFormFromReferenceVolume", "G1 100 run\n", kTwoDevs,
     "ctqm A 0x20 0 stat=1 inc=3\nctqm B 0x21 0 stat=13 inc=3 form=1\n",
     {{"", "11:20 26:21", "6v8:20:0", ""}}},
    {"SuspendedStatusForgetsAndBlocksOrder", "G1 100 run\n", kTwoDevs,
     "ctqm A 0x20 0 stat=4 inc=3\nctqm B 0x21 0 stat=4 inc=3\n",
     {{"", "11:20 26:21", "", ""},
      {"ctqm A 0x20 0 stat=5\nctqm B 0x21 0 stat=1", "11:20 26:21", "", ""},
      {"ctqm A 0x20 0 stat=1 sent=3", "11:20 26:21", "2:20:4 2:21:4", ""},
      {"ctqm A 0x20 0 stat=5", "11:20 26:21", "6v8:21:0", ""}}},
    {"ForeignLockSendsNothing", "G1 100 run\n", kTwoDevs,
     "ctqm A 0x20 0 stat=1 inc=3 sent=10 committed=5 received=7 lock=1\n"
     "ctqm B 0x21 0 stat=1 inc=3 sent=12 committed=6 received=9\n",
     {{"", "11:20 26:21", "", "[MON_CTQMEXE] : 'G1' group is being LOCKed from an instance of another HOST\n"},
      {"ctqm A 0x20 0 lock=0", "11:20 26:21", "5:20:7 5:21:7 2:20:d 2:21:d", ""}}},
    {"LockOfLaterVolumeNotRead", "G1 100 run\n", kTwoDevs,
     "ctqm A 0x20 0 stat=1 inc=3 sent=10 committed=5 received=7\n"
     "ctqm B 0x21 0 stat=1 inc=3 sent=12 committed=6 received=9 lock=1\n",
     {{"", "11:20 26:21", "5:20:7 5:21:7 2:20:d 2:21:d", ""}}},
    {"LastMarkerReloaded", "G1 100 run\n", kTwoDevs,
     "ctqm A 0x20 0 stat=1 inc=3 sent=0xfffffffe committed=5 received=5\n"
     "ctqm B 0x21 0 stat=1 inc=3 sent=0xfffffff0 committed=5 received=5\n",
     {{"", "11:20 26:21", "2:20:ffffffff 2:21:ffffffff", ""},
      {"ctqm A 0x20 0 sent=0x50\nctqm B 0x21 0 sent=0x40", "11:20 26:21", "2:20:51 2:21:51", ""},
      {"", "11:20 26:21", "2:20:52 2:21:52", ""}}},
    {"FailedSuspendOrderedAgain", "G1 100 run\n", kTwoDevs,
     "ctqm A 0x20 0 stat=5 inc=3\nctqm B 0x21 0 stat=1 inc=3 failorders=1\n",
     {{"", "11:20 26:21", "6v8:21:0",
       "MON(DAXO): CTQM Write failed :G1, d2, Serial#64016,ldev#33,mu#0,opcode(0x27)\n"},
      {"", "11:20 26:21", "6v8:21:0", ""},
      {"", "11:20 26:21", "", ""}}},
    {"FailedTwoStepSuspendOrderedAgain", "G1 100 run\n", kTwoDevs,
     "ctqm A 0x20 0 stat=5 inc=3 form=1 failorders=1\nctqm B 0x21 0 stat=1 inc=3\n",
     {{"", "11:20 26:21", "8:21:0 6v8:20:0 6v8:21:0", ""},
      {"", "11:20 26:21", "6v8:20:0 6v8:21:0", ""},
      {"", "11:20 26:21", "", ""}}},
    {"FailedCommitMarkersAdvance", "G1 100 run\n", kTwoDevs,
     "ctqm A 0x20 0 stat=1 inc=3 sent=10 committed=5 received=7 failorders=1\n"
     "ctqm B 0x21 0 stat=1 inc=3 sent=12 committed=6 received=9\n",
     {{"", "11:20 26:21", "5:20:7 5:21:7 2:20:d 2:21:d",
       "MON(DAXO): CTQM Write failed :G1, d1, Serial#64015,ldev#32,mu#0,opcode(0x27)\n"},
      {"", "11:20 26:21", "2:20:e 2:21:e", ""}}},
};

void PrintTo(const exe_case &c, std::ostream *os) { *os << c.name; }

// A suspend is order 6 with value 8 and goes out once; it is repeated only when it was refused.
// Status 5 on the first volume sends it to the other one. With form=1 on the first volume, order 8
// comes before it and 6 goes to both; after a refused 6 the next interval repeats the 6s but not
// the 8. A refused commit is not repeated, and the markers go on from 0xd to 0xe.
class CtqmExe : public CtqmTest, public ::testing::WithParamInterface<exe_case> {};

// Between intervals the group counts on from its own marker and does not take it from the volumes
// again. It reloads after an INC change, whose own interval sends nothing, so a sent marker of
// 0x40 gives 0x41. It also reloads after sending 0xffffffff, so 0x50 on a volume gives 0x51 and
// the count does not wrap to 0.
TEST_P(CtqmExe, IntervalByInterval) {
    const exe_case &c = GetParam();
    ASSERT_GE(start(15, c.sim, c.devs, c.mode), 0) << log();
    for (int i = 0; i < 4 && c.steps[i].reads; ++i) {
        const step &s = c.steps[i];
        std::string lines = s.ctl;
        // Applies the control lines one at a time; the last one may lack its line break.
        for (size_t at = 0; at < lines.size();) {
            size_t nl = lines.find('\n', at);
            std::string l = lines.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            if (!l.empty()) {
                // An empty answer means the line was taken. Anything else stops the test, so a
                // mistyped row cannot pass for a quiet interval.
                ASSERT_EQ(arrays.apply(l), "") << l;
            }
            at = nl == std::string::npos ? lines.size() : nl + 1;
        }
        // Taken just before the interval, so a text logged in an earlier one does not count.
        size_t logat = log().size();
        // One interval per step: the timer fires once, and the requests since the last take belong
        // to this step.
        clock->run_ticks(kInterval);
        std::string reads, orders;
        take(reads, orders);
        EXPECT_EQ(reads, s.reads) << "interval " << i + 1;
        EXPECT_EQ(orders, s.orders) << "interval " << i + 1;
        if (s.text[0]) {
            EXPECT_NE(log().find(s.text, logat), std::string::npos) << "interval " << i + 1 << "\n" << log();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CtqmExe, ::testing::ValuesIn(kExe),
                         [](const ::testing::TestParamInfo<exe_case> &i) { return std::string(i.param.name); });

// A failed read makes the interval forget the markers; the lock of a
// failed read does not count, and the next interval loads them again.
TEST_F(CtqmTest, FailedReadForgetsMarkers) {
    // A normal interval comes first and leaves the group with marker 0xd; without the failure the
    // next one would send 0xe.
    ASSERT_GE(start(15, kPair, kTwoDevs, "G1 100 run\n"), 0) << log();
    clock->run_ticks(kInterval);
    std::string reads, orders;
    take(reads, orders);
    ASSERT_EQ(orders, "5:20:7 5:21:7 2:20:d 2:21:d");
    // A lock on the first volume would normally log the LOCKed line; the failed read of the second
    // volume must keep it from being reported.
    ASSERT_EQ(arrays.apply("ctqm A 0x20 0 sent=0x30 lock=1"), "");
    arrays.fail(CMD_GETCTQM, -35, 1, 1);  // the second volume's read
    clock->run_ticks(kInterval);
    take(reads, orders);
    EXPECT_EQ(reads, "11:20 26:21");
    EXPECT_EQ(orders, "");
    EXPECT_TRUE(logged("MON(DAXO): CTQM Read failed :G1, d2, Serial#64016,ldev#33,mu#0,opcode(0x26)\n")) << log();
    EXPECT_EQ(count("LOCKed"), 0);
    ASSERT_EQ(arrays.apply("ctqm A 0x20 0 lock=0"), "");
    clock->run_ticks(kInterval);
    take(reads, orders);
    // 0x30 + 1 = 0x31, where counting on from the old marker would give 0xe.
    EXPECT_EQ(orders, "2:20:31 2:21:31") << "reloaded from the volumes";
}

// Groups step on their own timers: a group with a longer interval is read
// less often.
TEST_F(CtqmTest, GroupsStepIndependently) {
    std::string sim = std::string(kPair) + "ctqm C 0x22 0 stat=1\nctqm A 0x23 0 stat=1\n";
    ASSERT_GE(start(15, sim, kFourDevs, "G1 100 run\nG2 300 run\n"), 0) << log();
    // 650 ticks end clear of an expiry: G1 fires at 100, 200 and so on to 600, G2 at 300 and 600.
    clock->run_ticks(650);
    int g1 = 0, g2 = 0;
    for (size_t i = mark; i < arrays.seen.size(); ++i) {
        const cmddev_req &q = arrays.seen[i];
        // Orders are skipped. In the line below, LDEVs 0x20 and 0x21 count for G1, 0x22 and 0x23
        // for G2.
        if (q.code != 0x11 && q.code != 0x26) continue;
        (q.value < 0x22 ? g1 : g2)++;
    }
    EXPECT_EQ(g1, 12);  // two volumes, six intervals
    EXPECT_EQ(g2, 4);   // two volumes, two intervals
}

// ---- the simulator's CTQM part, through the seam ----

TEST_F(CtqmTest, SimulatorAnswersAndAppliesOrders) {
    // Built but not started, and with no CTQM group, so no timer adds requests to the ones sent by
    // hand here.
    ASSERT_EQ(build(array_text(15, "ctqm A 0x20 0 stat=1 inc=7 sent=0x11223344 committed=2 received=3 b398=9 "
                                   "form=1 lock=1 b0=6 follow=1 failorders=1\n"),
                    conf_text(kTwoDevs, "")),
              0)
        << log();
    // Lays out an order the way take reads it, with the marker high byte first, so a change of the
    // layout has to be made in both.
    auto order = [&](int code, int value, uint32_t mark) {
        cmddev_req q{};
        q.code = 0x27, q.unit = 0, q.serial = 64015, q.port = 1, q.tid = 0, q.lun = 5, q.value = 0x20, q.fctbl = -1;
        q.data[1] = static_cast<uint8_t>(code), q.data[4] = static_cast<uint8_t>(value);
        q.data[5] = static_cast<uint8_t>(mark >> 24), q.data[6] = static_cast<uint8_t>(mark >> 16);
        q.data[7] = static_cast<uint8_t>(mark >> 8), q.data[8] = static_cast<uint8_t>(mark);
        return daxowrt_cmd(&q, 472);
    };
    auto read = [&](uint8_t code, int ldev, cmddev_req &q) {
        q = cmddev_req{};
        q.code = code, q.unit = 0, q.serial = 64015, q.port = 1, q.tid = 0, q.lun = 5, q.value = static_cast<uint16_t>(ldev);
        q.fctbl = -1;
        // A mark to tell answer from echo: a volume with CTQM state overwrites it with the low
        // byte of the sent marker, 0x44 here, and one without returns it.
        q.data[6] = 0x5A;
        return daxowrrd_cmd(&q, 406);
    };
    cmddev_req q;
    ASSERT_EQ(read(0x11, 0x20, q), 0);
    // b0, status and INC take one byte each; sent 0x11223344 and committed 2 follow as four bytes
    // each, high byte first.
    const uint8_t want[] = {6, 1, 7, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 2};
    EXPECT_EQ(memcmp(q.data, want, sizeof want), 0);
    EXPECT_EQ(q.data[397], 3);
    EXPECT_EQ(q.data[401], 9);
    EXPECT_EQ(q.data[404], 1);
    EXPECT_EQ(q.data[405], 1) << "the lock in the /LK form";
    ASSERT_EQ(read(0x26, 0x20, q), 0);
    EXPECT_EQ(q.data[405], 0) << "no lock in the plain form";
    ASSERT_EQ(read(0x26, 0x21, q), 0);
    EXPECT_EQ(q.data[6], 0x5A) << "a volume without CTQM state echoes";

    // failorders=1 refuses a single order, so the same order succeeds as the first row below.
    EXPECT_EQ(order(5, 0, 40), -35) << "refused once";
    struct row {
        int code, value;
        uint32_t mark;
    } rows[] = {{5, 0, 40}, {1, 0, 0}, {4, 0, 0x50}, {2, 0, 0x51}, {8, 0, 0}, {6, 8, 0}};
    // The rows build on one another: order 4 sends 0x50, order 2 sends 0x51, and follow=1 leaves
    // received at 0x50. Order 6 with value 8 comes last and sets the status to 4.
    for (const row &r : rows) EXPECT_EQ(order(r.code, r.value, r.mark), 0) << r.code;
    fakearray::ctqm_rec st;
    ASSERT_TRUE(arrays.model.ctqm_state("A", 0x20, 0, st));
    EXPECT_EQ(st.committed, 40u);
    EXPECT_EQ(st.sent, 0x51u);
    EXPECT_EQ(st.received, 0x50u) << "follows the marker sent before";
    EXPECT_EQ(st.stat, 4) << "suspended";
    EXPECT_FALSE(st.frozen);
    // The refused order is recorded too, so one refused and six applied make seven, and index 6 is
    // the suspend.
    ASSERT_EQ(st.orders.size(), 7u);
    EXPECT_TRUE(st.orders[0].refused);
    EXPECT_EQ(st.orders[6].code, 6);
    EXPECT_EQ(st.orders[6].value, 8);
    // LDEV 0x20 was read once in each form; the read of 0x21 is not counted here.
    EXPECT_EQ(st.lkreads, 1);
    EXPECT_EQ(st.reads, 1);
    EXPECT_FALSE(arrays.model.ctqm_state("A", 0x21, 0, st));
    // An unknown key, like an unknown array in the next line, must give a non-empty answer, which
    // the checks of apply elsewhere rely on.
    EXPECT_NE(arrays.apply("ctqm A 0x20 0 colour=1"), "");
    EXPECT_NE(arrays.apply("ctqm Z 0x20 0 stat=1"), "");
}

}  // namespace
