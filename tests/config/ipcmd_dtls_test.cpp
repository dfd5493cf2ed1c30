// The out-of-band client in cipher mode against the simulator's DTLS front
// end, with certificates made by the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/dtls_client.h"
#include "config/dtls_session.h"
#include "config/ipsctl.h"
#include "config/openssl_dll.h"
#include "config/sdaxomc_udp.h"
#include "fakearray/ipfront_dtls.h"
#include "fakearray/model.h"
#include "foundation/daxodg.h"
#include "foundation/sdaxowin.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"
#include "support/certgen.h"
#include "support/dtlspeer.h"
#include "support/envguard.h"
#include "support/freeport.h"
#include "support/lacks.h"
#include "support/rootfile.h"

namespace {

using twintest::free_port;

namespace fs = std::filesystem;

// Swallows the diagnostics: dg_setsink takes it for both of its arguments until the end of the
// test, where two nulls replace it.
int quiet(const char *) { return 1; }

// One read and one identity query must share a single DTLS session: the peer ends with one
// handshake but two records, and the front end has seen two requests.
TEST(IpCmdDtls, ReadAndIdentityThroughASession) {
    std::error_code ec;
    fs::path d = fs::temp_directory_path(ec) / ("ipcmd_dtls_" + std::to_string(plat::proc_id()));
    fs::create_directories(d, ec);
    certgen_set certs;
    TWIN_NEED(certgen_make(d.string(), certs), "no certificates (no OpenSSL in this tree)");
    auto ca = std::make_unique<twintest::root_file>(d.string(), "ca.pem");  // "\\ca.pem" as the product finds it
    ASSERT_TRUE(ca->ok()) << ca->path();
    dg_setsink(quiet, quiet);
    // This state outlives the test body, so it is reset here before any setting is made and again
    // at the end.
    daxomcfg_reset();
    ipsctl_reset();
    openssl_dll_reset();
    env_guard env;
    env.set("DAXO_ROOT", d.string().c_str());
    plat::env_set("DAXOM_ENC_OPENSSL", nullptr);
    plat::env_set("DAXOM_ENC_CA_ROOT", "\\ca.pem");
    const bool loaded = openssl_dll() == 0;
    // The cleanup precedes TWIN_NEED because the one at the end of the test is not reached if the
    // macro leaves the test.
    if (!loaded) {
        ca.reset();
        fs::remove_all(d, ec);
    }
    TWIN_NEED(loaded, "OpenSSL libraries absent");
    dtls_session_reset();
    cfg_enc_block()->mode[0] = 1;
    cfg_mon_block()->timeout = 200;

    fakearray::model m;
    std::string why;
    ASSERT_TRUE(m.load("array A serial=1234\ncmddev A CM0 cm0 ldev=0x10 port=1\n", why)) << why;
    fakearray::ip_front_dtls front(m);
    dtls_peer &peer = front.peer();
    dtls_peer_conf conf;
    conf.cert = certs.server;
    conf.key = certs.key;
    int port = front.start(conf);
    ASSERT_GT(port, 0);
    std::string name = "IPCMD-127.0.0.1-" + std::to_string(port);
    auto *p = static_cast<cmddev_path *>(std::calloc(1, sizeof(cmddev_path)));
    std::snprintf(p->name, sizeof p->name, "%s", name.c_str());
    p->port = 255;
    cmddev_add(p);

    // The client gets a free port for its own endpoint, set before the open below creates that
    // endpoint.
    plat::env_set("DAXOM_IPSCPORT", std::to_string(free_port()).c_str());
    int fd = ip_sctl_open(name.c_str(), 2);
    // A successful open gives -2 or lower, so -1 and every non-negative value fail here.
    ASSERT_LE(fd, -2);
    EXPECT_EQ(dtls_client_endpoint(), ip_scsi_rep());
    uint8_t blk[512] = {};
    // The offset is in bytes: 0xF000 * 512 is 31457280, the start of block 0xF000, and the read
    // takes just that block.
    ip_sctl_seek(fd, 0xF000 * 512, 0);
    EXPECT_EQ(ip_sctl_wtrd(0, fd, blk, 512, 0), 512);
    sdev_inqinfo *q = ip_sdevinq83(name.c_str());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(peer.handshakes(), 1);
    EXPECT_EQ(peer.records(), 2);
    EXPECT_EQ(front.seen().size(), 2u);

    // The client side is reset while the front end still runs, and its endpoint must then be null.
    ipsctl_reset();
    EXPECT_EQ(dtls_client_endpoint(), nullptr);
    front.stop();
    dtls_session_reset();
    openssl_dll_reset();
    daxomcfg_reset();
    dg_setsink(nullptr, nullptr);
    plat::env_set("DAXOM_IPSCPORT", nullptr);
    plat::env_set("DAXOM_ENC_CA_ROOT", nullptr);
    ca.reset();
    fs::remove_all(d, ec);
}

}  // namespace
