// DTLS sessions against the array simulator's DTLS front end with
// certificates made by the test:
// handshake outcomes, the context's settings, renewal, re-association, the
// session list, failures and the tear-down. Natively only: elsewhere the
// SSL libraries are absent and these tests skip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/dtls_client.h"
#include "config/dtls_session.h"
#include "config/openssl_dll.h"
#include "config/sdaxomc_udp.h"
#include "fakearray/ipfront_dtls.h"
#include "fakearray/model.h"
#include "foundation/daxodg.h"
#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"
#include "support/certgen.h"
#include "support/dtlspeer.h"
#include "support/envguard.h"
#include "support/lacks.h"
#include "support/msgfield.h"
#include "support/rootfile.h"

namespace fs = std::filesystem;

namespace {

using plat::UDP_AF_INET;
using plat::UDP_AF_INET6;

constexpr int64_t kT0 = 1'900'000'000'000;  // manual clock start, ms
// Between the header and the block lie 16 bytes, in which the request's CDB comes back.
constexpr int kAnswer = CONMSG_HDR + 16 + 512;  // the answer to a one-block read

// An R_SC_COMMAND request: READ(10) of the system-data block at 0xF000.
std::vector<uint8_t> read_request(uint32_t inc) {
    std::vector<uint8_t> m(CONMSG_HDR + 10, 0);
    auto *h = reinterpret_cast<conmsg *>(m.data());
    h->type = 6;
    h->msglen = 10;
    h->incno = inc;
    uint8_t *cdb = m.data() + CONMSG_HDR;
    // READ(10) has the block address in bytes 2-5 and the length in 7-8, both high byte first, so
    // 0xF0 in byte 4 is 0x0000F000 and byte 8 asks for one block.
    cdb[0] = 0x28, cdb[4] = 0xF0, cdb[8] = 1;
    return m;
}

bool has(const std::string &text, const std::string &line) { return text.find(line) != std::string::npos; }

int count_of(const std::string &text, const std::string &line) {
    // The search goes on behind each hit, so hits never overlap. line must not be empty, as the
    // position would then stand still and the loop would not end.
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) n++;
    return n;
}

// These are the address lengths of the socket interface, 16 for IPv4 and 28 for IPv6.
// session_addr_cmp takes the same bytes with another length for a different address, so callers
// have to pass this value consistently.
int addr_len(const uint8_t *a) {
    uint16_t f;
    std::memcpy(&f, a, 2);
    return f == UDP_AF_INET ? 16 : 28;
}

int list_len() {
    int n = 0;
    for (dtls_session *s = session_list_head(); s; s = s->next) n++;
    return n;
}

// False where the host has no IPv6 loopback.
bool ipv6_works() {
    uint8_t a[32] = {};
    uint16_t f = UDP_AF_INET6;
    std::memcpy(a, &f, 2);
    // The IPv6 address fills bytes 8 to 23, so a 1 in the last byte is ::1; the port stays 0.
    a[23] = 1;
    plat::udp_sock s = plat::udp_open(UDP_AF_INET6);
    // Opening alone is not enough, because a host may have IPv6 sockets and no loopback address to
    // bind.
    bool ok = s != plat::udp_none && plat::udp_bind(s, a) == 0;
    if (s != plat::udp_none) plat::udp_close(s);
    return ok;
}

bool has_warning(const std::string &text) {
    for (const plat::ev_record &r : plat::evlog_recorded())
        if (r.type == plat::ev_type::warning && r.text.find(text) != std::string::npos) return true;
    return false;
}

// Certificates and CA files are made once for the suite; the array model, library table, sessions,
// trace settings and socket are set up for each test. peer() starts a front end and configures it
// as a device, after which prepare() and exchange() reach it over sock_, the socket registered as
// the client endpoint.
class DtlsFixture : public ::testing::Test {
protected:
    static std::string root_;
    static certgen_set certs_;
    static bool made_;
    // "\ca.pem" and the default CA file as the product finds them
    static std::unique_ptr<twintest::root_file> ca_, auth_;

