// The DTLS client of the out-of-band link: peer recognition against the
// configured command devices, session preparation, send, receive and the
// tear-down at close.
#include "config/dtls_client.h"

#include <cstdio>
#include <cstring>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/dtls_session.h"
#include "config/sdaxomc_udp.h"
#include "foundation/daxodg.h"
#include "foundation/sdaxodl.h"
#include "platform/clock.h"
#include "platform/netname.h"
#include "platform/udp.h"

namespace {

// The do/while makes the macro one statement, so it can stand in an unbraced if/else as in
// peer_trace. Its arguments are evaluated only while tracing is on.
#define CLI_TRC(level, ...) \
    do { \
        if (dg_trace_on()) dg_trclvl(level, DG_CAT_GENERAL, DG_CAT_END, __VA_ARGS__); \
    } while (0)

// Same value as OpenSSL's own constant. dtls_recv retries on this code alone.
enum : int { SSL_ERROR_WANT_READ = 2 };
constexpr int kWaitMs = 100;
constexpr int kReadRetries = 50;
constexpr char kPrefixUnc[] = "\\\\.\\IPCMD-";
constexpr char kPrefix[] = "IPCMD-";

// Borrowed from the caller of dtls_client_endpoint_set, and must stay valid while it is set.
const scmc_rep *g_ep;

// Waits for one direction only, at most kWaitMs. The outcome is ignored, because the SSL call that
// follows reports whether the socket was ready.
void wait_sock(int64_t sock, bool rd) {
    plat::udp_waitent w{sock, rd, !rd, false, false};
    plat::udp_wait(&w, 1, kWaitMs);
}

uint16_t family(const uint8_t *a) {
    // Copied bytewise because the record is a plain byte array that need not be aligned for a
    // 16-bit read.
    uint16_t v;
    std::memcpy(&v, a, 2);
    return v;
}

// The port is in network byte order: bytes 0x7C and 0x01 give 31745.
int port_of(const uint8_t *a) { return a[2] << 8 | a[3]; }

// The IPv4 address an address record stands for: its own, or the one an
// IPv4-mapped IPv6 address carries; null for a plain IPv6 address.
const uint8_t *ipv4_of(const uint8_t *a) {
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (family(a) == plat::UDP_AF_INET) return a + 4;
    // The IPv6 address starts at offset 8; after the 12-byte mapped prefix its last four bytes, at
    // offset 20, are the IPv4 address.
    if (family(a) == plat::UDP_AF_INET6 && std::memcmp(a + 8, mapped, 12) == 0) return a + 20;
    return nullptr;
}

// The address and port fields of an out-of-band device name: 1 when the
// name has no such prefix, -1 when the '-' after the address is missing,
// else 0 with both fields in buf (cut at their ends).
int split_name(const char *name, char (&buf)[CFG_PATHNAMESZ], char **addr, char **port) {
    const char *rest;
    if (std::strncmp(name, kPrefixUnc, sizeof kPrefixUnc - 1) == 0)
        rest = name + sizeof kPrefixUnc - 1;
    else if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0)
        rest = name + sizeof kPrefix - 1;
    else
        return 1;
    // Cutting is done in a copy, so the configured name stays whole. The returned fields point
    // into buf and live only as long as it does.
    std::snprintf(buf, sizeof buf, "%s", rest);
    // The first dash ends the address, so the address itself must not contain one.
    // "IPCMD-hostA-31001-0" gives "hostA" and "31001".
    char *dash = std::strchr(buf, '-');
    if (!dash) return -1;
    *dash = '\0';
    *addr = buf;
    *port = dash + 1;
    if (char *unit = std::strchr(*port, '-')) *unit = '\0';
    return 0;
}

// Deletes a session that must not stay: renewed, given up or failed. A
// failed shutdown does not keep it listed, or every later datagram would
// make another session for the same peer.
void drop(dtls_session *s) {
    // The caller must not touch s after this, whichever of the two calls removed it.
    if (session_delete(s, 0) < 0) session_delete(s, 1);
}

