// The out-of-band command device's server. Every request is checked against
// the allowed instances, and only block reads and writes of the command LBA
// (or of the system-data LBAs, for attach and detach) and INQUIRY reach a
// device.
#include "config/daxomc_ipsrv.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "config/cmddevio.h"
#include "config/daxomc.h"
#include "config/daxomcfg_set.h"
#include "config/daxomcfg_unit.h"
#include "config/daxopprc.h"
#include "config/ipsctl.h"
#include "config/sdaxomc_udp.h"
#include "foundation/daxodg.h"
#include "foundation/neighbours.h"
#include "foundation/timer.h"
#include "platform/random.h"
#include "platform/udp.h"

namespace {

// Serves SCSI commands that clients send for this daemon's command devices. cmdr_rsccmdrf checks
// the length, the unit and the sender, then runs the command on a local device or, when the unit
// is itself a remote command device, relays it. ip_pass_io relays and waits; ip_pass_aio queues a
// record and returns at once. Such a record is finished by cmdr_rsccmdack when the answer arrives
// or by mon_rsctmo when the time is up, and the one that finishes it also answers the requester,
// unlinks the record and frees it.
constexpr int kCdbArea = 16;
constexpr uint32_t kNotServed = 0x30000;
constexpr uint32_t kTimeout = 1024;
constexpr int kTrcCat = 15;

constexpr const char *TRC_REQ =
    "[RCOM][R_SC_COMMAND] : SENDER_IP = [%s], PORT = [0x%04X], CDB = [0x%02X], LBA = [0x%04X]\n";
constexpr const char *MSG_BADUNIT =
    "ERROR: cmdr_rsccmdrf [Unit ID(%d) is Invalid, and should be specified within (%d) on Sender IP = %s ]\n";
constexpr const char *MSG_REJECT =
    "WARNING: cmdr_rsccmdrf [Rejected to attach from SENDER_IP = [%s], PORT = [0x%04X] for IP Security ]\n";
constexpr const char *MSG_REJECTIO =
    "WARNING: cmdr_rsccmdrf [Rejected a request from SENDER_IP = [%s], PORT = [0x%04X] for IP Security ]\n";
constexpr const char *MSG_OPENLIST =
    "WARNING: cmdr_rsccmdrf [DAXOM_ALLOW_INST is not defined, requests from every instance are admitted]\n";
constexpr const char *MSG_IPHDL = "ERROR: cmdr_rsccmdrf [Handle returned for IPCMDDEV is Invalid]\n";
constexpr const char *MSG_IPCLOSED = "ERROR: cmdr_rsccmdrf [Handle returned for IPCMDDEV is already closed]\n";
constexpr const char *MSG_HDL = "ERROR: cmdr_rsccmdrf [Handle returned for CMDDEV is Invalid]\n";
constexpr const char *MSG_IPSCTMO =
    "WARNING: cmdr_rsccmdrf [changed CMDDEV on unitID# %d because of IPSC_Timeout_Error]\n";
constexpr const char *MSG_SCTMO = "WARNING: cmdr_rsccmdrf [changed CMDDEV on unitID# %d because of SC_Timeout_Error]\n";
constexpr const char *TRC_DETACH = "[RCOM][R_SC_COMMAND] : Detached Instance is #%s from SENDER_IP = [%s], PORT = [0x%04X]\n";
constexpr const char *TRC_ATTACH = "[RCOM][R_SC_COMMAND] : Attached Instance is #%s from SENDER_IP = [%s], PORT = [0x%04X]\n";
constexpr const char *TRC_MISSING =
    "[RCOM][R_SC_COMMAND] : Detected missing LBA = 0x%08x, seeking LBA = 0x%08x from SENDER_IP = [%s], PORT = [0x%04X]\n";
constexpr const char *MSG_PSEND = "ERROR: ip_pass_io(Sender IP = %s) [scmcrio(send) failed]\n";
constexpr const char *MSG_PTMO = "ERROR:ip_pass_io(From Sender IP = %s, To_addr IP = %s) [Timeout for passing IO]\n";
constexpr const char *MSG_PBADMSG =
    "ERROR:ip_pass_io(From Sender IP = %s, To_addr IP = %s) [Invalid conmsg], rcv_sin_family = 0x%04X, rcv_type = "
    "0x%04X\n";
constexpr const char *MSG_PBADINC =
    "ERROR:ip_pass_io(From Sender IP = %s, To_addr IP = %s) [Invalid incno], send_incno = %d, rcv_incno = %d\n";
constexpr const char *MSG_PBADSRC = "ERROR:ip_pass_io(From Sender IP = %s, To_addr IP = %s) [Invalid sender]\n";
constexpr const char *MSG_AMEM = "R_SC_COMMAND_FAIL(Sender IP = %s) : malloc() failed\n";
constexpr const char *MSG_ATMO = "R_SC_COMMAND_FAIL(Sender IP = %s) : tm_timeout() error\n";
constexpr const char *MSG_ASND = "R_SC_COMMAND_FAIL(Sender IP = %s) : cmr_snd() failed\n";
constexpr const char *TRC_ACK = "[DMON][R_SC_COMMAND_ACK] : SENDER_IP = [%s], PORT = [0x%04X]\n";
constexpr const char *MSG_ACKHDL = "R_SC_COMMAND_ACK(Sender IP = %s) : Invalid Handle (Can't find rscmsg_queue)\n";
constexpr const char *MSG_RSCTMO =
    "WARNING: mon_rsctmo [changed CMDDEV on unitID# %d because of Timeout on IP_SC_PASSING state, the requested "
    "Sender IP = %s may be failed.]\n";

constexpr uint8_t kRefusal[16] = {0x70, 0, 0x05, 0, 0, 0, 0, 0x58, 0, 0, 0, 0, 0xFE, 0, 0, 0};

bool g_openlist_told = false;
// The unit ID the request being relayed addressed (its CDB names the
// device's unit by then); -1 outside the request handler.
int g_req_unit = -1;
// 0 means not yet started; next_token never gives it out.
uint64_t g_token = 0;

uint8_t *body_of(conmsg *m) { return reinterpret_cast<uint8_t *>(m) + CONMSG_HDR; }
uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8),
    p[3] = static_cast<uint8_t>(v);
}
int port_of(const uint8_t *a) { return a[2] << 8 | a[3]; }
void addr_text(const uint8_t *a, char *buf, int size) {
    if (plat::udp_addrtext(a, buf, size) != 0) snprintf(buf, static_cast<size_t>(size), "?");
}
// This range marks a read as an attach and a write as a detach; the low 12 bits then name the
// instance.
bool sysdata_lba(uint32_t lba) { return lba >= 0xF000 && lba <= 0xFFFF; }
void inst_text(uint32_t lba, char *buf, size_t size) {
    // The field holds the instance number plus one, leaving 0 for none: 0xF000 gives "none" and
    // 0xF003 gives "2".
    int n = static_cast<int>(lba & 0xFFF);
    if (n == 0)
        snprintf(buf, size, "none");
    else
        snprintf(buf, size, "%d", n - 1);
}
void set_handle(conmsg *m, uint64_t h) {
    m->hdl_hi = static_cast<uint32_t>(h >> 32);
    m->hdl_lo = static_cast<uint32_t>(h);
}
uint64_t handle_of(const conmsg *m) { return static_cast<uint64_t>(m->hdl_hi) << 32 | m->hdl_lo; }

