// DTLS sessions: the client context, the session list, the handshake, the
// certificate report and checks, and the shutdowns.
#include "config/dtls_session.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/dtls_client.h"
#include "config/sdaxomc_udp.h"
#include "foundation/daxodg.h"
#include "foundation/sdaxodl.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/netname.h"
#include "platform/random.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"

// Makes DTLS client sessions on a caller's UDP socket and keeps them in a doubly linked list that
// is searched by peer address. session_create gets the one shared context from ssl_init, fills a
// record with session_setdata, seeds the generator, runs dtls_connect and, unless server
// authentication is disabled, checks the certificate. The result is not listed until the caller
// passes it to session_append. session_delete runs the DTLS close, unlinks the record and frees
// it. Sessions have to go before ssl_close, which ends OpenSSL's global state as well as the
// context.
const char DTLS_DEFAULT_CIPHERS[] =
    "DHE+AESGCM:RSA+AESGCM:DHE+CAMELLIA:DHE+AES:RSA+CAMELLIA:RSA+AES:!DSS:!PSK:!SRP:@STRENGTH";

namespace {

// The arguments are evaluated only while tracing is on, so they must have no side effects the code
// relies on. The do/while wrapper makes a call one statement, which lets it stand under an if
// without braces.
#define SES_TRC(level, ...) \
    do { \
        if (dg_trace_on()) dg_trclvl(level, DG_CAT_GENERAL, DG_CAT_END, __VA_ARGS__); \
    } while (0)

// OpenSSL's numbers for the controls and outcomes used here.
enum : int {
    // Freeing a BIO made with this flag leaves the socket open; the socket belongs to the caller
    // and outlives the session.
    BIO_NOCLOSE = 0,
    BIO_CTRL_INFO = 3,
    BIO_CTRL_DGRAM_SET_CONNECTED = 32,
    BIO_CTRL_DGRAM_SET_RECV_TIMEOUT = 33,
    SSL_CTRL_SET_READ_AHEAD = 41,
    SSL_CTRL_SET_MIN_PROTO_VERSION = 123,
    // DTLS version numbers run downwards (1.0 is 0xFEFF), so a plain numeric comparison of
    // versions gives the reverse of the expected order.
    DTLS1_2_VERSION = 0xFEFD,
    SSL_ERROR_WANT_READ = 2,
    SSL_ERROR_WANT_WRITE = 3,
    X509_V_OK = 0,
};

// The time-out structure the datagram BIO reads: two longs on every system
// the library runs on.
struct bio_timeval {
    long tv_sec;
    long tv_usec;
};

// With kWaitMs of 100, the waits between handshake attempts add up to about 5 seconds at most, and
// those of a shutdown (30 tries) to about 3 seconds.
constexpr int kConnectTries = 50;
constexpr int kShutdownTries = 30;
constexpr int kWaitMs = 100;
constexpr int kLongText = 1024;  // CA paths from this length on are not traced
// Longest text kept, without the terminator; buffers for it are declared with kTimeText + 1 bytes.
constexpr int kTimeText = 255;
// Seeding: bytes per pass and passes at most; a generator still unseeded
// after that fails the session rather than run on a guessable state.
constexpr int kSeedBytes = 48;
// At 48 bytes a pass, at most 768 bytes are fed to the generator.
constexpr int kSeedPasses = 16;
constexpr char kCaDefault[] = "\\DAXOM\\usr\\auth\\daxom.pem";

// Null means that no context exists, and ssl_init then makes one. Every session's SSL object is
// created from it.
ossl_ctx *sslctx;
dtls_session *session_list;
bool g_noauth_told;  // the DISABLE warning goes out once per process

// Waits up to 100 ms for the socket; the outcome does not matter to callers.
void wait_sock(int64_t sock, bool rd) {
    // The two direction flags are opposites, so one wait is for reading or for writing, not for
    // both.
    plat::udp_waitent w{sock, rd, !rd, false, false};
    plat::udp_wait(&w, 1, kWaitMs);
}

void set_recv_timeout(ossl_bio *bio) {
    // 100 ms become 100000 microseconds. The seconds field stays 0, so kWaitMs must remain below
    // 1000 for this split to hold.
    bio_timeval tv{0, kWaitMs * 1000};
    g_fp.f_BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_RECV_TIMEOUT, 0, &tv);
}

