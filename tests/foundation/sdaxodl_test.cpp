/*
 * Tests IPv6 address conversion and name lookup through a library bound at run time, together with
 * the built-in conversions used when nothing is bound. A test sets the variables first, then
 * triggers the binding with in6_bindlib or in6_loadlib, and judges the outcome by return values
 * and by the captured log. The binding is process-wide and remembered even when it failed, so the
 * fixture resets it around each test. Tests that never load a library therefore run on the
 * fallbacks.
 */
#include "foundation/sdaxodl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostproc_testutil.h"
#include "platform/dynlib.h"

namespace {

using hostproc_test::captured;

class Ipv6 : public hostproc_test::HostTest {
protected:
    // The base class must run first, since it installs the log capture. The two variables are
    // removed through its setenv, which remembers the old values for TearDown.
    void SetUp() override {
        HostTest::SetUp();
        setenv("IPV6_DLLPATH", nullptr);
        setenv("IPV6_GET_ADDR", nullptr);
        in6_reset();
    }
    // Reverse order of SetUp: the binding is dropped while the test's variables and log sink are
    // still in place.
    void TearDown() override {
        in6_reset();
        HostTest::TearDown();
    }
    // A library of this system without the name calls.
    static std::string plain_library() {
        // One candidate per platform. The trial open proves that the name loads here; only the
        // name is returned, and "" if neither loads.
        for (const char *lib : {"kernel32.dll", "libm.so.6"}) {
            if (void *h = plat::dl_open(lib)) {
                plat::dl_close(h);
                return lib;
            }
        }
        return "";
    }
};

using Groups = std::vector<unsigned>;

// Joins byte pairs in network order: 0xfe, 0x80 becomes 0xfe80.
Groups groups_of(const unsigned char *b) {
    Groups g;
    for (int i = 0; i < 8; ++i) g.push_back((b[i * 2] << 8) | b[i * 2 + 1]);
    return g;
}

// "::" may stand for as little as one group, as in "1:2:3:4:5:6:7::". Too few groups without it, a
// ninth group, a trailing single colon and empty text all return 0. Family 23 is the AF_INET6
// value this layer reports in its log.
TEST_F(Ipv6, PtonFallback) {
    struct {
        const char *text;
        int rc;
        Groups groups;
    } cases[] = {
        {"fe80::1", 1, {0xfe80, 0, 0, 0, 0, 0, 0, 1}},
        {"::1", 1, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"::", 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"1:2:3:4:5:6:7:8", 1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1::", 1, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"1:2:3:4:5:6:7::", 1, {1, 2, 3, 4, 5, 6, 7, 0}},
        {"2001:DB8::ff:1", 1, {0x2001, 0xdb8, 0, 0, 0, 0, 0xff, 1}},
        {"12345::1", 1, {0x2345, 0, 0, 0, 0, 0, 0, 1}},  // low 16 bits of a group
        {"1:2:3", 0, {}},
        {"1:2:3:4:5:6:7:8:9", 0, {}},
        {"", 0, {}},
        {"1:2:3:4:5:6:7:", 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[16];
        // A nonzero fill shows that the zero groups are really written and not left over.
        memset(out, 0xAA, sizeof out);
        ASSERT_EQ(in6_pton(23, c.text, out), c.rc);
        if (c.rc == 1) {
            EXPECT_EQ(groups_of(out), c.groups);
        }
    }
    unsigned char out[16];
    EXPECT_EQ(in6_pton(2, "1.2.3.4", out), 0);
}

// The first run of two or more zero groups is shortened, later ones are written out:
// 0,1,0,0,2,0,0,3 gives "0:1::2:0:0:3". A lone zero stays "0".
TEST_F(Ipv6, NtopFallback) {
    struct {
        Groups groups;
        const char *text;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
        {{0, 1, 2, 3, 4, 5, 6, 7}, "0:1:2:3:4:5:6:7"},
        {{1, 0, 0, 2, 0, 3, 4, 5}, "1::2:0:3:4:5"},
        {{0xfe80, 0, 0, 0, 0, 0, 0, 0xab}, "fe80::ab"},
        {{0, 1, 0, 0, 2, 0, 0, 3}, "0:1::2:0:0:3"},
        {{0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char a[16];
        for (int i = 0; i < 8; ++i) a[i * 2] = c.groups[i] >> 8, a[i * 2 + 1] = c.groups[i] & 0xff;
        // Eight groups of four digits and seven colons make 39 characters, plus the terminator.
        char buf[40];
        ASSERT_EQ(in6_ntop(23, a, buf, sizeof buf), buf);
        EXPECT_STREQ(buf, c.text);
    }
    unsigned char a[16] = {};
    char buf[64];
    // The size is refused for being under 40, although the text "::" itself would fit.
    EXPECT_EQ(in6_ntop(23, a, buf, 39), nullptr);
    EXPECT_EQ(in6_ntop(2, a, buf, sizeof buf), nullptr);
}

TEST_F(Ipv6, BindingIsSearchedOnce) {
    setenv("IPV6_DLLPATH", "twin-no-such-library.dll");
    in6_bindlib();
    EXPECT_NE(captured().find("Lib = 'twin-no-such-library.dll'"), std::string::npos) << captured();
    // Emptied so that any output from a second search would show up below.
    captured().clear();
    EXPECT_FALSE(in6_avail());
    in6_bindlib();
    EXPECT_EQ(captured(), "");
}

TEST_F(Ipv6, LibraryWithoutTheCallsLeavesTheFallbacks) {
    std::string lib = plain_library();
    ASSERT_FALSE(lib.empty());
    setenv("IPV6_DLLPATH", lib.c_str());
    setenv("IPV6_GET_ADDR", "3");
    in6_loadlib();
    const std::string log = captured();
    EXPECT_NE(log.find("******** starts Loading library for IPv6 *******\n"), std::string::npos);
    EXPECT_NE(log.find("Symbl = 'inet_ntop'"), std::string::npos);
    // Searched as one piece, which also fixes the order of the lines. The 3 comes from
    // IPV6_GET_ADDR.
    const std::string report = "[ AF_INET6 = 23, AI_PASSIVE = 3 ]\n"
                               "getaddrinfo() : Unlinked on " + lib + "\n"
                               "inet_pton()   : Unlinked on " + lib + "\n"
                               "inet_ntop()   : Unlinked on " + lib + "\n";
    EXPECT_NE(log.find(report), std::string::npos) << log;
    EXPECT_NE(log.find("******** finished Loading library **************\n"), std::string::npos);
    EXPECT_FALSE(in6_avail());
    unsigned char a[16];
    EXPECT_EQ(in6_pton(23, "::1", a), 1);
    char buf[40];
    EXPECT_STREQ(in6_ntop(23, a, buf, sizeof buf), "::1");
}

TEST_F(Ipv6, BoundCallsConvertAndResolve) {
    // With IPV6_DLLPATH unset, the default library name is used.
    in6_loadlib();
    EXPECT_NE(captured().find("inet_ntop()   : Linked on Ws2_32.dll\n"), std::string::npos) << captured();
    ASSERT_TRUE(in6_avail());
    unsigned char a[16];
    ASSERT_EQ(in6_pton(23, "fe80::1", a), 1);
    EXPECT_EQ(groups_of(a), (Groups{0xfe80, 0, 0, 0, 0, 0, 0, 1}));
    char buf[64];
    EXPECT_STREQ(in6_ntop(23, a, buf, sizeof buf), "fe80::1");

    in6_hints hints{};
    hints.ai_flags = 4;  // numeric host: no name service asked
    hints.ai_family = 23;
    in6_addrinfo ai{};
    ASSERT_EQ(in6_getaddrinfo("::1", nullptr, &hints, &ai), 0);
    EXPECT_EQ(ai.ai_family, 23);
    EXPECT_EQ(ai.sa_family, 23);
    EXPECT_EQ(groups_of(ai.addr), (Groups{0, 0, 0, 0, 0, 0, 0, 1}));

    in6_hostent *h = in6_gethost("::1");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->h_addrtype, 23);
    EXPECT_EQ(h->h_length, 16);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    EXPECT_EQ(groups_of(reinterpret_cast<unsigned char *>(h->h_addr_list[0])), (Groups{0, 0, 0, 0, 0, 0, 0, 1}));
    // A null pointer ends the address list after its single entry.
    EXPECT_EQ(h->h_addr_list[1], nullptr);
}

// Nothing was loaded, so there is no getaddrinfo to call, and the numeric text fails too.
TEST_F(Ipv6, UnboundLookupReportsTheName) {
    EXPECT_EQ(in6_getaddrinfo("::1", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(in6_gethost("::1"), nullptr);
    EXPECT_NE(captured().find("getaddrinfo(EAIerr = -1) : Unable to resolve '::1'\n"), std::string::npos)
        << captured();
}

// A plain host name resolves even though no library was bound. The machine decides which family
// answers, so the length is checked against the family returned.
TEST_F(Ipv6, GethostbynameAnswersFirst) {
    in6_hostent *h = in6_gethost("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->h_addrtype == 2 || h->h_addrtype == 23);
    EXPECT_EQ(h->h_length, h->h_addrtype == 2 ? 4 : 16);
    ASSERT_NE(h->h_addr_list[0], nullptr);
}

TEST_F(Ipv6, GetsymReportsTheMissingPart) {
    EXPECT_EQ(dl_getsym("twin-no-such-library.dll", "x"), nullptr);
    EXPECT_NE(captured().find("Lib = 'twin-no-such-library.dll'\n"), std::string::npos);
    // A library that does load is needed here, so that the lookup gets as far as the symbol.
    std::string lib = plain_library();
    EXPECT_EQ(dl_getsym(lib.c_str(), "twin_no_such_symbol"), nullptr);
    EXPECT_NE(captured().find("Symbl = 'twin_no_such_symbol'\n"), std::string::npos);
}

}  // namespace
