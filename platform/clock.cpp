/*
 * Sends time reads and sleeps to an installed source or, member by member, to the real clock. The
 * manual source keeps two counters that clock_advance_ms moves together, and its sleep is just
 * such an advance.
 */
#include "platform/clock.h"

#include <atomic>

namespace plat {
namespace {

const clock_source *g_src = nullptr;
std::atomic<int64_t> g_manual_wall_ms{0};
std::atomic<int64_t> g_manual_mono_ms{0};

wall_time manual_wall() {
    int64_t ms = g_manual_wall_ms.load();
    // 1234567 ms gives sec 1234 and usec 567000.
    return wall_time{ms / 1000, static_cast<int32_t>((ms % 1000) * 1000)};
}
int64_t manual_mono() { return g_manual_mono_ms.load(); }
void manual_sleep(int64_t ms) { clock_advance_ms(ms); }

const clock_source g_manual{manual_wall, manual_mono, manual_sleep};

}  // namespace

wall_time clock_wall() { return g_src && g_src->wall ? g_src->wall() : real_clock_wall(); }
int64_t clock_mono_ms() { return g_src && g_src->mono_ms ? g_src->mono_ms() : real_clock_mono_ms(); }
void clock_sleep_ms(int64_t ms) {
    if (g_src && g_src->sleep_ms)
        g_src->sleep_ms(ms);
    else
        real_clock_sleep_ms(ms);
}

// Only the pointer is kept, so the source must outlive its use.
void clock_set_source(const clock_source *src) { g_src = src; }

void clock_use_manual(int64_t wall_ms_since_epoch) {
    g_manual_wall_ms = wall_ms_since_epoch;
    g_manual_mono_ms = 1000000;
    g_src = &g_manual;
}

void clock_advance_ms(int64_t ms) {
    // A negative step counts as zero, so advancing never turns the monotonic counter back.
    if (ms < 0) ms = 0;
    g_manual_wall_ms += ms;
    g_manual_mono_ms += ms;
}

void clock_use_real() { g_src = nullptr; }

}  // namespace plat
