/*
 * Carries framed messages over UDP endpoints: scmcrepcr creates an endpoint with its events and
 * bound socket, scmcrio sends or receives one message on it, and scmcrepcls closes it. Waiting
 * goes through scmcselect, which reads what an endpoint wants and adds what became ready; its
 * times are ticks of 10 ms. A send fits the peer address to the socket's family and remembers it
 * in g_lastpeer, which a long receive later connects to. A plain receive leaves the datagram's
 * source in the endpoint's peer, so a following send answers it. On the client endpoint's socket,
 * cipher mode can route both directions through DTLS.
 */
#include "config/sdaxomc_udp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/daxomcfg_set.h"
#include "config/dtls_client.h"
#include "foundation/daxodg.h"
#include "foundation/neighbours.h"
#include "foundation/timer.h"
#include "platform/event.h"

namespace {

// The source name put into this module's error records.
constexpr const char *kSrc = "sdaxomc";

// Texts of this module.
constexpr const char *kNoPort = "ERROR:scmcfg[Can't set to sin_port ]\n";
constexpr const char *kSetV4 = "DAXOM set to IPv4 ( INET  value = %d)\n";
constexpr const char *kSetV6 = "DAXOM set to IPv6 ( INET6 value = %d)\n";
constexpr const char *kAnyAddr = "WARNING: DAXOM had to set in_addr == '0' for my Remote endpoint.\n";
constexpr const char *kReqEv = "Remote req event";
constexpr const char *kRspEv = "Remote resp event";
constexpr const char *kBindText = "Check 'IP addr=%s, port=%s'\n";
constexpr const char *kSendText = "remote send to DAXOM 'addr=%s,port=%s'\n";
constexpr const char *kInvalid = "ERROR:scmcrio[invalid %s]\n";
constexpr const char *kCipherSend =
    "[sdaxomc][scmcrio] ERROR : SEND to (addr = %s, port = %s, ret = %d) failed. (cipher mode)\n";
constexpr const char *kCipherRead =
    "[sdaxomc][scmcrio] ERROR : READ from (addr = %s, port = %s, ret = %d) failed. (cipher mode)\n";

// The address of the latest send on any endpoint, already fitted to that socket's family. It is
// shared by the whole process, not kept per endpoint.
uint8_t g_lastpeer[32];

// A system-call error record with the sockets code kept, printed and
// cleared: the failure is reported here and the caller sees only -1.
__attribute__((format(printf, 3, 4))) void report(int line, const char *call, const char *fmt, ...) {
    // Taken first, since the formatting and logging calls below may change the last error. A call
    // name starting with '@' marks a socket call; others, such as "#CreateEvent", carry no socket
    // code.
    int code = call[0] == '@' ? plat::udp_lasterr() : 0;
    char text[300];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    dg_seterr(0, kSrc, line, call, "%s", text);
    // The record was made with code 0, so the saved socket code is put in before it is printed.
    if (call[0] == '@') dg_errstate()->detail.code = static_cast<uint32_t>(code);
    dg_prterr();
    dg_clrerr();
}

// Writes in host byte order, as the family field expects; memcpy avoids an unaligned store.
void put16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }

// The port lies in network order at bytes 2 and 3 in both families: 0x84 and 0xD0 give 0x84D0,
// which is 34000.
int port_of(const uint8_t *a) { return a[2] << 8 | a[3]; }

// Leaves printable text in buf even when the conversion fails, so the log calls need no check.
void addr_text(const uint8_t *a, char *buf, int size) {
    if (plat::udp_addrtext(a, buf, size) != 0) std::snprintf(buf, static_cast<size_t>(size), "?");
}

// The port as its service name, or as a number when it has none.
void port_text(const uint8_t *a, char *buf, int size) {
    int port = port_of(a);
    if (plat::udp_service_name(port, buf, size) != 0) std::snprintf(buf, static_cast<size_t>(size), "%d", port);
}

