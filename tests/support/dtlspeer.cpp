/*
 * Serves DTLS from one UDP socket on one background thread, with an OpenSSL session per client
 * address. The sessions never touch the socket: run receives a datagram, on_datagram finds or
 * creates the session and puts the bytes into its input BIO, pump drives the handshake or the
 * handler, and flush sends what gathered in the output BIO. Between datagrams timers handles
 * handshake retransmission. start and stop own the thread, while the counters live in dtls_peer
 * and are atomic, so a test can read them while the thread runs.
 */
#include "support/dtlspeer.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <cstring>
#include <map>
#include <thread>

#include "platform/udp.h"

namespace {

constexpr int kMtu = 1400;
constexpr int kPollMs = 10;
constexpr int kRecHdr = 13;  // DTLS record header
constexpr uint8_t kHandshake = 22;

using addr_key = std::array<uint8_t, plat::UDP_ADDR_SIZE>;

struct client {
    SSL *ssl = nullptr;
    BIO *rbio = nullptr;  // datagrams in
    BIO *wbio = nullptr;  // records out
    bool done = false;    // handshake finished
    // SSL_free also frees both BIOs, which belong to the session since SSL_set_bio.
    ~client() { SSL_free(ssl); }
};

}  // namespace

struct dtls_peer::impl {
    dtls_peer *owner;
    plat::udp_sock sock = plat::udp_none;
    uint8_t addr[plat::UDP_ADDR_SIZE] = {};
    SSL_CTX *ctx = nullptr;
    dtls_peer_fn fn;
    std::thread th;
    std::atomic<bool> stopping{false};
    // Touched only by the serving thread, so it needs no lock.
    std::map<addr_key, std::unique_ptr<client>> clients;

    explicit impl(dtls_peer *o) : owner(o) {}
    ~impl() { SSL_CTX_free(ctx); }

    bool make_ctx(const dtls_peer_conf &c) {
        ctx = SSL_CTX_new(DTLS_server_method());
        if (!ctx) return false;
        if (c.dtls10_only) {
            // Newer OpenSSL releases refuse DTLS 1.0 at any security level above 0.
            SSL_CTX_set_security_level(ctx, 0);
            SSL_CTX_set_min_proto_version(ctx, DTLS1_VERSION);
            SSL_CTX_set_max_proto_version(ctx, DTLS1_VERSION);
        }
        // Anonymous suites authenticate nobody, and OpenSSL offers them only at security level 0.
        if (c.cert.empty()) SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_dh_auto(ctx, 1);
        if (!c.ciphers.empty() && SSL_CTX_set_cipher_list(ctx, c.ciphers.c_str()) != 1) return false;
        if (!c.cert.empty()) {
            if (SSL_CTX_use_certificate_file(ctx, c.cert.c_str(), SSL_FILETYPE_PEM) != 1) return false;
            if (SSL_CTX_use_PrivateKey_file(ctx, c.key.c_str(), SSL_FILETYPE_PEM) != 1) return false;
        }
        SSL_CTX_set_read_ahead(ctx, 1);
        return true;
    }

    // Returns a session the caller must own, or null.
    client *make_client() {
        auto c = std::make_unique<client>();
        c->ssl = SSL_new(ctx);
        c->rbio = BIO_new(BIO_s_mem());
        c->wbio = BIO_new(BIO_s_mem());
        if (!c->ssl || !c->rbio || !c->wbio) {
            // Until SSL_set_bio the BIOs are not part of the session and have to be freed by hand;
            // BIO_free accepts null.
            BIO_free(c->rbio);
            BIO_free(c->wbio);
            return nullptr;
        }
        // An empty memory BIO would otherwise report end of file. With -1 it asks for a retry,
        // which the session passes on as SSL_ERROR_WANT_READ.
        BIO_set_mem_eof_return(c->rbio, -1);
        BIO_set_mem_eof_return(c->wbio, -1);
        SSL_set_bio(c->ssl, c->rbio, c->wbio);
        // A memory BIO has no path MTU to query, so a fixed one is given for the library to split
        // its handshake messages by.
        SSL_set_options(c->ssl, SSL_OP_NO_QUERY_MTU);
        SSL_set_mtu(c->ssl, kMtu);
        SSL_set_accept_state(c->ssl);
        return c.release();
    }

    // Sends what the session wrote, one record per datagram.
    void flush(const addr_key &to, client *c) {
        // The memory BIO is a plain byte stream that may hold several records, so the record
        // headers are used to find the boundaries again.
        std::vector<uint8_t> out(static_cast<size_t>(BIO_ctrl_pending(c->wbio)));
        if (out.empty()) return;
        int n = BIO_read(c->wbio, out.data(), static_cast<int>(out.size()));
        size_t at = 0;
        while (n > 0 && at + kRecHdr <= static_cast<size_t>(n)) {
            // Bytes 11 and 12 of the header hold the body length, high byte first: 0x01 0x2C is
            // 300, so the record takes 313 bytes.
            size_t len = kRecHdr + (static_cast<size_t>(out[at + 11]) << 8 | out[at + 12]);
            if (at + len > static_cast<size_t>(n)) len = static_cast<size_t>(n) - at;
            plat::udp_sendto(sock, out.data() + at, static_cast<int>(len), to.data());
            at += len;
        }
    }

