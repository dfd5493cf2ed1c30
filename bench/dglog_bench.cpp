// dg_log into a buffered log file against plain buffered fwrite of the same
// lines with the same prefix, formatted the plain way. Cost per line.
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/daxofl.h"
#include "foundation/sdaxofl.h"
#include "pairbench.h"
#include "platform/sysinfo.h"

namespace {

constexpr int64_t kLines = 1000;  // per iteration
// main sets this before any benchmark runs. The plain side writes here by path, while the dg_log
// side gets the same directory through DAXO_ROOT.
std::filesystem::path g_dir;

void dglog(benchmark::State &st, int64_t lines) {
    osd_file *f = nullptr;
    // The benchmark library may call this function several times while it settles on an iteration
    // count; truncating starts each call with an empty file.
    if (fl_open("\\dglog_buffered.txt", OSD_WRONLY | OSD_CREAT | OSD_TRUNC, 0644, OSD_FBUFFER, &f, 0, nullptr) != 0)
        return st.SkipWithError("cannot open the log file");
    dg_setlogfile(f);
    for (auto _ : st)
        for (int64_t i = 0; i < lines; i++) dg_log("bench line %d of the log, status %s\n", static_cast<int>(i), "PAIR");
    // Ends logging after the timed loop, so the closing work is not charged to the lines.
    dg_exit();
    st.SetItemsProcessed(st.iterations() * lines);
}

void plain(benchmark::State &st, int64_t lines) {
    FILE *fp = fopen((g_dir / "plain.txt").string().c_str(), "wb");
    if (!fp) return st.SkipWithError("cannot open the plain file");
    int pid = id_pid();
    char buf[2048];
    for (auto _ : st)
        for (int64_t i = 0; i < lines; i++) {
            // The time of day is fixed, so no clock read is timed on this side. The microsecond
            // field varies with i up to 999000, which is f3e58 and still fits the five hex digits.
            int n = snprintf(buf, sizeof buf, "%2.2d:%2.2d:%2.2d-%05x-%08d- bench line %d of the log, status %s\n", 12,
                             34, 56, static_cast<unsigned>(i % 1000) * 1000, pid, static_cast<int>(i), "PAIR");
            fwrite(buf, 1, static_cast<size_t>(n), fp);
        }
    fclose(fp);
    st.SetItemsProcessed(st.iterations() * lines);
}

}  // namespace

int main(int argc, char **argv) {
    g_dir = std::filesystem::temp_directory_path() / ("twin_dglog_bench_" + std::to_string(plat::proc_id()));
    std::filesystem::create_directories(g_dir);
    plat::env_set("DAXO_ROOT", g_dir.string().c_str());
    id_pid();  // computed once, outside the timing
    tod_get();
    bench::pair("dglog", {kLines}, dglog, plain);
    int rc = bench::run(argc, argv);
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return rc;
}
