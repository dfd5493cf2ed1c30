// The benchmarks' common frame: every measured path is registered as a pair,
// NAME/subject/SIZE and NAME/floor/SIZE, run in one process with the same
// sizes, repetitions and random interleaving, so that scripts/bench.sh can
// set each repetition's subject against its floor.
//
// Each iteration of a benchmark is one unit of its work (one order, one read
// of the file, one process run); where the unit covers several items (the
// devices of a file, the volumes of a poll cycle) the benchmark says so with
// SetItemsProcessed and the script reports the cost per item.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using body = std::function<void(benchmark::State &, int64_t)>;

inline void add(const std::string &name, int64_t size, const body &fn) {
    benchmark::RegisterBenchmark(name.c_str(), [fn, size](benchmark::State &st) { fn(st, size); })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

// Registers the subject and its floor for every size.
inline void pair(const std::string &name, const std::vector<int64_t> &sizes, const body &subject, const body &floor) {
    for (int64_t s : sizes) {
        add(name + "/subject/" + std::to_string(s), s, subject);
        add(name + "/floor/" + std::to_string(s), s, floor);
    }
}

// True when scripts/bench.sh asked for its short smoke run (BENCH_QUICK=1):
// the benchmarks that take a size of their own choosing pick a small one.
inline bool quick() {
    const char *q = std::getenv("BENCH_QUICK");
    return q && *q && *q != '0';
}

// Runs what was registered. The defaults (repetitions, random interleaving,
// medians shown) come first, so that the command line can override them.
inline int run(int argc, char **argv) {
    static char reps[] = "--benchmark_repetitions=9";
    static char inter[] = "--benchmark_enable_random_interleaving=true";
    static char aggr[] = "--benchmark_display_aggregates_only=true";
    std::vector<char *> args{argv[0], reps, inter, aggr};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