// Frees a record that never joined the list, with its SSL object (and the
// BIO that belongs to it, or the BIO alone when it was never attached).
void release(dtls_session *s) {
    // SSL_free also frees the BIO attached to the object, so freeing s->bio in this branch too
    // would be a double free. With the libraries unloaded the function table is not called, and
    // only the record is freed.
    if (s->ssl) {
        if (openssl_loaded()) g_fp.f_SSL_free(s->ssl);
    } else if (s->bio && openssl_loaded()) {
        g_fp.f_BIO_free(s->bio);
    }
    std::free(s);
}

const char *ca_file() {
    const char *env = plat::env_get("DAXOM_ENC_CA_ROOT");
    return env ? env : kCaDefault;
}

// The CA file's name in the system's own form (drive root and separators).
std::string ca_path(const char *name) {
    std::string out;
    // When the conversion fails the name is used unchanged, and loading the file then decides
    // whether it is any good.
    return plat::fs_native(name, out) ? out : std::string(name);
}

// Fills sslctx step by step. Results -2 to -4 leave a partly configured context behind, which
// ssl_init removes through ssl_close, so this is to be called from there only.
int init_ctx() {
    if (!openssl_loaded()) {
        dg_log("[session][ssl_init] ERROR : SSL conntext create(DTLS) failed.\n");
        return -1;
    }
    g_fp.f_SSL_library_init();
    const ossl_method *m = g_fp.f_DTLS_client_method ? g_fp.f_DTLS_client_method() : nullptr;
    sslctx = m ? g_fp.f_SSL_CTX_new(m) : nullptr;
    if (!sslctx) {
        dg_log("[session][ssl_init] ERROR : SSL conntext create(DTLS) failed.\n");
        return -1;
    }
    // DTLS 1.0 is never spoken. A release without the minimum-version
    // control gets the 1.2-only method instead; one without that either
    // cannot be used.
    if (g_fp.f_SSL_CTX_ctrl(sslctx, SSL_CTRL_SET_MIN_PROTO_VERSION, DTLS1_2_VERSION, nullptr) != 1) {
        // The pointer is cleared before the second method is tried, so that the null test below
        // also covers a library without that method.
        g_fp.f_SSL_CTX_free(sslctx);
        sslctx = nullptr;
        if (g_fp.f_DTLSv1_2_client_method) sslctx = g_fp.f_SSL_CTX_new(g_fp.f_DTLSv1_2_client_method());
        if (!sslctx) {
            dg_log("[session][ssl_init] ERROR : SSL conntext create(DTLS) failed.\n");
            return -1;
        }
    }
    const char *list = cfg_enc_cipher();
    if (!list || !*list) list = DTLS_DEFAULT_CIPHERS;
    // OpenSSL accepts the list when at least one cipher in it can be used, so unknown names beside
    // a usable one do not cause -2.
    if (g_fp.f_SSL_CTX_set_cipher_list(sslctx, list) != 1) {
        dg_log("[session][ssl_init] ERROR : Invalid cipher suite. (%s)\n", list);
        return -2;
    }
    // A chain that needs an intermediate CA certificate goes beyond this depth and fails
    // verification.
    g_fp.f_SSL_CTX_set_verify_depth(sslctx, 0);
    // Whatever is not read from a datagram in one go is lost, so OpenSSL must read ahead instead
    // of fetching a record's header first and its body later.
    g_fp.f_SSL_CTX_ctrl(sslctx, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
    if (cfg_enc_noserverauth() == 1) {
        if (!g_noauth_told)
            dg_log("[session][ssl_init] WARNING : Server authentication is disabled "
                   "(DAXOM_ENC_SERVER_AUTH DISABLE).\n");
        g_noauth_told = true;
        // Leaving here means that no CA file is needed, or even looked at, while server
        // authentication is disabled.
        return 0;
    }
    const char *ca = ca_file();
    size_t len = std::strlen(ca);
    // A path of exactly 4096 characters still passes; 4097 gives -3.
    if (len > static_cast<size_t>(DTLS_CAPATHMAX)) {
        dg_log("[session][ssl_init] ERROR : CA file path too long.\n");
        return -3;
    }
    if (len < static_cast<size_t>(kLongText)) SES_TRC(5, "[session][ssl_init] ENC_CA_ROOT (%s)\n", ca);
    std::string path = ca_path(ca);
    // The null third argument means that trusted certificates come from this one file and not from
    // a directory.
    if (g_fp.f_SSL_CTX_load_verify_locations(sslctx, path.c_str(), nullptr) != 1) {
        dg_log("[session][ssl_init] ERROR : SSL_CTX_load_verify_locations() failed.\n");
        dg_log("[session][ssl_init] ERROR : Invalid CA file.\n");
        return -4;
    }
    return 0;
}

// The session's time text (ASN1_TIME_print through a memory BIO).
void time_text(const ossl_asn1_time *t, char *out) {
    // The buffer must hold kTimeText + 1 bytes. It is emptied first, so a null time or a failed
    // BIO yields an empty string and not leftover text.
    out[0] = '\0';
    if (!t) return;
    ossl_bio *m = g_fp.f_BIO_new(g_fp.f_BIO_s_mem());
    if (!m) return;
    g_fp.f_ASN1_TIME_print(m, t);
    char *data = nullptr;
    // This control returns the length of the text and points data into the BIO's own buffer, which
    // has no terminator. The text must therefore be copied and ended by hand before BIO_free.
    long n = g_fp.f_BIO_ctrl(m, BIO_CTRL_INFO, 0, &data);
    if (n > 0 && data) {
        if (n > kTimeText) n = kTimeText;
        std::memcpy(out, data, static_cast<size_t>(n));
        out[n] = '\0';
    }
    g_fp.f_BIO_free(m);
}

// A bounded seeding: the generator must report itself seeded.
bool seed_rand() {
    g_fp.f_RAND_poll();
    // The status is tested before each pass, so a generator that is already seeded takes no
    // further bytes.
    for (int i = 0; i < kSeedPasses && g_fp.f_RAND_status() != 1; i++) {
        unsigned char buf[kSeedBytes];
        // A failing system source ends the loop, but the final status still decides the result.
        if (plat::random_bytes(buf, sizeof buf) != 0) break;
        g_fp.f_RAND_seed(buf, static_cast<int>(sizeof buf));
    }
    return g_fp.f_RAND_status() == 1;
}

bool is_literal(const char *name) {
    uint8_t b[16];
    // Only the success of either parser matters; the parsed bytes in b are thrown away. Its 16
    // bytes are enough for an IPv6 address.
    return plat::udp_aton(name, b) == 0 || in6_pton(plat::NET_AF_INET6, name, b) == 1;
}

// The certificate names the device as configured: an address literal
// against its IP entries, a host name against its DNS names.
bool names_device(ossl_x509 *cert, const uint8_t *addr) {
    char name[CFG_PATHNAMESZ];
    // A peer that matches no configured device has no name to check against, and so fails.
    if (ipcmd_peername(addr, name, sizeof name) != 0) return false;
    int r;
    if (is_literal(name)) {
        // A library without this check makes the verification fail; the check is not skipped. The
        // host name branch keeps the same rule.
        if (!g_fpx.f_X509_check_ip_asc) return false;
        r = g_fpx.f_X509_check_ip_asc(cert, name, 0);
    } else {
        if (!g_fpx.f_X509_check_host) return false;
        r = g_fpx.f_X509_check_host(cert, name, std::strlen(name), 0, nullptr);
    }
    if (r != 1) dg_log("[session][session_create] ERROR : Certificate does not name the device. (%s)\n", name);
    // The OpenSSL checks give 1 for a match, 0 for none and a negative value on an error, so only
    // exactly 1 is accepted.
    return r == 1;
}

// The verification of a made session: the chain verified, and (beyond what
// OpenSSL's result says) a certificate present that names the device.
bool verified(dtls_session *s) {
    ossl_x509 *cert = g_fp.f_SSL_get_peer_certificate(s->ssl);
    // OpenSSL also reports X509_V_OK when the peer sent no certificate at all, which is why the
    // pointer is tested first.
    bool ok = cert && g_fp.f_SSL_get_verify_result(s->ssl) == X509_V_OK;
    if (ok) ok = names_device(cert, s->mp_addr);
    // SSL_get_peer_certificate hands out a reference of its own, which has to be given back
    // whether or not the checks passed.
    if (cert) g_fp.f_X509_free(cert);
    return ok;
}

}  // namespace

