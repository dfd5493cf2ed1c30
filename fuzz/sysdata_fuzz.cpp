// The system-data block comes from the array: whatever its 512 bytes hold,
// the decoding must stay inside the block, the unit context and the
// 2048-byte SSID table. The first byte picks the unit's type (0 to 3), the
// next 512 are the block (short inputs are padded with zeros).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "config/daxopprc.h"
#include "foundation/daxodg.h"

namespace {
int sink(const char *) { return 1; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    static char *path = nullptr;
    if (!ready) {
        dg_setsink(sink, sink);
        unit_table_alloc(1);
        cfg_set_punit_count(1);
        auto *p = static_cast<cmddev_path *>(calloc(1, sizeof(cmddev_path)));
        strcpy(p->name, "\\\\.\\PhysicalDrive1");
        strcpy(p->wname, p->name);
        cmddev_add(p);
        path = p->name;
        ready = true;
    }
    if (size < 1) return 0;
    uint8_t blk[512] = {};
    memcpy(blk, data + 1, size - 1 < sizeof blk ? size - 1 : sizeof blk);
    unit_ctx *c = punit_ctx(0);
    c->raidtype = data[0] & 3;
    sysdata_sigtype(blk);
    sysdata_copy(0, path, blk);
    // What the later readers take from the table stays inside it.
    for (int l = 0; l < 65536; l += 97) unit_ssid(l, 0);
    return 0;
}
