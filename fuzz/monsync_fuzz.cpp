// The sync wait on messages from outside: an L_WTSYN message (228 bytes) as
// a command may send it, then the GETSEQDATA replies, 512 bytes each, in
// the order the reads go out (the request's pages, then two poll steps).
// The configuration is fixed: one unit of 64 CTGs with a group of two
// devices. Nothing may read outside the tables, the message or the data
// area, no count may wrap, and every waiter ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/daxomcfg_unit.h"
#include "config/daxopprc.h"
#include "daemonlink/wtsynrec.h"
#include "foundation/daxodg.h"
#include "foundation/shellutil.h"
#include "foundation/timer.h"
#include "mon_feed.h"
#include "monitor/monsync.h"
#include "monitor/montbl.h"
#include "platform/clock.h"

namespace {

void setup() {
    plat::clock_use_manual(1700000000000LL);
    tm_init();
    mon_feed::one_unit(0);
    punit_ctx(0)->maxctg = 64;
    mon_feed::add_dev("G1", "d1", 0, 1, 0x20);
    mon_feed::add_dev("G1", "d2", 1, 1, 0x21);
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
    mon_feed::feed(data + sizeof m, size - sizeof m);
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
