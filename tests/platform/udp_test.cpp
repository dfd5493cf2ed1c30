/*
 * Checks the UDP layer with real loopback sockets, and the two-event wait beside it. The UdpFamily
 * cases run once for IPv4 and once for IPv6; the Udp cases cover what needs no family parameter.
 * Sockets come from Bound, which lets the system pick the port and reads it back, so one test
 * socket sends to another through its addr. Where a datagram may or may not arrive, udp_wait with
 * a time limit stands before or instead of the receive, so that a loss shows as a failed check and
 * not as a hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/event.h"
#include "platform/udp.h"
#include "support/lacks.h"

namespace {

using namespace plat;

// A 32-byte loopback record of the family, port 0 (any).
void loopback(int family, uint8_t *a, uint16_t port_net = 0) {
    std::memset(a, 0, UDP_ADDR_SIZE);
    uint16_t f = static_cast<uint16_t>(family);
    std::memcpy(a, &f, 2);
    std::memcpy(a + 2, &port_net, 2);
    if (family == UDP_AF_INET) {
        a[4] = 127, a[7] = 1;
    } else {
        a[23] = 1;
    }
}

// A socket bound to a free loopback port.
struct Bound {
    udp_sock s = udp_none;
    uint8_t addr[UDP_ADDR_SIZE];
    bool open(int family) {
        s = udp_open(family);
        if (s == udp_none) return false;
        loopback(family, addr);
        if (udp_bind(s, addr) != 0) return false;
        // Replaces the port 0 in addr by the port the bind chose.
        return udp_sockname(s, addr) == 0;
    }
    // Closes only a live handle. A test that closes s itself must set it to udp_none, or the
    // handle would be closed twice.
    ~Bound() {
        if (s != udp_none) udp_close(s);
    }
};

class UdpFamily : public ::testing::TestWithParam<int> {};

TEST_P(UdpFamily, DatagramRoundTripNamesItsSource) {
    Bound a, b;
    TWIN_NEED(a.open(GetParam()), "no loopback of this family");
    ASSERT_TRUE(b.open(GetParam()));
    const char msg[] = "hello over loopback";
    // sizeof msg counts the terminating zero, so 20 bytes travel and buf can be compared as a C
    // string.
    ASSERT_EQ(udp_sendto(a.s, msg, sizeof msg, b.addr), static_cast<int>(sizeof msg));
    udp_waitent w{b.s, true, false, false, false};
    ASSERT_EQ(udp_wait(&w, 1, 2000), 1);
    EXPECT_TRUE(w.got_read);
    char buf[64];
    uint8_t from[UDP_ADDR_SIZE];
    ASSERT_EQ(udp_recvfrom(b.s, buf, sizeof buf, from), static_cast<int>(sizeof msg));
    EXPECT_STREQ(buf, msg);
    EXPECT_EQ(0, std::memcmp(from, a.addr, 4)) << "family and port";
    // The IPv6 address starts at 8, not 4; the bytes between the port and the address are left out
    // of the comparison.
    int off = GetParam() == UDP_AF_INET ? 4 : 8, len = GetParam() == UDP_AF_INET ? 4 : 16;
    EXPECT_EQ(0, std::memcmp(from + off, a.addr + off, len));
    char text[64];
    ASSERT_EQ(udp_addrtext(from, text, sizeof text), 0);
    EXPECT_STREQ(text, GetParam() == UDP_AF_INET ? "127.0.0.1" : "::1");
}

TEST_P(UdpFamily, WaitTimesOutAndWriteIsReady) {
    Bound a;
    TWIN_NEED(a.open(GetParam()), "no loopback of this family");
    udp_waitent w{a.s, true, false, false, false};
    EXPECT_EQ(udp_wait(&w, 1, 30), 0);
    EXPECT_FALSE(w.got_read);
    // The udp_none entry asks for both events but must not count or fail the wait: the expected 1
    // is the idle socket a alone, ready to send.
    udp_waitent ws[2] = {{udp_none, true, true, false, false}, {a.s, false, true, false, false}};
    EXPECT_EQ(udp_wait(ws, 2, 1000), 1);
    EXPECT_TRUE(ws[1].got_write);
    EXPECT_FALSE(ws[0].got_write);
}

TEST_P(UdpFamily, CloseWakesBlockedReceiveWithNotSocket) {
    Bound a;
    TWIN_NEED(a.open(GetParam()), "no loopback of this family");
    // rc starts at 1, which no expected outcome equals, so a thread that never stored its result
    // would be noticed.
    std::atomic<int> rc{1}, code{0};
    std::thread t([&] {
        char buf[16];
        uint8_t from[UDP_ADDR_SIZE];
        int r;
        // A receive cut short by the close may first read as interrupted.
        do r = udp_recvfrom(a.s, buf, sizeof buf, from);
        while (r < 0 && udp_lasterr() == UDP_EINTR);
        code = udp_lasterr();
        rc = r;
    });
    // Gives the thread time to block in the receive before the socket goes away under it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(udp_close(a.s), 0);
    a.s = udp_none;
    t.join();
    EXPECT_EQ(rc.load(), -1);
    EXPECT_EQ(code.load(), UDP_ENOTSOCK);
}

// A receiving thread that comes round again after another thread closed the
// socket fails at once, and the close does not race its next receive.
TEST_P(UdpFamily, ReceiveAfterCloseFailsWithNotSocket) {
    Bound a, b;
    TWIN_NEED(a.open(GetParam()), "no loopback of this family");
    ASSERT_TRUE(b.open(GetParam()));
    std::atomic<bool> closed{false};
    std::atomic<int> first{0}, second{0}, code{0};
    std::thread t([&] {
        char buf[16];
        uint8_t from[UDP_ADDR_SIZE];
        first = udp_recvfrom(b.s, buf, sizeof buf, from);
        // Relaxed: the close is not to be ordered before this receive by
        // anything but the socket layer itself.
        while (!closed.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        second = udp_recvfrom(b.s, buf, sizeof buf, from);
        code = udp_lasterr();
    });
    // One byte makes first 1, and the loop below polls for that, so the close comes after the
    // first receive has returned.
    ASSERT_EQ(udp_sendto(a.s, "x", 1, b.addr), 1);
    while (first == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(udp_close(b.s), 0);
    closed.store(true, std::memory_order_relaxed);
    t.join();
    // Cleared only after the join, because the thread reads b.s for its second receive.
    b.s = udp_none;
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), -1);
    EXPECT_EQ(code.load(), UDP_ENOTSOCK);
}

TEST_P(UdpFamily, ConnectFiltersAndDisconnectDrops) {
    Bound a, b, c;
    TWIN_NEED(a.open(GetParam()), "no loopback of this family");
    ASSERT_TRUE(b.open(GetParam()));
    ASSERT_TRUE(c.open(GetParam()));
    // From here b accepts datagrams from a only, so the one from c must not make it readable.
    ASSERT_EQ(udp_connect(b.s, a.addr), 0);
    ASSERT_GT(udp_sendto(c.s, "c", 1, b.addr), 0);
    udp_waitent w{b.s, true, false, false, false};
    EXPECT_EQ(udp_wait(&w, 1, 100), 0) << "a datagram of another peer is filtered";
    ASSERT_EQ(udp_disconnect(b.s), 0);
    ASSERT_GT(udp_sendto(c.s, "d", 1, b.addr), 0);
    // w is used again as it stands; this time the datagram sent after the disconnect has to
    // arrive.
    EXPECT_EQ(udp_wait(&w, 1, 2000), 1);
}

// The lambda names the instances, giving for example
// Families/UdpFamily.ConnectFiltersAndDisconnectDrops/IPv4.
INSTANTIATE_TEST_SUITE_P(Families, UdpFamily, ::testing::Values(UDP_AF_INET, UDP_AF_INET6),
                         [](const auto &i) { return i.param == UDP_AF_INET ? "IPv4" : "IPv6"; });

TEST(Udp, NonBlockingReceiveWouldBlock) {
    Bound a;
    ASSERT_TRUE(a.open(UDP_AF_INET));
    // Nothing is ever sent to this socket, so a blocking receive would hang the test.
    ASSERT_EQ(udp_nonblock(a.s, true), 0);
    char buf[4];
    uint8_t from[UDP_ADDR_SIZE];
    EXPECT_EQ(udp_recvfrom(a.s, buf, sizeof buf, from), -1);
    EXPECT_EQ(udp_lasterr(), UDP_EWOULDBLOCK);
}

TEST(Udp, FailuresKeepSocketsCodes) {
    uint8_t any[UDP_ADDR_SIZE];
    loopback(UDP_AF_INET, any);
    EXPECT_EQ(udp_open(6), udp_none);
    EXPECT_EQ(udp_lasterr(), UDP_EAFNOSUPPORT);
    Bound a, b;
    ASSERT_TRUE(a.open(UDP_AF_INET));
    udp_sock s = udp_open(UDP_AF_INET);
    ASSERT_NE(s, udp_none);
    // a.addr carries the port that a still holds, so a second bind to it has to fail.
    EXPECT_EQ(udp_bind(s, a.addr), -1);
    EXPECT_EQ(udp_lasterr(), UDP_EADDRINUSE);
    udp_close(s);
}

TEST(Udp, DottedTextBothWays) {
    // Rejected rows leave ip empty: an octet above 255, three parts instead of four, and a
    // trailing character.
    struct {
        const char *text;
        int rc;
        uint8_t ip[4];
    } rows[] = {
        {"127.0.0.1", 0, {127, 0, 0, 1}},
        {"10.20.30.255", 0, {10, 20, 30, 255}},
        {"256.0.0.1", -1, {}},
        {"1.2.3", -1, {}},
        {"1.2.3.4x", -1, {}},
    };
    for (const auto &r : rows) {
        uint8_t ip[4] = {};
        EXPECT_EQ(udp_aton(r.text, ip), r.rc) << r.text;
        if (r.rc) continue;
        EXPECT_EQ(0, std::memcmp(ip, r.ip, 4)) << r.text;
        char back[16];
        ASSERT_EQ(udp_ntoa(ip, back, sizeof back), 0);
        EXPECT_STREQ(back, r.text);
    }
}

TEST(Udp, HostNameAndServiceLookups) {
    char name[256];
    ASSERT_EQ(udp_hostname(name, sizeof name), 0);
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_EQ(udp_service_port("no-such-service-here"), -1);
    char svc[64];
    // 70000 lies above 65535, the highest port number.
    EXPECT_EQ(udp_service_name(70000, svc, sizeof svc), -1);
}

TEST(EventWait2, TellsWhichAndLeavesTheOtherSet) {
    event *a = event_create("a"), *b = event_create("b");
    ASSERT_TRUE(a && b);
    int which = -1;
    EXPECT_EQ(event_wait2(a, b, 20, &which), wait_result::timed_out);
    event_set(b);
    EXPECT_EQ(event_wait2(a, b, 1000, &which), wait_result::signalled);
    EXPECT_EQ(which, 1);
    // With both events set the first argument is reported, and b must stay set.
    event_set(a);
    event_set(b);
    EXPECT_EQ(event_wait2(a, b, 1000, &which), wait_result::signalled);
    EXPECT_EQ(which, 0);
    // The zero timeout succeeds only if b was left set. It also has to consume b, or the next wait
    // would end at once with which at 1.
    EXPECT_EQ(event_wait(b, 0), wait_result::signalled);
    std::thread t([a] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        event_set(a);
    });
    EXPECT_EQ(event_wait2(a, b, 5000, &which), wait_result::signalled);
    EXPECT_EQ(which, 0);
    // The thread uses a, so it is joined before the events are closed.
    t.join();
    event_close(a);
    event_close(b);
}

}  // namespace
