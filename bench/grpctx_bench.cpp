// The configuration read of a 4096-device group (grp_lrdcfg) against the
// test daemon, beside the bare link reading the same two listings with
// cm_sndrcv and cm_rcv. Cost per device; the counter kept_per_record says
// what the context keeps against 4096 bare device records.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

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
#include "pairbench.h"

// Every allocation of the process is counted, so that what the context
// keeps can be told from what the read allocates.
namespace {
// Bytes now held through operator new, as asked for by the callers. It is atomic because any
// thread may allocate; readers use the difference between two moments, not the value itself.
std::atomic<long long> g_live{0};
}

// Puts a 16-byte header holding the size in front of each block, so that delete can tell how much
// to subtract. new of 100 bytes takes 116 from malloc and adds 100 to g_live. A header of 16 keeps
// the alignment malloc gives on common 64-bit platforms.
void *operator new(size_t n) {
    void *p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t *>(p) = n;
    g_live += static_cast<long long>(n);
    return static_cast<char *>(p) + 16;
}
void *operator new[](size_t n) { return operator new(n); }
// Goes through the throwing form, so these blocks carry the header too; delete cannot tell which
// form made a block.
void *operator new(size_t n, const std::nothrow_t &) noexcept {
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return operator new(n, std::nothrow); }
// Steps back 16 bytes to the header for the size and for the address malloc returned. Null has no
// header, so it returns first.
void operator delete(void *p) noexcept {
    if (!p) return;
    char *b = static_cast<char *>(p) - 16;
    g_live -= static_cast<long long>(*reinterpret_cast<size_t *>(b));
    std::free(b);
}
void operator delete[](void *p) noexcept { operator delete(p); }
// The size passed in is ignored in favour of the one in the header.
void operator delete(void *p, size_t) noexcept { operator delete(p); }
void operator delete[](void *p, size_t) noexcept { operator delete(p); }

namespace {

// Must have its final value before write_scenario runs, since the listing and the expected reply
// counts both depend on it.
int DEVICES = 4096;  // 512 in the quick run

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
    // Writes one reply per device, with fields that cycle at different lengths: device 4095 gets
    // serial 64018, port 31, target 15 and lun 255. Only the last reply carries RDCFG_LAST, which
    // is where read_raw stops.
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
        // The first reply overwrites the request, so each pass builds it again.
        rdcfg_msg m{};
        std::strcpy(m.group, "G");
        if (cm_sndrcv(&m, 0, L_RDCFG, L_RDCFG_LEN, &m) < 0) return -1;
        ++n;
        // The reply from cm_sndrcv is already the first record. Testing its marker before
        // receiving more lets a listing of one device end without waiting for a second.
        while (m.marker != RDCFG_LAST) {
            if (cm_rcv(L_RDCFG, &m) < 0) return -1;
            ++n;
        }
    }
    return n;
}

void context(benchmark::State &st, int64_t devices) {
    pairop_req req{};
    req.selection = POP_SEL_GROUP;
    req.mu_no = POP_MU_NONE;
    std::strcpy(req.group, "G");
    long long kept = 0;
    for (auto _ : st) {
        grp_context *ctx = nullptr;
        long long before = g_live.load();
        int rc = grp_lrdcfg(&ctx, &req, "bench");
        // Taken before grp_free, so temporary memory the read has already released cancels out and
        // what the context still holds remains. Memory taken straight from malloc is not counted.
        kept = g_live.load() - before;
        if (rc != 0 || !ctx || ctx->count != devices) return st.SkipWithError("grp_lrdcfg failed");
        // Freeing the context is left out of the time, as the bare link has nothing like it to
        // free.
        st.PauseTiming();
        grp_free(ctx);
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * devices);
    // A value of 1 would mean exactly one dev_rec per device; anything above that is what the
    // context holds besides. The figure comes from the last iteration.
    st.counters["kept_per_record"] = static_cast<double>(kept) / (static_cast<double>(devices) * sizeof(dev_rec));
}

void bare_link(benchmark::State &st, int64_t devices) {
    for (auto _ : st)
        if (read_raw() != 2 * devices) return st.SkipWithError("raw read failed");
    st.SetItemsProcessed(st.iterations() * devices);
}

}  // namespace

int main(int argc, char **argv) {
    if (bench::quick()) DEVICES = 512;
    int inst = 9900 + plat::proc_id() % 90;
    std::string instx = std::to_string(inst);
    plat::env_set("DAXOMINST", instx.c_str());
    // Domain 5 appears here, in the daemon's -d option and in the slot name below; all three must
    // agree.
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

    if (read_raw() != 2 * DEVICES) {  // warm up, and check the daemon's listing
        fprintf(stderr, "the test daemon did not answer %d replies twice\n", DEVICES);
        return 1;
    }
    bench::pair("grpctx", {DEVICES}, context, bare_link);
    int rc = bench::run(argc, argv);

    // Ends the daemon over the open link, then closes the link and collects the child before its
    // scenario file is deleted.
    ldebug_msg bye{};
    bye.opcode = DBG_SHUTDOWN;
    cm_sndrcv(&bye, 0, L_DEBUG, L_DEBUG_LEN, &bye);
    cm_close();
    int code = 0;
    plat::child_wait(d, code);
    std::remove(scn.c_str());
    return rc;
}
