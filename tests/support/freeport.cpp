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
#include "platform/oserror.h"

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
const char kRunMark[] = "\\\\.\\mailslot\\twintest_inst";

// The system's text of an error code, without its line end.
std::string error_text(int code) {
    std::string t = plat::err_system_text(code);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    return (t.empty() ? "system error" : t) + " (error " + std::to_string(code) + ")";
}

enum class taken { yes, held, daemon, failed };

// Takes number n if nobody holds it: binds a mark of its own name (a second
// bind of a name fails) and checks that no daemon of it runs (one left over
// from a run that crashed). A mark that cannot be made for any other reason
// than another holder fails, *why naming the error: passing over every
// number for it would blame other processes.
taken take_instance(int n, const std::string &mark_prefix, std::vector<plat::mailslot *> &marks, std::string *why) {
    std::string mark = mark_prefix + std::to_string(n);
    plat::mailslot *h;
    // A holder that ends between the failed bind and the look lets the
    // second try bind.
    for (int tries = 1; !(h = plat::mailslot_create(mark.c_str(), 16, 0, false)); ++tries) {
        int err = plat::err_system();
        if (plat::mailslot *other = plat::mailslot_open(mark.c_str())) {
            plat::mailslot_close(other);
            return taken::held;
        }
        if (tries == 2) {
            *why = "the mark " + mark + " of daemon instance number " + std::to_string(n) +
                   " could not be made: " + error_text(err);
            return taken::failed;
        }
    }
    marks.push_back(h);
    for (int domain : kTestDomains) {
        char name[SCMC_NAMELEN];
        scmc_mkname(SCMC_EP_DAEMON, domain, n, true, 0, 0, name, sizeof name);
        if (plat::mailslot *d = plat::mailslot_open(name)) {
            plat::mailslot_close(d);
            return taken::daemon;  // the mark stays held: the number is spoilt for this run
        }
    }
    return taken::yes;
}

}  // namespace

int take_free_instance(int wanted, const std::string &mark_prefix, std::vector<plat::mailslot *> &marks) {
    // Steps of 10000 keep the numbers of one run apart from another's
    // (tests want 4000-9999). An instance's default command-device block
    // (0x8000 + n + 1) must not fall on the system-data blocks (0xF000 to
    // 0xF100).
    int last = wanted, held = 0, daemons = 0;
    for (int k = 0; k < kInstanceTries; ++k) {
        int n = wanted + k * 10000;
        if (n >= 0x7000 - 1 && n <= 0x7100) continue;
        std::string why;
        switch (take_instance(n, mark_prefix, marks, &why)) {
            case taken::yes: return n;
            case taken::held: ++held; break;
            case taken::daemon: ++daemons; break;
            case taken::failed:
                throw std::runtime_error("no free daemon instance number for " + std::to_string(wanted) + ": " + why);
        }
        last = n;
    }
    // Going on with a number in use would talk to another run's daemon.
    throw std::runtime_error("no free daemon instance number for " + std::to_string(wanted) + ": " +
                             std::to_string(wanted) + " to " + std::to_string(last) + ": " +
                             std::to_string(held) + " held by other processes, " + std::to_string(daemons) +
                             " with a daemon running");
}

int test_instance(int wanted) {
    if (wanted < 0) return wanted;
    std::lock_guard<std::mutex> lock(g_inst_mu);
    if (auto it = g_inst_given.find(wanted); it != g_inst_given.end()) return it->second;
    return g_inst_given[wanted] = take_free_instance(wanted, kRunMark, *g_inst_marks);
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