// Takes the record out of the queue, whether it is first, last or alone there, but does not free
// it; the caller does that afterwards.
void unlink_node(rscmsg_node *n) {
    rscmsg_q *q = rscmsg_queue();
    (n->prev ? n->prev->next : q->head) = n->next;
    (n->next ? n->next->prev : q->tail) = n->prev;
    --q->count;
}

uint64_t next_token() {
    if (g_token == 0 && plat::random_bytes(&g_token, sizeof g_token) != 0) g_token = 1;
    // The counter skips 0 when it wraps, because 0 would make the next call draw a new start
    // value.
    if (++g_token == 0) ++g_token;
    return g_token;
}

int mon_half() {
    int t = cfg_mon_timeout() / 2;
    // Half of 1 is 0 in integer division; the floor keeps at least one unit of waiting time.
    return t < 1 ? 1 : t;
}

}  // namespace

void ipsrv_reset() {
    g_openlist_told = false;
    g_token = 0;
}

// Null means admitted; otherwise the result points to the 16 bytes that the refusal carries as
// sense data. With an empty list every sender is admitted, and the log says so once until
// ipsrv_reset.
const uint8_t *cmdr_allowchk(const conmsg *msg) {
    const cfg_sockaddr *e = cfg_allowinst_next(nullptr);
    if (!e) {
        if (!g_openlist_told) dg_log("%s", MSG_OPENLIST);
        g_openlist_told = true;
        return nullptr;
    }
    // ipsc_samepeer compares the port along with the address, so an entry admits one port of a
    // host and not the whole host.
    for (; e; e = cfg_allowinst_next(e))
        if (ipsc_samepeer(reinterpret_cast<const uint8_t *>(e), msg->sender) == 0) return nullptr;
    return kRefusal;
}

