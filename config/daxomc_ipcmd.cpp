// The out-of-band command device's client. One UDP endpoint per process
// carries the requests of every open device; a request is answered by the
// datagram of the same sequence number from the server it went to, and by
// no other.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "config/cfgwire.h"
#include "config/cmddevio.h"
#include "config/daxomcfg_set.h"
#include "config/dtls_client.h"
#include "config/ipsctl.h"
#include "config/sdaxomc_udp.h"
#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/pairstat.h"
#include "foundation/sdaxodl.h"
#include "foundation/sdaxowin.h"
#include "foundation/timer.h"
#include "platform/event.h"
#include "platform/netname.h"
#include "platform/random.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"

namespace {

// Sends SCSI commands to remote command-device servers as UDP datagrams and hands the answers back
// in the style of a local device. ip_sctl_open turns a device name into a context and a
// descriptor; ipsc_ioctl puts the unit into the command, holds back certain writes until the next
// read, and passes the rest to ip_scsi_io, which exchanges one datagram pair through ipsc_send and
// ipsc_wait. ip_sctl_wtrd builds block reads and writes with retries on top of that, and
// ip_sdevinq83 an identity query. The endpoint with its peer field and sequence number, and the
// descriptor table, are process-wide state shared by these calls.
constexpr const char *kSrc = "daxomc";
constexpr int kBlk = 512;
constexpr int kTries = 3;

// Messages of this module.
constexpr const char *MSG_BADNAME = "ip_scsi_open() : Invalid IPCMD(%s).\n";
constexpr const char *MSG_BADADDR = "ip_scsi_open() : Invalid IPaddr/Port for IPCMD(%s).\n";
constexpr const char *MSG_BADUNIT = "ip_scsi_open() : Invalid Unit_ID for IPCMD(%s).\n";
constexpr const char *MSG_MYADDR = "ip_scsi_open() : Couldn't my IPaddr(%s)/Port(%s).\n";
constexpr const char *MSG_REPCR = "ERROR:ip_scsi_open() [scmcrepcr failed]\n";
constexpr const char *MSG_RGID = "%s has been set to '%d', this instance will be performed on RAID Box Mode.\n";
constexpr const char *MSG_FDMEM = "ip_sctl_open() : malloc for FDs failed.\n";
constexpr const char *MSG_FDMAX = "ERROR:ip_sctl_open() [MAX fd(%d) over]\n";
constexpr const char *MSG_CTXMEM = "ip_sctl_open() : malloc for rscsi_ctx failed.\n";
constexpr const char *MSG_DUPWT =
    "IP_SCSI : WARNING [Duplicated WT(RD) due to be detected 'WT(RD) sequence after WT(RD)' ].\n";
constexpr const char *MSG_RESETWT =
    "IP_SCSI : WARNING [Reset WT(RD) due to be detected 'WT only sequence after WT(RD)' ].\n";
constexpr const char *MSG_SENDFAIL = "ERROR: ip_scsi_io[scmcrio(send) failed]\n";
constexpr const char *MSG_TIMEOUT = "ERROR:ip_scsi_io(To_addr IP = %s) [Timeout for initiating IO]\n";
constexpr const char *MSG_BADMSG =
    "ERROR:ip_scsi_io(To_addr IP = %s) [Invalid conmsg], rcv_sin_family = 0x%04X, rcv_type = 0x%04X\n";
constexpr const char *MSG_BADINC =
    "ERROR:ip_scsi_io(To_addr IP = %s) [Invalid incno], send_incno = %d, rcv_incno = %d\n";
constexpr const char *MSG_BADSRC = "ERROR:ip_scsi_io(To_addr IP = %s) [Invalid sender], rcv_addr = %s\n";
constexpr const char *MSG_TOOBIG = "ERROR:ip_scsi_io(To_addr IP = %s) [Too long request], msglen = %d\n";
constexpr const char *TTL_CDB = "CDB sent to IP = %s";
constexpr const char *TTL_DATA = "sent DATA";
constexpr const char *MSG_BLKSIZE = "SCSI : Block size Error.\n";
constexpr const char *MSG_DATALEN = "IP_SCSI : Data Length Error xferbytes = %d, data_length = %d bytes.\n";
constexpr const char *MSG_CHECK = "IP_SCSI : Check Condition.\n";
constexpr const char *TTL_SENSE = "IP_SCSI SENSE DATA";
constexpr const char *MSG_BUSY = "IP_SCSI : Go to retry for BUSY status.\n";
constexpr const char *MSG_QFULL = "IP_SCSI : Go to retry for QUEUE FULL status.\n";
constexpr const char *MSG_SELTO = "IP_SCSI : Selection Timeout.\n";
constexpr const char *MSG_UNKNOWN = "IP_SCSI Unknown Status.\n";
constexpr const char *MSG_CDBSTAT = "CDB status: 0x%04x\n";
constexpr const char *MSG_NOTDISK = "This device is NOT harddisk[%s] [%s].\n";
constexpr const char *MSG_NOVOLSTAT = "WARNING : RAID cannot report 'VOLSTAT' for [%s] [%s].\n";

// Command codes whose command-block write travels with the next read.
constexpr uint8_t kWtrdCodes[] = {
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x30, 0x40, 0x41, 0x64, 0x6A, 0x6B, 0x6C, 0x71, 0x80, 0x81,
    0xA0, 0xA1, 0xAA, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9,
    0xBB, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCC, 0xD0, 0xD1, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8,
    0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xE0, 0xE1, 0xE6, 0xE7, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4};
// A dropped or doubled entry changes the size of the list and stops the build here.
static_assert(sizeof kWtrdCodes == 66);

// Spreads the list into one flag per code value at compile time, so a look-up is an index and not
// a search: f[0x20] is 1, while f[0x27], which is not listed, stays 0.
struct wtrd_table {
    uint8_t f[256] = {};
    constexpr wtrd_table() {
        for (uint8_t c : kWtrdCodes) f[c] = 1;
    }
};
constexpr wtrd_table kWtrd;

scmc_rep g_rep;
bool g_repmade = false;
// Stays set across ip_scsi_close, so a later endpoint goes on with the old numbering; only
// ipsctl_reset clears it.
bool g_seeded = false;
// Made by the first ip_sctl_open. Slot i belongs to descriptor IPSC_FD_MIN + i, and a null slot is
// free.
rscsi_ctx **g_fds = nullptr;
bool g_rgid_read = false;
// -2 stands for unset, and a negative value leaves the CDB alone in ip_sctl_wtrd; 0 is a real
// setting.
long g_rgid = -2;
// The result of ip_scsi_open. The next open with a valid name overwrites it, so a caller that
// needs it longer has to copy it, as ip_sctl_open does.
uint8_t g_server[32];
sdev_inqinfo g_inq;

void syserr(const char *call, const char *func, int line) {
    dg_seterr(0, kSrc, line, call, "%s", func);
    dg_prterr();
    dg_clrerr();
}

void put16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
using cfgwire::put_be16;
using cfgwire::put_be32;

void addr_text(const uint8_t *a, char *buf, int size) {
    if (plat::udp_addrtext(a, buf, size) != 0) snprintf(buf, static_cast<size_t>(size), "?");
}

// The service as a port in host order, or -1.
int service_port(const char *svc) {
    if (!svc || !*svc) return -1;
    char *end = nullptr;
    errno = 0;
    long v = strtol(svc, &end, 10);
    // A text that is a number throughout is settled here: "0" and "70000" give -1 and are not
    // tried as service names. Only other texts, such as "1a", go on to the service look-up.
    if (end != svc && *end == '\0' && errno == 0) return v > 0 && v <= 65535 ? static_cast<int>(v) : -1;
    int p = plat::udp_service_port(svc);
    return p > 0 && p <= 65535 ? p : -1;
}

void make_addr(uint8_t *out, int family, int port) {
    // The whole record is cleared first, so an address the caller does not fill in stays zero,
    // which is what NONE and NONE6 end up with.
    memset(out, 0, 32);
    put16(out, static_cast<uint16_t>(family));
    // The port is stored high byte first, unlike the family, which keeps host order: 31001
    // (0x7919) becomes 0x79, 0x19.
    out[2] = static_cast<uint8_t>(port >> 8), out[3] = static_cast<uint8_t>(port);
}

// The unit field: decimal after a leading 0 and a digit (a sign allowed),
// else with base detection; the whole field a number.
bool parse_unit(const char *s, long *out) {
    if (!*s) return false;
    const char *d = s + (*s == '+' || *s == '-');
    // Without this case base detection would read "010" as octal 8; here it gives 10. "0x1F" still
    // has base detection and gives 31, and a lone "0" is 0.
    int base = d[0] == '0' && d[1] >= '0' && d[1] <= '9' ? 10 : 0;
    char *end = nullptr;
    errno = 0;
    long v = strtol(s, &end, base);
    if (end == s || *end != '\0' || errno != 0) return false;
    *out = v;
    return true;
}

// Descriptors are negative and end at -2, so -1, the failure value of ip_sctl_open, is never taken
// for one. A descriptor out of range, a table not yet made and a closed slot all give null.
rscsi_ctx *ctx_of(int fd) {
    if (fd < IPSC_FD_MIN || fd > -2 || !g_fds) return nullptr;
    return g_fds[fd - IPSC_FD_MIN];
}

int client_port() {
    const char *p = plat::env_get("DAXOM_IPSCPORT");
    if (p) return -2;  // the setting's text is used as it is
    // Instance 0 gets IPSC_DEFPORT + 1, so the default port itself stays with a process that has
    // no instance number.
    if (isinstset()) return IPSC_DEFPORT + 1 + getinstid();
    return IPSC_DEFPORT;
}

// Makes the process's endpoint on the unspecified address of the given family. The record is built
// in a local and copied to g_rep only once the endpoint exists, so a failure leaves g_rep and
// g_repmade as they were.
bool make_endpoint(int family) {
    const char *own = family == plat::UDP_AF_INET ? "NONE" : "NONE6";
    char svc[32];
    const char *set = plat::env_get("DAXOM_IPSCPORT");
    if (set)
        snprintf(svc, sizeof svc, "%s", set);
    else
        snprintf(svc, sizeof svc, "%d", client_port());
    uint8_t *a = ipcmd_sockaddr(own, svc);
    if (!a) {
        dg_log(MSG_MYADDR, own, svc);
        errno = ENOENT;
        return false;
    }
    uint8_t addr[32];
    memcpy(addr, a, sizeof addr);
    scmc_rep rep{};
    if (scmcrepcr(&rep, addr) != 0) {
        dg_lograw("%s", MSG_REPCR);
        // The local record is the sole holder of these events on this path; they would be lost at
        // the return if they were not closed here.
        plat::event_close(rep.reqev);
        plat::event_close(rep.rspev);
        return false;
    }
    rep.magic = SCMCU_MAGIC;
    // The sequence numbers start where outsiders cannot guess them.
    uint32_t inc = g_rep.incno;
    // Only the first endpoint draws a start value. One made after ip_scsi_close continues from the
    // number left in g_rep, so a late answer to an earlier request does not match a new one.
    if (!g_seeded) {
        if (plat::random_bytes(&inc, sizeof inc) != 0) {
            tm_stamp st;
            tm_mark(&st);
            inc = static_cast<uint32_t>(st.usec) * 2654435761u ^ static_cast<uint32_t>(st.sec);
        }
        g_seeded = true;
    }
    rep.incno = inc;
    g_rep = rep;
    g_repmade = true;
    // DTLS is given the address of the lasting g_rep, not of the local record, and only after
    // g_rep has been filled.
    dtls_client_endpoint_set(&g_rep);
    return true;
}

// The address of a record as the messages show it.
struct addr_str {
    char t[64];
    explicit addr_str(const uint8_t *a) { addr_text(a, t, sizeof t); }
};

}  // namespace

