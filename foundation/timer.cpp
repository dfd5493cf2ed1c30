#include "foundation/timer.h"

#include "platform/clock.h"
#include "platform/sysinfo.h"

int os_gettimeofday(tm_stamp *st, void *) {
    plat::wall_time w = plat::clock_wall();
    st->sec = static_cast<int32_t>(w.sec);
    st->usec = w.usec;
    return 0;
}

int tm_mark(tm_stamp *st) { return os_gettimeofday(st, nullptr); }

int tm_elapsed(const tm_stamp *st) {
    tm_stamp now;
    os_gettimeofday(&now, nullptr);
    if (now.usec < st->usec) {
        now.usec += 1000000;
        now.sec -= 1;
    }
    return (now.sec - st->sec) * 100 + (now.usec - st->usec) / 10000;
}

int tm_lap(tm_stamp *st) {
    int r = tm_elapsed(st);
    tm_mark(st);
    return r;
}

int os_sleep(int ticks) {
    plat::clock_sleep_ms(ticks <= 0 ? 10 : static_cast<int64_t>(ticks) * 10);
    return 0;
}

int os_getpid() {
    int p = plat::proc_id();
    return p < 0 ? -p : p;
}
