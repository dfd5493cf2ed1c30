// twinprobe started many times against the test daemon, beside a minimal
// program that only opens the link, sends the same L_WTEVT request and
// reads the reply. Prints the ratio of their wall times (target: at most
// 1.5): what the command frame, the set-up through the daemon and the
// exit report add to one status query.
//
//   twinprobe_bench [runs]        (default 200 of each, interleaved)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/wtevt.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/dgcmd.h"
#include "foundation/pairstat.h"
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

// The minimal client: the same request twinprobe -g grp -d vol1 sends.
int minimal() {
    if (cm_open() != 0) return 1;
    wtevt_msg m;
    std::memset(&m, 0, sizeof m);
    m.w.mode = WTEVT_MODE_PROBE;
    std::strcpy(m.w.group, "grp");
    std::strcpy(m.w.device, "vol1");
    m.w.remain = -1;
    m.w.interval = -1;
    m.w.slot = -1;
    int rc = cm_sndrcv(&m, 0, L_WTEVT, L_WTEVT_LEN, &m);
    cm_close();
    return rc == 0 && m.w.attr == 2 ? 0 : 1;
}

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

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--minimal") == 0) return minimal();
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    if (runs < 1) runs = 1;

    std::string bin = TWIN_BIN_DIR;
    std::string self = fs::absolute(argv[0]).string();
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

    const std::vector<std::string> probe = {bin + "/twinprobe", "-g", "grp", "-d", "vol1"};
    const std::vector<std::string> bare = {self, "--minimal"};
    if (run(probe) != 2 || run(bare) != 0) {
        std::fprintf(stderr, "a first run failed: twinprobe %d, minimal %d\n", run(probe), run(bare));
        return 2;
    }
    double t_probe = 0, t_bare = 0;
    for (int i = 0; i < runs; i++) {
        auto t0 = std::chrono::steady_clock::now();
        run(probe);
        t_probe += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        run(bare);
        t_bare += seconds_since(t0);
    }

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

    double ratio = t_probe / t_bare;
    std::printf("twinprobe: %d runs, %.3f ms each\n", runs, 1000 * t_probe / runs);
    std::printf("minimal:   %d runs, %.3f ms each\n", runs, 1000 * t_bare / runs);
    std::printf("ratio %.3f (target <= 1.5)%s\n", ratio, ratio <= 1.5 ? "" : "  OVER TARGET");
    return 0;
}