int ipsc_wtrd_flag(int code) { return code >= 0 && code < 256 ? kWtrd.f[code] & 1 : 0; }

scmc_rep *ip_scsi_rep() { return g_repmade ? &g_rep : nullptr; }

// Closes the endpoint but leaves the sequence number in g_rep for the next one. DTLS is detached
// as well, so it does not go on using a closed endpoint. The contexts in the descriptor table stay
// open; a second call does nothing.
void ip_scsi_close() {
    if (!g_repmade) return;
    scmcrepcls(&g_rep);
    dtls_client_endpoint_set(nullptr);
    plat::event_close(g_rep.reqev);
    plat::event_close(g_rep.rspev);
    g_rep.reqev = g_rep.rspev = nullptr;
    g_rep.sock = -1;
    g_repmade = false;
}

void ipsctl_reset() {
    ip_scsi_close();
    if (g_fds) {
        // Free slots are null, which delete accepts, so the loop needs no test. Writes still held
        // back in the contexts are dropped with them.
        for (int i = 0; i < IPSC_SLOTS; ++i) delete g_fds[i];
        delete[] g_fds;
    }
    g_fds = nullptr;
    g_rep = scmc_rep{};
    // A cleared record would hold socket 0, which can be a real descriptor; -1 marks it as having
    // none.
    g_rep.sock = -1;
    g_seeded = false;
    g_rgid_read = false;
    g_rgid = -2;
}

