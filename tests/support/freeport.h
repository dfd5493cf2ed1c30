// Loopback UDP ports for tests that must name a port before something binds
// it: free a moment ago, so a test runs beside others without fixed ports.
// Daemon instance numbers the same way: checked free and held.
#pragma once
#include <string>
#include <vector>

#include "platform/mailslot.h"
#include "platform/udp.h"

namespace twintest {

// A loopback port of the family (127.0.0.1 or ::1); -1 when none.
int free_port(int family = plat::UDP_AF_INET);
// n IPv4 loopback ports, different from each other (held together while
// chosen); fewer when the system gives no more.
std::vector<int> free_ports(int n);

// The daemon instance number a test uses where it would use `wanted` (each
// test names its own, in 4000-9999): `wanted` itself when no other process
// holds it and no daemon of it runs in a domain the tests use, else
// wanted + 10000, + 20000, ... (kInstanceTries numbers). This process holds
// the number until it ends, so that a second test run on the machine
// (another tree, or the same tree again) takes another; the same `wanted`
// gives the same number for the whole process. A negative `wanted` (no
// instance) is returned as it is. When every number is taken, throws
// std::runtime_error naming `wanted`, and so does a mark that cannot be made
// for another reason than another holder (with the system's error): the
// test fails there.
int test_instance(int wanted);
// test_instance's search itself, without its memory of earlier answers: a
// number's mark is the mailslot mark_prefix + the number, and the marks it
// makes are added to `marks` for the caller to close. Tests of the search
// give a prefix of their own, so that they neither take nor fake numbers
// another process may hold.
int take_free_instance(int wanted, const std::string &mark_prefix, std::vector<plat::mailslot *> &marks);
constexpr int kInstanceTries = 100;
// The domains the tests run daemons in: 0, and 3 for the link across
// domains. A daemon of a number in any of them makes the number taken.
constexpr int kTestDomains[] = {0, 3};

}  // namespace twintest
