// The DTLS link against a minimal OpenSSL DTLS client of our own, both
// talking to the same test peer: session_create against the client's
// session set-up (a handshake on a socket made beforehand, the chain
// verified and the certificate checked for the peer's address), and a
// dtls_send/dtls_recv round trip against SSL_write, a wait for the socket
// and SSL_read on a non-blocking socket, as the link does.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <poll.h>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/dtls_client.h"
#include "config/dtls_session.h"
#include "config/openssl_dll.h"
#include "foundation/daxodg.h"
#include "pairbench.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"
#include "support/certgen.h"
#include "support/dtlspeer.h"

namespace {

int sink(const char *) { return 1; }

// Waits up to 100 ms for a datagram. The result of poll is ignored on purpose: callers repeat
// their SSL call, which finds out by itself whether anything arrived.
void wait_in(plat::udp_sock s) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    poll(&p, 1, 100);
}

// Only the address family is filled in. The zeros that follow stand for any local address and port
// 0, so the system picks a free port.
plat::udp_sock client_sock() {
    uint8_t a[32] = {};
    uint16_t f = plat::UDP_AF_INET;
    std::memcpy(a, &f, 2);
    plat::udp_sock s = plat::udp_open(plat::UDP_AF_INET);
    plat::udp_bind(s, a);
    return s;
}

// The minimal client: same method floor, cipher list and verification as
// the link, a datagram BIO on one non-blocking socket connected to the peer.
struct raw_client {
    // The context and the socket last for the whole run, while ssl is made anew by each connect.
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    plat::udp_sock sock = plat::udp_none;

    bool init(const std::string &ca) {
        ctx = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION);
        SSL_CTX_set_cipher_list(ctx, DTLS_DEFAULT_CIPHERS);
        // Depth 0 leaves no room for intermediate certificates: the peer's certificate must be
        // issued directly by the CA loaded below.
        SSL_CTX_set_verify_depth(ctx, 0);
        SSL_CTX_set_read_ahead(ctx, 1);
        sock = client_sock();
        return sock != plat::udp_none && plat::udp_nonblock(sock, true) == 0 &&
               SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) == 1;
    }
    // Runs a full handshake with a new SSL object on the socket init made, so a set-up costs no
    // socket creation.
    bool connect(const uint8_t *peer) {
        if (plat::udp_connect(sock, peer) != 0) return false;
        ssl = SSL_new(ctx);
        // BIO_NOCLOSE keeps the socket open when the BIO is freed with its SSL object; the next
        // connect needs it again.
        BIO *bio = BIO_new_dgram(static_cast<int>(sock), BIO_NOCLOSE);
        unsigned char native[128];
        plat::udp_native(peer, native, sizeof native);
        BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, native);
        // One BIO serves both directions, and the SSL object now owns it, so SSL_free releases it.
        SSL_set_bio(ssl, bio, bio);
        for (;;) {
            int r = SSL_connect(ssl);
            if (r == 1) break;
            // On a non-blocking socket WANT_READ only means that the peer's next flight has not
            // arrived, so the handshake goes on after a wait. Other errors end it.
            if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) return false;
            wait_in(sock);
        }
        X509 *cert = SSL_get1_peer_certificate(ssl);
        // No verify mode is set, so a client handshake completes even with a bad chain and the
        // result must be checked here. The certificate is tested first because
        // SSL_get_verify_result also gives X509_V_OK when the peer sent none.
        bool ok = cert && SSL_get_verify_result(ssl) == X509_V_OK && X509_check_ip_asc(cert, "127.0.0.1", 0) == 1;
        X509_free(cert);
        return ok;
    }
    // Sends one message and waits for an answer of the same length; a shorter one counts as a
    // failure. The contents are not compared.
    bool trip(const uint8_t *out, uint8_t *in, int size) {
        if (SSL_write(ssl, out, size) != size) return false;
        for (;;) {
            wait_in(sock);
            int r = SSL_read(ssl, in, size);
            if (r > 0) return r == size;
            if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) return false;
        }
    }
    // SSL_shutdown is called once, without waiting for the peer's own close. Clearing ssl makes a
    // second close do nothing.
    void close() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ssl = nullptr;
    }
};

raw_client g_raw;
plat::udp_sock g_sock = plat::udp_none;
const uint8_t *g_peer = nullptr;

// Only session_create is timed. Adding the session to the list and emptying the list happen while
// the clock is paused, so the next iteration has to shake hands again.
void link_setup(benchmark::State &st, int64_t) {
    for (auto _ : st) {
        dtls_session *s = session_create(g_sock, g_peer, 16);
        if (!s) return st.SkipWithError("session_create failed");
        st.PauseTiming();
        session_append(s);
        session_delete_all();
        st.ResumeTiming();
    }
}

void raw_setup(benchmark::State &st, int64_t) {
    for (auto _ : st) {
        bool ok = g_raw.connect(g_peer);
        st.PauseTiming();
        // Closed before ok is looked at, so a failed handshake releases its SSL object as well.
        g_raw.close();
        st.ResumeTiming();
        if (!ok) return st.SkipWithError("the minimal handshake failed");
    }
}

void link_trip(benchmark::State &st, int64_t size) {
    std::vector<uint8_t> out(static_cast<size_t>(size), 0x5A), in(static_cast<size_t>(size));
    int n = static_cast<int>(size);
    // The session is made before the timing starts.
    if (dtls_send(g_sock, out.data(), n, g_peer, 16) != n || dtls_recv(g_sock, in.data(), n, g_peer, 16) != n)
        return st.SkipWithError("no session");
    for (auto _ : st)
        if (dtls_send(g_sock, out.data(), n, g_peer, 16) != n || dtls_recv(g_sock, in.data(), n, g_peer, 16) != n)
            return st.SkipWithError("a round trip failed");
    session_delete_all();
}

void raw_trip(benchmark::State &st, int64_t size) {
    std::vector<uint8_t> out(static_cast<size_t>(size), 0x5A), in(static_cast<size_t>(size));
    if (!g_raw.connect(g_peer)) return st.SkipWithError("no session");
    for (auto _ : st)
        if (!g_raw.trip(out.data(), in.data(), static_cast<int>(size))) {
            st.SkipWithError("a round trip failed");
            // Leaves the loop instead of returning, so the close below still runs.
            break;
        }
    g_raw.close();
}

}  // namespace

int main(int argc, char **argv) {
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
    // Set before the OpenSSL libraries are loaded and the first session is made, so the link has
    // its CA file by the time it verifies the peer.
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
    // The port is known only once the peer has started, so the device name is built after start.
    std::snprintf(path->name, sizeof path->name, "\\\\.\\IPCMD-127.0.0.1-%d", peer.port());
    cmddev_add(path);
    g_peer = peer.addr();
    if (!g_raw.init(certs.ca)) return 1;
    g_sock = client_sock();

    // The set-up functions ignore the argument 1; in the next pair, 320 is the message size in
    // bytes.
    bench::pair("dtls_setup", {1}, link_setup, raw_setup);
    bench::pair("dtls_trip", {320}, link_trip, raw_trip);
    int rc = bench::run(argc, argv);

    // The link's sessions go before the peer stops, and the sockets are closed after that. The
    // minimal client's socket needs its own close because its BIO never closes it.
    dtls_session_reset();
    peer.stop();
    plat::udp_close(g_sock);
    plat::udp_close(g_raw.sock);
    SSL_CTX_free(g_raw.ctx);
    fs::remove_all(dir, ec);
    return rc;
}
