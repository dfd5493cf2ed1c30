/*
 * Carries requests and replies between hosts as datagrams, and hands incoming ones to handlers by
 * message type. A receiving thread and the main loop share one receive buffer: the thread fills it
 * and signals reqev, cmr_reqwait() sees that, and cmr_recv() in the main loop checks, dispatches
 * and answers the message, then signals rspev to give the buffer back. Outgoing requests can be
 * held to a limit; those above it queue until cmr_sndwq() is told of an answer or a time-out.
 * cmr_repcre() has to run first, since it creates the endpoint and overwrites the handler table
 * that cmr_entf() fills.
 */
#include "config/daxomc.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "config/ipsctl.h"
#include "daemonlink/daxomdc.h"
#include "foundation/daxodg.h"
#include "foundation/neighbours.h"
#include "foundation/timer.h"
#include "platform/event.h"
#include "platform/sysinfo.h"

namespace {

// Texts of this module.
constexpr const char *kCreFail = "ERROR:cmr_repcre[scmcrepcr fail]\n";
constexpr const char *kTrfSet = "[RCOM] : DAXOM MAX traffic has been set to '%d'\n";
constexpr const char *kEntfBad = "ERROR:cmr_entf[Invalid type=%d]\n";
constexpr const char *kBadHdl = "ERROR:cmr_recv[Invalid hdl=%x]\n";
constexpr const char *kThreadWait = "WARNING:cm_recv[Timeout on remote message thread]\n";
constexpr const char *kBadConmsg = "ERROR:cmr_recv[Invalid conmsg], rcv_sin_family = 0x%04X\n";
constexpr const char *kSenderIp = "RCOM:SENDER_IP = [%s]\n";
constexpr const char *kRespFail = "ERROR:cmr_recv[respsend fail]\n";
constexpr const char *kBadNode = "ERROR:cmr_recv[Invalid_msg sender node]\n";
constexpr const char *kBadType = "ERROR:cmr_recv[Invalid_msg type=%d]\n";
constexpr const char *kSndBad = "ERROR:cmr_snd[Invalid type=%d]\n";
constexpr const char *kQueued = "[RCOM]: cmr_snd() : queued a send msg[hdl=0x%08x],[qcnt= %d]\n";
constexpr const char *kNoMem = "ERROR:cmr_snd[malloc fail]\n";
constexpr const char *kSentAnyway = "WARNING : cmr_snd[sent a msg with sndcnt=%d,qcnt=%d]\n";
constexpr const char *kSndFail = "ERROR:cmr_snd[send fail]\n";
constexpr const char *kWqTimeout = "ERROR : cmr_sndwq[called with TIMEOUT], qcnt=%d,rhdl=0x%08x\n";
constexpr const char *kWqFreed =
    "ERROR:cmr_sndwq[freed a send msg on the queue with timeout], qcnt=%d,rhdl=0x%08x\n";
constexpr const char *kWqZero =
    "WARNING : cmr_sndwq[a response delayed due to be called with sndcnt == 0], qcnt=%d,rhdl=0x%08x\n";
constexpr const char *kWqSndFail = "ERROR:cmr_sndwq[send fail]\n";
constexpr const char *kWqSent = "[RCOM]: cmr_sndwq() : send a queued msg[hdl=0x%08x],[qcnt= %d],[sndcnt=%d]\n";
constexpr const char *kRspFail = "ERROR:cmr_rspsnd[respsend fail]\n";
constexpr const char *kAssert = "Assert (%s) failed at line %d in file %s\n";
constexpr const char *kNoEntry = "NO ENTRY (* cm_rrcvf[])() function\n";
constexpr const char *kFatal = "[DAXOM_004] Fatal DAXOM internal error: daxom assert failure\n";

constexpr int kTrcCat = 15;

scmc_rep g_rep;
// A copy of g_rep with a peer of its own: sends through it set the destination without touching
// g_rep.peer, where cmr_recv() finds the source of the message in hand.
scmc_rep g_sender;
alignas(16) uint8_t g_rcvbuf[CONMSG_MAX];
cmr_handler g_rrcvf[CMR_SLOTS];
trf_ctl g_trf;
// Handles of the requests sent and not yet answered nor timed out, so that
// a late or repeated answer does not lower the count twice.
std::vector<uint64_t> g_inflight;
scmc_rep *g_oob;
int g_aio;
int g_sec = -1;
rscmsg_q g_relay;

// Body fields that a host of the other byte order wrote, per type:
// offsets from the message start.
struct fixrow {
    const uint16_t *off32;
    int n32;
    const uint16_t *off16;
    int n16;
};
constexpr uint16_t kQ32[] = {156, 164, 284};
constexpr uint16_t k3_32[] = {128, 132, 136, 140, 144, 148, 160, 164};
constexpr uint16_t k3_16[] = {88, 90, 152, 154};
constexpr uint16_t k11_32[] = {92, 128, 132, 136, 140, 144, 148, 160, 164};
constexpr uint16_t k4_32[] = {88, 92, 128, 132, 136, 140, 144, 148, 160, 164};
constexpr uint16_t k4_16[] = {152, 154};
constexpr uint16_t k5_32[] = {56, 128, 132, 136, 144, 148, 168, 176};

fixrow fix_of(int type) {
    switch (type) {
        case 1: case 9: case 2: case 10: return {kQ32, 3, nullptr, 0};
        case 3: return {k3_32, 8, k3_16, 4};
        case 11: return {k11_32, 9, k3_16, 4};
        case 4: case 12: return {k4_32, 10, k4_16, 2};
        case 5: case 13: return {k5_32, 8, nullptr, 0};
        default: return {nullptr, 0, nullptr, 0};
    }
}

// Reverses the body fields of the type that lie inside the message.
void repair_body(conmsg *msg, int total) {
    // total counts the header, as the offsets do. With total 166 the field at 160 is reversed and
    // the one at 164, which needs 168, is left alone.
    uint8_t *b = reinterpret_cast<uint8_t *>(msg);
    fixrow r = fix_of(msg->type);
    for (int i = 0; i < r.n32; ++i)
        if (r.off32[i] + 4 <= total) scmc_swap32(b + r.off32[i]);
    for (int i = 0; i < r.n16; ++i)
        if (r.off16[i] + 2 <= total) scmc_swap16(b + r.off16[i]);
}

uint64_t handle_of(const conmsg *m) { return static_cast<uint64_t>(m->hdl_hi) << 32 | m->hdl_lo; }

// The record has an IPv4 address at byte 4 and an IPv6 address at byte 8. Just the one IPv4
// loopback address, its IPv6-mapped form and the IPv6 loopback count, not the rest of the 127
// block.
bool is_loopback(const uint8_t *a) {
    uint16_t fam = scmc_family(a);
    if (fam == plat::UDP_AF_INET) return a[4] == 127 && a[5] == 0 && a[6] == 0 && a[7] == 1;
    if (fam != plat::UDP_AF_INET6) return false;
    static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    return std::memcmp(a + 8, one, 16) == 0 || std::memcmp(a + 8, mapped, 16) == 0;
}

int is_local(const uint8_t *sender) {
    const uint8_t *own = g_rep.own;
    // Bytes 2 and 3 are the port: a sender on this host under another port is not local, not even
    // over loopback. Loopback is accepted before the family test, so its family may differ from
    // that of own.
    if (std::memcmp(sender + 2, own + 2, 2) != 0) return 0;
    if (is_loopback(sender)) return 1;
    uint16_t fam = scmc_family(sender);
    if (fam != scmc_family(own)) return 0;
    return fam == plat::UDP_AF_INET ? std::memcmp(sender + 4, own + 4, 4) == 0
                                    : std::memcmp(sender + 8, own + 8, 16) == 0;
}

int send_request(conmsg *msg, uint64_t handle, int type, int total, const uint8_t *dest) {
    if (total < CONMSG_HDR || total > CONMSG_MAX) return -1;
    std::memcpy(g_sender.peer, dest, 32);
    std::memcpy(msg->sender, g_rep.own, 32);
    msg->type = type;
    msg->hdl_hi = static_cast<uint32_t>(handle >> 32);
    msg->hdl_lo = static_cast<uint32_t>(handle);
    msg->msglen = total - CONMSG_HDR;
    return scmcrio(SCMCU_SEND, &g_sender, msg, nullptr);
}

// Takes out one entry at a time, so a handle sent twice frees two places with two answers, and a
// third answer finds nothing.
bool forget_inflight(uint64_t handle) {
    for (auto it = g_inflight.begin(); it != g_inflight.end(); ++it) {
        if (*it == handle) {
            g_inflight.erase(it);
            return true;
        }
    }
    return false;
}

void trace(const char *fmt, uint32_t a, int b, int c = 0) {
    if (dg_trace_on()) dg_trclvl(1, kTrcCat, DG_CAT_END, fmt, a, b, c);
}

void answer(conmsg *reply, int type) {
    // The peer is copied first because reply may be the receive buffer itself, as for
    // CMR_BAD_TYPE, and the next line overwrites its sender.
    std::memcpy(g_rep.peer, reinterpret_cast<conmsg *>(g_rcvbuf)->sender, 32);
    std::memcpy(reply->sender, g_rep.own, 32);
    reply->type = type;
    if (scmcrio(SCMCU_SEND, &g_rep, reply, nullptr) != 0) dg_log("%s", kRespFail);
}

}  // namespace

