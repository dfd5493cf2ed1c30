// The DTLS link against a minimal OpenSSL DTLS client of our own, both
// talking to the same test peer in the same run: session_create against the
// client's handshake, and a dtls_send/dtls_recv round trip against its
// SSL_write/SSL_read round trip. Each figure is the median of several
// interleaved runs; the ratios are link / minimal client (target: at most
// 1.3 each).
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/daxomcfg.h"
#include "config/dtls_client.h"
#include "config/dtls_session.h"
#include "config/openssl_dll.h"
#include "foundation/daxodg.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"
#include "support/certgen.h"
#include "support/dtlspeer.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr int kRuns = 7;
constexpr int kHandshakes = 20;  // per run
constexpr int kTrips = 1000;     // per run
constexpr int kSize = 320;       // bytes per datagram

int sink(const char *) { return 1; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double us_since(clk::time_point t0, int n) {
    return std::chrono::duration<double, std::micro>(clk::now() - t0).count() / n;
}

plat::udp_sock client_sock() {
    uint8_t a[32] = {};
    uint16_t f = plat::UDP_AF_INET;
    std::memcpy(a, &f, 2);
    plat::udp_sock s = plat::udp_open(plat::UDP_AF_INET);
    plat::udp_bind(s, a);
    return s;
}

// The minimal client: same method floor, cipher list and verification as
// the link, a blocking datagram BIO connected to the peer.
struct raw_client {
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    plat::udp_sock sock = plat::udp_none;

    bool init(const std::string &ca) {
        ctx = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION);
        SSL_CTX_set_cipher_list(ctx, DTLS_DEFAULT_CIPHERS);
        SSL_CTX_set_verify_depth(ctx, 0);
        SSL_CTX_set_read_ahead(ctx, 1);
        return SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) == 1;
    }
    bool connect(const uint8_t *peer) {
        sock = client_sock();
        if (plat::udp_connect(sock, peer) != 0) return false;
        ssl = SSL_new(ctx);
        BIO *bio = BIO_new_dgram(static_cast<int>(sock), BIO_NOCLOSE);
        unsigned char native[128];
        plat::udp_native(peer, native, sizeof native);
        BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, native);
        SSL_set_bio(ssl, bio, bio);
        return SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    }
    void close() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ssl = nullptr;
        if (sock != plat::udp_none) plat::udp_close(sock);
        sock = plat::udp_none;
    }
};

}  // namespace

int main() {
    dg_setsink(sink, sink);
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec) / ("dtls_bench_" + std::to_string(plat::proc_id()));
    fs::create_directories(dir, ec);
    certgen_set certs;
    if (!certgen_make(dir.string(), certs)) {
        std::fprintf(stderr, "certificates could not be made\n");
        return 1;
    }
    plat::env_set("DAXO_ROOT", dir.string().c_str());
    plat::env_set("DAXOM_ENC_CA_ROOT", "\\ca.pem");
    if (openssl_dll() != 0) {
        std::fprintf(stderr, "OpenSSL libraries absent\n");
        return 1;
    }
    cfg_enc_block()->mode[0] = 1;
    dtls_peer peer;
    dtls_peer_conf conf;
    conf.cert = certs.server;
    conf.key = certs.key;
    if (peer.start(conf, nullptr) != 0) return 1;
    auto *path = static_cast<cmddev_path *>(std::calloc(1, sizeof(cmddev_path)));
    std::snprintf(path->name, sizeof path->name, "\\\\.\\IPCMD-127.0.0.1-%d", peer.port());
    cmddev_add(path);
    const uint8_t *pa = peer.addr();

    raw_client raw;
    if (!raw.init(certs.ca)) return 1;
    plat::udp_sock sock = client_sock();

    std::vector<double> link_hs, raw_hs, link_rt, raw_rt;
    std::vector<uint8_t> out(kSize, 0x5A), in(kSize);
    for (int run = 0; run < kRuns; run++) {
        // Handshakes: only the making of the session is timed.
        double t = 0;
        for (int i = 0; i < kHandshakes; i++) {
            auto t0 = clk::now();
            dtls_session *s = session_create(sock, pa, 16);
            t += us_since(t0, 1);
            if (!s) return 1;
            session_append(s);
            session_delete_all();
        }
        link_hs.push_back(t / kHandshakes);
        t = 0;
        for (int i = 0; i < kHandshakes; i++) {
            auto t0 = clk::now();
            bool ok = raw.connect(pa);
            t += us_since(t0, 1);
            raw.close();
            if (!ok) return 1;
        }
        raw_hs.push_back(t / kHandshakes);

        // Round trips over one session each.
        if (dtls_send(sock, out.data(), kSize, pa, 16) != kSize) return 1;
        if (dtls_recv(sock, in.data(), kSize, pa, 16) != kSize) return 1;
        auto t0 = clk::now();
        for (int i = 0; i < kTrips; i++) {
            if (dtls_send(sock, out.data(), kSize, pa, 16) != kSize) return 1;
            if (dtls_recv(sock, in.data(), kSize, pa, 16) != kSize) return 1;
        }
        link_rt.push_back(us_since(t0, kTrips));
        session_delete_all();
        if (!raw.connect(pa)) return 1;
        t0 = clk::now();
        for (int i = 0; i < kTrips; i++) {
            if (SSL_write(raw.ssl, out.data(), kSize) != kSize) return 1;
            if (SSL_read(raw.ssl, in.data(), kSize) != kSize) return 1;
        }
        raw_rt.push_back(us_since(t0, kTrips));
        raw.close();
    }
    double lh = median(link_hs), rh = median(raw_hs), lr = median(link_rt), rr = median(raw_rt);
    std::printf("session_create         %9.1f us   minimal client handshake %9.1f us   ratio %.2f\n", lh, rh, lh / rh);
    std::printf("dtls_send + dtls_recv  %9.1f us   SSL_write + SSL_read     %9.1f us   ratio %.2f\n", lr, rr, lr / rr);
    std::printf("medians of %d runs; target ratio at most 1.3\n", kRuns);

    dtls_session_reset();
    peer.stop();
    plat::udp_close(sock);
    SSL_CTX_free(raw.ctx);
    fs::remove_all(dir, ec);
    return 0;
}
