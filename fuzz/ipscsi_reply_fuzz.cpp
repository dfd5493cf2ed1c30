// Answers to an out-of-band command device come over UDP from anywhere: each
// input is one datagram that reaches the client endpoint while a read
// waits. Byte 0 chooses whether the datagram carries the awaited sequence
// number; the rest is the datagram. The read must take only what fits its
// buffer and sense area.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/ipsctl.h"
#include "config/sdaxomc_udp.h"
#include "foundation/daxodg.h"
#include "foundation/neighbours.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"

namespace {

int sink(const char *) { return 1; }

plat::udp_sock g_srv = plat::udp_none;
int g_fd = -1;
uint8_t g_client[32];

bool loopback(uint8_t *a) {
    std::memset(a, 0, 32);
    uint16_t fam = plat::UDP_AF_INET;
    std::memcpy(a, &fam, 2);
    a[4] = 127, a[7] = 1;
    plat::udp_sock s = plat::udp_open(plat::UDP_AF_INET);
    if (s == plat::udp_none) return false;
    bool ok = plat::udp_bind(s, a) == 0 && plat::udp_sockname(s, a) == 0;
    plat::udp_close(s);
    return ok;
}

bool setup() {
    dg_setsink(sink, sink);
    cfg_mon_block()->timeout = 2;  // one tick of waiting
    uint8_t a[32];
    if (!loopback(a)) return false;
    g_srv = plat::udp_open(plat::UDP_AF_INET);
    if (g_srv == plat::udp_none || plat::udp_bind(g_srv, a) != 0 || plat::udp_sockname(g_srv, a) != 0) return false;
    uint8_t c[32];
    if (!loopback(c)) return false;
    plat::env_set("DAXOM_IPSCPORT", std::to_string(c[2] << 8 | c[3]).c_str());
    std::string name = "IPCMD-127.0.0.1-" + std::to_string(a[2] << 8 | a[3]);
    g_fd = ip_sctl_open(name.c_str(), 2);
    if (g_fd == -1 || !ip_scsi_rep()) return false;
    std::memcpy(g_client, c, 32);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setup();
    if (!ready || size < 1) return 0;
    alignas(16) uint8_t dg[CONMSG_MAX] = {};
    size_t n = size - 1 < sizeof dg ? size - 1 : sizeof dg;
    std::memcpy(dg, data + 1, n);
    if ((data[0] & 1) && n >= CONMSG_HDR) {
        uint32_t inc = ip_scsi_rep()->incno + 1;
        std::memcpy(dg + 52, &inc, 4);
    }
    plat::udp_sendto(g_srv, dg, static_cast<int>(n), g_client);
    alignas(512) static uint8_t blk[1024];
    ip_sctl_seek(g_fd, (data[0] & 2) ? 512 : 0, 0);
    ip_sctl_wtrd((data[0] >> 2) & 1, g_fd, blk, (data[0] & 8) ? 1024 : 512, 0);
    // The request the client sent is drained from the server's socket.
    uint8_t sink_buf[CONMSG_MAX], from[32];
    plat::udp_waitent w{g_srv, true, false, false, false};
    while (plat::udp_wait(&w, 1, 0) > 0 && w.got_read) {
        plat::udp_recvfrom(g_srv, sink_buf, sizeof sink_buf, from);
        w.got_read = false;
    }
    return 0;
}