// Returns 0 for the same peer and 1 otherwise, in the sense of memcmp. The ports must be equal,
// and both addresses are brought to 16 bytes with IPv4 in its mapped IPv6 form, so an IPv4 host
// matches itself when it is seen through an IPv6 socket.
int ipsc_samepeer(const uint8_t *a, const uint8_t *b) {
    if (memcmp(a + 2, b + 2, 2) != 0) return 1;
    auto canon = [](const uint8_t *x, uint8_t *o) {
        uint16_t f = scmc_family(x);
        memset(o, 0, 16);
        if (f == plat::UDP_AF_INET) {
            o[10] = o[11] = 0xFF;
            memcpy(o + 12, x + 4, 4);
            return true;
        }
        if (f == plat::UDP_AF_INET6) {
            memcpy(o, x + 8, 16);
            return true;
        }
        return false;
    };
    uint8_t ca[16], cb[16];
    // A family other than IPv4 and IPv6 never matches, not even a record that is equal byte for
    // byte.
    if (!canon(a, ca) || !canon(b, cb)) return 1;
    return memcmp(ca, cb, 16) == 0 ? 0 : 1;
}

// Returns a static buffer that the next call overwrites, or null when the address or the service
// cannot be used. The forms are tried in the order NONE6, dotted IPv4, NONE, host name, IPv6 text,
// and each of them needs a valid port.
uint8_t *ipcmd_sockaddr(const char *addr, const char *service) {
    static uint8_t out[32];
    if (!addr) return nullptr;
    int port = service_port(service);
    bool svc = port > 0;
    uint8_t v4[4];
    if (strcmp(addr, "NONE6") == 0 && svc) {
        make_addr(out, plat::UDP_AF_INET6, port);
        return out;
    }
    if (plat::udp_aton(addr, v4) == 0) {
        if (!svc) return nullptr;
        make_addr(out, plat::UDP_AF_INET, port);
        memcpy(out + 4, v4, 4);
        return out;
    }
    if (strcmp(addr, "NONE") == 0 && svc) {
        make_addr(out, plat::UDP_AF_INET, port);
        return out;
    }
    if (!svc) return nullptr;
    // An address text never goes to the resolver first: it would take a
    // long time to say no.
    uint8_t v6[16];
    // A colon cannot occur in a host name, so it is enough to tell an IPv6 text, which then skips
    // the resolver.
    bool is6 = strchr(addr, ':') != nullptr;
    if (!is6) {
        in6_hostent *h = in6_gethost(addr);
        // Only the first address the resolver lists is used; its type decides the family of the
        // record.
        if (h && h->h_addr_list && h->h_addr_list[0]) {
            if (h->h_addrtype == plat::NET_AF_INET6) {
                make_addr(out, plat::UDP_AF_INET6, port);
                memcpy(out + 8, h->h_addr_list[0], 16);
            } else {
                make_addr(out, plat::UDP_AF_INET, port);
                memcpy(out + 4, h->h_addr_list[0], 4);
            }
            return out;
        }
    }
    if (in6_pton(plat::NET_AF_INET6, addr, v6) == 1) {
        make_addr(out, plat::UDP_AF_INET6, port);
        memcpy(out + 8, v6, 16);
        return out;
    }
    return nullptr;
}

