/*
 * Tests two time sources behind one clock interface, plus system queries. The manual clock starts
 * at a given millisecond count and moves only when code sleeps on it or advances it, so expected
 * values are exact. The fixture puts the real clock back after each of its tests, because the
 * choice of source outlives a test.
 */
#include <gtest/gtest.h>

#include "foundation/timer.h"
#include "platform/clock.h"
#include "platform/sysinfo.h"

namespace {

struct ManualClock : ::testing::Test {
    void TearDown() override { plat::clock_use_real(); }
};

TEST_F(ManualClock, SleepAdvancesWithoutWaiting) {
    plat::clock_use_manual(5990);  // 5 s and 990 ms
    int64_t m0 = plat::clock_mono_ms();
    int64_t r0 = plat::real_clock_mono_ms();
    // 5990 + 60000 = 65990 ms, hence 65 s and 990000 us below, while the real clock barely moves.
    plat::clock_sleep_ms(60000);
    EXPECT_EQ(plat::clock_mono_ms() - m0, 60000);
    EXPECT_LT(plat::real_clock_mono_ms() - r0, 5000);
    plat::wall_time w = plat::clock_wall();
    EXPECT_EQ(w.sec, 65);
    EXPECT_EQ(w.usec, 990000);
}

TEST_F(ManualClock, ElapsedTicksAcrossSecondBoundary) {
    plat::clock_use_manual(5990);
    tm_stamp st;
    tm_mark(&st);
    plat::clock_advance_ms(20);  // 6 s and 10 ms
    // The stamp goes from 5.990 s to 6.010 s: the fraction falls, yet 20 ms must still count as 2
    // ticks.
    EXPECT_EQ(tm_elapsed(&st), 2);
}

TEST(RealClock, MonotonicAndMillisecondResolution) {
    int64_t a = plat::clock_mono_ms();
    plat::clock_sleep_ms(20);
    EXPECT_GE(plat::clock_mono_ms() - a, 15);
    EXPECT_EQ(plat::clock_wall().usec % 1000, 0);
    plat::local_time lt{};
    ASSERT_EQ(plat::clock_localtime(plat::clock_wall().sec, &lt), 0);
    EXPECT_GE(lt.year, 2020);
}

TEST(SysInfo, EnvironmentRoundTrip) {
    ASSERT_EQ(plat::env_set("TWIN_TEST_VAR", "abc"), 0);
    ASSERT_NE(plat::env_get("TWIN_TEST_VAR"), nullptr);
    EXPECT_STREQ(plat::env_get("TWIN_TEST_VAR"), "abc");
    ASSERT_EQ(plat::env_set("TWIN_TEST_VAR", nullptr), 0);
    EXPECT_EQ(plat::env_get("TWIN_TEST_VAR"), nullptr);
}

TEST(SysInfo, IdentityIsKnown) {
    std::string u, h;
    EXPECT_TRUE(plat::user_name(u));
    EXPECT_FALSE(u.empty());
    EXPECT_TRUE(plat::host_name(h));
    EXPECT_FALSE(h.empty());
    EXPECT_GT(plat::proc_id(), 0);
}

}  // namespace
