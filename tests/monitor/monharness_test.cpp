// The bench itself: a configuration read against the model through the
// seam, SHOWPAIR answered in process with the extra bytes, failures on
// demand, and the timer queue driven by the manual clock.
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_unit.h"
#include "daemonlink/daxomdc.h"
#include "foundation/timer.h"
#include "mon_fixture.h"

namespace {

using montest::MonBase;

constexpr const char *kArray =
    "array A serial=64015 model=3 hver=2 mver=3 maxdaxo=4 maxvirn=3\n"
    "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2\n"
    "ldev A 0x20 port=1 target=0 lun=5 slpr=3 info=0x1234\n"
    "ldev A 0x21 port=1 target=0 lun=6\n"
    "portattr A 1 0 total=1\n"
    "pair A 0x20 0 side=P status=3 pldev=0x21 fence=4 ctgid=7\n";
// The addresses here have to match the array text. CL1-B with target 0 and LUN 5 is its port=1
// target=0 lun=5, so d1 resolves to LDEV 0x20, and d2 at LUN 6 to 0x21.
constexpr const char *kConf =
    "DAXOM_MON\nNONE 34101 500 20\n\n"
    "DAXOM_CMD\n\\\\.\\PhysicalDrive7\n\n"
    "DAXOM_DEV\nG1 d1 CL1-B 0 5\nG1 d2 CL1-B 0 6 0\n\n"
    "DAXOM_INST\nG1 127.0.0.1 34102\n";

TEST_F(MonBase, ConfigurationFromTextThroughTheSeam) {
    ASSERT_EQ(build(kArray, kConf), 0) << log();
    EXPECT_EQ(unit_count(), 1);
    EXPECT_EQ(unit_serial(0), 64015);
    EXPECT_EQ(unit_maxvirn(0), 3);
    const uint8_t *lb = cfg_dev_ldevblk(cfg_dev_findname("d1"));
    ASSERT_NE(lb, nullptr);
    // Numbers in the block are 16 bits, high byte first: 0x00 and 0x20 in bytes 2 and 3 make LDEV
    // 0x20.
    EXPECT_EQ((lb[0] << 8 | lb[1]), 1);
    EXPECT_EQ((lb[2] << 8 | lb[3]), 0x20);
    EXPECT_EQ(cfg_dev_slprno(cfg_dev_findname("d1")), 3);
    EXPECT_EQ(cfg_dev_ldevw438(cfg_dev_findname("d1")), 0x1234);
    // Recorded commands show that the configuration was read by asking the model, not from the
    // text alone.
    EXPECT_FALSE(arrays.seen.empty());
}

TEST_F(MonBase, ShowpairAnsweredWithExtraBytesAndFailures) {
    ASSERT_EQ(build(kArray, kConf), 0) << log();
    // These bytes are laid over the model's own answer at offsets 120 and 105; the rest, such as
    // the status 3 in byte 0, still comes from the pair line.
    arrays.showpair_bytes(64015, 0x20, 0, 120, {0x01});
    arrays.showpair_bytes(64015, 0x20, 0, 105, {0x10});
    cmddev_req q{};
    q.code = CMD_SHOWPAIR, q.unit = 0, q.serial = 64015, q.port = 1, q.tid = 0, q.lun = 5, q.value = 0x20;
    q.fctbl = -1;
    ASSERT_EQ(daxowrrd_cmd(&q, 436), 0);
    EXPECT_EQ(q.data[0], 3);
    EXPECT_EQ(q.data[42] & 0x80, 0x80);
    EXPECT_EQ(q.data[43], 7);
    EXPECT_EQ(q.data[120], 1);
    EXPECT_EQ(q.data[105], 0x10);
    EXPECT_EQ((q.data[94] << 8 | q.data[95]), 0x21);
    // Only the next SHOWPAIR fails, with -35. The call after it succeeds again, so the failure is
    // used up by one command.
    arrays.fail(CMD_SHOWPAIR, -35, 1);
    EXPECT_EQ(daxowrrd_cmd(&q, 436), -35);
    EXPECT_EQ(daxowrrd_cmd(&q, 436), 0);
}

int g_fired;
void fire(void *) { ++g_fired; }

TEST_F(MonBase, ClockDriverRunsTheTimerQueue) {
    g_fired = 0;
    tm_entry e{};
    tm_timeout(nullptr, fire, 6000, &e);  // a minute
    // Stopping one tick short pins the boundary: nothing may fire at tick 5999, and the entry must
    // fire at tick 6000.
    clock->run_ticks(5999);
    EXPECT_EQ(g_fired, 0);
    clock->run_ticks(1);
    EXPECT_EQ(g_fired, 1);
}

// What the daemon half answers reaches the command end whole; a closed end
// no longer exists for the liveness check.
TEST_F(MonBase, CommandEndReadsWhatTheDaemonAnswers) {
    montest::command_end a(0, 71, 4242), b(0, 71, 4243);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(std::string(a.name()).substr(std::string(a.name()).rfind('_')), "_4242");
    EXPECT_NE(std::string(a.name()), std::string(b.name()));
    uint8_t req[L_RDEVT_LEN] = {};
    // The reply starts as a copy of the stamped request, and cm_rspsnd is given the request as
    // well. It puts the value 77 at offset 116 and the result 3 at 120, while byte 200 must arrive
    // as written.
    a.stamp(req, L_RDEVT, 77, L_RDEVT_LEN);
    uint8_t rep[L_RDEVT_LEN];
    memcpy(rep, req, sizeof rep);
    rep[200] = 0x5A;
    ASSERT_EQ(cm_rspsnd(rep, 77, 3, L_RDEVT_LEN, reinterpret_cast<const cm_msghdr *>(req)), 0);
    std::vector<uint8_t> got = a.recv(2000);
    ASSERT_EQ(got.size(), size_t{L_RDEVT_LEN});
    EXPECT_EQ(get_at<int32_t>(got, 116), 77);
    EXPECT_EQ(get_at<int32_t>(got, 120), 3);
    EXPECT_EQ(get_at<int32_t>(got, 112), L_RDEVT);
    EXPECT_EQ(got[200], 0x5A);
    EXPECT_TRUE(a.drain().empty());
    // A wait of 0 only polls. The second end must have nothing, since the answer was meant for the
    // first.
    EXPECT_TRUE(b.recv(0).empty());
    EXPECT_EQ(scmclepchk(&a.addr(), -1, nullptr), 0);
    a.close();
    EXPECT_NE(scmclepchk(&a.addr(), -1, nullptr), 0);
}

TEST_F(MonBase, SigtermRecorderCountsRaisedSignals) {
    // The recorder has to exist before the first raise, because the default action of SIGTERM
    // would end the test process.
    montest::sigterm_recorder rec;
    EXPECT_EQ(rec.count(), 0);
    raise(SIGTERM);
    raise(SIGTERM);
    EXPECT_EQ(rec.count(), 2);
}

}  // namespace