// Splits a name such as IPCMD-hostA-31001-3 into address "hostA", port "31001" and unit 3. The
// address ends at the first dash, so it cannot contain one itself. Returns g_server, or null; a
// name that cannot be used sets errno to ENOENT.
uint8_t *ip_scsi_open(const char *name, int *unit) {
    const char *p = nullptr;
    if (name && strncmp(name, "\\\\.\\IPCMD-", 10) == 0)
        p = name + 10;
    else if (name && strncmp(name, "IPCMD-", 6) == 0)
        p = name + 6;
    const char *dash = p ? strchr(p, '-') : nullptr;
    if (!p || !dash) {
        dg_log(MSG_BADNAME, name ? name : "");
        errno = ENOENT;
        return nullptr;
    }
    char addr[256], port[64];
    size_t alen = static_cast<size_t>(dash - p);
    const char *pf = dash + 1;
    const char *dash2 = strchr(pf, '-');
    size_t plen = dash2 ? static_cast<size_t>(dash2 - pf) : strlen(pf);
    // Parts that do not fit are refused rather than cut, since a shortened name could be a
    // different host.
    if (alen >= sizeof addr || plen >= sizeof port) {
        dg_log(MSG_BADADDR, name);
        errno = ENOENT;
        return nullptr;
    }
    memcpy(addr, p, alen), addr[alen] = '\0';
    memcpy(port, pf, plen), port[plen] = '\0';
    uint8_t *a = ipcmd_sockaddr(addr, port);
    if (!a) {
        dg_log(MSG_BADADDR, name);
        errno = ENOENT;
        return nullptr;
    }
    uint8_t server[32];
    // This copy is needed because make_endpoint calls ipcmd_sockaddr again for the local address,
    // which overwrites the static buffer that a points to.
    memcpy(server, a, sizeof server);
    long u = 0;
    // Without a third part the unit stays 0, but a trailing dash with nothing after it is an
    // error. The limit of 255 comes from the single CDB byte that carries the unit.
    if (dash2 && (!parse_unit(dash2 + 1, &u) || u < 0 || u > 255)) {
        dg_log(MSG_BADUNIT, name);
        errno = ENOENT;
        return nullptr;
    }
    memcpy(g_server, server, sizeof g_server);
    if (unit) *unit = static_cast<int>(u);
    // Later opens share the endpoint made by the first one; the family of the first server decided
    // the family of its local address.
    if (g_repmade) return g_server;
    if (!make_endpoint(scmc_family(server))) return nullptr;
    return g_server;
}

