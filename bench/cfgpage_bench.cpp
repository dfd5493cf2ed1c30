// The paged LDEV mapping list (lcmd_ldev_map_all_ln) and the host-entry
// list (lcmd_get_lun_hst, 60 entries a page) over N pages against the test
// daemon, each beside N bare cm_sndrcv round trips of its prebuilt 756-byte
// L_CMD to the same daemon. Cost per page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
#include "pairbench.h"

namespace {

// Probes for the daemon's mail slot by opening it and closing it straight away, so nothing stays
// held. main polls with it, because the daemon's slot appears some time after its process starts.
bool slot_exists(const char *name) {
    plat::mailslot *h = plat::mailslot_open(name);
    if (!h) return false;
    plat::mailslot_close(h);
    return true;
}

// Returns the path of the scenario file, or an empty string when it can't be created, which main
// treats like a daemon that didn't start. The process id in the name keeps runs side by side from
// overwriting each other's file.
std::string write_scenario(int pages) {
    std::string path = "/tmp/cfgpage_bench_" + std::to_string(plat::proc_id()) + ".scn";
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return "";
    // The field at p6 is 16 bits wide, so the 15 entries per page are capped at 65535. The 2000
    // pages of a full run give 30000; the cap takes effect from 4370 pages.
    fprintf(f, "on L_CMD opcode=0xDB\n  reply @p0:be16=%d @p6:be16=%d @p8:hex4=x:01020304\n", pages,
            pages * 15 > 65535 ? 65535 : pages * 15);
    // N pages of host entries: count / 60 + 1 = N.
    fprintf(f, "on L_CMD opcode=0xE1\n  reply @p20:be32=%d @p24:hex4=x:01020304\n", (pages - 1) * 60);
    fclose(f);
    return path;
}

// main fills these before bench::run, and the benchmark bodies reach them through res.ctx.
cfgreq_ctx g_ctx{}, g_hctx{};
lcmd_req g_ldev_req{}, g_hst_req{};

// N bare trips of a prebuilt request.
void bare_trips(benchmark::State &st, const lcmd_req &prebuilt, int64_t pages) {
    for (auto _ : st)
        for (int64_t i = 0; i < pages; ++i) {
            // cm_sndrcv puts the reply into the buffer it sent from, so each trip starts from a
            // new copy. Reusing one buffer would send the last reply back as a request.
            lcmd_req m = prebuilt;
            if (cm_sndrcv(&m, 0, L_CMD, L_CMD_LEN, &m) < 0) return st.SkipWithError("raw round trip failed");
        }
    st.SetItemsProcessed(st.iterations() * pages);
}

void ldev_map(benchmark::State &st, int64_t pages) {
    for (auto _ : st) {
        // A zeroed result for each iteration makes the list start empty, so its length afterwards
        // belongs to this read alone.
        cfgreq_res res{};
        res.ctx = &g_ctx;
        int rc = lcmd_ldev_map_all_ln(&res, "bench");
        // The list must come out one page longer than the page number in the scenario: 201 pages
        // of LDEVMAP_PAGE_BYTES for 200.
        bool good = rc == 0 && res.map_list_len == static_cast<size_t>(pages + 1) * LDEVMAP_PAGE_BYTES;
        // Freed before the verdict is acted on, so the failing path gives the list back too.
        cfg_list_free(&res, cfg_target::map_list);
        if (!good) return st.SkipWithError("lcmd_ldev_map_all_ln failed");
    }
    st.SetItemsProcessed(st.iterations() * pages);
}

void hst_list(benchmark::State &st, int64_t pages) {
    for (auto _ : st) {
        cfgreq_res res{};
        res.ctx = &g_hctx;
        int rc = lcmd_get_lun_hst(&res, "bench");
        // Here the length matches the page number exactly: for 200 pages the scenario's count is
        // 199 * 60 = 11940, and 11940 / 60 + 1 = 200.
        bool good = rc == 0 && res.hst_list_len == static_cast<size_t>(pages) * HST_PAGE_BYTES;
        cfg_list_free(&res, cfg_target::hst_list);
        if (!good) return st.SkipWithError("lcmd_get_lun_hst failed");
    }
    st.SetItemsProcessed(st.iterations() * pages);
}

}  // namespace

int main(int argc, char **argv) {
    int pages = bench::quick() ? 200 : 2000;
    // Gives 6050 to 6099. The daemon gets the same number through -i and the client through
    // DAXOMINST, and they must agree for the two to meet.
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
    // Waits at most 1000 * 10 ms, about ten seconds, and then goes on either way; cm_open decides
    // whether the link works.
    for (int i = 0; i < 1000 && !slot_exists(dname); ++i) plat::real_clock_sleep_ms(10);
    if (cm_open() != 0) {
        fprintf(stderr, "cannot open the link\n");
        return 1;
    }

    g_ctx.serial = 64015;
    g_ctx.ldev = 0x123;
    // Copied after serial and ldev are set, so both queries name the same device and differ only
    // in port and host group.
    g_hctx = g_ctx;
    g_hctx.port = 5;
    g_hctx.hostgrp = 1;
    // The bare requests: page 0 of the same queries, built once.
    cfgreq_res proto{};
    proto.ctx = &g_ctx;
    g_ldev_req = cfg_frame(ldevmap_rows[LDEVMAP_ROW_ALL], &proto).msg();
    proto.ctx = &g_hctx;
    g_hst_req = cfg_frame(hostent_rows[HST_ROW_GET], &proto).msg();

    bench::pair("cfgpage_ldevmap", {pages}, ldev_map,
                [](benchmark::State &st, int64_t n) { bare_trips(st, g_ldev_req, n); });
    bench::pair("cfgpage_hostent", {pages}, hst_list,
                [](benchmark::State &st, int64_t n) { bare_trips(st, g_hst_req, n); });
    int rc = bench::run(argc, argv);

    // The shutdown order has to go out while the link is still open. The wait for the child comes
    // after it, and the scenario file is removed once the daemon has ended.
    ldebug_msg bye{};
    bye.opcode = DBG_SHUTDOWN;
    cm_sndrcv(&bye, 0, L_DEBUG, L_DEBUG_LEN, &bye);
    cm_close();
    int code = 0;
    plat::child_wait(d, code);
    std::remove(scn.c_str());
    return rc;
}
