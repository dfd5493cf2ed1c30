// The DTLS client's decisions that need no SSL library: which peers are
// configured out-of-band devices, the address and port compares, the
// transport keeping the remote endpoint in the clear, and nothing calling
// through g_fp while the libraries are not loaded.
#include "config/dtls_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/dtls_session.h"
#include "config/openssl_dll.h"
#include "config/sdaxomc_udp.h"
#include "foundation/daxodg.h"
#include "foundation/sdaxodl.h"
#include "platform/netname.h"
#include "platform/udp.h"
#include "support/msgfield.h"

namespace {

using plat::UDP_AF_INET;
using plat::UDP_AF_INET6;

// A 32-byte address record: "a.b.c.d" or an IPv6 text, and a port.
std::vector<uint8_t> rec(const char *ip, int port) {
    // The family sits in bytes 0-1 in host order, the port in 2-3 high byte first, an IPv4 address
    // at 4 and an IPv6 one at 8. Plain IPv4 text is tried first; the mapped form puts ff ff at
    // 18-19 and the four address bytes at 20, the end of the 16-byte IPv6 address.
    std::vector<uint8_t> a(32, 0);
    uint16_t fam;
    if (plat::udp_aton(ip, a.data() + 4) == 0) {
        fam = UDP_AF_INET;
    } else if (std::strncmp(ip, "::ffff:", 7) == 0) {
        fam = UDP_AF_INET6;
        a[18] = a[19] = 0xFF;
        EXPECT_EQ(plat::udp_aton(ip + 7, a.data() + 20), 0) << ip;
    } else {
        fam = UDP_AF_INET6;
        EXPECT_EQ(in6_pton(plat::NET_AF_INET6, ip, a.data() + 8), 1) << ip;
    }
    std::memcpy(a.data(), &fam, 2);
    // Port 31001 is 0x7919, so the record holds 79 19.
    a[2] = static_cast<uint8_t>(port >> 8);
    a[3] = static_cast<uint8_t>(port);
    return a;
}

void add_path(const char *name) {
    // The record is handed to cmddev_add and not freed here; calloc leaves its other fields zero.
    auto *p = static_cast<cmddev_path *>(std::calloc(1, sizeof(cmddev_path)));
    std::snprintf(p->name, sizeof p->name, "%s", name);
    p->port = 255;
    cmddev_add(p);
}

// The path list, the endpoint and the library table are global, so SetUp clears all three; the
// tests here run with the libraries unloaded.
struct ClientFixture : ::testing::Test {
    void SetUp() override {
        daxomcfg_reset();
        dtls_client_endpoint_set(nullptr);
        openssl_dll_reset();
    }
    void TearDown() override {
        dtls_client_endpoint_set(nullptr);
        daxomcfg_reset();
    }
};

struct peer_row {
    const char *what;
    std::vector<const char *> paths;
    const char *ip;
    int port;
    // 1 for a configured device, 0 for none, -1 for a name the walk could not take apart.
    int want;
};

TEST_F(ClientFixture, PeerTable) {
    const std::vector<peer_row> rows = {
        {"plain match", {"\\\\.\\IPCMD-127.0.0.1-31001"}, "127.0.0.1", 31001, 1},
        {"short prefix", {"IPCMD-127.0.0.1-31001"}, "127.0.0.1", 31001, 1},
        {"other port", {"\\\\.\\IPCMD-127.0.0.1-31001"}, "127.0.0.1", 31002, 0},
        {"other address", {"\\\\.\\IPCMD-127.0.0.1-31001"}, "127.0.0.2", 31001, 0},
        {"unit field ignored", {"\\\\.\\IPCMD-127.0.0.1-31001-2"}, "127.0.0.1", 31001, 1},
        {"local names never", {"\\\\.\\PhysicalDrive1", "\\\\.\\CMD-1234", "IPCMDX-127.0.0.1-31001"},
         "127.0.0.1", 31001, 0},
        {"local name before a match", {"\\\\.\\PhysicalDrive1", "IPCMD-127.0.0.1-31001-1"}, "127.0.0.1", 31001, 1},
        {"first match ends the walk", {"IPCMD-127.0.0.1-31001", "IPCMD-127.0.0.1"}, "127.0.0.1", 31001, 1},
        {"no '-' after the address", {"IPCMD-127.0.0.2-31001", "IPCMD-127.0.0.1"}, "127.0.0.1", 31001, -1},
        {"service name port", {"IPCMD-127.0.0.1-domain"}, "127.0.0.1", 53, 1},
        {"host name", {"IPCMD-localhost-31001"}, "127.0.0.1", 31001, 1},
        {"IPv6", {"IPCMD-::1-31001"}, "::1", 31001, 1},
        {"IPv6 long spelling", {"IPCMD-0:0:0:0:0:0:0:1-31001"}, "::1", 31001, 1},
        {"IPv6 against IPv4 device", {"IPCMD-127.0.0.1-31001"}, "::1", 31001, 0},
        {"IPv4-mapped peer is the IPv4 device", {"IPCMD-127.0.0.1-31001"}, "::ffff:127.0.0.1", 31001, 1},
        {"IPv4-mapped peer, other device", {"IPCMD-127.0.0.2-31001"}, "::ffff:127.0.0.1", 31001, 0},
        {"no paths", {}, "127.0.0.1", 31001, 0},
    };
    for (const peer_row &r : rows) {
        // add_path adds to a global list, so each row has to start from an empty one.
        daxomcfg_reset();
        for (const char *p : r.paths) add_path(p);
        std::vector<uint8_t> a = rec(r.ip, r.port);
        EXPECT_EQ(is_ipcmd_indaxomcmd(a.data()), r.want) << r.what;
    }
}

TEST_F(ClientFixture, NullAndFamilyZero) {
    add_path("IPCMD-127.0.0.1-31001");
    log_capture cap;
    EXPECT_EQ(is_ipcmd_indaxomcmd(nullptr), -1);
    EXPECT_NE(cap.text().find("[dtls_client][is_ipcmd_indaxomcmd] ERROR : Internal error occurred.\n"),
              std::string::npos);
    std::vector<uint8_t> zero(32, 0);
    // A record of family 0 is no error, merely a peer that matches no device; the null pointer
    // above gives -1 and a log line.
    EXPECT_EQ(is_ipcmd_indaxomcmd(zero.data()), 0);
    EXPECT_EQ(ipcmdcmp(nullptr, zero.data()), -1);
    EXPECT_EQ(ipaddrcmp(nullptr, zero.data()), -1);
    EXPECT_EQ(portcmp("1", nullptr), -1);
}

// The drive name is passed over, and both later paths match by address and port; the answer is the
// host text of the earlier one as configured, not the address it resolves to. When nothing matches
// the result is -1.
TEST_F(ClientFixture, PeerNameIsTheFirstMatchingAddressField) {
    add_path("\\\\.\\PhysicalDrive1");
    add_path("IPCMD-localhost-31001-3");
    add_path("IPCMD-127.0.0.1-31001");
    char name[64];
    std::vector<uint8_t> a = rec("127.0.0.1", 31001);
    ASSERT_EQ(ipcmd_peername(a.data(), name, sizeof name), 0);
    EXPECT_STREQ(name, "localhost");
    std::vector<uint8_t> b = rec("127.0.0.1", 31002);
    EXPECT_EQ(ipcmd_peername(b.data(), name, sizeof name), -1);
}

// With the libraries not loaded (never, or after openssl_dll_free) nothing
// calls through g_fp: the table is empty here, so a call would crash.
TEST_F(ClientFixture, NothingCallsThroughAnUnloadedTable) {
    add_path("IPCMD-127.0.0.1-31001");
    // Cipher mode is on and the peer is configured, so that the calls below get as far as the
    // library check.
    cfg_enc_block()->mode[0] = 1;
    plat::udp_sock s = plat::udp_open(UDP_AF_INET);
    ASSERT_NE(s, plat::udp_none);
    std::vector<uint8_t> a = rec("127.0.0.1", 31001);
    char buf[16] = "x";
    log_capture cap;
    EXPECT_EQ(dtls_send(s, buf, 1, a.data(), 16), -1);
    EXPECT_EQ(dtls_recv(s, buf, sizeof buf, a.data(), 16), -1);
    EXPECT_EQ(ssl_init(), -1);
    EXPECT_EQ(session_list_head(), nullptr);
    EXPECT_NE(cap.text().find("[dtls_client][prepare_session] ERROR : OpenSSL not loaded.\n"), std::string::npos);
    scmc_rep ep{};
    ep.sock = s;
    // With the socket registered as the client endpoint, dtls_close takes the path that tears
    // sessions and context down, and still has to return 0 with nothing loaded.
    dtls_client_endpoint_set(&ep);
    EXPECT_EQ(dtls_close(s), 0);
    plat::udp_close(s);
}

// In cipher mode the remote endpoint's datagrams stay plain even when the
// peer is a configured out-of-band device: only the client endpoint's
// socket speaks DTLS.
TEST_F(ClientFixture, RemoteEndpointStaysInTheClear) {
    uint8_t own[32] = {}, peer[32] = {};
    uint16_t fam = UDP_AF_INET;
    std::memcpy(own, &fam, 2);
    own[4] = 127, own[7] = 1;
    std::memcpy(peer, own, 32);
    plat::udp_sock ps = plat::udp_open(UDP_AF_INET);
    ASSERT_EQ(plat::udp_bind(ps, peer), 0);
    ASSERT_EQ(plat::udp_sockname(ps, peer), 0);
    char name[64];
    std::snprintf(name, sizeof name, "IPCMD-127.0.0.1-%d", peer[2] << 8 | peer[3]);
    add_path(name);
    cfg_enc_block()->mode[0] = 1;

    // SetUp left the client endpoint null, so this socket is not it, though its peer is a
    // configured device and cipher mode is on.
    scmc_rep rep{};
    rep.sock = plat::udp_open(UDP_AF_INET);
    ASSERT_EQ(plat::udp_bind(rep.sock, own), 0);
    plat::udp_sockname(rep.sock, rep.own);
    std::memcpy(rep.peer, peer, 32);
    std::vector<uint8_t> m(CONMSG_HDR + 4, 0);
    auto *msg = reinterpret_cast<conmsg *>(m.data());
    msg->type = 6;
    msg->msglen = 4;
    std::memcpy(m.data() + CONMSG_HDR, "ping", 4);
    ASSERT_EQ(scmcrio(SCMCU_SEND, &rep, msg, nullptr), 0);
    uint8_t got[CONMSG_MAX], from[32];
    plat::udp_waitent w{ps, true, false, false, false};
    ASSERT_EQ(plat::udp_wait(&w, 1, 5000), 1);
    // The length matches the plain message exactly; a DTLS record would be longer.
    ASSERT_EQ(plat::udp_recvfrom(ps, got, sizeof got, from), CONMSG_HDR + 4);
    EXPECT_EQ(std::memcmp(got + CONMSG_HDR, "ping", 4), 0);
    plat::udp_close(rep.sock);
    plat::udp_close(ps);
}

}  // namespace
