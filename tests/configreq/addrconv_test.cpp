/*
 * Checks how address text becomes bytes in a caller's buffer, for IPv4, IPv6, either of them, and
 * IPv6 with an "auto" keyword. Buffers are mostly pre-filled with a known pattern, so the tests
 * can tell bytes a converter wrote from bytes it left alone. Refusals are checked by return code
 * and in most cases by the log line captured for that call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "configreq/addrconv.h"
#include "support/msgfield.h"

namespace {

// Log lines carry a time and process prefix; the system's text ends them.
bool logged(const std::string &log, const std::string &line) {
    // The size test must come first: with a shorter log the unsigned subtraction would wrap and
    // compare would throw.
    return log.size() >= line.size() && log.compare(log.size() - line.size(), line.size(), line) == 0;
}

struct conv_case {
    const char *text;
    int rc;
    // 0 marks IPv4 and 1 IPv6; 0xAA in the failing row is the test's own fill, showing that the
    // flag was not written.
    uint8_t flag;            // out[0] of the flagged forms
    // An IPv4 row names four bytes and the rest are zero, so comparing all 16 also proves that the
    // tail was cleared.
    uint8_t bytes[16];       // the address bytes
};

TEST(AddrConv, Ipv4OrIpv6) {
    const conv_case cases[] = {
        {"192.168.0.10", 0, 0, {192, 168, 0, 10}},
        {"fe80::1", 0, 1, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"2001:db8:0:0:0:0:0:2", 0, 1, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
        {"not-an-address", -1, 0xAA, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        log_capture log;
        uint8_t out[17];
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(addr_ipv4or6(out, c.text, "target address", "cmd"), c.rc);
        EXPECT_EQ(out[0], c.flag);
        if (c.rc == 0) {
            EXPECT_EQ(std::memcmp(out + 1, c.bytes, 16), 0);
        } else {
            EXPECT_TRUE(logged(log.text(), std::string("[cmd] inet_pton: Unable to resolve '") + c.text +
                                                  "' as target address\n"));
        }
    }
}

TEST(AddrConv, Ipv4RefusesAllOnesAndGarbage) {
    // The first entry is well formed and still refused.
    const char *bad[] = {"255.255.255.255", "1.2.3.4.5", "abc", ""};
    for (const char *t : bad) {
        SCOPED_TRACE(t);
        log_capture log;
        uint8_t out[4] = {9, 9, 9, 9};
        EXPECT_EQ(addr_ipv4(out, t, "Address for IPv4", "cmd"), -1);
        EXPECT_EQ(out[0], 9);
        EXPECT_TRUE(logged(log.text(), std::string("[cmd] Need a valid Address for IPv4. (parameter:") + t + ")\n"));
    }
    uint8_t out[4] = {};
    EXPECT_EQ(addr_ipv4(out, "10.0.0.254", "x", "cmd"), 0);
    EXPECT_EQ(out[3], 254);
}

TEST(AddrConv, Ipv6AutoKeepsBytes) {
    uint8_t out[17];
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(addr_ipv6_auto(out, "auto", "Global Address for IPv6", "cmd"), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0x55);
    EXPECT_EQ(out[16], 0x55);
    EXPECT_EQ(addr_ipv6_auto(out, "::1", "Global Address for IPv6", "cmd"), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[16], 1);
    EXPECT_EQ(out[1], 0);
    log_capture log;
    // The keyword is case-sensitive: "Auto" is parsed as an address and fails.
    EXPECT_EQ(addr_ipv6_auto(out, "Auto", "Global Address for IPv6", "cmd"), -1);
    EXPECT_TRUE(logged(log.text(), "[cmd] inet_pton: Unable to resolve 'Auto' as Global Address for IPv6\n"));
    uint8_t v6[16] = {};
    // Dotted IPv4 text is refused here, although addr_ipv4or6 takes it.
    EXPECT_EQ(addr_ipv6(v6, "10.1.1.1", "Gateway Address for IPv6", "cmd"), -1);
}

}  // namespace
