#include "platform/clock.h"

#include <windows.h>
#include <time.h>

namespace plat {

wall_time real_clock_wall() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    // 100 ns units since 1601-01-01; the epoch is 11644473600 s later.
    int64_t ms = static_cast<int64_t>(u.QuadPart / 10000ULL) - 11644473600000LL;
    return wall_time{ms / 1000, static_cast<int32_t>((ms % 1000) * 1000)};
}

// The performance counter: the tick count moves in steps of the system
// tick (10 to 16 ms), too coarse for waits measured in 10 ms ticks.
int64_t real_clock_mono_ms() {
    static const int64_t freq = [] {
        LARGE_INTEGER f;
        return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<int64_t>(f.QuadPart) : 0;
    }();
    LARGE_INTEGER c;
    if (freq == 0 || !QueryPerformanceCounter(&c)) return static_cast<int64_t>(GetTickCount64());
    // Whole seconds and the rest apart, so that the product cannot overflow.
    int64_t n = static_cast<int64_t>(c.QuadPart);
    return n / freq * 1000 + n % freq * 1000 / freq;
}

void real_clock_sleep_ms(int64_t ms) {
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

int clock_localtime(int64_t sec, local_time *out) {
    __time64_t t = static_cast<__time64_t>(sec);
    struct tm tmv;
    if (!out || _localtime64_s(&tmv, &t) != 0) return -1;
    *out = local_time{tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, tmv.tm_wday};
    return 0;
}

}  // namespace plat
