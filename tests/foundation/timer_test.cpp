/*
 * Checks the timer queue, the sleep and lap routines, the device-name parsers and a few process
 * calls, mostly by moving a manual clock. In the queue tests an entry's argument points to a pair
 * of fixture and number, and the callback appends that number to ran, so the vector shows the
 * order of the calls. A test queues entries, advances the clock and calls tm_service to run what
 * is due. One tick is 10 ms.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/daxodg.h"
#include "foundation/timer.h"
#include "platform/clock.h"
#include "platform/procalive.h"

namespace {

std::vector<std::string> g_logged;
int capture_log(const char *text) {
    g_logged.emplace_back(text);
    return 1;
}

// The length test comes first because l.size() - tail.size() would wrap for a line shorter than
// the tail.
bool logged_ends_with(const std::string &tail) {
    for (const auto &l : g_logged)
        if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) return true;
    return false;
}

struct TimerQueue : ::testing::Test {
    std::vector<int> ran;
    void SetUp() override {
        // The manual clock is set before tm_init, so no queue call in a test works with the real
        // time.
        plat::clock_use_manual(1700000000000);
        g_logged.clear();
        dg_setsink(capture_log, nullptr);
        tm_init();
    }
    void TearDown() override {
        tm_init();
        dg_setsink(nullptr, nullptr);
        plat::clock_use_real();
    }
    // The argument is a pair on the test's stack, so the pair must outlast its entry.
    static void record(void *arg) {
        auto *p = static_cast<std::pair<TimerQueue *, int> *>(arg);
        p->first->ran.push_back(p->second);
    }
};

// b and d share tick 1 and b was queued first, c follows at 3 and a at 5, which gives 2, 4, 3, 1.
// The 100 ms step is ten ticks, so all four are due.
TEST_F(TimerQueue, RunsInExpiryOrderAndEqualExpiriesInQueueOrder) {
    std::pair<TimerQueue *, int> a{this, 1}, b{this, 2}, c{this, 3}, d{this, 4};
    tm_timeout(&a, record, 5, nullptr);
    tm_timeout(&b, record, 1, nullptr);
    tm_timeout(&c, record, 3, nullptr);
    tm_timeout(&d, record, 1, nullptr);
    EXPECT_EQ(tm_service(), 1);  // nothing due yet: wait one tick
    EXPECT_TRUE(ran.empty());
    plat::clock_advance_ms(100);
    // Loops until the answer is 200, which an empty queue returns, since one call runs one entry.
    while (tm_service() != 200) {
    }
    EXPECT_EQ(ran, (std::vector<int>{2, 4, 3, 1}));
}

TEST_F(TimerQueue, ServiceRunsOneDueEntryPerCall) {
    EXPECT_EQ(tm_service(), 200);  // empty queue calls nothing
    std::pair<TimerQueue *, int> a{this, 1}, b{this, 2};
    tm_timeout(&a, record, 2, nullptr);
    tm_timeout(&b, record, 2, nullptr);
    plat::clock_advance_ms(30);
    EXPECT_EQ(tm_service(), 2);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    EXPECT_EQ(tm_service(), 200);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// The answer is expiry minus now: 10 - 3 = 7 ticks, or 10 - 15 = -5 with the 50 ms logged. An
// entry due exactly now would give 0, but 0 means not found, so 1 comes back.
TEST_F(TimerQueue, UntimeoutAnswersRemainingOverdueOrNotFound) {
    struct Case {
        int ticks;
        int advance_ms;
        int want;
        const char *log;
    } cases[] = {
        {10, 30, 7, nullptr},
        {10, 100, 1, nullptr},  // expires exactly now
        {10, 150, -5, "tm_untimeout():over time = 50ms \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        g_logged.clear();
        tm_init();
        int key = 0;
        // record would misread this int as a pair, so the entry must be gone before tm_service
        // runs.
        tm_timeout(&key, record, c.ticks, nullptr);
        plat::clock_advance_ms(c.advance_ms);
        EXPECT_EQ(tm_untimeout(&key), c.want);
        EXPECT_EQ(tm_service(), 200);  // removed, never runs
        if (c.log) {
            EXPECT_TRUE(logged_ends_with(c.log));
        }
    }
    int other = 0;
    g_logged.clear();
    EXPECT_EQ(tm_untimeout(&other), 0);
    EXPECT_TRUE(logged_ends_with("tm_untimeout():Can't find on the timer_queue \n"));
}

TEST_F(TimerQueue, CallerOwnedEntryAndBaseMovesAfterIdle) {
    plat::clock_advance_ms(1000000);  // long idle after tm_init
    tm_entry mine{};
    std::pair<TimerQueue *, int> a{this, 7};
    ASSERT_EQ(tm_timeout(&a, record, 4, &mine), &mine);
    EXPECT_EQ(mine.kind, 2);
    // Four ticks, not 100004: after the idle time with an empty queue, expiries count from now.
    EXPECT_EQ(mine.expiry, 4u);
    tm_entry *made = tm_timeout(&a, record, 9, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind, 1);
    EXPECT_EQ(made->prev, &mine);
    plat::clock_advance_ms(40);
    // Tick 4 makes mine due; the entry at 9 is then 9 - 4 = 5 ticks away.
    EXPECT_EQ(tm_service(), 5);
    EXPECT_EQ(ran, (std::vector<int>{7}));
    EXPECT_EQ(tm_untimeout(&a), 5);  // frees the queue's own entry
}

TEST(TimeRoutines, SleepUptimeAndLap) {
    plat::clock_use_manual(5000);
    struct {
        int ticks;
        int64_t ms;
    } sleeps[] = {{0, 10}, {-3, 10}, {1, 10}, {250, 2500}};
    // Zero and negative counts still sleep one tick of 10 ms.
    for (const auto &s : sleeps) {
        int64_t m0 = plat::clock_mono_ms();
        EXPECT_EQ(os_sleep(s.ticks), 0);
        EXPECT_EQ(plat::clock_mono_ms() - m0, s.ms) << s.ticks;
    }
    tm_uptime_reset();
    EXPECT_EQ(tm_uptime(), 0);
    plat::clock_advance_ms(1234);
    // 1234 ms is 123.4 ticks, cut to 123.
    EXPECT_EQ(tm_uptime(), 123);
    tm_stamp st;
    tm_mark(&st);
    plat::clock_advance_ms(50);
    // tm_lap also restarts the stamp, so the elapsed time after it is 0.
    EXPECT_EQ(tm_lap(&st), 5);
    EXPECT_EQ(tm_elapsed(&st), 0);
    plat::clock_use_real();
}

TEST(DeviceNames, NumberRestAndShortForm) {
    struct Case {
        const char *path;
        int no;
        const char *rest;  // nullptr: none
        const char *last;
        const char *shortform;
    } cases[] = {
        {"\\Device\\Harddisk12\\Partition2", 12, "\\Partition2", "Harddisk12", "Harddisk12 Partition2"},
        {"\\Device\\Harddisk3\\Partition1", 3, "\\Partition1", "Harddisk3", "Harddisk3 Partition1"},
        {"\\Device\\CdRom0", 0, nullptr, "CdRom0", "CdRom0 "},
        {"\\Device\\HarddiskVolume4\\x", 4, "\\x", "HarddiskVolume4", "HarddiskVolume4\\x "},
        {"x3y", 3, "y", "x3", "x3 "},
        {"3", 3, nullptr, "3", "3 "},
        {"Volume", -1, nullptr, nullptr, "Volume "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Preset to a non-null value, so a path with no rest shows that getdevno wrote nullptr
        // itself, also when it answers -1.
        const char *rest = "unset", *last = nullptr;
        EXPECT_EQ(getdevno(c.path, &rest, &last), c.no);
        if (c.rest) {
            ASSERT_NE(rest, nullptr);
            EXPECT_STREQ(rest, c.rest);
        } else {
            EXPECT_EQ(rest, nullptr);
        }
        if (c.last) {
            EXPECT_STREQ(last, c.last);
        }
        EXPECT_STREQ(getdevshort(c.path), c.shortform);
    }
    // The only digit stands at index 300, so the number is not found.
    std::string longpath(300, 'a');
    longpath += "7";
    EXPECT_EQ(getdevno(longpath.c_str(), nullptr, nullptr), -1);  // beyond the 100 looked at
    EXPECT_EQ(strlen(getdevshort(longpath.c_str())), 103u);
}

TEST(PathSeparators, FirstAndLast) {
    const char *t = "a\\b/c";
    EXPECT_EQ(path_sep(t, '\\'), t + 1);
    // Asking for a backslash matches a slash too: index 3 holds the slash.
    EXPECT_EQ(path_rsep(t, '\\'), t + 3);
    EXPECT_EQ(path_sep("abc", '\\'), nullptr);
    EXPECT_EQ(path_rsep("abc", '\\'), nullptr);
}

void on_sig(int) {}

TEST(OsPrimitives, SignalUserAndProcess) {
    os_sighandler prev = nullptr;
    ASSERT_EQ(os_signal(SIGINT, on_sig, &prev), 0);
    os_sighandler mine = nullptr;
    // Puts the earlier handler back, and the previous handler it hands out shows that on_sig was
    // installed.
    ASSERT_EQ(os_signal(SIGINT, prev, &mine), 0);
    EXPECT_EQ(mine, on_sig);

    os_user *u = os_getuser(nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_GT(strlen(u->name), 0u);
    EXPECT_LT(strlen(u->name), 100u);

    EXPECT_GT(os_getpid(), 0);
    EXPECT_TRUE(os_procalive(plat::proc_self_handle()));
}

}  // namespace
