// Wall clock, local time, monotonic clock and sleep. Everything above the
// platform layer that reads the time or sleeps goes through these calls, so
// that tests can install a manual clock and advance time without waiting.
#pragma once
#include <cstdint>

namespace plat {

struct wall_time {
    int64_t sec;   // seconds since the epoch
    int32_t usec;  // 0..999999; the clock has millisecond resolution
};

struct local_time {
    int year;  // e.g. 2026
    int mon;   // 1..12
    int mday;  // 1..31
    int hour, min, sec;
    int wday;  // 0 = Sunday
};

wall_time clock_wall();
int64_t clock_mono_ms();
void clock_sleep_ms(int64_t ms);
// Local time of a calendar second; 0, or -1 when it cannot be converted.
int clock_localtime(int64_t sec, local_time *out);

// The source behind the three calls above; null members fall back to the
// real clock.
struct clock_source {
    wall_time (*wall)();
    int64_t (*mono_ms)();
    void (*sleep_ms)(int64_t ms);
};
void clock_set_source(const clock_source *src);  // nullptr: the real clock

// A manual clock for tests: time stands still until advanced; a sleep
// advances it by the requested amount and returns at once.
void clock_use_manual(int64_t wall_ms_since_epoch);
void clock_advance_ms(int64_t ms);
void clock_use_real();

// The real clock, bypassing any installed source.
wall_time real_clock_wall();
int64_t real_clock_mono_ms();
void real_clock_sleep_ms(int64_t ms);

}  // namespace plat