// Expects the 16 address bytes, not the whole record, so callers pass the record plus 8. Mapped
// means ten zero bytes followed by two of 0xFF.
bool is_mapped(const uint8_t *a6) {
    static const uint8_t pre[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a6, pre, 12) == 0;
}

// Fits the peer to the endpoint's family: an IPv6 socket reaches an IPv4
// peer through its mapped address, an IPv4 socket a mapped peer through
// the plain one.
void fit_peer(const scmc_rep *rep, uint8_t *peer) {
    uint16_t own = scmc_family(rep->own), fam = scmc_family(peer);
    // Built aside because source and target fields overlap within the record; the zero fill also
    // clears the flow and scope fields.
    uint8_t out[32] = {};
    if (own == plat::UDP_AF_INET6 && fam == plat::UDP_AF_INET) {
        put16(out, plat::UDP_AF_INET6);
        std::memcpy(out + 2, peer + 2, 2);
        // The IPv6 address starts at byte 8, so its 0xFF pair falls on bytes 18 and 19 and the
        // IPv4 address on 20 to 23. The port stays at byte 2 in both layouts.
        out[18] = out[19] = 0xFF;
        std::memcpy(out + 20, peer + 4, 4);
        std::memcpy(peer, out, 32);
    } else if (own == plat::UDP_AF_INET && fam == plat::UDP_AF_INET6 && is_mapped(peer + 8)) {
        put16(out, plat::UDP_AF_INET);
        std::memcpy(out + 2, peer + 2, 2);
        std::memcpy(out + 4, peer + 20, 4);
        std::memcpy(peer, out, 32);
    }
}

// Cipher mode speaks DTLS only on the out-of-band client endpoint's socket:
// the remote endpoint's datagrams always go in the clear.
bool cipher_sock(const scmc_rep *rep) { return cfg_enc_mode() == 1 && dtls_client_sock(rep->sock); }

// The sizes of the IPv4 and IPv6 socket address structures; the records themselves always take 32
// bytes.
int addr_len(const uint8_t *a) { return scmc_family(a) == plat::UDP_AF_INET ? 16 : 28; }

// The limit for waiting on buffer space, in ticks: the configured timeout, or 3000 ticks (30
// seconds) when that is zero or negative.
int send_budget_ticks() {
    int t = cfg_mon_block()->timeout;
    return t > 0 ? t : 3000;
}

int do_send(int op, scmc_rep *rep, conmsg *msg) {
    // The platform's own IPv6 family number differs between systems, so the message carries a
    // fixed wire value instead.
    if (scmc_family(msg->sender) != WIRE_AF_INET) put16(msg->sender, WIRE_AF_INET6);
    // Changes the endpoint's peer in place, and must come before the copy so that a later connect
    // gets an address of the socket's family.
    fit_peer(rep, rep->peer);
    std::memcpy(g_lastpeer, rep->peer, sizeof g_lastpeer);
    // The length comes from a caller's field: never send beyond a frame.
    if (msg->msglen < 0 || msg->msglen > CONMSG_MAX - CONMSG_HDR) {
        dg_lograw(kInvalid, "msglen");
        return -1;
    }
    int len = msg->msglen + CONMSG_HDR;
    // One attempt whose outcome is not examined: the result is 0 even if the datagram could not be
    // sent.
    if (op == SCMCU_SEND_ONCE) {
        plat::udp_sendto(rep->sock, msg, len, rep->peer);
        return 0;
    }
    char at[64], pt[64];
    if (cipher_sock(rep)) {
        // Decides the path for this peer: -1 gives up without sending, 1 uses DTLS, and any other
        // answer falls through to the plain send.
        int q = is_ipcmd_indaxomcmd(rep->peer);
        if (q == -1) return -1;
        if (q == 1) {
            int r = dtls_send(rep->sock, msg, len, rep->peer, addr_len(rep->peer));
            // A result of 0 counts as a failure here, just like a negative one.
            if (r > 0) return 0;
            addr_text(rep->peer, at, sizeof at);
            port_text(rep->peer, pt, sizeof pt);
            dg_lograw(kCipherSend, at, pt, r);
            return -1;
        }
    }
    int waited = 0;  // ticks spent waiting for buffer space
    for (;;) {
        if (plat::udp_sendto(rep->sock, msg, len, rep->peer) >= 0) return 0;
        int e = plat::udp_lasterr();
        // An interrupted send is repeated at once and costs nothing of the budget.
        if (e == plat::UDP_EINTR) continue;
        if (e == plat::UDP_ENOBUFS && waited < send_budget_ticks()) {
            // A shortage passes; but a socket that never drains must not
            // hold the main loop for ever.
            tm_stamp st;
            tm_mark(&st);
            // scmcselect only adds bits to got, so the old write bit has to be removed first.
            rep->got = static_cast<int16_t>(rep->got & ~SCMCU_WR);
            rep->want = SCMCU_WR;
            // Waits for what is left of the budget, at most 200 ticks at a time: with 3000 allowed
            // and 2900 spent, the slice is 100.
            int slice = send_budget_ticks() - waited;
            scmcselect(rep, 1, slice < 200 ? slice : 200);
            int el = tm_elapsed(&st);
            // Charges at least one tick per round, so the loop ends even when the wait returns
            // immediately each time.
            waited += el > 0 ? el : 1;
            continue;
        }
        plat::udp_setlasterr(e);
        addr_text(rep->peer, at, sizeof at);
        port_text(rep->peer, pt, sizeof pt);
        report(__LINE__, "@sendto", kSendText, at, pt);
        return -1;
    }
}