int ip_sctl_open(const char *name, int mode) {
    if (!g_rgid_read) {
        // Set before the setting is read, so the look-up and its message happen once, even if this
        // open then fails.
        g_rgid_read = true;
        const char *v = plat::env_get("DAXOM_IPCMDRGID");
        g_rgid = v ? atol(v) : -2;
        if (g_rgid >= 0) dg_log(MSG_RGID, "DAXOM_IPCMDRGID", static_cast<int>(g_rgid));
    }
    int unit = 0;
    uint8_t *srv = ip_scsi_open(name, &unit);
    if (!srv) return -1;
    if (!g_fds) {
        g_fds = new (std::nothrow) rscsi_ctx *[IPSC_SLOTS]();
        if (!g_fds) {
            dg_log("%s", MSG_FDMEM);
            return -1;
        }
    }
    // Takes the lowest free slot, so the descriptor of a closed device can be given out again by
    // the next open.
    int slot = 0;
    while (slot < IPSC_SLOTS && g_fds[slot]) ++slot;
    if (slot == IPSC_SLOTS) {
        dg_lograw(MSG_FDMAX, IPSC_SLOTS);
        errno = EINVAL;
        return -1;
    }
    auto *c = new (std::nothrow) rscsi_ctx();
    if (!c) {
        dg_log("%s", MSG_CTXMEM);
        return -1;
    }
    c->mode = mode;
    c->unit = static_cast<uint8_t>(unit);
    // srv points to g_server, which the next open overwrites, so each context keeps its own copy.
    memcpy(c->server, srv, sizeof c->server);
    g_fds[slot] = c;
    return slot + IPSC_FD_MIN;
}

int ip_sctl_close(int fd) {
    rscsi_ctx *c = ctx_of(fd);
    if (!c) {
        errno = EBADF;
        return -1;
    }
    delete c;
    g_fds[fd - IPSC_FD_MIN] = nullptr;
    return 0;
}

// Works like lseek with how 0 (absolute) and 1 (relative). A relative seek by 0 just reads the
// position, which is how ip_sctl_wtrd uses it.
int ip_sctl_seek(int fd, int64_t offset, int how) {
    rscsi_ctx *c = ctx_of(fd);
    if (!c) {
        errno = EBADF;
        return -1;
    }
    if (how == 0)
        c->pos = static_cast<int32_t>(offset);
    else if (how == 1)
        c->pos = static_cast<int32_t>(static_cast<uint32_t>(c->pos) + static_cast<uint32_t>(offset));
    else {
        // An unknown mode also spoils the position: ip_sctl_wtrd then refuses to work on this
        // descriptor until a new seek makes the position valid again.
        c->pos = -1;
        errno = EINVAL;
    }
    return c->pos;
}

int ipsc_send(const uint8_t *server, conmsg *m, uint32_t *inc) {
    if (!g_repmade) return -1;
    memcpy(m->sender, g_rep.own, 32);
    // The peer field names the destination here; after a receive, ipsc_wait reads the same field
    // to learn whom the datagram came from.
    memcpy(g_rep.peer, server, 32);
    // Each send takes a new number, even one that fails. The caller gets it through inc and must
    // hand it to ipsc_wait to find the matching answer.
    m->incno = *inc = ++g_rep.incno;
    return scmcrio(SCMCU_SEND, &g_rep, m, nullptr) == 0 ? 0 : -1;
}

rscsi_ctx *ipsc_ctx(int fd) { return ctx_of(fd); }
// Tells apart what ctx_of merges: -1 for a value that cannot be a descriptor or when there is no
// table yet, 0 for a closed slot, 1 for an open one.
int ipsc_fdstate(int fd) {
    if (fd < IPSC_FD_MIN || fd > -2 || !g_fds) return -1;
    return g_fds[fd - IPSC_FD_MIN] ? 1 : 0;
}

// Receives until the answer to request inc arrives or the budget is used up, and returns the
// status in the answer. Datagrams that do not fit are handed to report and dropped, so they do not
// end the wait.
int ipsc_wait(const uint8_t *server, uint32_t inc, int wait, conmsg *r,
              const std::function<void(int kind, int a, int b)> &report) {
    if (wait < 1) wait = 1;
    r->msglen = 0;
    for (;;) {
        // The same budget variable goes into every receive and is not refilled in the loop, so
        // dropped datagrams do not restart the time. A failed receive with budget left is simply
        // tried again.
        if (scmcrio(SCMCU_RECV_BUDGET, &g_rep, r, &wait) != 0) {
            if (wait <= 0) {
                report(IPSC_W_TIMEOUT, 0, 0);
                // An empty message goes with the local time-out, so that ip_pass_io can tell it
                // from an equal status that a server sent along with data.
                r->msglen = 0;
                return static_cast<int>(IPSC_ST_TIMEOUT);
            }
            continue;
        }
        uint16_t fam = scmc_family(r->sender);
        // The family field doubles as a byte-order mark. A sender of the other byte order shows
        // family 2 as 0x0200; the shift restores 2, and the sequence number must be swapped as
        // well before it is compared.
        if (fam == 0x0200 || fam == 0x0600) {
            fam = static_cast<uint16_t>(fam >> 8);
            scmc_swap32(&r->incno);
        }
        if (fam == WIRE_AF_INET6) fam = plat::UDP_AF_INET6;
        // Type 6 is a command and 14 is its reply, by the rule that a reply has the request's type
        // plus 8.
        if ((fam != plat::UDP_AF_INET && fam != plat::UDP_AF_INET6) || (r->type != 6 && r->type != 14)) {
            report(IPSC_W_BADMSG, fam, r->type);
            continue;
        }
        // Typically the late answer to a request that has already timed out; the right one may
        // still come.
        if (r->incno != inc) {
            report(IPSC_W_BADINC, static_cast<int>(inc), static_cast<int>(r->incno));
            continue;
        }
        // Only the host the request went to answers it.
        if (ipsc_samepeer(g_rep.peer, server) != 0) {
            report(IPSC_W_BADSRC, 0, 0);
            continue;
        }
        return r->status;
    }
}