    static void SetUpTestSuite() {
        // With an error_code, a file system failure does not throw out of the suite's setup.
        std::error_code ec;
        fs::path d = fs::temp_directory_path(ec) / ("dtls_test_" + std::to_string(plat::proc_id()));
        fs::create_directories(d / "DAXOM" / "usr" / "auth", ec);
        root_ = d.string();
        made_ = certgen_make(root_, certs_);
        if (made_) fs::copy_file(certs_.ca, d / "DAXOM" / "usr" / "auth" / "daxom.pem", ec);
        if (made_) {
            ca_ = std::make_unique<twintest::root_file>(root_, "ca.pem");
            auth_ = std::make_unique<twintest::root_file>(root_, "DAXOM/usr/auth/daxom.pem");
            // made_ ends up true only if the certificates and both root files are in place; SetUp
            // skips the tests otherwise.
            made_ = ca_->ok() && auth_->ok();
        }
    }
    static void TearDownTestSuite() {
        auth_.reset();
        ca_.reset();
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    void SetUp() override {
        TWIN_NEED(made_, "no certificates (no OpenSSL in this tree)");
        std::string why;
        ASSERT_TRUE(model_.load("array A serial=1234\ncmddev A CM0 cm0 ldev=0x10 port=1\n", why)) << why;
        daxomcfg_reset();
        openssl_dll_reset();
        env_.set("DAXO_ROOT", root_.c_str());
        plat::env_set("DAXOM_ENC_OPENSSL", nullptr);
        plat::env_set("DAXOM_ENC_CA_ROOT", "\\ca.pem");
        TWIN_NEED(openssl_dll() == 0, "OpenSSL libraries absent");
        dtls_session_reset();
        cfg_enc_block()->mode[0] = 1;
        // The trace control is global, and TearDown puts this copy back. The changes below raise
        // tracing to the top level so that the log lines the tests look for are written.
        saved_ = *dg_trcctl();
        trc_ctl *c = dg_trcctl();
        c->flags |= TRC_ON;
        c->level = DG_MAXLEVEL;
        // One bit per category, eight to a byte: category 10 would be bit 2 of byte 1.
        c->mask[DG_CAT_GENERAL / 8] |= 1u << (DG_CAT_GENERAL % 8);
        plat::evlog_clear_recorded();
        quiet_ = std::make_unique<log_capture>();
        sock_ = open_client(UDP_AF_INET);
        ep_.sock = sock_;
        dtls_client_endpoint_set(&ep_);
        // Set last, so that after a skip or a failed assertion above TearDown restores the
        // environment alone and leaves the rest untouched.
        started_ = true;
    }
    void TearDown() override {
        env_.restore();
        if (!started_) return;
        // The order matters. Sessions go first, while the peers still answer their shutdowns and
        // the library table is still filled; then the peers and the sockets, and the libraries
        // after them.
        dtls_session_reset();
        fronts_.clear();
        quiet_.reset();
        dtls_client_endpoint_set(nullptr);
        for (plat::udp_sock s : socks_) plat::udp_close(s);
        openssl_dll_reset();
        daxomcfg_reset();
        plat::clock_use_real();
        *dg_trcctl() = saved_;
        plat::env_set("DAXOM_ENC_CA_ROOT", nullptr);
    }

    plat::udp_sock open_client(int family) {
        // Only the family is set; with address and port zero the socket is bound to any address at
        // a port the system picks. TearDown closes it, so tests do not.
        uint8_t a[32] = {};
        uint16_t f = static_cast<uint16_t>(family);
        std::memcpy(a, &f, 2);
        plat::udp_sock s = plat::udp_open(family);
        EXPECT_NE(s, plat::udp_none);
        EXPECT_EQ(plat::udp_bind(s, a), 0);
        socks_.push_back(s);
        return s;
    }

    static void add_path(const std::string &name) {
        auto *p = static_cast<cmddev_path *>(std::calloc(1, sizeof(cmddev_path)));
        std::snprintf(p->name, sizeof p->name, "%s", name.c_str());
        p->port = 255;
        cmddev_add(p);
    }
    // The device name of a peer: "\\.\IPCMD-<host>-<port>".
    static std::string device(const std::string &host, const dtls_peer &p) {
        return "\\\\.\\IPCMD-" + host + "-" + std::to_string(p.port());
    }
    // Starts a front end with the server certificate (or conf) and
    // configures it; with fn its peer answers through fn, not the array.
    void start(fakearray::ip_front_dtls &f, dtls_peer_conf conf, const char *host, dtls_peer_fn fn) {
        // A conf with ciphers but no certificate is the no-certificate case and is left alone; one
        // with neither gets the default server certificate.
        if (conf.cert.empty() && conf.ciphers.empty()) {
            conf.cert = certs_.server;
            conf.key = certs_.key;
        }
        if (fn) {
            ASSERT_EQ(f.peer().start(conf, std::move(fn)), 0);
        } else {
            ASSERT_GT(f.start(conf), 0);
        }
        // The port is known only once the peer runs, so the path is added last.
        add_path(device(host, f.peer()));
    }
    dtls_session *prepare(const dtls_peer &p) { return prepare_session(sock_, p.addr(), addr_len(p.addr())); }
    // One read of the array through the session layer; the answer's
    // length, -2 when it is not this request's good answer.
    int exchange(const dtls_peer &p) {
        // A new incno per request lets the check below tell this answer from a late one to an
        // earlier request.
        std::vector<uint8_t> q = read_request(++inc_);
        int n = static_cast<int>(q.size());
        if (dtls_send(sock_, q.data(), n, p.addr(), addr_len(p.addr())) != n) return -1;
        alignas(16) uint8_t buf[CONMSG_MAX] = {};
        int r = dtls_recv(sock_, buf, sizeof buf, p.addr(), addr_len(p.addr()));
        const auto *a = reinterpret_cast<const conmsg *>(buf);
        // An error or a piece shorter than a header is passed on as it is, since its fields cannot
        // be read.
        if (r >= CONMSG_HDR && (a->type != 14 || a->incno != inc_ || a->status != 0)) return -2;
        return r;
    }

    // A peer that lives until the sessions are torn down, so that their
    // shutdowns are answered.
    dtls_peer &peer(const dtls_peer_conf &conf = {}, const char *host = "127.0.0.1", dtls_peer_fn fn = nullptr) {
        // emplace_back on a deque leaves references to earlier elements valid, so a test can hold
        // several peers at once.
        fronts_.emplace_back(model_);
        start(fronts_.back(), conf, host, std::move(fn));
        return fronts_.back().peer();
    }

    fakearray::model model_;
    std::deque<fakearray::ip_front_dtls> fronts_;
    uint32_t inc_ = 0;
    std::unique_ptr<log_capture> quiet_;  // keeps the trace lines off the console
    trc_ctl saved_{};
    plat::udp_sock sock_ = plat::udp_none;
    scmc_rep ep_{};
    std::vector<plat::udp_sock> socks_;
    bool started_ = false;
    env_guard env_;
};
std::string DtlsFixture::root_;
certgen_set DtlsFixture::certs_;
bool DtlsFixture::made_ = false;
std::unique_ptr<twintest::root_file> DtlsFixture::ca_, DtlsFixture::auth_;

// ------------------------------------------------------------ handshakes

enum cert_kind { C_SERVER, C_EXPIRED, C_NOTYET, C_FOREIGN, C_OTHERADDR, C_NONE, C_DTLS10 };

struct hs_row {
    const char *what;
    cert_kind cert;
    bool disable;       // DAXOM_ENC_SERVER_AUTH DISABLE
    bool ipv6;          // peer on ::1
    const char *host;   // address field of the device name
    bool made;
    std::vector<std::string> logged;  // log lines expected
    const char *warning;              // event-log warning expected, or null
};

TEST_F(DtlsFixture, HandshakeOutcomes) {
    const std::string verify_failed = "[session][session_create] ERROR : Certificate verification failed.\n";
    const std::string over = "[session][certinfo_log] Error : Over effective end time limit.\n";
    const std::string until = "[session][certinfo_log] Error : Until effective beginning time limit.\n";
    const std::string create_failed = "[dtls_client][prepare_session] ERROR : New session create failed.\n";
    // Disabling authentication lets the certificate cases through, though an expired or not yet
    // valid one is still logged and reported as a warning event. It does not help with a DTLS 1.0
    // peer, whose handshake fails either way.
    const std::vector<hs_row> rows = {
        {"server certificate", C_SERVER, false, false, "127.0.0.1", true, {}, nullptr},
        {"IPv6 peer", C_SERVER, false, true, "::1", true, {}, nullptr},
        {"IPv6 peer, long spelling", C_SERVER, false, true, "0:0:0:0:0:0:0:1", true, {}, nullptr},
        {"host name checked against the DNS names", C_SERVER, false, false, "localhost", true, {}, nullptr},
        {"expired", C_EXPIRED, false, false, "127.0.0.1", false, {over, verify_failed, create_failed},
         "[session][certinfo_log] Over effective end time limit.\n"},
        {"expired, authentication disabled", C_EXPIRED, true, false, "127.0.0.1", true, {over},
         "[session][certinfo_log] Over effective end time limit.\n"},
        {"not yet valid", C_NOTYET, false, false, "127.0.0.1", false, {until, verify_failed},
         "[session][certinfo_log] Until effective beginning time limit.\n"},
        {"not yet valid, authentication disabled", C_NOTYET, true, false, "127.0.0.1", true, {until},
         "[session][certinfo_log] Until effective beginning time limit.\n"},
        {"another CA", C_FOREIGN, false, false, "127.0.0.1", false, {verify_failed}, nullptr},
        {"another CA, authentication disabled", C_FOREIGN, true, false, "127.0.0.1", true, {}, nullptr},
        {"certificate naming another address", C_OTHERADDR, false, false, "127.0.0.1", false,
         {"[session][session_create] ERROR : Certificate does not name the device. (127.0.0.1)\n", verify_failed},
         nullptr},
        {"no certificate", C_NONE, false, false, "127.0.0.1", false, {verify_failed}, nullptr},
        {"no certificate, authentication disabled", C_NONE, true, false, "127.0.0.1", true, {}, nullptr},
        {"server speaking only DTLS 1.0", C_DTLS10, false, false, "127.0.0.1", false,
         {"[dtls_client][dtls_connect] ERROR : SSL_connect failed."}, nullptr},
        {"DTLS 1.0, authentication disabled", C_DTLS10, true, false, "127.0.0.1", false,
         {"[dtls_client][dtls_connect] ERROR : SSL_connect failed."}, nullptr},
    };
    for (const hs_row &r : rows) {
        SCOPED_TRACE(r.what);
        // Without an IPv6 loopback the row is passed over, and this counts as a failure unless
        // on_windows is set.
        if (r.ipv6 && !ipv6_works()) {
            EXPECT_TRUE(twintest::on_windows) << "no IPv6 loopback";
            continue;
        }
        // ssl_init keeps an existing context, so without this the row would run with the CA and
        // cipher settings of the one before.
        dtls_session_reset();
        daxomcfg_reset();
        cfg_enc_block()->mode[0] = 1;
        cfg_enc_block()->noserverauth = r.disable ? 1 : 0;
        plat::evlog_clear_recorded();
        dtls_peer_conf conf;
        conf.ipv6 = r.ipv6;
        conf.key = certs_.key;
        switch (r.cert) {
            case C_SERVER: conf.cert = certs_.server; break;
            case C_EXPIRED: conf.cert = certs_.expired; break;
            case C_NOTYET: conf.cert = certs_.notyet; break;
            case C_FOREIGN: conf.cert = certs_.foreign; break;
            case C_OTHERADDR: conf.cert = certs_.otheraddr; break;
            case C_NONE:
                conf.key.clear();
                // aNULL is OpenSSL's name for suites without authentication, and security level 0
                // is needed because higher levels rule them out.
                conf.ciphers = "aNULL:@SECLEVEL=0";
                break;
            case C_DTLS10:
                // The certificate is the same as in the passing rows, so the protocol version is
                // the reason for the refusal.
                conf.cert = certs_.server;
                conf.ciphers = "DEFAULT:@SECLEVEL=0";
                conf.dtls10_only = true;
                break;
        }
        // The client offers what the peer needs, so that only the rule
        // under test can refuse the session.
        if (r.cert == C_NONE) std::snprintf(cfg_enc_block()->cipher, CFG_CIPHERSZ, "aNULL:@SECLEVEL=0");
        if (r.cert == C_DTLS10) std::snprintf(cfg_enc_block()->cipher, CFG_CIPHERSZ, "DEFAULT:@SECLEVEL=0");
        plat::udp_sock s = r.ipv6 ? open_client(UDP_AF_INET6) : sock_;
        dtls_peer &p = peer(conf, r.host);
        // Opened after the peer has started, so the text covers the client's handshake and not the
        // setup.
        log_capture cap;
        dtls_session *ses = prepare_session(s, p.addr(), addr_len(p.addr()));
        EXPECT_EQ(ses != nullptr, r.made) << cap.text();
        // A refused session must not stay in the list, where later calls would find it.
        EXPECT_EQ(list_len(), r.made ? 1 : 0);
        for (const std::string &line : r.logged) {
            EXPECT_TRUE(has(cap.text(), line)) << line << cap.text();
        }
        if (r.made && !r.disable) {
            EXPECT_TRUE(has(cap.text(), "Certificate verification OK. \n"));
        }
        if (r.warning) {
            EXPECT_TRUE(has_warning(r.warning)) << r.warning;
        } else {
            EXPECT_TRUE(plat::evlog_recorded().empty());
        }
        if (r.made) {
            EXPECT_TRUE(has(cap.text(), "[session][certinfo_log] ---- Cipher : "));
            EXPECT_TRUE(has(cap.text(), "[session][certinfo_log] ---- SSL-Session protocol : DTLSv1.2\n"));
        }
    }
}

// An IPv6 client endpoint reaches an IPv4 device through the mapped
// address, and the session is made and verified against the IPv4 device.
TEST_F(DtlsFixture, MappedPeerOfAnIpv6Endpoint) {
    TWIN_NEED(ipv6_works(), "no IPv6 loopback");
    dtls_peer &p = peer();
    plat::udp_sock s6 = open_client(UDP_AF_INET6);
    uint8_t mapped[32] = {};
    uint16_t f = UDP_AF_INET6;
    std::memcpy(mapped, &f, 2);
    // Bytes 2-3 are the port in both families, already high byte first, so they are copied
    // unchanged.
    std::memcpy(mapped + 2, p.addr() + 2, 2);
    mapped[18] = mapped[19] = 0xFF;
    std::memcpy(mapped + 20, p.addr() + 4, 4);
    EXPECT_EQ(is_ipcmd_indaxomcmd(mapped), 1);
    EXPECT_NE(prepare_session(s6, mapped, 28), nullptr);
}

TEST_F(DtlsFixture, SilentPeerEndsAfterFiftyAttempts) {
    uint8_t a[32] = {};
    uint16_t f = UDP_AF_INET;
    std::memcpy(a, &f, 2);
    a[4] = 127, a[7] = 1;
    // This socket is bound but never read or answered. With the port held open, the handshake runs
    // into missing replies and not into a refused port.
    plat::udp_sock quiet = plat::udp_open(UDP_AF_INET);
    socks_.push_back(quiet);
    ASSERT_EQ(plat::udp_bind(quiet, a), 0);
    ASSERT_EQ(plat::udp_sockname(quiet, a), 0);
    add_path("IPCMD-127.0.0.1-" + std::to_string(a[2] << 8 | a[3]));
    log_capture cap;
    EXPECT_EQ(session_create(sock_, a, 16), nullptr);
    EXPECT_TRUE(has(cap.text(), "[dtls_client][dtls_connect] ERROR : SSL_connect max retry over.\n"));
    // Each attempt that ends in want-read logs one line, so the count is the retry limit.
    EXPECT_EQ(count_of(cap.text(), "SSL_connect returned SSL_ERROR_WANT_READ. Retry.\n"), 50);
    EXPECT_EQ(list_len(), 0);
}

// ------------------------------------------------------------ the context

TEST_F(DtlsFixture, ContextSettings) {
    // One backslash and 4095 letters make 4096 characters. That length still goes to OpenSSL,
    // which cannot load such a file, and gives -4; one character more is turned away before that
    // with -3.
    std::string a4096 = "\\" + std::string(4095, 'a');
    std::string a4097 = a4096 + "a";
    struct row {
        const char *what;
        const char *cipher;
        bool disable;
        std::string ca;  // DAXOM_ENC_CA_ROOT; "-" unset
        // -2 stands for a refused cipher list, -3 for a CA path too long, -4 for a CA file that
        // cannot be loaded.
        int want;
        const char *line;
    } rows[] = {
        {"default list, CA file given", "", false, "\\ca.pem", 0, nullptr},
        {"default CA file", "", false, "-", 0, "[session][ssl_init] ENC_CA_ROOT (\\DAXOM\\usr\\auth\\daxom.pem)\n"},
        {"refused cipher list", "NO-SUCH-CIPHER", false, "\\ca.pem", -2,
         "[session][ssl_init] ERROR : Invalid cipher suite. (NO-SUCH-CIPHER)\n"},
        {"missing CA file", "", false, "\\nothere.pem", -4, "[session][ssl_init] ERROR : Invalid CA file.\n"},
        {"DISABLE reads no CA file", "", true, "\\nothere.pem", 0,
         "[session][ssl_init] WARNING : Server authentication is disabled (DAXOM_ENC_SERVER_AUTH DISABLE).\n"},
        {"CA path of 4096 characters", "", false, a4096, -4, "SSL_CTX_load_verify_locations() failed"},
        {"CA path of 4097 characters", "", false, a4097, -3, "[session][ssl_init] ERROR : CA file path too long.\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        dtls_session_reset();
        std::snprintf(cfg_enc_block()->cipher, CFG_CIPHERSZ, "%s", r.cipher);
        cfg_enc_block()->noserverauth = r.disable ? 1 : 0;
        plat::env_set("DAXOM_ENC_CA_ROOT", r.ca == "-" ? nullptr : r.ca.c_str());
        log_capture cap;
        EXPECT_EQ(ssl_init(), r.want);
        // A failed init leaves no context behind, at whichever step it stopped.
        EXPECT_EQ(dtls_sslctx() != nullptr, r.want == 0);
        if (r.line) {
            EXPECT_TRUE(has(cap.text(), r.line)) << cap.text();
        }
        if (r.want != -3) {
            EXPECT_FALSE(has(cap.text(), "too long"));
        }
    }
}

TEST_F(DtlsFixture, SecondInitKeepsTheContextAndDisableIsToldOnce) {
    cfg_enc_block()->noserverauth = 1;
    log_capture cap;
    ASSERT_EQ(ssl_init(), 0);
    ossl_ctx *first = dtls_sslctx();
    // A rebuilt context would fail with -2 on this list, so a result of 0 with the same pointer
    // shows that the settings were not read again.
    std::snprintf(cfg_enc_block()->cipher, CFG_CIPHERSZ, "NO-SUCH-CIPHER");
    EXPECT_EQ(ssl_init(), 0);
    EXPECT_EQ(dtls_sslctx(), first);
    ssl_close();
    // ssl_close has dropped the context, so the next init reads the list again and must no longer
    // see the refused one. The notice is still counted once over both contexts.
    std::snprintf(cfg_enc_block()->cipher, CFG_CIPHERSZ, "%s", "");
    ASSERT_EQ(ssl_init(), 0);
    EXPECT_EQ(count_of(cap.text(), "Server authentication is disabled"), 1);
}

// ---------------------------------------------------- renewal and re-use

TEST_F(DtlsFixture, RenewalAfterMoreThanAnHourIdle) {
    // Session times come from this clock, so it is fixed before the first session is made.
    plat::clock_use_manual(kT0);
    dtls_peer &p = peer();
    ASSERT_EQ(exchange(p), kAnswer);
    EXPECT_EQ(p.handshakes(), 1);
    // An idle time of exactly 3600 seconds keeps the session and 3601 renews it. Each time runs
    // from the exchange that ended the step before, so the steps do not add up.
    struct step {
        int64_t idle_s;
        bool renewed;
    } steps[] = {{3600, false}, {3601, true}, {0, false}, {3599, false}, {7200, true}};
    for (const step &s : steps) {
        SCOPED_TRACE(s.idle_s);
        int before = p.handshakes();
        plat::clock_advance_ms(s.idle_s * 1000);
        log_capture cap;
        // The renewal happens here: the stale session is deleted and a new one made in one call,
        // so the list length stays 1.
        ASSERT_NE(prepare(p), nullptr);
        EXPECT_EQ(has(cap.text(), "Session time over."), s.renewed);
        EXPECT_EQ(list_len(), 1);
        ASSERT_EQ(exchange(p), kAnswer);  // the exchange is the session's last use
        EXPECT_EQ(p.handshakes(), before + (s.renewed ? 1 : 0));
    }
}

// One configured path: a found session is used without re-associating the
// socket; with two, the socket is associated with the session's peer first.
TEST_F(DtlsFixture, ReassociationOnlyWithSeveralPaths) {
    for (int paths : {1, 2}) {
        SCOPED_TRACE(paths);
        dtls_session_reset();
        daxomcfg_reset();
        cfg_enc_block()->mode[0] = 1;
        dtls_peer &p = peer();
        // This path merely brings the number of configured paths to two; no exchange is made with
        // it.
        if (paths == 2) add_path("IPCMD-127.0.0.1-1");
        ASSERT_EQ(exchange(p), kAnswer);
        // Someone else's association on the shared socket.
        uint8_t c[32] = {};
        uint16_t f = UDP_AF_INET;
        std::memcpy(c, &f, 2);
        c[4] = 127, c[7] = 1;
        plat::udp_sock other = plat::udp_open(UDP_AF_INET);
        socks_.push_back(other);
        ASSERT_EQ(plat::udp_bind(other, c), 0);
        ASSERT_EQ(plat::udp_sockname(other, c), 0);
        // Connecting a datagram socket sets its default destination and replaces the one the
        // session was using.
        ASSERT_EQ(plat::udp_connect(sock_, c), 0);
        std::vector<uint8_t> q = read_request(++inc_);
        int n = static_cast<int>(q.size());
        // The send reports success in both cases, because a datagram to another destination is no
        // error for the sender.
        EXPECT_EQ(dtls_send(sock_, q.data(), n, p.addr(), 16), n);
        plat::udp_waitent w{other, true, false, false, false};
        // With one path the record lands at the other socket, so the wait ends early; with two
        // nothing should come, and the 300 ms are spent on seeing that.
        int got_other = plat::udp_wait(&w, 1, paths == 1 ? 2000 : 300);
        EXPECT_EQ(got_other, paths == 1 ? 1 : 0);
        if (paths == 2) {
            alignas(16) uint8_t buf[CONMSG_MAX];
            EXPECT_EQ(dtls_recv(sock_, buf, sizeof buf, p.addr(), 16), kAnswer);
            EXPECT_EQ(p.records(), 2);
        }
        plat::udp_connect(sock_, p.addr());  // so that the session's close reaches its peer
    }
}

// -------------------------------------------------------------- failures

int fail_io(ossl_ssl *, const void *, int) { return -1; }
// Both stubs replace entries of g_fp and leave SSL_get_error real. After their -1 it gives 5,
// SSL_ERROR_SYSCALL, which is the ret2(5) in the expected lines.
int fail_read(ossl_ssl *, void *, int) { return -1; }

TEST_F(DtlsFixture, WriteErrorKeepsTheSessionReadErrorDeletesIt) {
    dtls_peer &p = peer();
    ASSERT_EQ(exchange(p), kAnswer);
    ASSERT_EQ(list_len(), 1);
    // The whole table is copied and put back straight after each stubbed call, because the
    // exchanges and the shutdown need the real functions.
    openssl_fp saved = g_fp;
    {
        log_capture cap;
        g_fp.f_SSL_write = fail_io;
        EXPECT_EQ(dtls_send(sock_, "x", 1, p.addr(), 16), -1);
        g_fp = saved;
        EXPECT_TRUE(has(cap.text(), "[dtls_client][dtls_send] ERROR : SSL_write failed. ret1(-1) ret2(5)\n"))
            << cap.text();
        EXPECT_EQ(list_len(), 1);
        EXPECT_EQ(exchange(p), kAnswer);
        EXPECT_EQ(p.handshakes(), 1);
    }
    {
        log_capture cap;
        g_fp.f_SSL_read = fail_read;
        char buf[16];
        EXPECT_EQ(dtls_recv(sock_, buf, sizeof buf, p.addr(), 16), -1);
        g_fp = saved;
        EXPECT_TRUE(has(cap.text(), "[dtls_client][dtls_recv] ERROR : SSL_read failed. ret1(-1) ret2(5)\n"));
        EXPECT_EQ(list_len(), 0);
        EXPECT_EQ(exchange(p), kAnswer);
        // The read error removed the session, so the exchange had to make a new one; after the
        // write error the count stayed at 1.
        EXPECT_EQ(p.handshakes(), 2);
        EXPECT_EQ(list_len(), 1);
    }
}

// Shared by the read stub and the seed stub, so each test sets it to 0 first.
int g_calls;
int want_read_always(ossl_ssl *, void *, int) {
    g_calls++;
    return -1;
}
// 2 is SSL_ERROR_WANT_READ, the answer that makes the caller wait and read again.
int want_read(const ossl_ssl *, int) { return 2; }
int never_seeded() { return 0; }
void count_seed(const void *, int) { g_calls++; }

// One receive makes at most 51 reads, then deletes the session.
TEST_F(DtlsFixture, ReceiveGivesUpAfterFiftyRetries) {
    // Two answers per datagram: the second keeps the socket readable, so
    // the waits between the reads end at once.
    // Shared with the peer's thread, which the fixture stops only after
    // this body's locals are gone.
    auto array = std::make_shared<fakearray::ip_front>(model_);
    dtls_peer &p = peer({}, "127.0.0.1", [array](const uint8_t *, const uint8_t *d, size_t n) {
        static const uint8_t own[32] = {};
        return std::vector<std::vector<uint8_t>>(2, array->answer(d, n, own));
    });
    // Makes the session with the real functions and reads one of the two answers; the other is
    // left for the socket to stay readable.
    ASSERT_EQ(exchange(p), kAnswer);
    openssl_fp saved = g_fp;
    g_calls = 0;
    g_fp.f_SSL_read = want_read_always;
    g_fp.f_SSL_get_error = want_read;
    log_capture cap;
    char buf[16];
    EXPECT_EQ(dtls_recv(sock_, buf, sizeof buf, p.addr(), 16), -1);
    g_fp = saved;
    EXPECT_EQ(g_calls, 51);
    EXPECT_TRUE(has(cap.text(), "[dtls_client][dtls_recv] ERROR : SSL_read retry max over.\n"));
    EXPECT_EQ(list_len(), 0);
}

// A generator that never reports itself seeded fails the session after a
// bounded number of seedings.
TEST_F(DtlsFixture, SeedingIsBounded) {
    dtls_peer &p = peer();
    openssl_fp saved = g_fp;
    g_calls = 0;
    g_fp.f_RAND_status = never_seeded;
    g_fp.f_RAND_seed = count_seed;
    log_capture cap;
    EXPECT_EQ(session_create(sock_, p.addr(), 16), nullptr);
    g_fp = saved;
    // RAND_status keeps returning 0, so the session is given up after 16 seedings, and the peer
    // counts no handshake.
    EXPECT_EQ(g_calls, 16);
    EXPECT_TRUE(has(cap.text(), "[session][session create] ERROR : RAND seed failed.\n"));
    EXPECT_EQ(p.handshakes(), 0);
}

// A stale session whose shutdown fails still leaves the list, so the peer
// never holds two sessions.
TEST_F(DtlsFixture, StaleSessionWhoseShutdownFailsLeavesTheList) {
    plat::clock_use_manual(kT0);
    dtls_peer &p = peer();
    // The socket is re-associated only with several paths, so a second one is needed to reach the
    // failing connect.
    add_path("IPCMD-127.0.0.1-1");
    ASSERT_EQ(exchange(p), kAnswer);
    // The endpoint that shutdown re-associates is gone.
    scmc_rep gone{};
    // This is 1048576, a number that is no open socket here, so connecting it fails.
    gone.sock = 1 << 20;
    dtls_client_endpoint_set(&gone);
    plat::clock_advance_ms(3601 * 1000);
    log_capture cap;
    // The new session runs over sock_, which prepare() passes itself, so it succeeds although the
    // registered endpoint is unusable.
    ASSERT_NE(prepare(p), nullptr);
    EXPECT_TRUE(has(cap.text(), "[dtls_client][dtls_shutdown] ERROR : Connect failed.\n"));
    EXPECT_EQ(list_len(), 1);
    EXPECT_EQ(p.handshakes(), 2);
    // Restored so that TearDown's shutdowns run on a working socket.
    dtls_client_endpoint_set(&ep_);
}

// ------------------------------------------------------------ the list

TEST_F(DtlsFixture, DeletingHeadMiddleTail) {
    dtls_peer *peers[3] = {&peer(), &peer(), &peer()};
    struct row {
        int gone;
        // The indexes expected to remain, in list order.
        std::vector<int> left;
    } rows[] = {{0, {1, 2}}, {1, {0, 2}}, {2, {0, 1}}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.gone);
        // The peers stay up over all rows; the sessions alone are made anew.
        session_delete_all();
        dtls_session *made[3];
        for (int i = 0; i < 3; i++) ASSERT_NE(made[i] = prepare(*peers[i]), nullptr);
        // New sessions go to the tail, so the first one made is the head and index order is list
        // order.
        ASSERT_EQ(session_list_head(), made[0]);
        EXPECT_EQ(session_delete(made[r.gone], 0), 0);
        std::vector<int> order;
        dtls_session *prev = nullptr;
        for (dtls_session *s = session_list_head(); s; prev = s, s = s->next) {
            // Checks the back link of each node on the way, as an unlink that mends one direction
            // alone would pass a walk over next.
            EXPECT_EQ(s->prev, prev);
            // The deleted entry's pointer is only compared here, never followed.
            for (int i = 0; i < 3; i++)
                if (s == made[i]) order.push_back(i);
        }
        EXPECT_EQ(order, r.left);
        for (int i : r.left) {
            EXPECT_EQ(session_search(peers[i]->addr(), 16), made[i]);
        }
        EXPECT_EQ(session_search(peers[r.gone]->addr(), 16), nullptr);
    }
    EXPECT_EQ(session_delete_all(), 0);
    EXPECT_EQ(session_list_head(), nullptr);
    EXPECT_EQ(session_delete_all(), 0);
}

TEST_F(DtlsFixture, AddressCompareTakesTheWholeAddress) {
    dtls_peer &p = peer();
    dtls_session *s = prepare(p);
    ASSERT_NE(s, nullptr);
    uint8_t a[32];
    std::memcpy(a, p.addr(), 32);
    EXPECT_EQ(session_addr_cmp(s, a, 16), 0);
    EXPECT_EQ(session_addr_cmp(s, a, 28), 1);
    // Flips the lowest bit of the port and leaves family and address alone, so a compare of the
    // address by itself would miss it.
    a[3] ^= 1;
    EXPECT_EQ(session_addr_cmp(s, a, 16), 1);
    log_capture cap;
    EXPECT_EQ(session_addr_cmp(nullptr, a, 16), -1);
    EXPECT_TRUE(has(cap.text(), "[session][session_addr_cmp] ERROR : Internal error occurred.\n"));
}

// ------------------------------------------------ transport and tear-down

// The client endpoint's messages go through DTLS in cipher mode, and its
// close tears the sessions, the context and the libraries down.
TEST_F(DtlsFixture, TransportAndClose) {
    dtls_peer &p = peer();
    scmc_rep rep{};
    rep.sock = sock_;
    std::memcpy(rep.peer, p.addr(), 32);
    // Room for the largest message, since the answer is received into the buffer the request was
    // sent from.
    std::vector<uint8_t> m(CONMSG_MAX, 0);
    auto *msg = reinterpret_cast<conmsg *>(m.data());
    std::vector<uint8_t> q = read_request(77);
    std::memcpy(m.data(), q.data(), q.size());
    ASSERT_EQ(scmcrio(SCMCU_SEND, &rep, msg, nullptr), 0);
    // Cleared, so that the echoed CDB below can only have come from the peer.
    std::memset(m.data(), 0, m.size());
    int wait = 500;
    ASSERT_EQ(scmcrio(SCMCU_RECV_BUDGET, &rep, msg, &wait), 0);
    EXPECT_EQ(msg->incno, 77u);
    EXPECT_EQ(msg->type, 14);
    EXPECT_EQ(std::memcmp(m.data() + CONMSG_HDR, q.data() + CONMSG_HDR, 10), 0);  // the CDB area echoed
    EXPECT_EQ(p.records(), 1);
    {
        // A write that sends nothing fails the send with the cipher-mode line.
        openssl_fp saved = g_fp;
        g_fp.f_SSL_write = [](ossl_ssl *, const void *, int) { return 0; };
        log_capture cap;
        EXPECT_EQ(scmcrio(SCMCU_SEND, &rep, msg, nullptr), -1);
        g_fp = saved;
        // (the port may print as its service name)
        EXPECT_TRUE(has(cap.text(), "[sdaxomc][scmcrio] ERROR : SEND to (addr = 127.0.0.1, port = "));
        EXPECT_TRUE(has(cap.text(), ", ret = 0) failed. (cipher mode)\n")) << cap.text();
    }

    // The row that tears down has to be last: the two before it expect the session, the context
    // and the libraries to be still there.
    struct row {
        const char *what;
        int mode;
        bool own_socket;
        bool torn_down;
    } rows[] = {
        {"outside cipher mode", 0, true, false},
        {"remote endpoint's socket", 1, false, false},
        {"client endpoint in cipher mode", 1, true, true},
    };
    plat::udp_sock remote = open_client(UDP_AF_INET);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        cfg_enc_block()->mode[0] = static_cast<uint8_t>(r.mode);
        EXPECT_EQ(dtls_close(r.own_socket ? sock_ : remote), 0);
        cfg_enc_block()->mode[0] = 1;
        EXPECT_EQ(list_len(), r.torn_down ? 0 : 1);
        EXPECT_EQ(dtls_sslctx() != nullptr, !r.torn_down);
        EXPECT_EQ(openssl_loaded(), !r.torn_down);
    }
    // Nothing calls into the unloaded libraries afterwards.
    log_capture cap;
    // The peer is still configured and the mode is still 1, so the call gets as far as the library
    // check.
    EXPECT_EQ(dtls_send(sock_, "x", 1, p.addr(), 16), -1);
    EXPECT_TRUE(has(cap.text(), "OpenSSL not loaded"));
}

}  // namespace