conmsg *cmr_rcvbuf() { return reinterpret_cast<conmsg *>(g_rcvbuf); }
scmc_rep *cmr_getrep() { return &g_rep; }
void cmr_setoobrep(scmc_rep *rep) { g_oob = rep; }
int cmr_ipscpaio() { return g_aio; }
int cmr_ipcmdsec() { return g_sec; }
rscmsg_q *rscmsg_queue() { return &g_relay; }
const trf_ctl *cmr_trfctl() { return &g_trf; }

conmsg *cmr_noentry(conmsg *, uint64_t, int) {
    dg_lograw(kAssert, "condition", __LINE__, "daxomc");
    dg_lograw("%s", kNoEntry);
    dg_evlog(2, "%s", kFatal);
    return nullptr;
}

int cmr_repcre() {
    // The configured endpoint is already a 32-byte address record.
    uint8_t addr[32] = {};
    static_assert(sizeof(cfg_sockaddr) == sizeof addr);
    std::memcpy(addr, &cfg_mon_block()->addr, sizeof addr);

    g_relay = rscmsg_q{};
    g_aio = plat::env_get("DAXOM_IPSCPAIO") ? 1 : 0;
    const char *sec = plat::env_get("DAXOM_IPCMDSEC");
    g_sec = sec ? std::atoi(sec) : -1;

    if (scmcrepcr(&g_rep, addr) != 0) {
        dg_lograw("%s", kCreFail);
        return -1;
    }
    for (auto &h : g_rrcvf) h = cmr_noentry;
    g_rep.magic = SCMCU_MAGIC;
    g_sender = g_rep;

    g_trf = trf_ctl{};
    g_inflight.clear();
    const char *lim = plat::env_get("DAXOMTRFCTL");
    // Unset, 0 or negative all mean no limit; then nothing is queued and g_inflight stays empty.
    g_trf.limit = lim ? std::atoi(lim) : 0;
    if (g_trf.limit < 0) g_trf.limit = 0;
    if (g_trf.limit) dg_log(kTrfSet, g_trf.limit);
    return 0;
}