// An existing context is kept as it is, so changed cipher, CA or authentication settings take
// effect only after ssl_close. A failed set-up is torn down at once, and the next call starts from
// nothing.
int ssl_init() {
    SES_TRC(5, "[session][ssl_init] Start.\n");
    int rc = 0;
    if (!sslctx) {
        rc = init_ctx();
        if (rc != 0) ssl_close();
    }
    SES_TRC(5, "[session][ssl_init] End. (%d)\n", rc);
    return rc;
}

// Needs the context from ssl_init. On failure it frees nothing: the SSL object may already hang on
// the record, and the caller must pass the record to release.
int session_setdata(int64_t sock, const uint8_t *addr, int addrlen, dtls_session *s) {
    SES_TRC(5, "[session][session_setdata] Start.\n");
    if (!s || !addr || addrlen < 0 || addrlen > DTLS_ADDRMAX) {
        dg_log("[session][session_setdata] ERROR : Internal error occurred.\n");
        return -1;
    }
    // The tail is zeroed because udp_connect and udp_native get mp_addr without a length. A
    // 16-byte address, for example, leaves bytes 16 to 31 zero.
    std::memset(s->mp_addr, 0, sizeof s->mp_addr);
    std::memcpy(s->mp_addr, addr, static_cast<size_t>(addrlen));
    s->addrlen = static_cast<uint32_t>(addrlen);
    s->next = s->prev = nullptr;
    s->ssl = nullptr;
    s->bio = nullptr;
    s->last_use = plat::clock_wall().sec;
    s->ssl = g_fp.f_SSL_new(sslctx);
    if (!s->ssl) {
        dg_log("[session][session_setdata] ERROR : SSL_new() failed.\n");
        return -2;
    }
    // On a non-blocking socket SSL_connect returns "want read" instead of hanging, which lets the
    // loop in dtls_connect limit the total time.
    if (plat::udp_nonblock(sock, true) != 0) {
        dg_log("[session][session_setdata] ERROR : ioctlsocket() failed.\n");
        return -3;
    }
    s->bio = g_fp.f_BIO_new_dgram(static_cast<int>(sock), BIO_NOCLOSE);
    if (!s->bio) {
        dg_log("[session][session_setdata] ERROR : BIO_new_dgram() failed.\n");
        return -4;
    }
    set_recv_timeout(s->bio);
    unsigned char native[128];
    // The BIO needs the peer in the system's own address layout, hence the conversion. If that
    // fails, the BIO is just not told of a connected peer, and the set-up goes on.
    if (plat::udp_native(s->mp_addr, native, sizeof native) > 0)
        g_fp.f_BIO_ctrl(s->bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, native);
    // One BIO serves both directions, and from here on the SSL object owns it.
    g_fp.f_SSL_set_bio(s->ssl, s->bio, s->bio);
    SES_TRC(5, "[session][session_setdata] End.\n");
    return 0;
}