// Takes the elapsed ticks off the caller's budget, which may drop below zero; a null pointer means
// the caller keeps none.
void spend(int *wait, const tm_stamp *st) {
    if (wait) *wait -= tm_elapsed(st);
}

// Waits if the operation asks for it, receives one datagram, then checks and normalises its
// header. The result is 0 for a valid message, SCMCU_CLOSED when the socket is no longer one, and
// -1 otherwise.
int do_recv(int op, scmc_rep *rep, conmsg *msg, int *wait) {
    tm_stamp st;
    tm_mark(&st);
    // SCMCU_RECV_NOW skips this block and goes straight to the receive.
    if (op == SCMCU_RECV_WAIT || op == SCMCU_RECV_BUDGET) {
        // A stale read bit would end the loop below before anything had arrived.
        rep->got = static_cast<int16_t>(rep->got & ~SCMCU_RD);
        bool associated = false;
        for (;;) {
            rep->want = SCMCU_RD;
            // SCMCU_RECV_WAIT waits in rounds of 200 ticks (2 seconds) without an overall limit;
            // SCMCU_RECV_BUDGET waits once for the caller's budget, or merely polls when wait is
            // null.
            scmcselect(rep, 1, op == SCMCU_RECV_WAIT ? 200 : (wait ? *wait : 0));
            if (rep->got & SCMCU_RD) break;
            if (op == SCMCU_RECV_BUDGET) {
                if (wait) *wait = 0;
                return -1;
            }
            // After a silent round the socket is tied to the last peer, because a connected UDP
            // socket can be told that its peer is unreachable, while an unconnected one generally
            // is not.
            if (plat::udp_connect(rep->sock, g_lastpeer) != 0) return -1;
            associated = true;
        }
        // Undone once something is readable; a connected socket would accept datagrams from that
        // one peer alone.
        if (op == SCMCU_RECV_WAIT && associated) plat::udp_disconnect(rep->sock);
    }
    int n;
    uint8_t from[32];
    for (;;) {
        if (cipher_sock(rep)) {
            int q = is_ipcmd_indaxomcmd(rep->peer);
            if (q == -1) return -1;
            if (q == 1) {
                // The DTLS path leaves rep->peer as it was, whereas the plain receive below
                // replaces it with the sender's address.
                n = dtls_recv(rep->sock, msg, CONMSG_MAX, rep->peer, addr_len(rep->peer));
                if (n <= 0) {
                    char at[64], pt[64];
                    addr_text(rep->peer, at, sizeof at);
                    port_text(rep->peer, pt, sizeof pt);
                    dg_lograw(kCipherRead, at, pt, n);
                    spend(wait, &st);
                    return -1;
                }
                break;
            }
        }
        n = plat::udp_recvfrom(rep->sock, msg, CONMSG_MAX, from);
        if (n >= 0) {
            std::memcpy(rep->peer, from, 32);
            break;
        }
        int e = plat::udp_lasterr();
        if (e == plat::UDP_EINTR) continue;
        // These two codes are not logged. SCMCU_CLOSED lets the caller tell a closed socket from
        // an ordinary failure.
        if (e != plat::UDP_ECONNABORTED && e != plat::UDP_ENOTSOCK) report(__LINE__, "@recvfrom", "%s", "");
        spend(wait, &st);
        return e == plat::UDP_ENOTSOCK ? SCMCU_CLOSED : -1;
    }
    // Nothing of the header is read before it is known to be all there.
    if (n < CONMSG_HDR) {
        spend(wait, &st);
        dg_lograw(kInvalid, "@recvfrom");
        return -1;
    }
    uint16_t fam = scmc_family(msg->sender);
    // A family that reads 0x0200 instead of 0x0002 shows that the sender has the opposite byte
    // order. The three header numbers are swapped here; the family itself and the body stay as
    // received, so later readers can still detect the order.
    if (fam == 0x0200 || fam == 0x0600) {
        scmc_swap32(&msg->type);
        scmc_swap32(&msg->status);
        scmc_swap32(&msg->msglen);
    }
    spend(wait, &st);
    // Runs after the swap, as msglen is meaningless before it. The range test comes first and
    // keeps the sum from overflowing; the datagram must then be exactly header plus body, neither
    // cut nor padded.
    if (msg->msglen < 0 || msg->msglen > CONMSG_MAX - CONMSG_HDR || n != msg->msglen + CONMSG_HDR) {
        dg_lograw(kInvalid, "@recvfrom");
        return -1;
    }
    return 0;
}

}  // namespace

