// Request/reply round trips through the remote message layer against raw
// round trips of the same datagram sizes laid out as the layer is: the main
// thread sends, a receiving thread takes the reply off the socket and hands
// it to the main thread through a pair of events, and a partner thread on
// its own socket answers. Each iteration is one round trip.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "config/daxomc.h"
#include "config/sdaxomc_udp.h"
#include "foundation/daxodg.h"
#include "foundation/neighbours.h"
#include "platform/event.h"
#include "platform/udp.h"
#include "pairbench.h"

namespace {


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

uint8_t g_paddr[32], g_raddr[32];

void layer(benchmark::State &st, int64_t size) {
    alignas(16) uint8_t buf[CONMSG_MAX] = {};
    auto *m = reinterpret_cast<conmsg *>(buf);
    uint64_t handle = 0;
    for (auto _ : st) {
        int before = g_replies;
        if (cmr_snd(m, handle++, R_QRY1, static_cast<int>(size), g_paddr) != 0) return st.SkipWithError("cmr_snd failed");
        while (g_replies == before) {
            if (cmr_reqwait(100) == 2) {
                int zero = 0;
                cmr_recv(&zero);
            }
        }
    }
}

// The raw side's receiving thread and its hand-over, as the layer's.
struct raw_end {
    plat::udp_sock s = plat::udp_none;
    plat::event *req = nullptr, *rsp = nullptr;
    alignas(16) uint8_t in[CONMSG_MAX] = {};
    int got = 0;
    std::thread rx;

    bool open(uint8_t *addr) {
        s = bound(addr);
        req = plat::event_create(nullptr);
        rsp = plat::event_create(nullptr);
        if (s == plat::udp_none || !req || !rsp) return false;
        rx = std::thread([this] {
            uint8_t from[32];
            for (;;) {
                got = plat::udp_recvfrom(s, in, sizeof in, from);
                if (got < 0) return;
                plat::event_set(req);
                if (plat::event_wait(rsp, -1) != plat::wait_result::signalled) return;
            }
        });
        return true;
    }
};
raw_end g_raw;

void raw(benchmark::State &st, int64_t size) {
    alignas(16) uint8_t buf[CONMSG_MAX] = {};
    reinterpret_cast<conmsg *>(buf)->type = 20;
    for (auto _ : st) {
        if (plat::udp_sendto(g_raw.s, buf, static_cast<int>(size), g_raddr) != size)
            return st.SkipWithError("send failed");
        if (plat::event_wait(g_raw.req, 1000) != plat::wait_result::signalled) return st.SkipWithError("no reply");
        benchmark::DoNotOptimize(g_raw.in[0]);
        plat::event_set(g_raw.rsp);
    }
}

}  // namespace

int main(int argc, char **argv) {
    dg_setsink(sink, sink);
    uint8_t own[32];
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
    uint8_t caddr[32];
    plat::udp_sock ps = bound(g_paddr), rs = bound(g_raddr);
    if (!g_raw.open(caddr)) {
        std::fprintf(stderr, "cannot make the raw endpoint\n");
        return 1;
    }
    std::thread p1(partner, ps, &stop), p2(partner, rs, &stop);

    bench::pair("rmsg", {CONMSG_HDR + 8, 320, 1400}, layer, raw);
    int rc = bench::run(argc, argv);

    stop = true;
    plat::udp_close(ps);
    plat::udp_close(rs);
    p1.join();
    p2.join();
    plat::udp_close(g_raw.s);
    plat::event_set(g_raw.rsp);
    g_raw.rx.join();
    cmr_close();
    rx.join();
    return rc;
}
