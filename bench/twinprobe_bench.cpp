// twinprobe started as a process against the test daemon, beside a minimal
// client (twinprobe_minimal: link open, the same L_WTEVT request, the
// reply) started the same way: what the command frame, the set-up through
// the daemon and the exit report add to one status query. Each iteration
// is one process run to its end; the peak resident set of one run of each
// is reported as the counter peak_rss_kib.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daemonlink/daxomdc.h"
#include "daemonlink/dgcmd.h"
#include "foundation/pairstat.h"
#include "pairbench.h"
#include "platform/childproc.h"
#include "platform/clock.h"
#include "platform/sysinfo.h"

namespace fs = std::filesystem;

namespace {

constexpr int INSTANCE = 5190;

const char SCENARIO[] = R"(daemon units=1 flags=0
on L_RDEVT subop=0x800
  reply mulim_rc=4 mulim_ia=64 arrtype=1 mcver=0x0901
end
on L_WTEVT
  reply attr=2 fence=2 pstat=4
end
)";

std::vector<std::string> g_probe, g_minimal;

// Runs a program to its end, reading its output; its exit code or -1.
int run(const std::vector<std::string> &args) {
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    plat::child_proc c;
    if (plat::child_start(argv.data(), c) != 0) return -1;
    char buf[512];
    while (plat::child_read(c, buf, sizeof buf) > 0) {
    }
    plat::child_close_out(c);
    int code = -1;
    return plat::child_wait(c, code) == 0 ? code : -1;
}

// The peak resident set of one run, in KiB, or -1.
long peak_rss_kib(const std::vector<std::string> &args) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1), dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return -1;
    return ru.ru_maxrss;
}

void start_runs(benchmark::State &st, const std::vector<std::string> &args, int want) {
    for (auto _ : st)
        if (run(args) != want) {
            st.SkipWithError("a run did not answer as expected");
            break;
        }
    st.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib(args));
}

}  // namespace

int main(int argc, char **argv) {
    std::string bin = TWIN_BIN_DIR;
    fs::path dir = fs::temp_directory_path() / ("twinprobe_bench_" + std::to_string(plat::proc_id()));
    fs::create_directories(dir / "log");
    std::ofstream(dir / "scenario.txt") << SCENARIO;
    plat::env_set("DAXOMINST", std::to_string(INSTANCE).c_str());
    plat::env_set("DAXOMDOM", "0");
    plat::env_set("DAXO_ROOT", dir.string().c_str());
    plat::env_set("DAXOC_LOG", (dir / "log").string().c_str());
    inst_reset();

    std::string ready = (dir / "ready").string();
    std::vector<std::string> dargs = {bin + "/fakedaemon", "-i", std::to_string(INSTANCE), "-s",
                                      (dir / "scenario.txt").string(), "-R", ready, "-t", "600"};
    std::vector<const char *> dv;
    for (const std::string &a : dargs) dv.push_back(a.c_str());
    dv.push_back(nullptr);
    plat::child_proc daemon;
    if (plat::child_start(dv.data(), daemon) != 0) {
        std::fprintf(stderr, "cannot start %s\n", dargs[0].c_str());
        return 2;
    }
    plat::child_close_out(daemon);
    for (int i = 0; i < 1000 && !fs::exists(ready); i++) plat::real_clock_sleep_ms(10);
    if (!fs::exists(ready)) {
        std::fprintf(stderr, "the test daemon did not come up\n");
        return 2;
    }

    g_probe = {bin + "/twinprobe", "-g", "grp", "-d", "vol1"};
    g_minimal = {bin + "/bench/twinprobe_minimal"};
    bench::pair(
        "twinprobe", {1}, [](benchmark::State &st, int64_t) { start_runs(st, g_probe, 2); },
        [](benchmark::State &st, int64_t) { start_runs(st, g_minimal, 0); });
    int rc = bench::run(argc, argv);

    // Shut the daemon down through the link, as its owner would.
    if (cm_open() == 0) {
        char text[256];
        trc_ctl trc{};
        trc_wrap wrap{};
        cmc_debugf(DBG_SHUTDOWN, text, &trc, &wrap);
        cm_close();
    }
    int code = 0;
    plat::child_wait(daemon, code);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