int cmr_entf(int type, cmr_handler req, cmr_handler rep) {
    if (type < 0 || type > 7) {
        dg_lograw(kEntfBad, type);
        return -1;
    }
    g_rrcvf[type] = req;
    g_rrcvf[type + CMR_REPLY] = rep;
    return 0;
}

// With *mode 1 this is the receiving thread's loop and returns only when that ends; otherwise,
// null included, it handles the one message now in the buffer and must follow a signalled reqev.
int cmr_recv(const int *mode) {
    conmsg *msg = cmr_rcvbuf();
    if (mode && *mode == 1) {
        for (;;) {
            if (g_rep.magic != SCMCU_MAGIC) {
                dg_log(kBadHdl, static_cast<unsigned>(g_rep.magic));
                break;
            }
            int budget = 0;
            int r = scmcrio(SCMCU_RECV_NOW, &g_rep, msg, &budget);
            if (r == SCMCU_CLOSED) break;
            if (r < 0) continue;
            plat::event_set(g_rep.reqev);
            plat::wait_result w;
            // A time-out only warns: the main loop still works on the buffer, and another receive
            // would overwrite the message under it.
            while ((w = plat::event_wait(g_rep.rspev, 60000)) == plat::wait_result::timed_out)
                dg_log("%s", kThreadWait);
            if (w != plat::wait_result::signalled) break;
        }
        return 0;
    }

    // The main loop's turn: the thread waits until the response event.
    const uint8_t *src = g_rep.peer;
    uint16_t fam = scmc_family(msg->sender);
    // A family in the other byte order reads 0x0200 for 2 or 0x0600 for 6. The finding is kept in
    // other, because the swap removes the sign that the later repair_body() call depends on.
    bool other = fam == 0x0200 || fam == 0x0600;
    if (other) {
        scmc_swap16(msg->sender);
        fam = scmc_family(msg->sender);
    }
    // The number for IPv6 differs between platforms, so the wire's value is replaced by the local
    // one before the check below.
    if (fam == WIRE_AF_INET6) {
        fam = plat::UDP_AF_INET6;
        std::memcpy(msg->sender, &fam, 2);
    }
    uint16_t srcfam = scmc_family(src);
    if (srcfam != scmc_family(g_rep.own) || (fam != plat::UDP_AF_INET && fam != plat::UDP_AF_INET6)) {
        dg_log(kBadConmsg, srcfam);
    } else {
        if (dg_trace_on()) {
            char text[64] = "?";
            plat::udp_addrtext(src, text, sizeof text);
            dg_trclvl(7, kTrcCat, DG_CAT_END, kSenderIp, text);
        }
        // Replies go where the datagram came from, whatever the header says.
        std::memcpy(msg->sender, src, 32);
        int type = msg->type;
        if ((type >= 1 && type <= 6) || (type >= 9 && type <= 14)) {
            if (other) repair_body(msg, msg->msglen + CONMSG_HDR);
            cmr_handler h = g_rrcvf[type] ? g_rrcvf[type] : cmr_noentry;
            conmsg *reply = h(msg, handle_of(msg), is_local(msg->sender));
            if (reply) answer(reply, type + CMR_REPLY);
        } else if (type == CMR_BAD_TYPE) {
            // Not answered: two hosts that reject each other's messages would otherwise send
            // CMR_BAD_TYPE back and forth for ever.
            dg_log("%s", kBadNode);
        } else {
            dg_log(kBadType, type);
            msg->status = -1;
            answer(msg, CMR_BAD_TYPE);
        }
    }
    // Reached after a rejection too, or the thread would wait on. From here the buffer is the
    // thread's again and msg must not be read.
    plat::event_set(g_rep.rspev);
    return 0;
}

