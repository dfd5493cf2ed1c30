// The paged LDEV mapping list (lcmd_ldev_map_all_ln) over N pages against
// the test daemon, and in the same run N bare cm_sndrcv round trips of a
// prebuilt 756-byte L_CMD to the same daemon. Prints the medians of several
// runs and their ratio.
//   cfgpage_bench [pages] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "configreq/ldevmap.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/daxodg.h"
#include "foundation/pairstat.h"
#include "platform/childproc.h"
#include "platform/clock.h"
#include "platform/mailslot.h"
#include "platform/sysinfo.h"

namespace {

using clk = std::chrono::steady_clock;

double seconds_since(clk::time_point t0) { return std::chrono::duration<double>(clk::now() - t0).count(); }

bool slot_exists(const char *name) {
    plat::mailslot *h = plat::mailslot_open(name);
    if (!h) return false;
    plat::mailslot_close(h);
    return true;
}

std::string write_scenario(int pages) {
    std::string path = "/tmp/cfgpage_bench_" + std::to_string(plat::proc_id()) + ".scn";
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return "";
    fprintf(f, "on L_CMD opcode=0xDB\n  reply @p0:be16=%d @p6:be16=%d @p8:hex4=x:01020304\n", pages,
            pages * 15 > 65535 ? 65535 : pages * 15);
    fclose(f);
    return path;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    int pages = argc > 1 ? atoi(argv[1]) : 2000;
    int runs = argc > 2 ? atoi(argv[2]) : 7;
    if (pages <= 0 || pages > 65535) pages = 2000;
    if (runs <= 0) runs = 7;
    int inst = 6050 + plat::proc_id() % 50;
    std::string instx = std::to_string(inst);
    plat::env_set("DAXOMINST", instx.c_str());
    plat::env_set("DAXOMDOM", "0");
    inst_reset();

    std::string scn = write_scenario(pages);
    std::string prog = std::string(TWIN_BIN_DIR) + "/fakedaemon";
    const char *argvd[] = {prog.c_str(), "-i", instx.c_str(), "-s", scn.c_str(), "-t", "600", nullptr};
    plat::child_proc d;
    if (scn.empty() || plat::child_start(argvd, d) != 0) {
        fprintf(stderr, "cannot start %s\n", prog.c_str());
        return 1;
    }
    plat::child_close_out(d);
    char dname[SCMC_NAMELEN];
    scmc_mkname(SCMC_EP_DAEMON, 0, inst, true, 0, 0, dname, sizeof dname);
    for (int i = 0; i < 1000 && !slot_exists(dname); ++i) plat::real_clock_sleep_ms(10);
    if (cm_open() != 0) {
        fprintf(stderr, "cannot open the link\n");
        return 1;
    }

    cfgreq_ctx ctx{};
    ctx.serial = 64015;
    ctx.ldev = 0x123;
    // The bare request: page 0 of the same query, built once.
    cfgreq_res proto{};
    proto.ctx = &ctx;
    cfg_frame built(ldevmap_rows[LDEVMAP_ROW_ALL], &proto);
    const lcmd_req prebuilt = built.msg();

    std::vector<double> t_eng, t_raw;
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == (r % 2 == 0)) {
                auto t0 = clk::now();
                for (int i = 0; i < pages; ++i) {
                    lcmd_req m = prebuilt;
                    if (cm_sndrcv(&m, 0, L_CMD, L_CMD_LEN, &m) < 0) {
                        fprintf(stderr, "raw round trip failed\n");
                        return 1;
                    }
                }
                t_raw.push_back(seconds_since(t0));
                continue;
            }
            cfgreq_res res{};
            res.ctx = &ctx;
            auto t0 = clk::now();
            int rc = lcmd_ldev_map_all_ln(&res, "bench");
            t_eng.push_back(seconds_since(t0));
            if (rc != 0 || res.map_list_len != static_cast<size_t>(pages + 1) * LDEVMAP_PAGE_BYTES) {
                fprintf(stderr, "lcmd_ldev_map_all_ln failed: %d\n", rc);
                return 1;
            }
            cfg_list_free(&res, cfg_target::map_list);
        }
    }
    double me = median(t_eng), mr = median(t_raw);
    printf("lcmd_ldev_map_all_ln, %d pages:       %.2f ms (median of %d)\n", pages, me * 1000, runs);
    printf("cm_sndrcv, %d prebuilt L_CMD trips:   %.2f ms (median of %d)\n", pages, mr * 1000, runs);
    printf("ratio (engine / link, target <= 1.2): %.2f\n", me / mr);

    ldebug_msg bye{};
    bye.opcode = DBG_SHUTDOWN;
    cm_sndrcv(&bye, 0, L_DEBUG, L_DEBUG_LEN, &bye);
    cm_close();
    int code = 0;
    plat::child_wait(d, code);
    std::remove(scn.c_str());
    return 0;
}
