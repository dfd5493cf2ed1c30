// DTLS sessions of the out-of-band command-device link: the process's one
// client context and the list of sessions, one per peer socket address.
// Every OpenSSL call goes through g_fp.
#pragma once
#include <cstdint>

#include "config/openssl_dll.h"

// Longest peer address kept, in bytes (an IPv6 socket address uses 28).
constexpr int DTLS_ADDRMAX = 32;
// Longest DAXOM_ENC_CA_ROOT accepted, in characters.
constexpr int DTLS_CAPATHMAX = 4096;
// Idle time after which a session is renewed before its next datagram.
constexpr int64_t DTLS_SESSION_IDLE = 3600;

// One peer's session. mp_addr holds the socket address exactly as the
// caller gave it (the 32-byte record of the UDP layer), so a peer is those
// bytes: family, port, address, flow information and scope.
struct dtls_session {
    dtls_session *next, *prev;
    uint8_t mp_addr[DTLS_ADDRMAX];
    uint32_t addrlen;
    ossl_ssl *ssl;    // owned by the record
    ossl_bio *bio;    // belongs to ssl once attached
    int64_t last_use; // seconds since the epoch
};

// Used when DAXOM_ENC_CIPHER is empty.
extern const char DTLS_DEFAULT_CIPHERS[];

// Makes the context when there is none. 0; -1 no context, -2 cipher list
// refused, -3 CA path too long, -4 CA file not loaded (no context then).
int ssl_init();
// Fills a zeroed record for a new session on the socket. 0, or -1 to -4.
int session_setdata(int64_t sock, const uint8_t *addr, int addrlen, dtls_session *s);
// The handshake, at most 50 attempts 100 ms apart. 0 or -1.
int dtls_connect(int64_t sock, dtls_session *s);
// Trace lines on the session's protocol, cipher and peer certificate, and
// the warnings on the certificate's dates.
void certinfo_log(dtls_session *s);
// A new, connected and (with server authentication) verified session, not
// yet listed; null on failure, with nothing left behind.
dtls_session *session_create(int64_t sock, const uint8_t *addr, int addrlen);
// The DTLS close of one session. 0 or -1.
int dtls_shutdown(dtls_session *s);
int session_append(dtls_session *s);
// Shuts the session down and frees it; final 1 when all are going. With
// final 0 a failed shutdown leaves the session listed and gives -1.
int session_delete(dtls_session *s, int final);
int session_delete_all();
dtls_session *session_search(const uint8_t *addr, int addrlen);
// 0 equal, 1 different, -1 error.
int session_addr_cmp(const dtls_session *s, const uint8_t *addr, int addrlen);
// Frees the context and OpenSSL's global state. 0.
int ssl_close();

// Head of the list and the context (tests).
dtls_session *session_list_head();
ossl_ctx *dtls_sslctx();
// Deletes every session and the context and forgets the warnings given
// (tests).
void dtls_session_reset();