void peer_trace(const char *fn, const char *call, const uint8_t *addr) {
    if (!dg_trace_on()) return;
    char text[64];
    if (family(addr) == plat::UDP_AF_INET && plat::udp_ntoa(addr + 4, text, sizeof text) == 0)
        CLI_TRC(5, "[dtls_client][%s] %s (addr = %s, port = %d)\n", fn, call, text, port_of(addr));
    else
        CLI_TRC(5, "[dtls_client][%s] %s (port = %d)\n", fn, call, port_of(addr));
}

}  // namespace

void dtls_client_endpoint_set(const scmc_rep *rep) { g_ep = rep; }
const scmc_rep *dtls_client_endpoint() { return g_ep; }
// The check for a negative socket keeps an invalid handle from matching an endpoint that holds the
// same invalid value.
int dtls_client_sock(int64_t sock) { return g_ep && sock >= 0 && g_ep->sock == sock ? 1 : 0; }

// Returns 1 when a configured device matches the peer, 0 when none does, and -1 on an error.
int is_ipcmd_indaxomcmd(const uint8_t *addr) {
    CLI_TRC(5, "[dtls_client][is_ipcmd_indaxomcmd] Start.\n");
    if (!addr) {
        dg_log("[dtls_client][is_ipcmd_indaxomcmd] ERROR : Internal error occurred.\n");
        return -1;
    }
    int rc = 0;
    if (cmddev_pathcount() > 0 && family(addr) != 0) {
        for (char *p = cmddev_pathnext(nullptr); p; p = cmddev_pathnext(p)) {
            int r = ipcmdcmp(p, addr);
            if (r == 0) {
                rc = 1;
                break;
            }
            // A malformed device name ends the search with -1, even if a later name would match. A
            // result of 1 just moves on to the next name.
            if (r < 0) {
                rc = -1;
                break;
            }
        }
    }
    CLI_TRC(5, "[dtls_client][is_ipcmd_indaxomcmd] End. (%d)\n", rc);
    return rc;
}

// Returns 0 for a match, 1 for a different peer or a name without the prefix, and -1 for an error.
// The port is compared only once the address matches.
int ipcmdcmp(const char *path, const uint8_t *addr) {
    CLI_TRC(5, "[dtls_client][ipcmdcmp] Start.\n");
    if (!path || !addr) {
        dg_log("[dtls_client][ipcmdcmp] ERROR : Internal error occurred.\n");
        return -1;
    }
    char buf[CFG_PATHNAMESZ];
    char *a = nullptr, *p = nullptr;
    int r = split_name(path, buf, &a, &p);
    if (r == 0) {
        r = ipaddrcmp(a, addr);
        if (r == 0) r = portcmp(p, addr);
    }
    CLI_TRC(5, "[dtls_client][ipcmdcmp] End. (%d)\n", r);
    return r;
}

int ipaddrcmp(const char *text, const uint8_t *addr) {
    if (!text || !addr) {
        dg_log("[dtls_client][ipaddrcmp] ERROR : Internal error occurred.\n");
        return -1;
    }
    // An IPv6 endpoint reaches an IPv4 device through the mapped address:
    // that peer is the IPv4 device.
    const uint8_t *v4 = ipv4_of(addr);
    // Sixteen bytes hold the longest dotted address, 15 characters, and its terminator. An empty
    // string means that the peer has no IPv4 form.
    char dotted[16] = "";
    if (v4 && plat::udp_ntoa(v4, dotted, sizeof dotted) != 0) dotted[0] = '\0';
    if (v4 && dotted[0] && std::strcmp(dotted, text) == 0) return 0;
    if (family(addr) != plat::UDP_AF_INET) {
        uint8_t b[16];
        if (in6_pton(plat::NET_AF_INET6, text, b) == 1 && std::memcmp(b, addr + 8, 16) == 0) return 0;
    }
    // Name lookup comes last, when text matches neither as a dotted address nor as an IPv6
    // literal. A name that does not resolve counts as different, not as an error, so the search
    // goes on to the next device.
    in6_hostent *h = in6_gethost(text);
    if (!h || !h->h_addr_list || !h->h_addr_list[0]) return 1;
    const uint8_t *first = reinterpret_cast<const uint8_t *>(h->h_addr_list[0]);
    // Compared as dotted text, so a peer known by its mapped address matches an IPv4 host too.
    // Only the first address of the host counts.
    if (h->h_addrtype == plat::NET_AF_INET) {
        char hd[16];
        if (!dotted[0] || plat::udp_ntoa(first, hd, sizeof hd) != 0) return 1;
        return std::strcmp(hd, dotted) == 0 ? 0 : 1;
    }
    // The limit of 16 keeps the comparison inside the address field of the record.
    if (family(addr) != plat::UDP_AF_INET6 || h->h_length <= 0 || h->h_length > 16) return 1;
    return std::memcmp(first, addr + 8, static_cast<size_t>(h->h_length)) == 0 ? 0 : 1;
}

