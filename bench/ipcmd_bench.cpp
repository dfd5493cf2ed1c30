// daxowrrd_cmd (SHOWPAIR) over an out-of-band command device against the
// simulator's UDP front end, beside a minimal client that does the same one
// exchange per order (the command block carried with the read of its reply,
// 16 + 512 bytes each way) over a plain UDP socket with the same front end
// in the same process: what the device layer, the request framing and the
// answer checks add to one order. Each iteration is one order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/cmddevio.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "config/daxopprc.h"
#include "config/ipsctl.h"
#include "config/sdaxomc_udp.h"
#include "fakearray/ipfront.h"
#include "fakearray/model.h"
#include "foundation/daxodg.h"
#include "pairbench.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"
#include "showpair.h"

namespace {

constexpr const char *kDesc =
    "array A serial=64015 type=01 model=3 lba=0x8100\n"
    "cmddev A CM0 cm0 port=1 target=2 lun=3 ldev=0x10\n"
    "pair A 0x10 0 side=P status=3 pldev=0x20\n";

int quiet(const char *) { return 1; }

void loopback(uint8_t *a, int port) {
    std::memset(a, 0, 32);
    uint16_t f = plat::UDP_AF_INET;
    std::memcpy(a, &f, 2);
    a[2] = static_cast<uint8_t>(port >> 8), a[3] = static_cast<uint8_t>(port);
    a[4] = 127, a[7] = 1;
}

// The minimal client: one datagram out (READ(10) of the command LBA with
// the command block), one answer in, checked for its number only.
struct minimal {
    plat::udp_sock s = plat::udp_none;
    uint8_t server[32] = {};
    uint32_t inc = 0;
    alignas(16) uint8_t req[CONMSG_HDR + 16 + 512] = {};
    alignas(16) uint8_t rep[CONMSG_MAX] = {};

    bool open(int port, uint32_t cmdlba) {
        uint8_t own[32];
        loopback(own, 0);
        loopback(server, port);
        s = plat::udp_open(plat::UDP_AF_INET);
        if (s == plat::udp_none || plat::udp_bind(s, own) != 0 || plat::udp_sockname(s, own) != 0) return false;
        auto *m = reinterpret_cast<conmsg *>(req);
        std::memcpy(m->sender, own, 32);
        m->type = 6;
        m->msglen = 16 + 512;
        uint8_t *b = req + CONMSG_HDR;
        b[0] = 0x28;
        b[2] = static_cast<uint8_t>(cmdlba >> 24), b[3] = static_cast<uint8_t>(cmdlba >> 16);
        b[4] = static_cast<uint8_t>(cmdlba >> 8), b[5] = static_cast<uint8_t>(cmdlba);
        b[8] = 1;
        uint8_t *blk = b + 16;
        blk[0] = 1, blk[1] = 0, blk[2] = 3, blk[4] = 0x40, blk[5] = CMD_SHOWPAIR, blk[7] = 0x10;
        return true;
    }
    bool order() {
        auto *m = reinterpret_cast<conmsg *>(req);
        m->incno = ++inc;
        if (plat::udp_sendto(s, req, sizeof req, server) != static_cast<int>(sizeof req)) return false;
        for (;;) {
            plat::udp_waitent w{s, true, false, false, false};
            if (plat::udp_wait(&w, 1, 5000) <= 0) return false;
            uint8_t from[32];
            int n = plat::udp_recvfrom(s, rep, sizeof rep, from);
            auto *r = reinterpret_cast<conmsg *>(rep);
            if (n < CONMSG_HDR + 16 + 512 || r->incno != inc) continue;
            const uint8_t *blk = rep + CONMSG_HDR + 16;
            return r->status == 0 && blk[5] == 0xFF && blk[8] == 3;
        }
    }
};

}  // namespace

minimal g_bare;

void orders(benchmark::State &st, bool (*order)()) {
    for (auto _ : st)
        if (!order()) return st.SkipWithError("an order failed");
}

int main(int argc, char **argv) {
    dg_setsink(quiet, quiet);

    fakearray::model m;
    std::string why;
    if (!m.load(kDesc, why)) {
        std::fprintf(stderr, "description: %s\n", why.c_str());
        return 1;
    }
    fakearray::ip_front front(m);
    int port = front.start(plat::UDP_AF_INET);
    if (port <= 0) {
        std::fprintf(stderr, "the front end did not start\n");
        return 1;
    }
    // The client endpoint on a port the system chose a moment ago.
    {
        uint8_t a[32];
        loopback(a, 0);
        plat::udp_sock t = plat::udp_open(plat::UDP_AF_INET);
        if (plat::udp_bind(t, a) == 0 && plat::udp_sockname(t, a) == 0)
            plat::env_set("DAXOM_IPSCPORT", std::to_string(a[2] << 8 | a[3]).c_str());
        plat::udp_close(t);
    }

    cfg_mon_block()->timeout = 500;  // the exchange's time-out follows it
    std::string dev = "\\\\.\\IPCMD-127.0.0.1-" + std::to_string(port) + "-0";
    unit_table_alloc(1);
    cfg_set_punit_count(1);
    auto *p = static_cast<cmddev_path *>(std::calloc(1, sizeof(cmddev_path)));
    std::snprintf(p->name, sizeof p->name, "%s", dev.c_str());
    std::snprintf(p->wname, sizeof p->wname, "%s", dev.c_str());
    p->port = 255;
    cmddev_add(p);
    minimal &bare = g_bare;
    int rd = daxoread(cmddev_find(dev.c_str()));
    bool f1 = rd == 0 && bench::showpair_order();
    bool b1 = f1 && bare.open(port, static_cast<uint32_t>(punit_cmdlba(0))) && bare.order();
    if (!b1) {
        std::fprintf(stderr, "a first order failed: daxoread %d, daxowrrd_cmd %d\n", rd, f1);
        return 1;
    }

    bench::pair(
        "ipcmd", {512}, [](benchmark::State &st, int64_t) { orders(st, bench::showpair_order); },
        [](benchmark::State &st, int64_t) { orders(st, [] { return g_bare.order(); }); });
    int rc = bench::run(argc, argv);
    plat::udp_close(bare.s);
    unit_cmddev_close(0);
    ipsctl_reset();
    front.stop();
    return rc;
}