// Relays the request and waits for the answer, whose body and length replace those in msg; the
// header of msg still names the original requester. Returns the status to report.
int ip_pass_io(const uint8_t *server, conmsg *msg, const char *sender) {
    if (!ip_scsi_rep()) {
        msg->msglen = 0;
        return static_cast<int>(kNotServed);
    }
    alignas(16) uint8_t buf[CONMSG_HDR + kCdbArea + CONMSG_MAX] = {};
    auto *m = reinterpret_cast<conmsg *>(buf);
    int len = msg->msglen < 0 ? 0 : msg->msglen > CONMSG_MAX - CONMSG_HDR ? CONMSG_MAX - CONMSG_HDR : msg->msglen;
    // The relay goes out from a copy, because ipsc_send writes this daemon's own address and a new
    // sequence number into the header.
    memcpy(buf, msg, static_cast<size_t>(CONMSG_HDR + len));
    m->msglen = len;
    uint32_t inc = 0;
    if (ipsc_send(server, m, &inc) != 0) {
        dg_log(MSG_PSEND, sender);
        msg->msglen = 0;
        return static_cast<int>(kNotServed);
    }
    char to[64];
    addr_text(server, to, sizeof to);
    alignas(16) uint8_t rbuf[CONMSG_MAX];
    auto *r = reinterpret_cast<conmsg *>(rbuf);
    int st = ipsc_wait(server, inc, mon_half(), r, [&](int kind, int a, int b) {
        switch (kind) {
        case IPSC_W_TIMEOUT: dg_log(MSG_PTMO, sender, to); break;
        case IPSC_W_BADMSG: dg_log(MSG_PBADMSG, sender, to, a, b); break;
        case IPSC_W_BADINC: dg_log(MSG_PBADINC, sender, to, a, b); break;
        default: dg_log(MSG_PBADSRC, sender, to); break;
        }
    });
    // Only an empty message marks the local time-out; the same status with a body came from the
    // server and is passed on with its data.
    if (st == static_cast<int>(kTimeout) && r->msglen == 0) {
        msg->msglen = 0;
        return st;
    }
    memcpy(body_of(msg), rbuf + CONMSG_HDR, static_cast<size_t>(r->msglen));
    msg->msglen = r->msglen;
    return st;
}

// Returns 0 once the record is queued, and then the caller must not reply. Any other value is a
// status for an immediate reply, and no record is left behind.
int ip_pass_aio(const uint8_t *server, conmsg *msg, const char *sender) {
    auto *n = new (std::nothrow) rscmsg_node();
    if (!n) {
        dg_log(MSG_AMEM, sender);
        msg->msglen = 0;
        return static_cast<int>(kNotServed);
    }
    // The timer is armed before the record enters the queue, so if that fails there is nothing to
    // take back but the memory.
    if (!tm_timeout(n, mon_rsctmo, mon_half(), nullptr)) {
        delete n;
        dg_log(MSG_ATMO, sender);
        msg->msglen = 0;
        return static_cast<int>(kNotServed);
    }
    int len = msg->msglen < 0 ? 0 : msg->msglen > CONMSG_MAX - CONMSG_HDR ? CONMSG_MAX - CONMSG_HDR : msg->msglen;
    // Two copies are kept: req holds the requester's address, number and handle for the final
    // reply, while relay gets a sequence number of its own.
    memcpy(n->req, msg, static_cast<size_t>(CONMSG_HDR + len));
    memcpy(n->relay, msg, static_cast<size_t>(CONMSG_HDR + len));
    auto *req = reinterpret_cast<conmsg *>(n->req);
    auto *rel = reinterpret_cast<conmsg *>(n->relay);
    req->msglen = rel->msglen = len;
    // The CDB in msg already names the remote device's unit, so the requested one comes from
    // g_req_unit, and the next line puts it back into the reply.
    n->unitid = g_req_unit >= 0 ? g_req_unit : static_cast<int32_t>(reinterpret_cast<uint8_t *>(msg)[CONMSG_HDR + 1]);
    reinterpret_cast<uint8_t *>(n->req)[CONMSG_HDR + 1] = static_cast<uint8_t>(n->unitid);
    memcpy(n->server, server, sizeof n->server);
    snprintf(n->sender, sizeof n->sender, "%s", sender);
    n->token = next_token();
    scmc_rep *rep = ip_scsi_rep();
    // Relays draw from the same counter as the client's own requests, so the two do not use the
    // same number while the endpoint lasts. Without an endpoint, the low half of the token serves.
    rel->incno = rep ? ++rep->incno : static_cast<uint32_t>(n->token);
    rscmsg_q *q = rscmsg_queue();
    n->prev = q->tail;
    (q->tail ? q->tail->next : q->head) = n;
    q->tail = n;
    ++q->count;
    // A failed send is only logged. The record stays queued, and the timer later gives the
    // requester a time-out.
    if (cmr_snd(rel, n->token, R_SC_COMMAND, len + CONMSG_HDR, server) != 0) dg_log(MSG_ASND, sender);
    return 0;
}