int dtls_connect(int64_t sock, dtls_session *s) {
    SES_TRC(5, "[dtls_client][dtls_connect] Start.\n");
    if (sock <= 0 || !s) {
        dg_log("[dtls_client][dtls_connect] ERROR : Internal error occurred.\n");
        return -1;
    }
    for (int i = 0; i < kConnectTries; i++) {
        // True at i = 24 and i = 49, so a full run does this twice; null stands for the current
        // thread.
        if (i % 25 == 24) g_fp.f_ERR_remove_thread_state(nullptr);
        // The socket is shared between peers, so it is associated with this session's peer before
        // every attempt.
        if (plat::udp_connect(sock, s->mp_addr) != 0) {
            dg_log("[dtls_client][dtls_connect] ERROR : Connect failed.\n");
            return -1;
        }
        // Cleared so that the error line below does not show a value left over from an earlier
        // call.
        errno = 0;
        int r = g_fp.f_SSL_connect(s->ssl);
        if (r == 1) {
            SES_TRC(4, "[dtls_client][dtls_connect] SSL_connect OK.\n");
            SES_TRC(5, "[dtls_client][dtls_connect] End.\n");
            return 0;
        }
        set_recv_timeout(g_fp.f_SSL_get_rbio(s->ssl));
        int e = g_fp.f_SSL_get_error(s->ssl, r);
        // Only the two "want" results are retried, after a wait in the matching direction; any
        // other result ends the handshake at once.
        if (e == SSL_ERROR_WANT_READ) {
            SES_TRC(5, "[dtls_client][dtls_connect] SSL_connect returned SSL_ERROR_WANT_READ. Retry.\n");
            wait_sock(sock, true);
        } else if (e == SSL_ERROR_WANT_WRITE) {
            SES_TRC(5, "[dtls_client][dtls_connect] SSL_connect returned SSL_ERROR_WANT_WRITE. Retry.\n");
            wait_sock(sock, false);
        } else {
            dg_log("[dtls_client][dtls_connect] ERROR : SSL_connect failed. ret1(%d) ret2(%d) errno(%d)\n", r, e,
                   errno);
            return -1;
        }
    }
    dg_log("[dtls_client][dtls_connect] ERROR : SSL_connect max retry over.\n");
    return -1;
}