    // Runs the session after new input; false when it ended.
    bool pump(const addr_key &from, client *c) {
        if (!c->done) {
            int r = SSL_do_handshake(c->ssl);
            // Counted before the last flight goes out: a client that has
            // its session sees the count.
            if (r == 1) {
                c->done = true;
                owner->handshakes_++;
            }
            // Flushed before the result is examined, so that an alert about a failed handshake
            // still goes out.
            flush(from, c);
            if (r != 1) {
                int e = SSL_get_error(c->ssl, r);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return true;
                owner->failures_++;
                // OpenSSL's error queue belongs to the thread and so is shared by all clients
                // here; a leftover entry could make SSL_get_error misjudge another session.
                ERR_clear_error();
                return false;
            }
        }
        // Reads until the session wants more input, because one datagram can carry several
        // records.
        for (;;) {
            uint8_t buf[65536];
            int r = SSL_read(c->ssl, buf, sizeof buf);
            if (r > 0) {
                owner->records_++;
                // The handler runs on the serving thread, so a slow one holds up all clients.
                for (const auto &ans : fn(from.data(), buf, static_cast<size_t>(r)))
                    if (!ans.empty()) SSL_write(c->ssl, ans.data(), static_cast<int>(ans.size()));
                flush(from, c);
                continue;
            }
            int e = SSL_get_error(c->ssl, r);
            flush(from, c);
            if (e == SSL_ERROR_WANT_READ) return true;
            // The client sent close_notify; ours is sent back before the caller erases the
            // session.
            if (e == SSL_ERROR_ZERO_RETURN) {
                owner->closes_++;
                SSL_shutdown(c->ssl);
                flush(from, c);
            }
            ERR_clear_error();
            return false;
        }
    }

    void on_datagram(const addr_key &from, const uint8_t *data, int n) {
        auto it = clients.find(from);
        // A fresh handshake from a known address: the client dropped its
        // session without telling us, so ours goes too.
        bool hello = n >= kRecHdr && data[0] == kHandshake && data[3] == 0 && data[4] == 0;
        // Only a finished session is replaced. While one is still shaking hands, the client's
        // later flights and repeats also look like this, with type 22 and epoch 0, and must reach
        // the same session.
        if (it != clients.end() && it->second->done && hello) {
            clients.erase(it);
            it = clients.end();
        }
        if (it == clients.end()) {
            // Without a session, only an unencrypted handshake record may open one; anything else
            // is dropped.
            if (!hello) return;
            client *c = make_client();
            if (!c) return;
            it = clients.emplace(from, std::unique_ptr<client>(c)).first;
        }
        BIO_write(it->second->rbio, data, n);
        if (!pump(from, it->second.get())) clients.erase(it);
    }

    void timers() {
        for (auto it = clients.begin(); it != clients.end();) {
            client *c = it->second.get();
            // Does nothing until the session's timer has run out, then queues the last flight
            // again for the flush below. A negative result gives the client up.
            if (!c->done && DTLSv1_handle_timeout(c->ssl) < 0) {
                it = clients.erase(it);
                continue;
            }
            flush(it->first, c);
            ++it;
        }
    }

    void run() {
        std::vector<uint8_t> buf(65536);
        while (!stopping) {
            // The short wait bounds how late stop is noticed and how late a retransmission goes
            // out.
            plat::udp_waitent w{sock, true, false, false, false};
            if (plat::udp_wait(&w, 1, kPollMs) > 0 && w.got_read) {
                addr_key from{};
                int n = plat::udp_recvfrom(sock, buf.data(), static_cast<int>(buf.size()), from.data());
                if (n > 0) on_datagram(from, buf.data(), n);
            }
            timers();
        }
        // Frees the sessions on the thread that used them, before stop destroys the context.
        clients.clear();
        ERR_clear_error();
    }
};

std::vector<std::vector<uint8_t>> dtls_peer_echo(const uint8_t *, const uint8_t *data, size_t len) {
    return {std::vector<uint8_t>(data, data + len)};
}

dtls_peer::dtls_peer() = default;
dtls_peer::~dtls_peer() { stop(); }

int dtls_peer::start(const dtls_peer_conf &conf, dtls_peer_fn fn) {
    stop();
    // p_ is set only at the end, so a failed start leaves the peer stopped. impl's destructor does
    // not close the socket, hence the explicit close below.
    auto p = std::make_unique<impl>(this);
    p->fn = fn ? std::move(fn) : dtls_peer_fn(dtls_peer_echo);
    if (!p->make_ctx(conf)) return -1;
    uint8_t a[plat::UDP_ADDR_SIZE] = {};
    uint16_t fam = conf.ipv6 ? plat::UDP_AF_INET6 : plat::UDP_AF_INET;
    std::memcpy(a, &fam, 2);
    // The port goes in high byte first: 8080 is stored as 0x1F, 0x90.
    a[2] = static_cast<uint8_t>(conf.port >> 8);
    a[3] = static_cast<uint8_t>(conf.port);
    if (conf.ipv6)
        a[23] = 1;
    else
        a[4] = 127, a[7] = 1;
    p->sock = plat::udp_open(fam);
    if (p->sock == plat::udp_none) return -1;
    if (plat::udp_bind(p->sock, a) != 0 || plat::udp_sockname(p->sock, p->addr) != 0) {
        plat::udp_close(p->sock);
        return -1;
    }
    // Moving p into p_ leaves the object where it is, so the thread's pointer stays valid.
    impl *raw = p.get();
    p->th = std::thread([raw] { raw->run(); });
    p_ = std::move(p);
    return 0;
}

void dtls_peer::stop() {
    if (!p_) return;
    // The order matters: flag, join, then close, since the thread uses the socket until it has
    // ended. The counters are not reset, so they add up over restarts.
    p_->stopping = true;
    if (p_->th.joinable()) p_->th.join();
    plat::udp_close(p_->sock);
    p_.reset();
}

int dtls_peer::port() const { return p_ ? (p_->addr[2] << 8 | p_->addr[3]) : 0; }
const uint8_t *dtls_peer::addr() const { return p_ ? p_->addr : nullptr; }
