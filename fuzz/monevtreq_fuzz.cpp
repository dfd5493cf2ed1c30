// Wait and query requests as local commands and partner daemons may send
// them: the first byte picks the handler (L_WTEVT, L_QRY1 in either form,
// R_WTEVT, R_QRY1, or an answer to an outstanding request), the rest is the
// message, SHOWPAIR replies follow. The timer queue runs between inputs, so
// handles made by one input meet the answers and time-outs of later ones.
// Nothing may read outside the message or the tables, and no cursor or
// handle from outside may lead anywhere but to its own group's hosts or its
// own queued request.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "config/daxomc.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_rec.h"
#include "config/daxopprc.h"
#include "foundation/daxodg.h"
#include "foundation/shellutil.h"
#include "mon_feed.h"
#include "monitor/montbl.h"
#include "monitor/monwait.h"

namespace {

void add_host(const char *grp, int port) {
    int err = 0;
    auto *h = static_cast<cfg_host *>(calloc(1, sizeof(cfg_host)));
    h->addr.family = 2;
    h->addr.port = static_cast<uint16_t>(((port & 0xFF) << 8) | (port >> 8));
    h->addr.v4[0] = 127, h->addr.v4[3] = 1;
    cfg_grp_addhost(grp, h, &err);
}

void setup() {
    mon_feed::one_unit(1);
    mon_feed::add_dev("G1", "d1", 0, 1, 0x20);
    mon_feed::add_dev("G1", "d2", 1, 1, 0x20 + 1);
    mon_feed::add_dev("G2", "e1", 2, 1, 0x20 + 2);
    add_host("G1", 9);
    add_host("G1", 10);
    add_host("G2", 11);
    mon_start();
    tm_init();
    cmr_reset();
}

// A message buffer of the kind's size filled from the input.
template <typename T>
void take(T &m, const uint8_t *&d, size_t &n) {
    memset(&m, 0, sizeof m);
    size_t k = n < sizeof m ? n : sizeof m;
    memcpy(&m, d, k);
    d += k, n -= k;
}

// The handle of an outstanding request, picked by the input.
uint64_t outstanding(uint8_t pick) {
    for (mon_link *q : {&mon_ctxtbl[0].waitmsg_queue, &mon_ctxtbl[0].qrymsg_queue}) {
        if (!q->next) continue;
        for (mon_link *l = q->next; l != q; l = l->next)
            if (pick-- == 0) return reinterpret_cast<mon_hdl *>(l)->token;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    if (size < 2) return 0;
    int op = data[0] % 7;
    uint8_t pick = data[1];
    data += 2, size -= 2;
    alignas(16) static uint8_t buf[CONMSG_MAX];
    auto *cm = reinterpret_cast<conmsg *>(buf);
    switch (op) {
        case 0: {
            lwtevt_msg m;
            take(m, data, size);
            mon_feed::feed(data, size);
            mon_lwtevt(&m.hdr, 0);
            break;
        }
        case 1:
        case 2: {
            lqry1_msg q;
            take(q, data, size);
            q.hdr.kind = op == 1 ? 1 : 2;
            mon_lqry1(&q.hdr, 0);
            break;
        }
        default: {
            memset(buf, 0, sizeof buf);
            size_t k = size < sizeof buf ? size : sizeof buf;
            memcpy(buf, data, k);
            if (cm->msglen < 0 || cm->msglen > CONMSG_MAX - CONMSG_HDR) cm->msglen = CONMSG_MAX - CONMSG_HDR;
            mon_feed::feed(data + k, size - k);
            uint64_t h = uint64_t(cm->hdl_hi) << 32 | cm->hdl_lo;
            if (op == 3) mon_rwtevt(cm, h, pick & 1);
            if (op == 4) mon_rqry1(cm, h, 0);
            if (op == 5) mon_rwtevtack(cm, (pick & 0x80) ? outstanding(pick & 0x7F) : h, 0);
            if (op == 6) mon_rrqry1a(cm, (pick & 0x80) ? outstanding(pick & 0x7F) : h, 0);
            break;
        }
    }
    // Requests that nobody answers pile up; start afresh now and then.
    int n = 0;
    for (mon_link *q : {&mon_ctxtbl[0].waitmsg_queue, &mon_ctxtbl[0].qrymsg_queue})
        for (mon_link *l = q->next; l && l != q; l = l->next) ++n;
    if (n > 64) mon_wait_reset();
    // Time passes: polls, time-outs and retries run.
    for (int i = 0; i < (pick & 3); ++i) tm_service();
    cmddev_set_responder(nullptr);
    return 0;
}
