// The paged LDEV mapping list (lcmd_ldev_map_all_ln) and the host-entry
// list (lcmd_get_lun_hst, 60 entries a page) over N pages against the test
// daemon, each with N bare cm_sndrcv round trips of its prebuilt 756-byte
// L_CMD to the same daemon in the same run. Prints the medians of several
// runs and their ratios.
//   cfgpage_bench [pages] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "configreq/hostent.h"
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
    // N pages of host entries: count / 60 + 1 = N.
    fprintf(f, "on L_CMD opcode=0xE1\n  reply @p20:be32=%d @p24:hex4=x:01020304\n", (pages - 1) * 60);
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

    // One case: the builder against bare trips of its prebuilt page-0 request.
    auto run_case = [&](const char *name, const lcmd_req &prebuilt, auto &&build, double &me, double &mr) {
        std::vector<double> t_eng, t_raw;
        for (int r = 0; r < runs; ++r) {
            for (int k = 0; k < 2; ++k) {
                if ((k == 0) == (r % 2 == 0)) {
                    auto t0 = clk::now();
                    for (int i = 0; i < pages; ++i) {
                        lcmd_req m = prebuilt;
                        if (cm_sndrcv(&m, 0, L_CMD, L_CMD_LEN, &m) < 0) {
                            fprintf(stderr, "raw round trip failed\n");
                            return false;
                        }
                    }
                    t_raw.push_back(seconds_since(t0));
                    continue;
                }
                auto t0 = clk::now();
                bool ok = build();
                t_eng.push_back(seconds_since(t0));
                if (!ok) {
                    fprintf(stderr, "%s failed\n", name);
                    return false;
                }
            }
        }
        me = median(t_eng);
        mr = median(t_raw);
        return true;
    };

    double me = 0, mr = 0;
    bool ok = run_case("lcmd_ldev_map_all_ln", prebuilt, [&] {
        cfgreq_res res{};
        res.ctx = &ctx;
        int rc = lcmd_ldev_map_all_ln(&res, "bench");
        bool good = rc == 0 && res.map_list_len == static_cast<size_t>(pages + 1) * LDEVMAP_PAGE_BYTES;
        cfg_list_free(&res, cfg_target::map_list);
        return good;
    }, me, mr);
    if (!ok) return 1;
    printf("lcmd_ldev_map_all_ln, %d pages:       %.2f ms (median of %d)\n", pages, me * 1000, runs);
    printf("cm_sndrcv, %d prebuilt L_CMD trips:   %.2f ms (median of %d)\n", pages, mr * 1000, runs);
    printf("ratio (engine / link, target <= 1.2): %.2f\n", me / mr);

    ctx.port = 5;
    ctx.hostgrp = 1;
    cfg_frame hst(hostent_rows[HST_ROW_GET], &proto);
    const lcmd_req prebuilt_hst = hst.msg();
    ok = run_case("lcmd_get_lun_hst", prebuilt_hst, [&] {
        cfgreq_res res{};
        res.ctx = &ctx;
        int rc = lcmd_get_lun_hst(&res, "bench");
        bool good = rc == 0 && res.hst_list_len == static_cast<size_t>(pages) * HST_PAGE_BYTES;
        cfg_list_free(&res, cfg_target::hst_list);
        return good;
    }, me, mr);
    if (!ok) return 1;
    printf("lcmd_get_lun_hst, %d pages:           %.2f ms (median of %d)\n", pages, me * 1000, runs);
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