conmsg *cmdr_rsccmdack(conmsg *msg, uint64_t handle, int) {
    char from[64];
    addr_text(msg->sender, from, sizeof from);
    if (dg_trace_on()) dg_trclvl(7, 23, DG_CAT_END, TRC_ACK, from, port_of(msg->sender));
    // Done before the search, so it happens for an answer that matches no record as well.
    cmr_sndwq(handle, 0);
    rscmsg_node *n = rscmsg_queue()->head;
    for (; n; n = n->next) {
        auto *rel = reinterpret_cast<conmsg *>(n->relay);
        // The answer must come from the host the relay went to.
        if (n->token == handle && rel->incno == msg->incno && ipsc_samepeer(n->server, msg->sender) == 0) break;
    }
    if (!n) {
        dg_log(MSG_ACKHDL, from);
        return nullptr;
    }
    // The timer must be stopped before the record is freed, or it would fire later with a pointer
    // to freed memory.
    tm_untimeout(n);
    auto *req = reinterpret_cast<conmsg *>(n->req);
    int len = msg->msglen < 0 ? 0 : msg->msglen > CONMSG_MAX - CONMSG_HDR ? CONMSG_MAX - CONMSG_HDR : msg->msglen;
    memcpy(n->req + CONMSG_HDR, body_of(msg), static_cast<size_t>(len));
    req->msglen = len;
    // The handle was put into the message by cmdr_rsccmdrf before the relay, so the reply reaches
    // the original request and not the relayed one. Null is returned below because this is the
    // only reply needed.
    cmr_rspsnd(req, handle_of(req), msg->status, len + CONMSG_HDR, req);
    unlink_node(n);
    delete n;
    return nullptr;
}

void mon_rsctmo(void *record) {
    auto *n = static_cast<rscmsg_node *>(record);
    // Only a record still queued is answered: a stale timer finds nothing.
    rscmsg_node *x = rscmsg_queue()->head;
    while (x && x != n) x = x->next;
    // Up to this test the pointer is only compared, never followed, so a record already freed is
    // not touched.
    if (!x) return;
    cmr_sndwq(n->token, 1);
    // The local unit number is meant here, not the remote one, which is why the record keeps it.
    unit_cmddev_close(n->unitid);
    dg_log(MSG_RSCTMO, n->unitid, n->sender);
    auto *req = reinterpret_cast<conmsg *>(n->req);
    req->msglen = 0;
    cmr_rspsnd(req, handle_of(req), static_cast<int>(kTimeout), CONMSG_HDR, req);
    unlink_node(n);
    delete n;
}