int portcmp(const char *text, const uint8_t *addr) {
    if (!text || !addr) {
        dg_log("[dtls_client][portcmp] ERROR : Internal error occurred.\n");
        return -1;
    }
    char num[16];
    std::snprintf(num, sizeof num, "%d", port_of(addr));
    if (std::strcmp(num, text) == 0) return 0;
    // Text that is not the port's plain decimal form may still be a service name; a negative
    // result means that no such service is known.
    int svc = plat::udp_service_port(text);
    return svc >= 0 && svc == port_of(addr) ? 0 : 1;
}

// Writes the address part of the matching device name as configured, which may be a host name, cut
// to size. On failure out is left untouched and -1 is returned.
int ipcmd_peername(const uint8_t *addr, char *out, int size) {
    if (!addr || !out || size <= 0) return -1;
    for (char *p = cmddev_pathnext(nullptr); p; p = cmddev_pathnext(p)) {
        int r = ipcmdcmp(p, addr);
        if (r < 0) return -1;
        if (r != 0) continue;
        char buf[CFG_PATHNAMESZ];
        char *a = nullptr, *port = nullptr;
        if (split_name(p, buf, &a, &port) != 0) return -1;
        std::snprintf(out, static_cast<size_t>(size), "%s", a);
        return 0;
    }
    return -1;
}

dtls_session *prepare_session(int64_t sock, const uint8_t *addr, int addrlen) {
    CLI_TRC(5, "[dtls_client][prepare_session] Start.\n");
    if (sock <= 0 || !addr) {
        dg_log("[dtls_client][prepare_session] ERROR : Internal error occurred.\n");
        return nullptr;
    }
    // With the libraries unloaded every session and the context are gone;
    // nothing may call into them.
    if (!openssl_loaded()) {
        dg_log("[dtls_client][prepare_session] ERROR : OpenSSL not loaded.\n");
        return nullptr;
    }
    dtls_session *s = session_search(addr, addrlen);
    // A session is still reused exactly DTLS_SESSION_IDLE after its last use and renewed only
    // beyond that. last_use moves only when a read or write succeeds.
    if (s && plat::clock_wall().sec > s->last_use + DTLS_SESSION_IDLE) {
        CLI_TRC(4, "[dtls_client][prepare_session] Session time over. Session refresh(session timeout self "
                   "check).\n");
        drop(s);
        s = nullptr;
    }
    if (!s) {
        s = session_create(sock, addr, addrlen);
        if (!s) {
            dg_log("[dtls_client][prepare_session] ERROR : New session create failed.\n");
            return nullptr;
        }
        CLI_TRC(4, "[dtls_client][prepare_session] New session created.\n");
        session_append(s);
    } else if (cmddev_pathcount() > 1 && plat::udp_connect(sock, s->mp_addr) != 0) {
        dg_log("[dtls_client][dtls_send] ERROR : Connect failed.\n");
        drop(s);
        return nullptr;
    }
    CLI_TRC(5, "[dtls_client][prepare_session] End.\n");
    return s;
}

