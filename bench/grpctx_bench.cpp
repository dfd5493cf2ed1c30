// The configuration read of a 4096-device group (grp_lrdcfg) against the
// test daemon, and in the same run the bare link reading the same two
// listings with cm_sndrcv and cm_rcv. Prints the medians of several runs,
// their ratio and what the context allocates against 4096 device records.
//   grpctx_bench [runs]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "daemonlink/daxomdc.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/pairop.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/daxodg.h"
#include "foundation/pairstat.h"
#include "platform/childproc.h"
#include "platform/clock.h"
#include "platform/mailslot.h"
#include "platform/procalive.h"
#include "platform/sysinfo.h"

// Every allocation of the process is counted, so that what the context
// keeps can be told from what the read allocates.
namespace {
std::atomic<long long> g_live{0};
}

void *operator new(size_t n) {
    void *p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t *>(p) = n;
    g_live += static_cast<long long>(n);
    return static_cast<char *>(p) + 16;
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return operator new(n, std::nothrow); }
void operator delete(void *p) noexcept {
    if (!p) return;
    char *b = static_cast<char *>(p) - 16;
    g_live -= static_cast<long long>(*reinterpret_cast<size_t *>(b));
    std::free(b);
}
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, size_t) noexcept { operator delete(p); }
void operator delete[](void *p, size_t) noexcept { operator delete(p); }

namespace {

using clk = std::chrono::steady_clock;
constexpr int DEVICES = 4096;

double seconds_since(clk::time_point t0) { return std::chrono::duration<double>(clk::now() - t0).count(); }

bool slot_exists(const char *name) {
    plat::mailslot *h = plat::mailslot_open(name);
    if (!h) return false;
    plat::mailslot_close(h);
    return true;
}

std::string write_scenario() {
    std::string path = "/tmp/grpctx_bench_" + std::to_string(plat::proc_id()) + ".scn";
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return "";
    fprintf(f, "on L_RDCFG\n");
    for (int i = 0; i < DEVICES; ++i)
        fprintf(f, "  reply device=dev%04d serial=%d port=%d target=%d lun=%d jnl=%d jnlid=%d cflags=%d marker=%d\n", i,
                64015 + i % 4, i % 32, i % 16, i % 256, i % 2, i % 8, i % 64 == 0 ? 0x40 : 0,
                i == DEVICES - 1 ? RDCFG_LAST : 0);
    fclose(f);
    return path;
}

// The bare link: the same request twice, each listing read to its end.
int read_raw() {
    int n = 0;
    for (int pass = 0; pass < 2; ++pass) {
        rdcfg_msg m{};
        std::strcpy(m.group, "G");
        if (cm_sndrcv(&m, 0, L_RDCFG, L_RDCFG_LEN, &m) < 0) return -1;
        ++n;
        while (m.marker != RDCFG_LAST) {
            if (cm_rcv(L_RDCFG, &m) < 0) return -1;
            ++n;
        }
    }
    return n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 9;
    if (runs <= 0) runs = 9;
    int inst = 9900 + plat::proc_id() % 90;
    std::string instx = std::to_string(inst);
    plat::env_set("DAXOMINST", instx.c_str());
    plat::env_set("DAXOMDOM", "5");
    inst_reset();

    std::string scn = write_scenario();
    std::string prog = std::string(TWIN_BIN_DIR) + "/fakedaemon";
    const char *argvd[] = {prog.c_str(), "-i", instx.c_str(), "-d", "5", "-s", scn.c_str(), "-t", "600", nullptr};
    plat::child_proc d;
    if (scn.empty() || plat::child_start(argvd, d) != 0) {
        fprintf(stderr, "cannot start %s\n", prog.c_str());
        return 1;
    }
    plat::child_close_out(d);
    char dname[SCMC_NAMELEN];
    scmc_mkname(SCMC_EP_DAEMON, 5, inst, true, 0, 0, dname, sizeof dname);
    for (int i = 0; i < 1000 && !slot_exists(dname); ++i) plat::real_clock_sleep_ms(10);
    if (cm_open() != 0) {
        fprintf(stderr, "cannot open the link\n");
        return 1;
    }

    pairop_req req{};
    req.selection = POP_SEL_GROUP;
    req.mu_no = POP_MU_NONE;
    std::strcpy(req.group, "G");
    std::vector<double> t_ctx, t_raw;
    long long kept = 0;
    int rc = 0;
    if (read_raw() != 2 * DEVICES) {  // warm up, and check the daemon's listing
        fprintf(stderr, "the test daemon did not answer %d replies twice\n", DEVICES);
        return 1;
    }
    for (int r = 0; r < runs; ++r) {
        // Alternate the order, so that neither read always follows the other.
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == (r % 2 == 0)) {
                auto t0 = clk::now();
                if (read_raw() != 2 * DEVICES) {
                    fprintf(stderr, "raw read failed\n");
                    return 1;
                }
                t_raw.push_back(seconds_since(t0));
                continue;
            }
            grp_context *ctx = nullptr;
            long long before = g_live.load();
            auto t0 = clk::now();
            rc = grp_lrdcfg(&ctx, &req, "bench");
            t_ctx.push_back(seconds_since(t0));
            kept = g_live.load() - before;
            if (rc != 0 || !ctx || ctx->count != DEVICES) {
                fprintf(stderr, "grp_lrdcfg failed: %d\n", rc);
                return 1;
            }
            grp_free(ctx);
        }
        if (getenv("GRPCTX_BENCH_VERBOSE"))
            fprintf(stderr, "run %d: link %.1f ms, context %.1f ms\n", r, t_raw.back() * 1000, t_ctx.back() * 1000);
    }
    double mc = median(t_ctx), mr = median(t_raw);
    double table = static_cast<double>(DEVICES) * sizeof(dev_rec);
    printf("grp_lrdcfg, %d devices:              %.2f ms (median of %d)\n", DEVICES, mc * 1000, runs);
    printf("cm_sndrcv/cm_rcv, same two listings:  %.2f ms (median of %d)\n", mr * 1000, runs);
    printf("ratio (context / link, target <= 1.3): %.2f\n", mc / mr);
    printf("context allocation: %lld bytes for %d x %zu-byte records: %.4f (target <= 1.01)\n", kept, DEVICES,
           sizeof(dev_rec), kept / table);

    ldebug_msg bye{};
    bye.opcode = DBG_SHUTDOWN;
    cm_sndrcv(&bye, 0, L_DEBUG, L_DEBUG_LEN, &bye);
    cm_close();
    int code = 0;
    plat::child_wait(d, code);
    std::remove(scn.c_str());
    return 0;
}