// Reports only: a certificate outside its dates is logged here, but nothing is returned and
// session_create carries on to its own verification.
void certinfo_log(dtls_session *s) {
    SES_TRC(5, "[session][certinfo_log] Start.\n");
    if (!s || !s->ssl) return;
    const ossl_cipher *c = g_fp.f_SSL_get_current_cipher(s->ssl);
    const char *cv = c ? g_fp.f_SSL_CIPHER_get_version(c) : nullptr;
    const char *cn = c ? g_fp.f_SSL_CIPHER_get_name(c) : nullptr;
    const char *sv = g_fp.f_SSL_get_version(s->ssl);
    SES_TRC(4, "[session][certinfo_log] ---- SSL protocol used : %s\n", cv ? cv : "(NONE)");
    SES_TRC(4, "[session][certinfo_log] ---- SSL-Session protocol : %s\n", sv ? sv : "(NONE)");
    SES_TRC(4, "[session][certinfo_log] ---- Cipher : %s\n", cn ? cn : "(NONE)");
    ossl_x509 *cert = g_fp.f_SSL_get_peer_certificate(s->ssl);
    if (!cert) {
        SES_TRC(5, "[session][certinfo_log] End.\n");
        return;
    }
    char line[kTimeText + 1];
    // The call cuts the name to the buffer and returns the buffer, or null on failure. The same
    // buffer then serves for the issuer, so the subject must be traced first.
    char *t = g_fp.f_X509_NAME_oneline(g_fp.f_X509_get_subject_name(cert), line, sizeof line);
    SES_TRC(4, "[session][certinfo_log] ---- X509_Subject:%s\n", t ? t : "");
    t = g_fp.f_X509_NAME_oneline(g_fp.f_X509_get_issuer_name(cert), line, sizeof line);
    SES_TRC(4, "[session][certinfo_log] ---- X509_Issuer :%s\n", t ? t : "");
    // These getters may be absent from the loaded library. The time then prints as empty, and the
    // date check for it is skipped.
    const ossl_asn1_time *nb = g_fpx.f_X509_get0_notBefore ? g_fpx.f_X509_get0_notBefore(cert) : nullptr;
    const ossl_asn1_time *na = g_fpx.f_X509_get0_notAfter ? g_fpx.f_X509_get0_notAfter(cert) : nullptr;
    char tb[kTimeText + 1];
    time_text(nb, tb);
    SES_TRC(4, "[session][certinfo_log] ---- Effective beginning time limit : %s\n", tb);
    time_text(na, tb);
    SES_TRC(4, "[session][certinfo_log] ---- Effective end time limit       : %s\n", tb);
    // The comparison gives a positive value for a time still to come, a negative one for a time
    // gone by and 0 on an error, so an unreadable date raises no warning.
    if (nb && g_fp.f_X509_cmp_current_time(nb) > 0) {
        dg_log("[session][certinfo_log] Error : Until effective beginning time limit.\n");
        dg_evlog(0, "[session][certinfo_log] Until effective beginning time limit.\n");
    }
    if (na && g_fp.f_X509_cmp_current_time(na) < 0) {
        dg_log("[session][certinfo_log] Error : Over effective end time limit.\n");
        dg_evlog(0, "[session][certinfo_log] Over effective end time limit.\n");
    }
    g_fp.f_X509_free(cert);
    SES_TRC(5, "[session][certinfo_log] End.\n");
}

