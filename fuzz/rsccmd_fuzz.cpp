// R_SC_COMMAND requests come from any host that reaches the daemon: each
// input is one request body (behind a two-byte msglen) handed to the
// server's handler, whose local command device records every pass-through
// and fills each data transfer to its full length, so that a transfer
// beyond the message shows.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/cmddevio.h"
#include "config/daxomc.h"
#include "config/daxomc_ipsrv.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "config/sdaxomc_udp.h"
#include "foundation/daxodg.h"

namespace {

int sink(const char *) { return 1; }

int device(int, const plat::scsi_pt_req &req, plat::scsi_pt_out &out) {
    if (req.data && req.len) {
        auto *d = static_cast<uint8_t *>(req.data);
        if (req.dir == plat::SCSI_DIR_IN)
            std::memset(d, 0x5A, req.len);
        else
            for (uint32_t i = 0; i < req.len; ++i) out.xferred += d[i];
    }
    out.status = req.cdb[9] & 3;  // GOOD or CHECK CONDITION by the input
    out.xferred = req.len;
    return plat::SCSI_PT_OK;
}

bool setup() {
    dg_setsink(sink, sink);
    sc_set_passthrough(device);
    if (unit_table_alloc(2) != 0) return false;
    cfg_set_punit_count(2);
    auto *p = static_cast<cmddev_path *>(calloc(1, sizeof(cmddev_path)));
    std::strcpy(p->name, "\\\\.\\PhysicalDrive1");
    std::strcpy(p->wname, p->name);
    cmddev_add(p);
    punit_sethandle(0, 5000);
    *punit_cmdlba_ref(0) = 0x10;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setup();
    if (!ready || size < 2) return 0;
    alignas(16) static uint8_t buf[CONMSG_MAX];
    std::memset(buf, 0, sizeof buf);
    auto *m = reinterpret_cast<conmsg *>(buf);
    size_t body = size - 2 < CONMSG_MAX - CONMSG_HDR ? size - 2 : CONMSG_MAX - CONMSG_HDR;
    std::memcpy(buf + CONMSG_HDR, data + 2, body);
    m->msglen = static_cast<int16_t>(data[0] | data[1] << 8);
    m->type = R_SC_COMMAND;
    uint16_t fam = 2;
    std::memcpy(m->sender, &fam, 2);
    m->sender[4] = 127, m->sender[7] = 1;
    conmsg *r = cmdr_rsccmdrf(m, 1, 0);
    if (r && (r->msglen < 0 || r->msglen > CONMSG_MAX - CONMSG_HDR)) abort();
    punit_sethandle(0, 5000);  // a device error closes it
    return 0;
}
