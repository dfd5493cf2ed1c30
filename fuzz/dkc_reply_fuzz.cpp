// Replies of the arrays to the configuration completion: the copy-group
// pages (GETCPYGRP, GETCPYGRP/ALL), the LDEV-group pages (GETLDEVGRP) and
// LDEV_MAP_ALL, LDEV_MAP and GETLDEV must be taken whatever their counts,
// names and numbers, without reading outside the data area. The first byte
// chooses the unit (RAID type, model, mixport) and whether the groups come
// from the configuration's LDEV groups or from every copy group; the rest
// are the replies, 512 bytes each (the last zero-filled), in the order the
// requests go out. The array fails every request after the input ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_dkc.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "config/daxopprc.h"
#include "foundation/daxodg.h"
#include "foundation/shellutil.h"

namespace {

const uint8_t *g_data;
size_t g_left;

int quiet(const char *) { return 1; }

int answer(void *, cmddev_req *req, int, int) {
    if (g_left == 0) return -19;
    size_t n = g_left < sizeof req->data ? g_left : sizeof req->data;
    memset(req->data, 0, sizeof req->data);
    memcpy(req->data, g_data, n);
    g_data += n, g_left -= n;
    return 0;
}

const cmddev_responder kArray{answer, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    daxomcfg_reset();
    dg_setsink(quiet, quiet);
    cmddev_set_responder(&kArray);
    uint8_t sel = data[0];
    g_data = data + 1, g_left = size - 1;

    unit_table_alloc(1);
    cfg_set_punit_count(1);
    auto *p = static_cast<cmddev_path *>(calloc(1, sizeof(cmddev_path)));
    strcpy(p->name, "PD0");
    p->port = 255, p->attr4 = 1, p->protect = 1;
    cmddev_add(p);
    unit_ctx *c = punit_ctx(0);
    memcpy(c->serial, ebcdic_ltoa(64015), 12);
    c->microver[0] = 18;
    c->raidtype = sel & 3;
    c->dkcmodel = (sel >> 2) & 7;
    c->mixport = (sel >> 5) & 1;
    c->maxldev = 65280;
    for (auto &f : c->portflag) f = static_cast<int16_t>(0xE8);

    int err = 0;
    if (!(sel & 0x80)) {
        // A configured LDEV group and a device given by serial and LDEV.
        auto *e = static_cast<cfg_ldevg *>(calloc(1, sizeof(cfg_ldevg)));
        strcpy(e->localgrp, "LG1");
        e->serial = 64015;
        cfg_grp_addldevg("G", e, &err);
        auto *d = static_cast<cfg_dev *>(calloc(1, sizeof(cfg_dev)));
        strcpy(d->name, "d0");
        d->serial = 64015, d->ldev = 0x20, d->unit = -1, d->port = 40;
        cfg_grp_adddev("H", d, &err);
    }
    if (setldevgrpdata() == 0) {
        setldevdata(0);
        setldevdata(1);
    }
    cmddev_req q{};
    q.serial = 500001;
    getphysldev(&q);
    cmddev_set_responder(nullptr);
    daxomcfg_reset();
    return 0;
}
