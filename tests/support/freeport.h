// Loopback UDP ports for tests that must name a port before something binds
// it: free a moment ago, so a test runs beside others without fixed ports.
#pragma once
#include <vector>

#include "platform/udp.h"

namespace twintest {

// A loopback port of the family (127.0.0.1 or ::1); -1 when none.
int free_port(int family = plat::UDP_AF_INET);
// n IPv4 loopback ports, different from each other (held together while
// chosen); fewer when the system gives no more.
std::vector<int> free_ports(int n);

}  // namespace twintest
