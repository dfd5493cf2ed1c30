// L_RDEVT requests from outside, one whole message (376 bytes) as any local
// process may send it, cursors included, then the array's replies, 512
// bytes each, in the order the reads go out. The configuration is fixed: one
// unit with both copy functions and two groups of devices. Nothing may read
// outside the tables, the message or the data area, and no cursor may lead
// anywhere but to a device of the named group.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/daxomcfg.h"
#include "config/daxopprc.h"
#include "daemonlink/rdevt.h"
#include "foundation/daxodg.h"
#include "foundation/shellutil.h"
#include "monitor/mon.h"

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

void add_dev(const char *grp, const char *name, int lun, int mun, int mukind, int ldevs) {
    int err = 0;
    auto *d = static_cast<cfg_dev *>(calloc(1, sizeof(cfg_dev)));
    strcpy(d->name, name);
    d->serial = -1, d->unit = 0, d->port = 1, d->tid = 0, d->lun = lun, d->mun = mun, d->mukind = mukind;
    d->ldevblk[1] = static_cast<uint8_t>(ldevs);
    for (int i = 0; i < ldevs; ++i) d->ldevblk[3 + 2 * i] = static_cast<uint8_t>(0x20 + lun + i);
    cfg_grp_adddev(grp, d, &err);
}

void setup() {
    dg_setsink(quiet, quiet);
    daxomcfg_reset();
    unit_table_alloc(1);
    cfg_set_punit_count(1);
    auto *p = static_cast<cmddev_path *>(calloc(1, sizeof(cmddev_path)));
    strcpy(p->name, "PD0");
    p->port = 255, p->protect = 1;
    cmddev_add(p);
    unit_ctx *c = punit_ctx(0);
    memcpy(c->serial, ebcdic_ltoa(64015), 12);
    c->microver[0] = 18, c->microver[1] = 3;
    c->maxldev = 65280, c->maxdaxo = 4, c->maxvirn = 64;
    add_dev("G1", "d1", 0, 0, 0, 1);
    add_dev("G1", "d2", 1, 0, 0, 2);
    add_dev("G1", "d3", 2, 1, 1, 1);
    add_dev("G2", "e1", 3, 2, 2, 1);
    add_dev("G2", "e2", 4, 0, 0, 0);
    mon_start();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    if (size < sizeof(rdevt_msg)) return 0;
    rdevt_msg m;
    memcpy(&m, data, sizeof m);
    g_data = data + sizeof m, g_left = size - sizeof m;
    cmddev_set_responder(&kArray);
    mon_lrdevt(&m, 1);
    // A request held as a registration is let go again: no reply is sent here.
    mon_loop_reset();
    cmddev_set_responder(nullptr);
    return 0;
}
