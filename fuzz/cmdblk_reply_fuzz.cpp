// Reply blocks come from the arrays: the header and payload checks of the
// block protocol and the readers of the GET_CLI_PARAM pages must take any
// 512 bytes without reading outside them. The first 16 bytes choose the
// order the reply answers (code, port, target, LUN, unit type, mixport,
// port attribute, table number); the next 512 are the reply (zero-filled
// when short).
#include <cstdint>
#include <cstring>

#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "config/daxomcfg_vunit.h"
#include "config/daxopprc.h"
#include "foundation/daxodg.h"

namespace {

int quiet(const char *) { return 1; }

bool setup() {
    dg_setsink(quiet, quiet);
    unit_table_alloc(1);
    cfg_set_punit_count(1);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setup();
    (void)ready;
    uint8_t sel[16] = {};
    memcpy(sel, data, size < sizeof sel ? size : sizeof sel);
    // The reply in a buffer of its own size: ASan sees any read beyond it.
    auto *rep = new uint8_t[512]();
    if (size > sizeof sel) memcpy(rep, data + sizeof sel, size - sizeof sel < 512 ? size - sizeof sel : 512);

    unit_ctx *c = punit_ctx(0);
    c->raidtype = sel[0] % 4;
    c->mixport = sel[1] & 1;
    c->dkcmodel = sel[1] >> 4;
    for (auto &f : c->portflag) f = -1;
    cmddev_req req{};
    req.code = sel[2];
    req.port = (sel[3] | sel[4] << 8) % 40000;
    req.tid = sel[5] == 0xFF ? 0xFFFF : sel[5];
    req.lun = sel[6] | (sel[7] & 3) << 8;
    req.mun = sel[8];
    req.value = static_cast<uint16_t>(sel[9] | sel[10] << 8);
    req.flags = sel[11];
    static const int tables[] = {-1, 0, 1, 2, 3, 4, 100, 7};
    req.fctbl = tables[sel[12] % 8];
    c->portflag[req.port % 10000 % 256] = sel[13];
    req.unit = 0;
    memcpy(req.data, rep, 512);

    uint8_t blk[512];
    cmdblk_info info;
    int op = sel[14] & 1;
    if (cmdblk_build(op, &req, static_cast<int>(sel[15]) << 8, blk, &info) == 0) {
        if (info.payoff + info.paylen > 512 || info.wsize > 1024) __builtin_trap();
        cmdblk_check_header(&info, &req, blk, rep);
        int k = cmdblk_check_payload(&info, req.code, rep);
        if (k != 0 && k != 12 && k != 13 && k != 14) __builtin_trap();
        // A reply equal to the block sent with byte 5 set passes the header
        // check of the common and extended forms.
        if (info.form != CMDBLK_SPECIFIC) {
            uint8_t mirror[512];
            memcpy(mirror, blk, 512);
            mirror[5] = 0xFF;
            if (cmdblk_check_header(&info, &req, blk, mirror) != 0) __builtin_trap();
        }
    }

    // The page readers over the reply's payload as the data area holds it.
    uint8_t *area = new uint8_t[512]();
    memcpy(area, rep + 8, 504);
    rsrcgrp_page rg;
    rsrcgrp_page_read(area, &rg);
    if (rg.pages < 0 || rg.pages > 0xFFFF || rg.total < 0 || rg.total > 0xFFFF) __builtin_trap();
    vdkcinfo_page vp;
    vdkcinfo_page_read(area, &vp);
    if (vp.status < 0 || vp.status > 0xFFFF || vp.total < 0 || vp.total > 0xFFFF) __builtin_trap();
    const uint8_t *first = vp.items[0].b, *last = vp.items[VLUN_PER_PAGE - 1].b + sizeof(vlun_item);
    if (first < area || last > area + 504) __builtin_trap();
    volatile uint8_t sink = 0;
    for (int i = 0; i < VLUN_PER_PAGE; ++i) sink = static_cast<uint8_t>(sink + vp.items[i].b[11]);
    delete[] area;
    delete[] rep;
    return 0;
}
