// The sync wait on messages from outside: an L_WTSYN message (228 bytes) as
// a command may send it, then the GETSEQDATA replies, 512 bytes each, in
// the order the reads go out (the request's pages, then two poll steps).
// The configuration is fixed: one unit of 64 CTGs with a group of two
// devices. Nothing may read outside the tables, the message or the data
// area, no count may wrap, and every waiter ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/daxomcfg.h"
#include "config/daxopprc.h"
#include "daemonlink/wtsynrec.h"
#include "foundation/daxodg.h"
#include "foundation/shellutil.h"
#include "foundation/timer.h"
#include "monitor/mon.h"
#include "platform/clock.h"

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

void add_dev(const char *grp, const char *name, int lun, int ldev) {
    int err = 0;
    auto *d = static_cast<cfg_dev *>(calloc(1, sizeof(cfg_dev)));
    strcpy(d->name, name);
    d->serial = -1, d->unit = 0, d->port = 1, d->tid = 0, d->lun = lun;
    d->ldevblk[1] = 1;
    d->ldevblk[3] = static_cast<uint8_t>(ldev);
    cfg_grp_adddev(grp, d, &err);
}

void setup() {
    dg_setsink(quiet, quiet);
    plat::clock_use_manual(1700000000000LL);
    tm_init();
    daxomcfg_reset();
    unit_table_alloc(1);
    cfg_set_punit_count(1);
    auto *p = static_cast<cmddev_path *>(calloc(1, sizeof(cmddev_path)));
    strcpy(p->name, "PD0");
    p->port = 255;
    cmddev_add(p);
    unit_ctx *c = punit_ctx(0);
    memcpy(c->serial, ebcdic_ltoa(64015), 12);
    c->microver[0] = 18;
    c->maxldev = 65280, c->maxdaxo = 4, c->maxvirn = 64, c->maxctg = 64;
    add_dev("G1", "d1", 0, 0x20);
    add_dev("G1", "d2", 1, 0x21);
    mon_start();
}

// One poll step of the shared timer.
void step() {
    plat::clock_advance_ms(100);
    for (int i = 0; i < 8 && tm_service() == 2; ++i) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    if (size < sizeof(wtsyn_msg)) return 0;
    wtsyn_msg m;
    memcpy(&m, data, sizeof m);
    // Replies go to no one: a name that no mailslot has.
    memset(&m.hdr.from, 0, sizeof m.hdr.from);
    strcpy(m.hdr.from.name, "\\\\.\\mailslot\\monsync_fuzz_nobody");
    g_data = data + sizeof m, g_left = size - sizeof m;
    cmddev_set_responder(&kArray);
    mon_lwtsyn(&m.hdr, m.hdr.value);
    step();
    step();
    // Whatever still waits runs out at the next step.
    mon_ctx *ctx = &mon_ctxtbl[0];
    for (mon_link *l = ctx->syncwaiters.next; l != &ctx->syncwaiters; l = l->next)
        reinterpret_cast<wtsyn_waiter *>(l)->msg.timeout = 0;
    step();
    if (!mon_link_empty(&ctx->syncwaiters)) abort();
    for (int u = 0; u < ctx->units; ++u)
        if (ctx->ctgtbl[u].waiters != 0) abort();
    cmddev_set_responder(nullptr);
    return 0;
}
