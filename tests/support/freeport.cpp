#include "freeport.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemonlink/sdaxomc.h"
#include "platform/mailslot.h"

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

// Instance numbers this process holds: the number given for each wanted
// one. Their marks stay open until the process ends, whereupon the system
// drops them, however the process ended; they are kept here, so that they
// stay reachable until then.
std::mutex g_inst_mu;
std::map<int, int> g_inst_given;
std::vector<plat::mailslot *> *g_inst_marks = new std::vector<plat::mailslot *>;

// Takes number n if nobody holds it: binds a mark of its own name (a second
// bind of a name fails) and checks that no daemon of it runs (one left over
// from a run that crashed).
bool take_instance(int n) {
    std::string mark = "\\\\.\\mailslot\\twintest_inst" + std::to_string(n);
    plat::mailslot *h = plat::mailslot_create(mark.c_str(), 16, 0, false);
    if (!h) return false;
    g_inst_marks->push_back(h);
    for (int domain : kTestDomains) {
        char name[SCMC_NAMELEN];
        scmc_mkname(SCMC_EP_DAEMON, domain, n, true, 0, 0, name, sizeof name);
        if (plat::mailslot *d = plat::mailslot_open(name)) {
            plat::mailslot_close(d);
            return false;  // the mark stays held: the number is spoilt for this run
        }
    }
    return true;
}

}  // namespace

int test_instance(int wanted) {
    if (wanted < 0) return wanted;
    std::lock_guard<std::mutex> lock(g_inst_mu);
    if (auto it = g_inst_given.find(wanted); it != g_inst_given.end()) return it->second;
    // Steps of 10000 keep the numbers of one run apart from another's
    // (tests want 4000-9999). An instance's default command-device block
    // (0x8000 + n + 1) must not fall on the system-data blocks (0xF000 to
    // 0xF100).
    int last = wanted;
    for (int k = 0; k < kInstanceTries; ++k) {
        int n = wanted + k * 10000;
        if (n >= 0x7000 - 1 && n <= 0x7100) continue;
        if (take_instance(n)) return g_inst_given[wanted] = n;
        last = n;
    }
    // Going on with a number in use would talk to another run's daemon.
    throw std::runtime_error("no free daemon instance number for " + std::to_string(wanted) + ": " +
                             std::to_string(wanted) + " to " + std::to_string(last) +
                             " are held by other processes or have a daemon running");
}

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
