// Replies come from the daemon: whatever arrives must be refused or read
// within bounds by the link and by the requests that read replies.
// The input is a list of replies: a flag byte (bit 0: stamp the header as
// the daemon does, so that the reply gets past the sender check), a
// length byte pair and that many bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "daemonlink/daxomdc.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/rdevt.h"
#include "foundation/daxodg.h"
#include "fuzz/reply_feed.h"

namespace {

struct auth_rec {
    int32_t serial;
    uint8_t rsg[128];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const cm_responder resp{reply_feed::on_request, reply_feed::framed_reply, nullptr};
    reply_feed::start(&resp, data, size);
    dg_cmdreset();

    std::vector<unsigned char> m(L_WTEVT_LEN, 0);
    cm_sndrcv(m.data(), 0, L_WTEVT, L_WTEVT_LEN, m.data());
    rdevt_msg e{};
    cm_rcv(L_RDEVT, &e);

    char text[256];
    trc_ctl c{};
    trc_wrap w{};
    cmc_debugf(DBG_GETCMDTRC, text, &c, &w);
    dg_ctlrec r{};
    r.flags = 0xFFFFFFFFu;
    strcpy(r.group, "G");
    dg_ctlreq(&r);

    auth_rec recs[2] = {{1, {0xFF}}, {0, {}}};
    cm_authtab t{recs, 2, sizeof(auth_rec), offsetof(auth_rec, serial), offsetof(auth_rec, rsg)};
    cm_evttarget(&t, 0, "G", "d");
    evt_unitstat st{};
    cm_evtstatdv(0, 0, -1, &st);
    cm_evtgetuid(1, 2, &st);
    char g[32], d[32];
    uint8_t bits[9] = {};
    cm_evtgetgrp(bits, 0, 1, 2, g, d);
    cm_evtgetgrpver("G", &st);
    uint64_t cur = 0;
    cm_evtgetgrpverall(&cur, g, &st);
    char path[16] = "";
    int32_t *sub;
    uint8_t *mb;
    cm_evtsetgetgrp(0, path, sizeof path, 1, 0, 2, g, &sub, &mb);

    cm_set_responder(nullptr);
    return 0;
}
