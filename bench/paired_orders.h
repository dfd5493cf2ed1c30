// Times the library's order path against a minimal one doing the same
// exchanges, in interleaved rounds in one process, and prints both medians
// per order and their ratio.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "config/daxopprc.h"

namespace bench {

// The library's side of one exchange: a SHOWPAIR through daxowrrd_cmd to the
// benchmark array's unit 0, whose answer reports PAIR.
inline bool showpair_order() {
    cmddev_req r{};
    r.code = CMD_SHOWPAIR;
    r.port = 1, r.tid = 2, r.lun = 3, r.value = 0x10;
    r.serial = -1, r.fctbl = -1, r.unit = 0;
    return daxowrrd_cmd(&r, 512) == 0 && r.data[0] == 3;
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// full and bare each run one order and say whether it worked. false when
// one failed (nothing printed then).
template <class Full, class Bare>
bool paired_orders(int rounds, int per, Full full, Bare bare, double target) {
    std::vector<double> t_full, t_bare;
    bool ok = true;
    for (int k = 0; k < rounds && ok; ++k) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < per && ok; ++i) ok = full();
        t_full.push_back(seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < per && ok; ++i) ok = bare();
        t_bare.push_back(seconds_since(t0));
    }
    if (!ok) return false;
    double f = median(t_full), b = median(t_bare), ratio = f / b;
    std::printf("daxowrrd_cmd: %d rounds of %d, median %.2f us per order\n", rounds, per, 1e6 * f / per);
    std::printf("minimal:      %d rounds of %d, median %.2f us per order\n", rounds, per, 1e6 * b / per);
    std::printf("ratio %.3f (target <= %.1f)%s\n", ratio, target, ratio <= target ? "" : "  OVER TARGET");
    return true;
}

}  // namespace bench