// One tick is 10 ms, so 5 waits 50 ms; negative waits without end. Returns 1 for the local event,
// 2 for a remote message in the buffer, and 0 for a time-out, a failed wait or a missing reqev,
// the last without waiting.
int cmr_reqwait(int ticks) {
    plat::event *local = cm_reqevent();
    int ms = ticks < 0 ? -1 : ticks * 10;
    if (!g_rep.reqev) return 0;
    if (!local) return plat::event_wait(g_rep.reqev, ms) == plat::wait_result::signalled ? 2 : 0;
    int which = -1;
    if (plat::event_wait2(local, g_rep.reqev, ms, &which) != plat::wait_result::signalled) return 0;
    return which == 0 ? 1 : 2;
}

// 0 means sent or queued. With a limit of 2, two requests go out at once and the third waits as a
// node that holds the pointers msg and dest, so both must stay valid until it is sent or taken off
// the queue.
int cmr_snd(conmsg *msg, uint64_t handle, int type, int total, const uint8_t *dest) {
    if (type < 0 || type > 7) {
        dg_lograw(kSndBad, type);
        return -1;
    }
    if (g_trf.limit) {
        if (g_trf.sndcnt >= g_trf.limit) {
            trf_node *n = new (std::nothrow) trf_node{nullptr, g_trf.tail, msg, handle, type, total, dest};
            if (!n) {
                dg_log("%s", kNoMem);
                return -1;
            }
            (g_trf.tail ? g_trf.tail->next : g_trf.head) = n;
            g_trf.tail = n;
            ++g_trf.qcnt;
            trace(kQueued, static_cast<uint32_t>(handle), g_trf.qcnt);
            return 0;
        }
        // Possible after a queued send has failed in cmr_sndwq(), which leaves a place free while
        // others wait; the new message then overtakes them.
        if (g_trf.head) dg_log(kSentAnyway, g_trf.sndcnt, g_trf.qcnt);
    }
    if (send_request(msg, handle, type, total, dest) != 0) {
        dg_log("%s", kSndFail);
        return -1;
    }
    ++g_trf.sndcnt;
    if (g_trf.limit) g_inflight.push_back(handle);
    return 0;
}

