// Request/reply round trips through the remote message layer (the
// receiving thread's hand-over to the main loop included) against raw round
// trips of the same datagram size between two plain loopback sockets. Each
// figure is the median of several runs, the runs interleaved; the ratio is
// layer / raw.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "config/daxomc.h"
#include "config/sdaxomc_udp.h"
#include "foundation/daxodg.h"
#include "foundation/neighbours.h"
#include "platform/udp.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr int kSize = 320;  // datagram bytes, header included
constexpr int kTrips = 2000;
constexpr int kRuns = 7;

int sink(const char *) { return 1; }

void loopback(uint8_t *a) {
    std::memset(a, 0, 32);
    uint16_t fam = plat::UDP_AF_INET;
    std::memcpy(a, &fam, 2);
    a[4] = 127, a[7] = 1;
}

plat::udp_sock bound(uint8_t *addr) {
    loopback(addr);
    plat::udp_sock s = plat::udp_open(plat::UDP_AF_INET);
    plat::udp_bind(s, addr);
    plat::udp_sockname(s, addr);
    return s;
}

// Answers each datagram to its source; a request of the layer becomes its
// reply (type + 8), anything else is echoed as it is.
void partner(plat::udp_sock s, std::atomic<bool> *stop) {
    alignas(16) uint8_t buf[CONMSG_MAX];
    uint8_t from[32];
    while (!*stop) {
        int n = plat::udp_recvfrom(s, buf, sizeof buf, from);
        if (n < 0) break;
        if (n >= CONMSG_HDR) {
            auto *m = reinterpret_cast<conmsg *>(buf);
            if (m->type >= 0 && m->type < 8) m->type += 8;
        }
        plat::udp_sendto(s, buf, n, from);
    }
}

std::atomic<int> g_replies{0};
conmsg *on_reply(conmsg *, uint64_t, int) {
    ++g_replies;
    return nullptr;
}

double run_layer(const uint8_t *dest) {
    alignas(16) uint8_t buf[CONMSG_MAX] = {};
    auto *m = reinterpret_cast<conmsg *>(buf);
    auto t0 = clk::now();
    for (int i = 0; i < kTrips; ++i) {
        cmr_snd(m, static_cast<uint64_t>(i), R_QRY1, kSize, dest);
        int before = g_replies;
        while (g_replies == before) {
            if (cmr_reqwait(100) == 2) {
                int zero = 0;
                cmr_recv(&zero);
            }
        }
    }
    return std::chrono::duration<double>(clk::now() - t0).count() / kTrips;
}

double run_raw(plat::udp_sock s, const uint8_t *dest) {
    alignas(16) uint8_t buf[CONMSG_MAX] = {};
    reinterpret_cast<conmsg *>(buf)->type = 20;
    uint8_t from[32];
    auto t0 = clk::now();
    for (int i = 0; i < kTrips; ++i) {
        plat::udp_sendto(s, buf, kSize, dest);
        plat::udp_recvfrom(s, buf, sizeof buf, from);
    }
    return std::chrono::duration<double>(clk::now() - t0).count() / kTrips;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    dg_setsink(sink, sink);
    uint8_t own[32], paddr[32], raddr[32], caddr[32];
    plat::udp_sock probe = bound(own);
    plat::udp_close(probe);
    std::memcpy(&cfg_mon_block()->addr, own, sizeof own);
    if (cmr_repcre() != 0) {
        std::fprintf(stderr, "cannot make the remote endpoint\n");
        return 1;
    }
    cmr_entf(R_QRY1, cmr_noentry, on_reply);
    std::thread rx([] {
        int one = 1;
        cmr_recv(&one);
    });
    std::atomic<bool> stop{false};
    plat::udp_sock ps = bound(paddr), rs = bound(raddr), cs = bound(caddr);
    std::thread p1(partner, ps, &stop), p2(partner, rs, &stop);

    std::vector<double> layer, raw;
    run_layer(paddr), run_raw(cs, raddr);  // warm-up
    for (int r = 0; r < kRuns; ++r) {
        layer.push_back(run_layer(paddr));
        raw.push_back(run_raw(cs, raddr));
    }
    double l = median(layer), w = median(raw);
    std::printf("remote message round trip, %d bytes, median of %d runs of %d:\n", kSize, kRuns, kTrips);
    std::printf("  layer  %8.2f us\n  raw    %8.2f us\n  ratio  %8.2f (target <= 2.0)\n", l * 1e6, w * 1e6, l / w);

    stop = true;
    plat::udp_close(ps);
    plat::udp_close(rs);
    p1.join();
    p2.join();
    plat::udp_close(cs);
    cmr_close();
    rx.join();
    return 0;
}