// Returns 0 whenever the request was sent, even if no answer came: the outcome is in req->status.
// -1 with errno means that nothing went out. kept is the command block held back by ipsc_ioctl and
// is sent along with a read.
int ip_scsi_io(const uint8_t *server, sc_req *req, uint32_t keptlen, const uint8_t *kept) {
    errno = 0;
    if (!g_repmade) {
        errno = EBADF;
        return -1;
    }
    addr_str to(server);
    alignas(16) uint8_t buf[CONMSG_HDR + IPSC_CDBAREA + CONMSG_MAX] = {};
    auto *m = reinterpret_cast<conmsg *>(buf);
    uint8_t *body = buf + CONMSG_HDR;
    bool read = (req->xferdir & 1) != 0;
    uint32_t cdblen = req->cdblen > IPSC_CDBAREA ? IPSC_CDBAREA : req->cdblen;
    // 64 bits, since a 32-bit xferlen near its maximum would wrap when the CDB area is added and
    // then pass the size check below.
    int64_t msglen;
    if (read && keptlen == 0)
        msglen = cdblen;
    else if (read)
        msglen = static_cast<int64_t>(keptlen) + IPSC_CDBAREA;
    else
        msglen = static_cast<int64_t>(req->xferlen) + IPSC_CDBAREA;
    // One request, one datagram: what does not fit is refused, not cut.
    if (msglen + CONMSG_HDR > CONMSG_MAX) {
        dg_log(MSG_TOOBIG, to.t, static_cast<int>(msglen));
        errno = EINVAL;
        return -1;
    }
    m->type = 6;
    memcpy(body, req->cdb, cdblen);
    // Data starts behind the full CDB area, however short the CDB is; the zeros of the cleared
    // buffer fill the gap.
    if (read && keptlen) memcpy(body + IPSC_CDBAREA, kept, keptlen);
    if (!read && req->xferlen) memcpy(body + IPSC_CDBAREA, req->data, req->xferlen);
    m->msglen = static_cast<int32_t>(msglen);
    uint32_t inc = 0;
    if (ipsc_send(server, m, &inc) != 0) {
        dg_log("%s", MSG_SENDFAIL);
        errno = EIO;
        return -1;
    }
    // The request's time-out is ten times the wait's unit: with a monitor time-out of 30,
    // ip_sctl_wtrd sets 30 / 2 * 10 = 150, and the wait here is 15 again.
    int wait = static_cast<int>(req->timeout / 10);
    alignas(16) uint8_t rbuf[CONMSG_MAX];
    auto *r = reinterpret_cast<conmsg *>(rbuf);
    req->status = IPSC_ST_WAITING;
    int32_t rlen = 0;
    int st = ipsc_wait(server, inc, wait, r, [&](int kind, int a, int b) {
        switch (kind) {
        case IPSC_W_TIMEOUT: dg_log(MSG_TIMEOUT, to.t); break;
        case IPSC_W_BADMSG: dg_log(MSG_BADMSG, to.t, a, b); break;
        case IPSC_W_BADINC: dg_log(MSG_BADINC, to.t, a, b); break;
        default: {
            addr_str from(g_rep.peer);
            dg_log(MSG_BADSRC, to.t, from.t);
        }
        }
    });
    req->status = static_cast<uint32_t>(st);
    rlen = r->msglen;
    req->rawstatus = req->status;
    req->xferred = 0;
    req->senselen = 0;
    // The bytes behind the CDB area of the answer. After a time-out rlen is 0 and n negative, so
    // the copies below are skipped.
    int n = rlen - static_cast<int>(IPSC_CDBAREA);
    const uint8_t *rdata = rbuf + CONMSG_HDR + IPSC_CDBAREA;
    char title[96];
    snprintf(title, sizeof title, TTL_CDB, to.t);
    if (req->status == SC_ST_GOOD) {
        if (!read) {
            // An answer to a write carries no count that is used here, so good status stands for
            // the whole length.
            req->xferred = req->xferlen;
        } else if (n > 0 && static_cast<uint32_t>(n) <= req->xferlen) {
            // An answer longer than the caller's buffer is not copied at all; xferred then stays
            // 0, which ip_sctl_wtrd reports as a length error.
            memcpy(req->data, rdata, static_cast<size_t>(n));
            req->xferred = static_cast<uint32_t>(n);
        }
    } else if (req->status == SC_ST_CHECK) {
        dg_hexdump(1, title, req->cdb, static_cast<int>(cdblen));
        if (!read) dg_hexdump(1, TTL_DATA, req->data, static_cast<int>(req->xferlen));
        if (n > 0 && n <= 256) {
            memcpy(req->sense, rdata, static_cast<size_t>(n));
            req->senselen = static_cast<uint32_t>(n);
        }
    } else {
        dg_hexdump(1, title, req->cdb, static_cast<int>(cdblen));
    }
    return 0;
}

