// Remote messages come from any host that can reach the daemon's port:
// whatever datagram arrives must be refused, or repaired and dispatched
// within its bounds. Each input is one datagram, sent over loopback to the
// layer's endpoint and taken through the receive, the checks, the repair
// and the dispatch as the receiving thread and the main loop do.
#include <cstdint>
#include <cstring>

#include "config/daxomc.h"
#include "config/sdaxomc_udp.h"
#include "foundation/daxodg.h"
#include "foundation/neighbours.h"
#include "platform/udp.h"

namespace {

int sink(const char *) { return 1; }

volatile uint32_t g_sum;

// Reads the whole message the layer hands over, so that the sanitizers see
// any byte beyond the buffer; answers every other one.
conmsg *handler(conmsg *m, uint64_t h, int local) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(m);
    uint32_t s = static_cast<uint32_t>(h) + static_cast<uint32_t>(local);
    for (int i = 0; i < CONMSG_HDR + m->msglen; ++i) s += b[i];
    g_sum = s;
    return (s & 1) ? m : nullptr;
}

plat::udp_sock g_partner = plat::udp_none;

bool setup() {
    dg_setsink(sink, sink);
    uint8_t a[32] = {};
    uint16_t fam = plat::UDP_AF_INET;
    std::memcpy(a, &fam, 2);
    a[4] = 127, a[7] = 1;
    plat::udp_sock probe = plat::udp_open(plat::UDP_AF_INET);
    if (probe == plat::udp_none || plat::udp_bind(probe, a) != 0 || plat::udp_sockname(probe, a) != 0) return false;
    plat::udp_close(probe);
    std::memcpy(&cfg_mon_block()->addr, a, sizeof a);
    if (cmr_repcre() != 0) return false;
    for (int t = 0; t < 8; ++t) cmr_entf(t, handler, handler);
    g_partner = plat::udp_open(plat::UDP_AF_INET);
    uint8_t p[32] = {};
    std::memcpy(p, &fam, 2);
    p[4] = 127, p[7] = 1;
    if (plat::udp_bind(g_partner, p) != 0) return false;
    plat::udp_nonblock(g_partner, true);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setup();
    if (!ready || size > CONMSG_MAX) return 0;
    if (plat::udp_sendto(g_partner, data, static_cast<int>(size), cmr_getrep()->own) < 0) return 0;
    int budget = 100;
    if (scmcrio(SCMCU_RECV_BUDGET, cmr_getrep(), cmr_rcvbuf(), &budget) == 0) {
        int zero = 0;
        cmr_recv(&zero);
    }
    // Drop whatever the layer answered.
    uint8_t buf[CONMSG_MAX];
    uint8_t from[32];
    while (plat::udp_recvfrom(g_partner, buf, sizeof buf, from) >= 0) {
    }
    return 0;
}
