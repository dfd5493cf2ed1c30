/*
 * Reads the wall and monotonic clocks, sleeps, and splits a time in seconds into local calendar
 * fields, straight from the POSIX time calls and without state of its own.
 */
#include "platform/clock.h"

#include <errno.h>
#include <time.h>

namespace plat {

wall_time real_clock_wall() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Millisecond resolution, as on the system's primary platform.
    return wall_time{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec / 1000000) * 1000};
}

int64_t real_clock_mono_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void real_clock_sleep_ms(int64_t ms) {
    if (ms <= 0) return;
    struct timespec req{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    // nanosleep writes the time still to sleep back into req, so a sleep cut short by a signal
    // goes on with the rest and does not start over.
    while (nanosleep(&req, &req) == -1 && errno == EINTR) {
    }
}

int clock_localtime(int64_t sec, local_time *out) {
    time_t t = static_cast<time_t>(sec);
    struct tm tmv;
    if (!out || !localtime_r(&t, &tmv)) return -1;
    *out = local_time{tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, tmv.tm_wday};
    return 0;
}

}  // namespace plat