// For SC_INQUIRY, request points to a buffer of at least 256 bytes; for SC_REQUEST it points to an
// sc_req. As with ip_scsi_io, a return of 0 for SC_REQUEST still needs a look at the status.
int ipsc_ioctl(int fd, int kind, void *request) {
    errno = 0;
    rscsi_ctx *c = ctx_of(fd);
    if (!c) {
        errno = EBADF;
        return -1;
    }
    if (kind == SC_INQUIRY) {
        sc_req r{};
        r.xferdir = 1;
        r.cdb[0] = 0x12, r.cdb[1] = c->unit, r.cdb[4] = 0xFF;
        r.cdblen = 6;
        r.data = request;
        r.xferlen = 256;
        r.timeout = static_cast<uint32_t>(inq_tov());
        if (ip_scsi_io(c->server, &r, 0, nullptr) != 0) return -1;
        if (r.status == SC_ST_GOOD) return 0;
        errno = r.status == IPSC_ST_NOTSERVED ? ENXIO : EIO;
        return -1;
    }
    if (kind != SC_REQUEST) {
        errno = EINVAL;
        return -1;
    }
    auto *r = static_cast<sc_req *>(request);
    // The unit is written into the caller's own CDB, so each request must leave byte 1 free for
    // it.
    r->cdb[1] = c->unit;
    if (r->xferdir & 1) {
        int rc = ip_scsi_io(c->server, r, c->keptlen, c->kept);
        // The held block is given up only after an answer with good or check status. After a
        // time-out or a busy status it stays, so the repeated read carries it again.
        if (rc == 0 && (r->status == SC_ST_GOOD || r->status == SC_ST_CHECK)) c->keptlen = 0;
        return rc;
    }
    const uint8_t *data = static_cast<const uint8_t *>(r->data);
    // Byte 5 of the block is the command code, hence the length test before it. A listed code is
    // held in the context and reported as written, though nothing has been sent yet; the next read
    // takes it to the server.
    if (r->xferlen > 5 && ipsc_wtrd_flag(data[5])) {
        if (c->keptlen) dg_log("%s", MSG_DUPWT);
        uint32_t n = r->xferlen < IPSC_KEEPMAX ? r->xferlen : IPSC_KEEPMAX;
        memcpy(c->kept, data, n);
        c->keptlen = n;
        r->xferred = r->xferlen;
        r->status = SC_ST_GOOD;
        return 0;
    }
    // A write of another kind breaks the write-read pair, so the held block is dropped instead of
    // travelling with some later, unrelated read.
    if (c->keptlen) {
        dg_log("%s", MSG_RESETWT);
        c->keptlen = 0;
    }
    return ip_scsi_io(c->server, r, 0, nullptr);
}

// Transfers whole 512-byte blocks at the current position and returns length, or -1 with errno.
// The position moves on only after a complete transfer, so the caller can repeat a failed one.
int ip_sctl_wtrd(int write, int fd, void *buffer, int length, int retry) {
    errno = 0;
    int pos = ip_sctl_seek(fd, 0, 1);
    // errno was cleared on entry, so EBADF here really comes from this seek; a position of -1 left
    // by an earlier bad seek is reported as a block size error instead.
    if (pos < 0 && errno == EBADF) return -1;
    if (pos < 0 || pos % kBlk != 0 || length < 0 || length % kBlk != 0) {
        dg_log("%s", MSG_BLKSIZE);
        errno = EINVAL;
        return -1;
    }
    auto *buf = static_cast<uint8_t *>(buffer);
    sc_req r{};
    r.cdb[0] = write ? 0x2A : 0x28;
    // Position and length become block numbers: position 1024 with length 512 gives LBA 2 and a
    // count of 1.
    put_be32(r.cdb + 2, static_cast<uint32_t>(pos / kBlk));
    put_be16(r.cdb + 7, static_cast<uint32_t>(length / kBlk));
    if (g_rgid >= 0) {
        // The group number is split over two bytes. 300 (0x12C) gives 0x10 from 300 / 16 = 18,
        // plus the low bit, so 0x11 in byte 6, and 0x2C in byte 9.
        r.cdb[6] = static_cast<uint8_t>(r.cdb[6] | ((g_rgid / 16) & 0xF0) | 1);
        r.cdb[9] = static_cast<uint8_t>(g_rgid & 0xFF);
    }
    if (retry == 1) r.cdb[6] = static_cast<uint8_t>(r.cdb[6] | 2);
    r.xferdir = write ? 0 : 1;
    r.cdblen = 10;
    r.data = buffer;
    r.xferlen = static_cast<uint32_t>(length);
    r.timeout = static_cast<uint32_t>(cfg_mon_timeout() / 2 * 10);

    int result = -1;
    sctl_retry st;  // retries that use up no try are bounded as on a local disk
    while (!st.done && st.tries < kTries) {
        // A failure of the exchange itself ends the loop at once; only a status from the server
        // can lead to a retry.
        if (ipsc_ioctl(fd, SC_REQUEST, &r) < 0) {
            syserr("ipsc_ioctl", "ip_sctl_wtrd", __LINE__);
            st.err = EIO;
            st.done = true;
            break;
        }
        switch (r.status) {
        case SC_ST_GOOD:
            if (r.xferred == static_cast<uint32_t>(length)) {
                result = length;
                ip_sctl_seek(fd, length, 1);
                st.err = 0;
            } else {
                dg_log(MSG_DATALEN, static_cast<int>(r.xferred), length);
                st.err = EIO;
            }
            st.done = true;
            break;
        case SC_ST_CHECK:
            st.step(sctl_sense(r, buf, st.tries, MSG_CHECK, TTL_SENSE, &st.err));
            break;
        case SC_ST_BUSY:
        case SC_ST_QFULL:
            dg_log("%s", r.status == SC_ST_BUSY ? MSG_BUSY : MSG_QFULL);
            st.step(sctl_step::pause_free_retry);
            break;
        case IPSC_ST_NOTSERVED:
            dg_log("%s", MSG_SELTO);
            st.step(sctl_step::pause_retry);
            break;
        // A time-out has no case of its own, so it ends here with EIO and is not retried.
        default:
            dg_log("%s", MSG_UNKNOWN);
            dg_log(MSG_CDBSTAT, r.status);
            st.err = EIO, st.done = true;
            break;
        }
    }
    // Reached without done when the tries are used up; st.err may not have been set by then.
    if (!st.done) st.err = EIO;
    if (st.err) {
        errno = st.err;
        return -1;
    }
    return result;
}