// Once the record exists, every failure passes through release, which frees whatever has been
// attached so far. The list is not touched.
dtls_session *session_create(int64_t sock, const uint8_t *addr, int addrlen) {
    SES_TRC(5, "[session][session_create] Start.\n");
    if (!addr) {
        dg_log("[session][session create] ERROR : Internal error occurred.\n");
        return nullptr;
    }
    if (ssl_init() < 0) {
        dg_log("[session][session create] ERROR : ssl_init() failed.\n");
        return nullptr;
    }
    // Zeroed memory matters: session_setdata can refuse its arguments before it sets any pointer,
    // and release then has to find them null.
    auto *s = static_cast<dtls_session *>(std::calloc(1, sizeof(dtls_session)));
    if (!s) {
        dg_log("[session][session create] ERROR : malloc() failed.\n");
        return nullptr;
    }
    if (session_setdata(sock, addr, addrlen, s) < 0) {
        dg_log("[session][session create] ERROR : session_setdata() failed.\n");
        release(s);
        return nullptr;
    }
    // Must come before the handshake, which draws its random values and keys from this generator.
    if (!seed_rand()) {
        dg_log("[session][session create] ERROR : RAND seed failed.\n");
        release(s);
        return nullptr;
    }
    if (dtls_connect(sock, s) < 0) {
        release(s);
        return nullptr;
    }
    // Placed before the verification so that the trace also describes a certificate that is then
    // refused.
    certinfo_log(s);
    // The same setting makes init_ctx skip the CA file, so the two tests have to stay in step;
    // otherwise certificates would be verified with no CA loaded.
    if (cfg_enc_noserverauth() != 1) {
        if (!verified(s)) {
            dg_log("[session][session_create] ERROR : Certificate verification failed.\n");
            release(s);
            return nullptr;
        }
        SES_TRC(4, "[session][session_create] Certificate verification OK. \n");
    }
    SES_TRC(5, "[session][session_create] End.\n");
    return s;
}

// Gives -1 only when the socket cannot be associated with the peer. A peer that never answers the
// close still yields 0 once the tries are used up.
int dtls_shutdown(dtls_session *s) {
    SES_TRC(5, "[dtls_client][dtls_shutdown] Start.\n");
    if (!s || !s->ssl || !openssl_loaded()) return 0;
    const scmc_rep *ep = dtls_client_endpoint();
    // With more than one configured path the shared socket may currently point at another peer,
    // and the close message would go there. With a single path this step is skipped.
    if (ep && cmddev_pathcount() > 1 && plat::udp_connect(ep->sock, s->mp_addr) != 0) {
        dg_log("[dtls_client][dtls_shutdown] ERROR : Connect failed.\n");
        return -1;
    }
    for (int i = 0; i < kShutdownTries; i++) {
        int r = g_fp.f_SSL_shutdown(s->ssl);
        SES_TRC(5, "[dtls_client][dtls_shutdown] SSL_shutdown (%d)\n", r);
        // 1 means that both sides have sent their close message. 0 (only ours sent) and negative
        // results lead to another try.
        if (r == 1) break;
        if (!ep) continue;
        wait_sock(ep->sock, true);
    }
    SES_TRC(5, "[dtls_client][dtls_shutdown] End.\n");
    return 0;
}

