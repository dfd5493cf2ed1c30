// dg_log into a log file against plain buffered fwrite of the same lines,
// in the same run. Prints lines per second of both and their ratio.
//   dglog_bench [lines]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/daxofl.h"
#include "foundation/sdaxofl.h"
#include "platform/sysinfo.h"

namespace {

using clk = std::chrono::steady_clock;

double seconds_since(clk::time_point t0) { return std::chrono::duration<double>(clk::now() - t0).count(); }

// Lines per second of dg_log into a file object with the given flags.
double run_dglog(const std::string &path, uint32_t flags, int lines) {
    osd_file *f = nullptr;
    if (fl_open(path.c_str(), OSD_WRONLY | OSD_CREAT | OSD_TRUNC, 0644, flags, &f, 0, nullptr) != 0) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        exit(1);
    }
    dg_setlogfile(f);
    auto t0 = clk::now();
    for (int i = 0; i < lines; i++) dg_log("bench line %d of the log, status %s\n", i, "PAIR");
    dg_exit();
    return lines / seconds_since(t0);
}

double run_fwrite(const std::string &path, int lines) {
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        exit(1);
    }
    int pid = id_pid();
    char buf[2048];
    auto t0 = clk::now();
    for (int i = 0; i < lines; i++) {
        // The same line with the same prefix, formatted the plain way.
        int n = snprintf(buf, sizeof buf, "%2.2d:%2.2d:%2.2d-%05x-%08d- bench line %d of the log, status %s\n", 12,
                         34, 56, static_cast<unsigned>(i % 1000) * 1000, pid, i, "PAIR");
        fwrite(buf, 1, static_cast<size_t>(n), fp);
    }
    fclose(fp);
    return lines / seconds_since(t0);
}

}  // namespace

int main(int argc, char **argv) {
    int lines = argc > 1 ? atoi(argv[1]) : 500000;
    if (lines <= 0) lines = 500000;
    auto dir = std::filesystem::temp_directory_path() / ("twin_dglog_bench_" + std::to_string(plat::proc_id()));
    std::filesystem::create_directories(dir);
    plat::env_set("DAXO_ROOT", dir.string().c_str());
    id_pid();  // computed once, outside the timing
    tod_get();

    double plain = run_fwrite((dir / "plain.txt").string(), lines);
    double buffered = run_dglog("\\dglog_buffered.txt", OSD_FBUFFER, lines);
    double unbuffered = run_dglog("\\dglog_unbuffered.txt", 0, lines / 10);

    printf("lines                      %d\n", lines);
    printf("fwrite, buffered           %12.0f lines/s\n", plain);
    printf("dg_log, buffered file      %12.0f lines/s\n", buffered);
    printf("dg_log, unbuffered file    %12.0f lines/s (the daemon's log; %d lines)\n", unbuffered, lines / 10);
    printf("ratio dg_log/fwrite        %12.2f\n", buffered / plain);

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