// Returns the first two bytes in host order; memcpy allows an address at any alignment.
uint16_t scmc_family(const void *addr) {
    uint16_t v;
    std::memcpy(&v, addr, 2);
    return v;
}

// Reverses four bytes in place without needing alignment: 0x00000001 becomes 0x01000000.
void scmc_swap32(void *p) {
    uint8_t *b = static_cast<uint8_t *>(p);
    uint8_t t = b[0];
    b[0] = b[3], b[3] = t;
    t = b[1];
    b[1] = b[2], b[2] = t;
}

void scmc_swap16(void *p) {
    uint8_t *b = static_cast<uint8_t *>(p);
    uint8_t t = b[0];
    b[0] = b[1], b[1] = t;
}

// Points at the live record, which the next send overwrites; copy it to keep it.
const uint8_t *scmc_lastpeer() { return g_lastpeer; }

// Waits until an endpoint is ready for what its want field asks, and adds the result to got
// without clearing older bits. Returns the wait's result, 0 on timeout or interruption, and a
// negative value after logging an error.
int scmcselect(scmc_rep *ents, int count, int wait) {
    // Reads and writes are limited to SCMCU_SETMAX each, so entries that want just one of them can
    // fill twice that number.
    plat::udp_waitent w[2 * SCMCU_SETMAX];
    int map[2 * SCMCU_SETMAX];
    int nr = 0, nw = 0, n = 0;
    for (int i = 0; i < count && n < 2 * SCMCU_SETMAX; ++i) {
        if (ents[i].sock < 0) continue;
        bool rd = (ents[i].want & SCMCU_RD) && nr < SCMCU_SETMAX;
        bool wr = (ents[i].want & SCMCU_WR) && nw < SCMCU_SETMAX;
        if (!rd && !wr) continue;
        nr += rd, nw += wr;
        w[n] = plat::udp_waitent{ents[i].sock, rd, wr, false, false};
        // Closed or idle endpoints are left out of w, so its index no longer matches ents; map
        // leads back to the endpoint.
        map[n++] = i;
    }
    // Ticks to milliseconds: 200 becomes 2000. A negative wait means no time limit.
    int ms = wait < 0 ? -1 : wait * 10;
    int r = plat::udp_wait(w, n, ms);
    if (r < 0) {
        if (plat::udp_lasterr() == plat::UDP_EINTR) return 0;
        report(__LINE__, "@select", "%s", "");
        return r;
    }
    for (int k = 0; r > 0 && k < n; ++k) {
        scmc_rep &e = ents[map[k]];
        if (w[k].got_read) e.got = static_cast<int16_t>(e.got | SCMCU_RD);
        if (w[k].got_write) e.got = static_cast<int16_t>(e.got | SCMCU_WR);
    }
    return r;
}