// Adds at the tail without looking for duplicates. Since session_search returns the first match,
// an older session for the same address hides a later one. The record must not be listed already,
// because its next link is overwritten here.
int session_append(dtls_session *s) {
    SES_TRC(5, "[session][session_append] Start.\n");
    if (!s) return 0;
    s->next = nullptr;
    if (!session_list) {
        s->prev = nullptr;
        session_list = s;
    } else {
        dtls_session *last = session_list;
        while (last->next) last = last->next;
        last->next = s;
        s->prev = last;
    }
    SES_TRC(5, "[session][session_append] End.\n");
    return 0;
}

int session_delete(dtls_session *s, int final) {
    SES_TRC(5, "[session][session_delete] Start.\n");
    if (!session_list || !s) return -1;
    if (s->ssl) {
        // With final 0 this return comes before anything is freed or unlinked, so the session
        // stays whole and the delete can be tried again.
        if (dtls_shutdown(s) < 0 && final == 0) return -1;
        if (openssl_loaded()) g_fp.f_SSL_free(s->ssl);
        s->ssl = nullptr;
        // SSL_free has already freed the BIO, so the pointer is only cleared.
        s->bio = nullptr;
    }
    if (s == session_list) {
        session_list = s->next;
        if (session_list) session_list->prev = nullptr;
    } else {
        // Deleting B from A, B, C sets A's next to C and C's prev to A; for the last record only
        // the first of the two steps applies.
        if (s->prev) s->prev->next = s->next;
        if (s->next) s->next->prev = s->prev;
    }
    s->next = s->prev = nullptr;
    std::free(s);
    SES_TRC(5, "[session][session_delete] End.\n");
    return 0;
}

// Takes the head each time until the list is empty. The final flag of 1 is essential: with 0, a
// failed shutdown would leave the head in place and the loop would not end.
int session_delete_all() {
    while (session_list) session_delete(session_list, 1);
    return 0;
}

// Null stands alike for an empty list, a null address and no match.
dtls_session *session_search(const uint8_t *addr, int addrlen) {
    SES_TRC(5, "[session][session_search] Start.\n");
    if (!session_list || !addr) return nullptr;
    for (dtls_session *s = session_list; s; s = s->next) {
        int r = session_addr_cmp(s, addr, addrlen);
        if (r == 0) {
            SES_TRC(5, "[session][session_search] Session found. \n");
            return s;
        }
        if (r < 0) return nullptr;
    }
    SES_TRC(5, "[session][session_search] Session not found. \n");
    return nullptr;
}

int session_addr_cmp(const dtls_session *s, const uint8_t *addr, int addrlen) {
    if (!s || !addr) {
        dg_log("[session][session_addr_cmp] ERROR : Internal error occurred.\n");
        return -1;
    }
    // The negative test comes before the cast, since -1 would otherwise turn into 4294967295.
    // Different lengths mean different peers, so memcmp runs only over a length both sides share.
    if (addrlen < 0 || s->addrlen != static_cast<uint32_t>(addrlen)) return 1;
    return std::memcmp(s->mp_addr, addr, s->addrlen) == 0 ? 0 : 1;
}

int ssl_close() {
    SES_TRC(5, "[session][ssl_close] Start.\n");
    // Without a context nothing is done, so repeated calls are harmless and the global clean-up
    // runs only after a context was made.
    if (sslctx) {
        // After the libraries are gone the context went with them.
        if (openssl_loaded()) {
            g_fp.f_SSL_CTX_free(sslctx);
            sslctx = nullptr;
            g_fp.f_ERR_remove_state(0);
            g_fp.f_ERR_free_strings();
            g_fp.f_ENGINE_cleanup();
            g_fp.f_EVP_cleanup();
            g_fp.f_CONF_modules_finish();
            g_fp.f_CONF_modules_free();
            g_fp.f_CONF_modules_unload(1);
            g_fp.f_CRYPTO_cleanup_all_ex_data();
        }
        sslctx = nullptr;
    }
    SES_TRC(5, "[session][ssl_close] End.\n");
    return 0;
}

dtls_session *session_list_head() { return session_list; }

// The sessions go first because their shutdown still needs a working OpenSSL, which ssl_close
// takes down.
void dtls_session_reset() {
    session_delete_all();
    ssl_close();
    sslctx = nullptr;
    g_noauth_told = false;
}
ossl_ctx *dtls_sslctx() { return sslctx; }