// Builds the reply in the request's own buffer and returns it, or returns null when an
// asynchronous relay will answer later. The loop runs once; it exists so that each break reaches
// the common end, which sets handle and status.
conmsg *cmdr_rsccmdrf(conmsg *msg, uint64_t handle, int) {
    char sender[64];
    addr_text(msg->sender, sender, sizeof sender);
    int sport = port_of(msg->sender);
    uint8_t *body = body_of(msg);
    uint32_t status = 0;
    // An impossible length counts as empty, and the unit test below then turns the request down.
    if (msg->msglen < 0 || msg->msglen > CONMSG_MAX - CONMSG_HDR) msg->msglen = 0;
    // A short request's CDB area reads as zeros beyond what was sent.
    if (msg->msglen < kCdbArea) memset(body + msg->msglen, 0, static_cast<size_t>(kCdbArea - msg->msglen));
    int unit = body[1];
    uint32_t lba = be32(body + 2);
    if (dg_trace_on()) dg_trclvl(1, kTrcCat, DG_CAT_END, TRC_REQ, sender, sport, body[0], lba);
    bool rw = body[0] == 0x28 || body[0] == 0x2A;
    bool attach = body[0] == 0x28 && sysdata_lba(lba);
    bool detach = body[0] == 0x2A && sysdata_lba(lba);
    char inst[16];
    inst_text(lba, inst, sizeof inst);
    do {
        // Six bytes are the least that carry the unit in byte 1 and the LBA in bytes 2 to 5; with
        // fewer, the values read above are partly filled-in zeros.
        if (msg->msglen < 6 || unit >= unit_count()) {
            dg_log(MSG_BADUNIT, unit, unit_count(), sender);
            status = kNotServed, msg->msglen = 0;
            break;
        }
        if (const uint8_t *refusal = cmdr_allowchk(msg)) {
            dg_log(attach ? MSG_REJECT : MSG_REJECTIO, sender, sport);
            memcpy(body + kCdbArea, refusal, 16);
            // The client finds the sense data behind the CDB area: 32 received bytes less 16 leave
            // the 16 bytes of the refusal.
            msg->msglen = kCdbArea + 16;
            status = SC_ST_CHECK;
            break;
        }
        int h = unit_handle(unit);
        if (unit_isipcmd(unit)) {
            int state = ipsc_fdstate(h);
            if (state != 1) {
                dg_log("%s", state < 0 ? MSG_IPHDL : MSG_IPCLOSED);
                status = kNotServed, msg->msglen = 0;
                break;
            }
            rscsi_ctx *c = ipsc_ctx(h);
            // The next server has its own unit numbers, so the byte is translated; the number the
            // client used goes on in g_req_unit.
            body[1] = c->unit;
            set_handle(msg, handle);
            // DTLS lives on the client endpoint only: in cipher mode the
            // relay waits for its answer there.
            if (cmr_ipscpaio() && cfg_enc_mode() != 1) {
                g_req_unit = unit;
                int r = ip_pass_aio(c->server, msg, sender);
                g_req_unit = -1;
                // The record now owns the exchange, and a reply from here would answer the client
                // twice.
                if (r == 0) return nullptr;
                status = static_cast<uint32_t>(r);
            } else {
                status = static_cast<uint32_t>(ip_pass_io(c->server, msg, sender));
                if (status == kTimeout) {
                    unit_cmddev_close(unit);
                    dg_log(MSG_IPSCTMO, unit);
                }
            }
            break;
        }
        if (h == -1) {
            dg_log("%s", MSG_HDL);
            status = kNotServed, msg->msglen = 0;
            break;
        }
        // A detach of a local unit is answered with success without touching the device. For a
        // relayed unit it has already gone on to the next server above.
        if (detach) {
            if (dg_trace_on()) dg_trclvl(1, kTrcCat, DG_CAT_END, TRC_DETACH, inst, sender, sport);
            msg->msglen = 0;
            status = 0;
            break;
        }
        if (rw) {
            uint32_t cmdlba = static_cast<uint32_t>(unit_cmdlba(unit));
            // Whatever LBA the client asked for, block reads and writes go to the unit's current
            // command LBA, so an attach read at 0xF003 lands there too. A differing LBA is only
            // traced.
            put_be32(body + 2, cmdlba);
            if (dg_trace_on()) {
                if (attach)
                    dg_trclvl(1, kTrcCat, DG_CAT_END, TRC_ATTACH, inst, sender, sport);
                else if (lba != cmdlba)
                    dg_trclvl(1, kTrcCat, DG_CAT_END, TRC_MISSING, lba, cmdlba, sender, sport);
            }
        }
        // Byte 1 held the unit number for the network protocol and is cleared for the local
        // device.
        body[1] = 0;
        status = static_cast<uint32_t>(ip_sctl_io(h, msg, sender));
        int sec = cmr_ipcmdsec();
        // Only a successful attach read that really holds data byte 117 is changed. A setting of 3
        // gives 0x60 | 0x10 = 0x70; from 8 on the bit 0x10 is left out and only the low three bits
        // count, so 9 gives 0x20.
        if (status == 0 && attach && sec >= 0 && msg->msglen >= kCdbArea + 118)
            body[kCdbArea + 117] = static_cast<uint8_t>(sec <= 7 ? (sec << 5) | 0x10 : (sec << 5) & 0xFF);
        if (status == kTimeout) {
            unit_cmddev_close(unit);
            dg_log(MSG_SCTMO, unit);
        }
    } while (false);
    set_handle(msg, handle);
    msg->status = static_cast<int32_t>(status);
    return msg;
}