// Returns the static g_inq, valid until the next call, or null when the device cannot be asked or
// is not a disk. The temporary descriptor is closed on every path after the open.
sdev_inqinfo *ip_sdevinq83(const char *name) {
    int fd = ip_sctl_open(name, 2);
    if (fd == -1) {
        syserr("ipsc_open", "ip_sdevinq83", __LINE__);
        return nullptr;
    }
    alignas(512) uint8_t d[512] = {};
    if (ipsc_ioctl(fd, SC_INQUIRY, d) != 0) {
        syserr("ipsc_ioctl", "ip_sdevinq83", __LINE__);
        ip_sctl_close(fd);
        return nullptr;
    }
    g_inq = sdev_inqinfo{};
    memcpy(g_inq.vendor, d + 8, 8);
    memcpy(g_inq.product, d + 16, 16);
    if (d[0] != 0) {
        dg_log(MSG_NOTDISK, g_inq.vendor, g_inq.product);
        ip_sctl_close(fd);
        return nullptr;
    }
    // Looks for the end of the product name, its first space. For "X-CM " at byte 16 that space is
    // byte 20, and bytes 17 to 19 are "-CM". Starting the comparison at 19 keeps it inside the
    // name.
    for (int i = 16; i < 256; ++i) {
        if (d[i] != ' ') continue;
        if (i >= 19 && memcmp(d + i - 3, "-CM", 3) == 0) g_inq.cmddev = 1;
        break;
    }
    // Byte 4 counts the bytes after itself, so 0x33 means 56 bytes in all. The fields at 36 to 50
    // are read only if they were sent; otherwise just the names and cmddev are filled.
    if (d[4] < 0x33) {
        dg_log(MSG_NOVOLSTAT, g_inq.vendor, g_inq.product);
        ip_sctl_close(fd);
        return &g_inq;
    }
    if (d[50] >= 'a' && d[50] <= 'z') d[50] = static_cast<uint8_t>(d[50] - 'a' + 'A');
    // The field has no terminator of its own; the zeroed copy ends it for strtol, which is why len
    // must stay below 16.
    auto num = [&](int from, int len, int base) {
        char t[16] = {};
        memcpy(t, d + from, static_cast<size_t>(len));
        return static_cast<int32_t>(strtol(t, nullptr, base));
    };
    if ((d[4] >= 0x8B && memcmp(d + 128, "PW00", 4) == 0) ||
        (d[36] == '7' && (d[37] == '1' || d[37] == '3' || d[37] == '5' || d[37] == '7'))) {
        g_inq.serial = num(36, 8, 10);
    } else if (d[36] == '5' && (d[37] == '0' || d[37] == '1')) {
        g_inq.serial = num(39, 5, 16);
        // Three leading digits count from 500 in steps of 100000: "501" followed by "0012C" gives
        // 300 + 1 * 100000 = 100300.
        if (d[38] != ' ') g_inq.serial += (num(36, 3, 10) - 500) * 100000;
    } else {
        g_inq.serial = num(40, 4, 16);
    }
    g_inq.ldev = num(44, 4, 16);
    snprintf(g_inq.port, sizeof g_inq.port, "CL%c-%c", d[49], d[50]);
    ip_sctl_close(fd);
    return &g_inq;
}