int scmchostname(char *buf, int size) { return plat::udp_hostname(buf, size); }

// Returns 0 with a bound socket, or -1 with rep->sock still plat::udp_none. Port 0 is refused
// before anything is created.
int scmcrepcr(scmc_rep *rep, const uint8_t *addr) {
    std::memcpy(rep->own, addr, 32);
    rep->sock = plat::udp_none;
    rep->want = rep->got = 0;
    if (port_of(rep->own) == 0) {
        dg_lograw("%s", kNoPort);
        return -1;
    }
    uint16_t fam = scmc_family(rep->own);
    static const uint8_t zero[16] = {};
    bool any;
    if (fam == plat::UDP_AF_INET6) {
        dg_lograw(kSetV6, plat::UDP_AF_INET6);
        any = std::memcmp(rep->own + 8, zero, 16) == 0;
    } else {
        dg_lograw(kSetV4, plat::UDP_AF_INET);
        any = std::memcmp(rep->own + 4, zero, 4) == 0;
    }
    // Just a warning: an all-zero address binds to every local interface, and creation continues.
    if (any) dg_lograw("%s", kAnyAddr);
    rep->reqev = plat::event_create(kReqEv);
    if (!rep->reqev) {
        report(__LINE__, "#CreateEvent", "%s", kReqEv);
        return -1;
    }
    rep->rspev = plat::event_create(kRspEv);
    if (!rep->rspev) {
        report(__LINE__, "#CreateEvent", "%s", kRspEv);
        // Without the second event the first has no use, so it is released and the pointer
        // cleared.
        plat::event_close(rep->reqev);
        rep->reqev = nullptr;
        return -1;
    }
    plat::udp_sock s = plat::udp_open(fam);
    if (s == plat::udp_none) {
        report(__LINE__, "@socket", "%s", "");
        return -1;
    }
    if (plat::udp_bind(s, rep->own) != 0) {
        char at[64], pt[64];
        addr_text(rep->own, at, sizeof at);
        port_text(rep->own, pt, sizeof pt);
        // Closing the socket may change the last error, so the bind failure is saved and put back
        // for report.
        int e = plat::udp_lasterr();
        plat::udp_close(s);
        plat::udp_setlasterr(e);
        report(__LINE__, "@bind", kBindText, at, pt);
        return -1;
    }
    // Stored only after a successful bind, so a valid rep->sock implies a bound socket.
    rep->sock = s;
    return 0;
}

// Dispatches by operation; wait matters to the receiving ones alone, and an unknown operation
// gives -1 without a log line.
int scmcrio(int op, scmc_rep *rep, conmsg *msg, int *wait) {
    switch (op) {
        case SCMCU_SEND:
        case SCMCU_SEND_ONCE:
            return do_send(op, rep, msg);
        case SCMCU_RECV_WAIT:
        case SCMCU_RECV_NOW:
        case SCMCU_RECV_BUDGET:
            return do_recv(op, rep, msg, wait);
        default:
            return -1;
    }
}

void scmcrepcls(scmc_rep *rep) {
    if (!rep) return;
    // The DTLS side is closed while the socket is still open, as it is identified by that socket.
    dtls_close(rep->sock);
    if (rep->sock >= 0) plat::udp_close(rep->sock);
}
