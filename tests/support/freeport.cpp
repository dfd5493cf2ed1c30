#include "freeport.h"

#include <cstdint>
#include <cstring>

namespace twintest {
namespace {

// Opens and binds a socket on the family's loopback address, port 0; the
// port the system chose, or -1.
int bind_loopback(int family, plat::udp_sock &s) {
    uint8_t a[32] = {};
    uint16_t f = static_cast<uint16_t>(family);
    std::memcpy(a, &f, 2);
    if (family == plat::UDP_AF_INET) a[4] = 127, a[7] = 1;
    else a[23] = 1;
    s = plat::udp_open(family);
    if (s == plat::udp_none) return -1;
    if (plat::udp_bind(s, a) != 0 || plat::udp_sockname(s, a) != 0) return -1;
    return a[2] << 8 | a[3];
}

}  // namespace

int free_port(int family) {
    plat::udp_sock s;
    int port = bind_loopback(family, s);
    if (s != plat::udp_none) plat::udp_close(s);
    return port;
}

std::vector<int> free_ports(int n) {
    std::vector<plat::udp_sock> held;
    std::vector<int> ports;
    for (int i = 0; i < n; ++i) {
        plat::udp_sock s;
        int port = bind_loopback(plat::UDP_AF_INET, s);
        if (s != plat::udp_none) held.push_back(s);
        if (port < 0) break;
        ports.push_back(port);
    }
    for (plat::udp_sock s : held) plat::udp_close(s);
    return ports;
}

}  // namespace twintest