// Returns the count from SSL_write, or zero or less on failure. A failed write leaves the session
// listed and its last_use unchanged.
int dtls_send(int64_t sock, const void *data, int len, const uint8_t *addr, int addrlen) {
    CLI_TRC(5, "[dtls_client][dtls_send] Start.\n");
    if (sock <= 0 || !data || !addr) {
        dg_log("[dtls_client][dtls_send] ERROR : Internal error occurred.\n");
        return -1;
    }
    dtls_session *s = prepare_session(sock, addr, addrlen);
    if (!s) return -1;
    wait_sock(sock, false);
    peer_trace("dtls_send", "SSL_write to", addr);
    int r = g_fp.f_SSL_write(s->ssl, data, len);
    CLI_TRC(5, "[dtls_client][dtls_send] SSL_write returned (%d)\n", r);
    if (r > 0) {
        s->last_use = plat::clock_wall().sec;
    } else {
        int e = g_fp.f_SSL_get_error(s->ssl, r);
        dg_log("[dtls_client][dtls_send] ERROR : SSL_write failed. ret1(%d) ret2(%d)\n", r, e);
    }
    CLI_TRC(5, "[dtls_client][dtls_send] End. (%d)\n", r);
    return r;
}

int dtls_recv(int64_t sock, void *buf, int size, const uint8_t *addr, int addrlen) {
    CLI_TRC(5, "[dtls_client][dtls_recv] Start.\n");
    if (sock <= 0 || !buf || !addr) {
        dg_log("[dtls_client][dtls_recv] ERROR : Internal error occurred.\n");
        return -1;
    }
    dtls_session *s = prepare_session(sock, addr, addrlen);
    if (!s) return -1;
    wait_sock(sock, true);
    for (int retries = 0;;) {
        peer_trace("dtls_recv", "SSL_read from", addr);
        int r = g_fp.f_SSL_read(s->ssl, buf, size);
        CLI_TRC(5, "[dtls_client][dtls_recv] SSL_read returned (%d)\n", r);
        if (r > 0) {
            s->last_use = plat::clock_wall().sec;
            CLI_TRC(5, "[dtls_client][dtls_recv] End. (%d)\n", r);
            return r;
        }
        // Must run before drop, since it reads s->ssl, and before another SSL call on this thread,
        // since OpenSSL derives the reason from the latest one.
        int e = g_fp.f_SSL_get_error(s->ssl, r);
        if (e != SSL_ERROR_WANT_READ) {
            drop(s);
            dg_log("[dtls_client][dtls_recv] ERROR : SSL_read failed. ret1(%d) ret2(%d)\n", r, e);
            return r;
        }
        // The first 50 empty reads each lead to another wait; the 51st drops the session and
        // returns the result of that read.
        if (++retries > kReadRetries) {
            drop(s);
            dg_log("[dtls_client][dtls_recv] ERROR : SSL_read retry max over.\n");
            return r;
        }
        CLI_TRC(5, "[dtls_client][dtls_recv] SSL_read returned SSL_ERROR_WANT_READ\n");
        wait_sock(sock, true);
    }
}

int dtls_close(int64_t sock) {
    CLI_TRC(5, "[dtls_client][dtls_close] Start.\n");
    if (cfg_enc_mode() != 1) {
        CLI_TRC(5, "[dtls_client][dtls_close] SKIP : Not enc mode.\n");
        return 0;
    }
    if (!dtls_client_sock(sock)) {
        CLI_TRC(5, "[dtls_client][dtls_close] SKIP : Not out-of-band socket.\n");
        return 0;
    }
    // The order matters: deleting sessions and closing the context still need the library's
    // functions, so it is unloaded last. After that prepare_session refuses work until OpenSSL is
    // loaded again.
    session_delete_all();
    ssl_close();
    openssl_dll_free();
    CLI_TRC(5, "[dtls_client][dtls_close] End.\n");
    return 0;
}