// To be called when a request is answered or times out. With a limit of 2, two in flight and A and
// B queued, an answer lowers sndcnt to 1, A goes out, and the counts end at sndcnt 2 and qcnt 1.
void cmr_sndwq(uint64_t handle, int timeout) {
    if (!g_trf.limit) return;
    uint32_t lo = static_cast<uint32_t>(handle);
    if (timeout == 1) {
        dg_log(kWqTimeout, g_trf.qcnt, lo);
        bool removed = false;
        for (trf_node *n = g_trf.head; n;) {
            trf_node *next = n->next;
            if (n->handle == handle) {
                (n->prev ? n->prev->next : g_trf.head) = n->next;
                (n->next ? n->next->prev : g_trf.tail) = n->prev;
                delete n;
                --g_trf.qcnt;
                dg_log(kWqFreed, g_trf.qcnt, lo);
                removed = true;
            }
            n = next;
        }
        // A request still in the queue never took a place, so its removal neither lowers sndcnt
        // nor sends another.
        if (removed) return;
    }
    if (forget_inflight(handle)) {
        if (g_trf.sndcnt > 0) --g_trf.sndcnt;
    } else if (g_trf.sndcnt == 0) {
        dg_log(kWqZero, g_trf.qcnt, lo);
    }
    // A request not in flight frees no place: a queued one waits on.
    trf_node *n = g_trf.head;
    if (!n || g_trf.sndcnt >= g_trf.limit) return;
    if (send_request(n->msg, n->handle, n->type, n->total, n->dest) != 0) {
        dg_log("%s", kWqSndFail);
    } else {
        ++g_trf.sndcnt;
        g_inflight.push_back(n->handle);
    }
    g_trf.head = n->next;
    (g_trf.head ? g_trf.head->prev : g_trf.tail) = nullptr;
    --g_trf.qcnt;
    trace(kWqSent, static_cast<uint32_t>(n->handle), g_trf.qcnt, g_trf.sndcnt);
    delete n;
}

// Answers through g_sender, apart from the dispatch in cmr_recv(). Type and sender are taken from
// req before those fields of reply are written, so the two may be the same buffer.
int cmr_rspsnd(conmsg *reply, uint64_t handle, int status, int total, const conmsg *req) {
    if (total < CONMSG_HDR || total > CONMSG_MAX) {
        dg_log("%s", kRspFail);
        return -1;
    }
    int type = req->type;
    std::memcpy(g_sender.peer, req->sender, 32);
    reply->hdl_hi = static_cast<uint32_t>(handle >> 32);
    reply->hdl_lo = static_cast<uint32_t>(handle);
    reply->status = status;
    reply->msglen = total - CONMSG_HDR;
    std::memcpy(reply->sender, g_rep.own, 32);
    reply->type = type + CMR_REPLY;
    if (scmcrio(SCMCU_SEND, &g_sender, reply, nullptr) != 0) {
        dg_log("%s", kRspFail);
        return -1;
    }
    return 0;
}

void cmr_close() {
    scmcrepcls(&g_rep);
    // A receiving thread waiting for the main loop's turn would wait for
    // ever: let it go on to the closed socket, where it ends.
    if (g_rep.rspev) plat::event_set(g_rep.rspev);
    // The rep that belongs to ip_scsi is left to ip_scsi_close() below.
    if (g_oob && g_oob != ip_scsi_rep()) scmcrepcls(g_oob);
    ip_scsi_close();
}

// The receiving thread must have ended before this, since its events are closed and g_rep is
// overwritten.
void cmr_reset() {
    for (trf_node *n = g_trf.head; n;) {
        trf_node *next = n->next;
        delete n;
        n = next;
    }
    g_trf = trf_ctl{};
    g_inflight.clear();
    plat::event_close(g_rep.reqev);
    plat::event_close(g_rep.rspev);
    g_rep = scmc_rep{};
    g_rep.sock = -1;
    g_sender = g_rep;
    for (auto &h : g_rrcvf) h = nullptr;
    g_oob = nullptr;
    g_aio = 0;
    g_sec = -1;
    for (rscmsg_node *n = g_relay.head; n;) {
        rscmsg_node *next = n->next;
        // The timer is cancelled first, or it could fire with a pointer to the deleted node.
        tm_untimeout(n);
        delete n;
        n = next;
    }
    g_relay = rscmsg_q{};
}
