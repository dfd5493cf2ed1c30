// daxowrrd_cmd (SHOWPAIR) over the local path to the array simulator,
// beside a minimal client that does the same two exchanges (write the
// command block, read the reply block) straight through the pass-through on
// the simulator's socket: what the selection, the block framing, the checks
// and the post-processing add to one order. Each iteration is one order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/cmddevio.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "config/daxopprc.h"
#include "fakearray/model.h"
#include "fakearray/server.h"
#include "foundation/daxodg.h"
#include "foundation/neighbours.h"
#include "pairbench.h"
#include "platform/devio.h"
#include "platform/scsi.h"
#include "platform/sysinfo.h"
#include "showpair.h"

namespace fs = std::filesystem;

namespace {

// The simulator loads this text as its array. The device name in the cmddev line must be the one
// in kDev, since both clients open the device by that name.
constexpr const char *kDesc =
    "array A serial=64015 type=01 model=3 lba=0x8100\n"
    "cmddev A PhysicalDrive7 pd7 port=1 target=2 lun=3 ldev=0x10\n"
    "pair A 0x10 0 side=P status=3 pldev=0x20\n";
constexpr const char *kDev = "\\\\.\\PhysicalDrive7";

// Installed as both log sinks; it drops the text, so no console output gets into the timing.
int quiet(const char *) { return 1; }

// Builds a ten-byte SCSI read or write of one block. The LBA goes big-endian into bytes 2 to 5, so
// 0x8100 becomes 00 00 81 00, and the low length byte, 8, is 1. The clearing leaves the flags and
// the high length byte zero.
void rw10(uint8_t *cdb, uint8_t op, uint32_t lba) {
    std::memset(cdb, 0, 16);
    cdb[0] = op;
    cdb[2] = static_cast<uint8_t>(lba >> 24), cdb[3] = static_cast<uint8_t>(lba >> 16);
    cdb[4] = static_cast<uint8_t>(lba >> 8), cdb[5] = static_cast<uint8_t>(lba);
    cdb[8] = 1;
}

// The minimal client: the block daxowrrd builds, written and read back.
struct minimal {
    int fd = -1;
    uint32_t lba = 0;
    alignas(512) uint8_t blk[512] = {}, rep[512] = {};
    // Fills the command block once; order sends it unchanged each time. The LBA comes from
    // punit_cmdlba, so this can run only after daxoread has succeeded.
    bool open(uint32_t cmdlba) {
        fd = plat::cmddev_open(kDev);
        lba = cmdlba;
        blk[0] = 1, blk[1] = 0, blk[2] = 3, blk[4] = 0x40, blk[5] = CMD_SHOWPAIR, blk[7] = 0x10;
        return fd >= 0;
    }
    // Writes the command block and then reads the same LBA, where the simulator leaves its reply.
    // The order of the two exchanges matters: the read fetches the answer to the block just
    // written.
    bool order() {
        plat::scsi_pt_req w{};
        plat::scsi_pt_out o{};
        rw10(w.cdb, 0x2A, lba);
        w.cdblen = 10, w.dir = plat::SCSI_DIR_OUT, w.data = blk, w.len = 512, w.timeout_ms = 5000;
        // Two separate checks: the pass-through call itself must succeed, and the device must
        // report status 0 for the command.
        if (plat::scsi_passthrough(fd, w, o) != plat::SCSI_PT_OK || o.status != 0) return false;
        plat::scsi_pt_req r{};
        rw10(r.cdb, 0x28, lba);
        r.cdblen = 10, r.dir = plat::SCSI_DIR_IN, r.data = rep, r.len = 512, r.timeout_ms = 5000;
        if (plat::scsi_passthrough(fd, r, o) != plat::SCSI_PT_OK || o.status != 0) return false;
        return rep[5] == 0xFF && rep[8] == 3;
    }
};

}  // namespace

// Global because the order is passed as a plain function pointer, and a lambda that captured a
// local object could not be converted to one.
minimal g_bare;

// Both sides run through this same loop, so its overhead weighs equally on them.
void orders(benchmark::State &st, bool (*order)()) {
    for (auto _ : st)
        if (!order()) return st.SkipWithError("an order failed");
}

int main(int argc, char **argv) {
    dg_setsink(quiet, quiet);

    fakearray::model m;
    std::string why;
    if (!m.load(kDesc, why)) {
        std::fprintf(stderr, "description: %s\n", why.c_str());
        return 1;
    }
    fakearray::server srv(m);
    if (!srv.start(why)) {
        std::fprintf(stderr, "simulator: %s\n", why.c_str());
        return 1;
    }
    fs::path dir = fs::temp_directory_path() / ("cmddev_bench." + std::to_string(plat::proc_id()));
    fs::create_directories(dir);
    fs::path frag = dir / "hostdesc.txt";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the environment points to it.
    std::ofstream(frag) << srv.fragment();
    plat::env_set("DAXO_HOSTDESC", frag.string().c_str());

    cfg_mon_block()->timeout = 500;  // the I/O time-out follows it
    unit_table_alloc(1);
    cfg_set_punit_count(1);
    // calloc zeroes the record, so the fields not set below start as zero or null.
    auto *p = static_cast<cmddev_path *>(std::calloc(1, sizeof(cmddev_path)));
    std::snprintf(p->name, sizeof p->name, "%s", kDev);
    std::snprintf(p->wname, sizeof p->wname, "%s", kDev);
    p->port = 255;
    cmddev_add(p);
    minimal &bare = g_bare;
    int rd = daxoread(cmddev_find(kDev));
    // Each step runs only if the one before it succeeded, so the LBA is not asked for until
    // daxoread and one full order have worked. These first orders also keep one-time set-up out of
    // the timing.
    bool f1 = rd == 0 && bench::showpair_order();
    bool b1 = f1 && bare.open(static_cast<uint32_t>(punit_cmdlba(0))) && bare.order();
    if (!b1) {
        std::fprintf(stderr, "a first order failed: daxoread %d, daxowrrd_cmd %d\n", rd, f1);
        return 1;
    }

    bench::pair(
        "cmddev", {512}, [](benchmark::State &st, int64_t) { orders(st, bench::showpair_order); },
        [](benchmark::State &st, int64_t) { orders(st, [] { return g_bare.order(); }); });
    int rc = bench::run(argc, argv);
    // Both clients close their device before the simulator they talk to is stopped.
    plat::cmddev_close(bare.fd);
    unit_cmddev_close(0);
    srv.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
