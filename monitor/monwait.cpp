// Event waits and queries: L_WTEVT answered at once, polled here or
// forwarded to the partner daemon as R_WTEVT; the partner's side of
// R_WTEVT; L_QRY1 answered here or by the next remote host through R_QRY1.
// Every outstanding request is a mon_hdl on element 0's queues, driven by
// the timer queue and by the replies.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

#include "config/daxomc.h"
#include "config/daxomcfg_host.h"
#include "config/daxomcfg_set.h"
#include "config/daxomcfg_unit.h"
#include "daemonlink/wtevtrec.h"
#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"
#include "monitor/montbl.h"
#include "monitor/monvol.h"
#include "monitor/monwait.h"
#include "platform/random.h"

namespace {

constexpr int kDefaultPoll = 300;
// The wait after an EX_CMDIOE acknowledgement before mon_lresptmo runs and moves to the next host,
// in place of the full cfg_mon_timeout().
constexpr int kRetryTicks = 20;
constexpr int kMaxDelay = 0x3FFFFFFF;  // keeps the queue's expiry from wrapping

const char *const TR_LWTEVT = "[DMON][L_WTEVT][mode = %d]\n";
const char *const TR_RWTEVT = "[DMON][R_WTEVT]\n";
const char *const TR_ACK_RESPW = "[DMON][R_WTEVT_ACK] state == W_LRESPW\n";
const char *const TR_ACK_RWAIT = "[DMON][R_WTEVT_ACK] state == W_LRWAIT\n";
const char *const TR_ACK_STATE = "[DMON][R_WTEVT_ACK] State Error(state=%d)\n";
const char *const TR_LQRY1 = "[DMON][L_QRY1]\n";
const char *const TR_RQRY1 = "[DMON][R_QRY1]\n";
const char *const TR_RRQRY1A = "[DMON][R_RQRY1A] \n";

const char *const MSG_L_MALLOC = "L_WTEVT_FAIL:malloc() failed\n";
const char *const MSG_L_TIMER = "L_WTEVT_FAIL : tm_timeout() error\n";
const char *const MSG_L_NOHOST = "L_WTEVT_FAIL:daxonxhst() failed\n";
const char *const MSG_L_WAITSTAT = "L_WTEVT_FAIL:mon_waitstat() error(%d)\n";
const char *const MSG_L_SND = "L_WTEVT_FAIL:cmr_snd() failed\n";
const char *const MSG_R_DUP = "R_WTEVTF_FAIL : Queued Handle (already queued on the waitmsg_queue)\n";
const char *const MSG_R_WAITSTAT = "R_WTEVT_FAIL:mon_waitstat() error\n";
const char *const MSG_R_TIMER = "R_WTEVT_FAIL : tm_timeout() error\n";
const char *const MSG_R_MALLOC = "R_WTEVT_FAIL:malloc() failed\n";
const char *const MSG_A_NOHDL = "R_WTEVTA_FAIL : Invalid Handle (Can't find waitmsg_queue)\n";
const char *const MSG_A_HDLVER = "R_WTEVTA_FAIL : Invalid Handle-Ver (Can't find waitmsg_queue_hdlver)\n";
const char *const MSG_A_RETRY = "R_WTEVTA_FAIL : Go to retry with next Host due to receieved EX_CMDIOE.\n";
const char *const MSG_A_TIMER = "R_WTEVTA_FAIL : tm_timeout() error\n";
const char *const MSG_RT_SND = "EMON [mon_lresptmo] : cmr_snd() failed\n";
const char *const MSG_RT_TIMER = "EMON [mon_lresptmo] : tm_timeout() error\n";
const char *const MSG_RT_TIMEOUT = "EMON [mon_lresptmo] : Timeout on W_LRESPW state \n";
const char *const MSG_WT_TIMEOUT = "EMON [mon_lwaittmo] : Timeout on W_LRWAIT state \n";
const char *const MSG_Q_NOADDR = "L_QRY1_FAIL:daxonxhstaddr() failed\n";
const char *const MSG_Q_TIMER = "L_RQRY1_FAIL : tm_timeout() error\n";
const char *const MSG_Q_MALLOC = "L_RQRY1_FAIL:malloc() failed\n";
const char *const MSG_Q_SND = "L_RQRY1_FAIL:cmr_snd() failed\n";
const char *const MSG_QA_NOHDL = "R_QRYA_FAIL : Invalid Handle (Can't find qrymsg_queue)\n";
const char *const MSG_Q_TIMEOUT = "QMON [mon_lqrytmo] : Timeout on QRY_LRESPW state \n";

// The texts of one poll step, local and served.
struct step_texts {
    // suspend is itself a format that takes the status bits, while the other three texts are
    // printed through "%s".
    const char *waitstat, *suspend, *timeout, *timer;
};
const step_texts kLocalStep = {
    "EMON [mon_lwaitsnd] : mon_waitstat() error\n",
    "EMON [mon_lwaitsnd] : Pair Suspend(Bitmap status = 0x%08x)\n",
    "EMON [mon_lwaitsnd] : Timeout of status changed\n",
    "EMON [mon_lwaitsnd] : tm_timeout() error\n",
};
const step_texts kRemoteStep = {
    "EMON [mon_rwaitsnd] : mon_waitstat() error\n",
    "EMON [mon_rwaitsnd] : Pair Suspend(Bitmap status = 0x%08x)\n",
    "EMON [mon_rwaitsnd] : Timeout of status changed\n",
    "EMON [mon_rwaitsnd] : tm_timeout() error\n",
};

template <typename... A>
void trace(const char *fmt, A... a) {
    if (dg_trace_on()) dg_trclvl(1, MON_TRCCAT, DG_CAT_GENERAL, DG_CAT_END, fmt, a...);
}

mon_link &waitq() { return mon_ctxtbl[0].waitmsg_queue; }
mon_link &qryq() { return mon_ctxtbl[0].qrymsg_queue; }

void ensure(mon_link &q) {
    // A null next marks a queue that was never initialised; an empty one points back to its own
    // head. Code that walks a ring must call this first or test for null.
    if (!q.next) mon_link_init(&q);
}

// The cast relies on link being the first member of mon_hdl, which monwait.h asserts.
mon_hdl *hdl_of(mon_link *l) { return reinterpret_cast<mon_hdl *>(l); }

// Looks through both queues, so one token never names a wait and a query at the same time.
bool token_used(uint64_t t) {
    for (mon_link *q : {&waitq(), &qryq()}) {
        if (!q->next) continue;
        for (mon_link *l = q->next; l != q; l = l->next)
            if (hdl_of(l)->token == t) return true;
    }
    return false;
}

uint64_t new_token() {
    static uint64_t fallback = 0x9E3779B97F4A7C15ull;
    for (;;) {
        uint64_t t = 0;
        if (plat::random_bytes(&t, sizeof t) != 0) t = (fallback += 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
        // Zero and tokens already in use are drawn again, also when the fallback sequence supplies
        // the value.
        if (t != 0 && !token_used(t)) return t;
    }
}

// Returns a zeroed handle already linked at the queue's end, or null with the queue untouched. The
// token is chosen before linking, so the uniqueness scan sees just the other handles. The caller
// must arm a timer or free the handle, as nothing else would end it.
mon_hdl *hdl_new(int state, mon_link &q) {
    auto *h = new (std::nothrow) mon_hdl{};
    if (!h) return nullptr;
    h->state = state;
    h->token = new_token();
    ensure(q);
    mon_link_append(&q, &h->link);
    return h;
}

// Does not cancel the timer. Callers come here from the timer's own callback, after tm_untimeout,
// or when arming failed; freeing a handle with a live timer would leave the timer queue pointing
// at released memory.
void hdl_free(mon_hdl *h) {
    h->link.prev->next = h->link.next;
    h->link.next->prev = h->link.prev;
    delete h;
}

// A bounded copy of the record's group name.
void group_of(char *out, const wtevt_rec &w) {
    // The group field may be filled to its last byte without a terminator, so out must hold sizeof
    // w.group + 1 characters.
    size_t n = strnlen(w.group, sizeof w.group);
    memcpy(out, w.group, n);
    out[n] = 0;
}

// Intervals of 0 or below count as the default: the delays divide by them.
int poll_of(int32_t interval) { return interval > 0 ? interval : kDefaultPoll; }
// The volume attribute the mode waits for, in the numbering of mon_rpl_attr: 3 is an S-VOL, 2 a
// P-VOL. Both sides of a forwarded wait use it to agree on which of them polls.
int v_of(int32_t mode) { return mode == WTEVT_MODE_EXPECT_SVOL || mode == WTEVT_MODE_EXPECT_LOCAL_SVOL ? 3 : 2; }
bool slot_valid(int32_t slot) { return slot >= 0 && slot < MON_LDEVSLOT; }

// Joins the two halves: hdl_hi 1 and hdl_lo 2 give 0x100000002. mon_rwtevt splits the handle the
// same way for its answer.
uint64_t handle_of(const conmsg &m) { return uint64_t(m.hdl_hi) << 32 | m.hdl_lo; }

// Same endpoint: family, port and the address of the family.
bool same_host(const uint8_t *a, const uint8_t *b) {
    if (scmc_family(a) != scmc_family(b) || memcmp(a + 2, b + 2, 2) != 0) return false;
    // Family 2 is IPv4, with its 4 address bytes at offset 4; otherwise the 16 bytes at offset 8
    // are compared, where an IPv6 socket address keeps them. The flow label and scope play no
    // part.
    return scmc_family(a) == 2 ? memcmp(a + 4, b + 4, 4) == 0 : memcmp(a + 8, b + 8, 16) == 0;
}
const uint8_t *bytes_of(const cfg_sockaddr *a) { return reinterpret_cast<const uint8_t *>(a); }

cm_msghdr *reply_local(cm_msghdr *msg, int value, int rc, int total) {
    msg->value = value;
    msg->rc = rc;
    msg->len = total - CM_HDRLEN;
    return msg;
}

void reply_wait(mon_hdl *h, int rc) {
    // The held request is both the reply's body and the header it is answered to, with the value
    // saved when it arrived. The handle is gone afterwards, so callers must not touch h again.
    cm_rspsnd(&h->lmsg, h->lmsg.hdr.value, rc, L_WTEVT_LEN, &h->lmsg.hdr);
    hdl_free(h);
}

int send_wait(mon_hdl *h) {
    // The record and version are copied afresh for each send, so a repeat to another host carries
    // the new version. A failed send is just logged by the callers: the response timer is already
    // armed and leads to the next host.
    h->rmsg.w = h->lmsg.w;
    h->rmsg.version = h->version;
    return cmr_snd(&h->rmsg.hdr, h->token, R_WTEVT, R_WTEVT_LEN, bytes_of(h->host));
}

// The handle the reply names, from the host its request last went to.
mon_hdl *find_hdl(mon_link &q, uint64_t token, const uint8_t *sender) {
    if (!q.next) return nullptr;
    for (mon_link *l = q.next; l != &q; l = l->next) {
        mon_hdl *h = hdl_of(l);
        if (h->token != token) continue;
        // A served poll has no host to compare with. It is returned all the same, and
        // mon_rwtevtack turns it away by its state.
        if (h->state == W_RPOLL) return h;
        // Tokens are unique, so a match from another sender ends the search. After a move to the
        // next host, a late answer from the former one is dropped here.
        return h->host && same_host(bytes_of(h->host), sender) ? h : nullptr;
    }
    return nullptr;
}

// The time a forwarded wait grants its partner: interval + remaining +
// remaining / interval, in 64 bits and capped.
int rwait_delay(const wtevt_rec &w) {
    int64_t iv = poll_of(w.interval), rem = w.remain;
    // With interval 300 and 3000 remaining this gives 300 + 3000 + 10 = 3310: the remaining time,
    // one spare interval, and one unit for each poll the partner makes.
    int64_t d = iv + rem + rem / iv;
    if (d < 1) d = 1;
    if (d > kMaxDelay) d = kMaxDelay;
    return static_cast<int>(d);
}

// One poll step: queued again, or the wait ends with its reply.
void poll_step(mon_hdl *h, bool remote) {
    const step_texts &t = remote ? kRemoteStep : kLocalStep;
    // A served wait lives in rmsg.w and a local one in lmsg.w; the reply at the end is sent from
    // the same message.
    wtevt_rec &w = remote ? h->rmsg.w : h->lmsg.w;
    w.attr = WTEVT_RC_POLL;
    int rc = mon_waitstat(&w);
    if (rc != 0) {
        dg_log("%s", t.waitstat);
    } else if (w.outside) {
        // A suspended pair ends the wait early with EX_EWSUSE, even if time remains. With nothing
        // outside the mask, neither branch runs and the wait ends with code 0.
        uint32_t suspend = pair_status_table[pstat_byopt(pair_status_table, "psuse")].mask;
        if (w.bits & suspend) {
            w.attr = WTEVT_RC_SUSPEND;
            dg_log(t.suspend, w.bits);
            rc = EX_EWSUSE;
        } else {
            int iv = poll_of(w.interval);
            // Each step charges one full interval after its reading. With 700 remaining and
            // interval 300 the steps leave 400, 100 and -200, so the third reading is the last and
            // ends in EX_EWSTOT. The subtraction is done in 64 bits and clamped, as remain may
            // already be negative.
            int64_t left = int64_t(w.remain) - iv;
            w.remain = left < INT32_MIN ? INT32_MIN : static_cast<int32_t>(left);
            if (left <= 0) {
                w.attr = WTEVT_RC_TIMEOUT;
                dg_log("%s", t.timeout);
                rc = EX_EWSTOT;
            } else if (tm_timeout(h, remote ? mon_rwaitsnd : mon_lwaitsnd, iv, &h->timer)) {
                // The handle stays queued and the timer owns the next step. Any other way out of
                // this chain answers and frees it below.
                return;
            } else {
                dg_log("%s", t.timer);
                w.attr = WTEVT_RC_RESOURCE;
                rc = EX_ENOMEM;
            }
        }
    }
    if (remote) {
        cmr_rspsnd(&h->rmsg.hdr, handle_of(h->rmsg.hdr), rc, R_WTEVT_LEN, &h->rmsg.hdr);
        hdl_free(h);
    } else {
        reply_wait(h, rc);
    }
}

// ---- remote-host cursors of L_QRY1 ----

// Host positions masked with a key of this process: a cursor handed back
// can only name a host of the message's own group.
uint64_t cursor_key() {
    // Drawn on the first call and kept for the life of the process, so a cursor stays usable
    // between calls but not across a restart.
    static uint64_t k = [] {
        uint64_t v = 0;
        if (plat::random_bytes(&v, sizeof v) != 0) v = 0xD1B54A32D192ED03ull ^ reinterpret_cast<uintptr_t>(&v);
        return v;
    }();
    return k;
}

uint64_t cursor_of(const char *grp, const cfg_sockaddr *host) {
    int gp = mon_group_pos(grp, 0);
    uint64_t hp = 0;
    for (const cfg_sockaddr *a = daxonxhstaddr(grp, nullptr); a; a = daxonxhstaddr(grp, a)) {
        ++hp;
        // The upper half is the group's position plus one and the lower half the host's position
        // counted from 1. The second host of the group at position 2 gives 0x300000002 before the
        // key is applied.
        if (a == host) return ((uint64_t(gp + 1) << 32) | hp) ^ cursor_key();
    }
    return 0;
}

// The host a cursor names; false when it does not check.
bool cursor_host(const char *grp, uint64_t cursor, const cfg_sockaddr **out) {
    uint64_t c = cursor ^ cursor_key();
    int gp = mon_group_pos(grp, 0);
    // The group must match the one encoded, and host position 0 is refused because counting starts
    // at 1.
    if (gp < 0 || (c >> 32) != uint64_t(gp + 1) || (c & 0xFFFFFFFFu) == 0) return false;
    uint64_t hp = c & 0xFFFFFFFFu;
    const cfg_sockaddr *a = daxonxhstaddr(grp, nullptr);
    // Walks hp - 1 steps from the first host. A position past the end of the present list leaves a
    // null and fails, with *out untouched.
    for (uint64_t i = 1; a && i < hp; ++i) a = daxonxhstaddr(grp, a);
    if (!a) return false;
    *out = a;
    return true;
}

// A text into a fixed field: at most width - 1 characters, zero-filled.
void put_text(uint8_t *field, size_t width, const char *text) {
    memset(field, 0, width);
    if (!text) return;
    size_t n = strnlen(text, width - 1);
    memcpy(field, text, n);
}

// Fills the identity and unit data; p is byte 140 of an L_QRY1 message, or
// the R_QRY1 payload.
void fill_query(uint8_t *p) {
    // Turns an L_QRY1 message offset into a payload address: at(176) is p + 36. This lets one
    // routine serve both the local message and the remote body.
    auto at = [p](int msgoff) { return p + msgoff - QRY1_PAYOFF; };
    put_text(at(176), 64, id_host());
    put_text(at(252), 50, ver_text());
    put_text(at(302), 64, cfg_mon_ipaddr());
    int32_t unit;
    memcpy(&unit, at(368), 4);
    // For a unit out of range the unit id comes back as -1 and the serial and block fields keep
    // the bytes the request brought.
    if (unit >= 0 && unit < unit_count()) {
        if (const uint8_t *b = unit_sdblk64_ref(unit)) memcpy(at(244), b, 4);
        if (const uint8_t *b = unit_sdblk220_ref(unit)) memcpy(at(372), b, 12);
        int32_t serial = unit_serial(unit), v68 = unit_sdblk68(unit);
        memcpy(at(240), &serial, 4);
        memcpy(at(248), &v68, 4);
    } else {
        unit = -1;
        memcpy(at(368), &unit, 4);
    }
}

void reply_query(mon_hdl *h, int rc) {
    cm_rspsnd(&h->qmsg, h->qmsg.hdr.value, rc, L_QRY1_LEN, &h->qmsg.hdr);
    hdl_free(h);
}

}  // namespace

// ------------------------------------------------------------------ L_WTEVT

cm_msghdr *mon_lwtevt(cm_msghdr *msg, int value) {
    auto *m = reinterpret_cast<lwtevt_msg *>(msg);
    wtevt_rec &w = m->w;
    trace(TR_LWTEVT, w.mode);
    char grp[sizeof w.group + 1];
    group_of(grp, w);
    // A missing host is no error yet: the probe and the two local modes below work without one.
    const cfg_sockaddr *host = daxonxhst(grp, nullptr);
    w.chain = 0;

    if (w.mode == WTEVT_MODE_PROBE) {
        w.attr = 0;
        return reply_local(msg, value, mon_waitstat(&w), L_WTEVT_LEN);
    }
    if (w.mode == WTEVT_MODE_EXPECT_LOCAL || w.mode == WTEVT_MODE_EXPECT_LOCAL_SVOL) {
        w.attr = 0;
        int rc = mon_waitstat(&w);
        // The volume is of the opposite kind to the one awaited: an S-VOL where a P-VOL was
        // expected, or the reverse.
        if (rc == 0 && w.attr == (w.mode == WTEVT_MODE_EXPECT_LOCAL ? 3 : 2)) {
            // remain is tested after the reading: -1 answers at once, any other value holds the
            // wait for polling.
            rc = EX_INVVOL;
        } else if (rc == 0 && w.remain != -1) {
            mon_hdl *h = hdl_new(W_LPOLL, waitq());
            if (!h) {
                w.attr = WTEVT_RC_RESOURCE;
                dg_log("%s", MSG_L_MALLOC);
                rc = EX_ENOMEM;
            } else {
                h->version = ++mon_ctxtbl[0].hversion;
                h->lmsg = *m;
                h->lmsg.hdr.value = value;
                // Clears the resume tokens left by the first reading, so the first poll starts its
                // walk at the beginning of the group.
                h->lmsg.w.resume_dev = h->lmsg.w.resume_grp = 0;
                memcpy(h->group, grp, sizeof grp);
                if (tm_timeout(h, mon_lwaitsnd, poll_of(w.interval), &h->timer)) return nullptr;
                hdl_free(h);
                w.attr = WTEVT_RC_RESOURCE;
                dg_log("%s", MSG_L_TIMER);
                rc = EX_ENOMEM;
            }
        }
        return reply_local(msg, value, rc, L_WTEVT_LEN);
    }

    // Forwarded to the partner daemon.
    if (!host) {
        w.attr = WTEVT_RC_NOHOST;
        dg_log("%s", MSG_L_NOHOST);
        return reply_local(msg, value, EX_ENOGRP, L_WTEVT_LEN);
    }
    w.attr = 0;
    // Without a valid slot this side is read first, and an error there stops the wait before
    // anything is sent. The attribute found travels with the request, and the partner uses it to
    // decide which side polls.
    if (!slot_valid(w.slot)) {
        int rc = mon_waitstat(&w);
        if (rc != 0) {
            dg_log(MSG_L_WAITSTAT, rc);
            return reply_local(msg, value, rc, L_WTEVT_LEN);
        }
    }
    mon_hdl *h = hdl_new(W_LRESPW, waitq());
    if (!h) {
        w.attr = WTEVT_RC_RESOURCE;
        dg_log("%s", MSG_L_MALLOC);
        return reply_local(msg, value, EX_ENOMEM, L_WTEVT_LEN);
    }
    h->host = host;
    // Allows mon_lresptmo to return to the first host once after the list runs out.
    h->retry = 1;
    h->lasterr = 0;
    h->version = ++mon_ctxtbl[0].hversion;
    h->lmsg = *m;
    h->lmsg.hdr.value = value;
    memcpy(h->group, grp, sizeof grp);
    // The timer is armed before the send. If arming fails nothing has gone out yet, and if the
    // send fails the timer still brings the next try.
    if (!tm_timeout(h, mon_lresptmo, cfg_mon_timeout(), &h->timer)) {
        hdl_free(h);
        w.attr = WTEVT_RC_RESOURCE;
        dg_log("%s", MSG_L_TIMER);
        return reply_local(msg, value, EX_ENOMEM, L_WTEVT_LEN);
    }
    if (send_wait(h) != 0) dg_log("%s", MSG_L_SND);
    return nullptr;
}

// ------------------------------------------------------------------ R_WTEVT

conmsg *mon_rwtevt(conmsg *cm, uint64_t handle, int local) {
    trace(TR_RWTEVT);
    // Too short to hold a wait: nothing to evaluate, nothing to answer.
    if (cm->msglen < R_WTEVT_LEN - CONMSG_HDR) return nullptr;
    auto *m = reinterpret_cast<rwtevt_msg *>(cm);
    wtevt_rec &w = m->w;
    w.chain = local ? 1 : 0;

    ensure(waitq());
    // The same handle, version and sender mean a repeat of a wait already being polled here. It is
    // dropped unanswered, since the held poll will report. A resend under a new version is not a
    // repeat and is evaluated afresh.
    for (mon_link *l = waitq().next; l != &waitq(); l = l->next) {
        const mon_hdl *h = hdl_of(l);
        if (h->state == W_RPOLL && handle_of(h->rmsg.hdr) == handle && h->rmsg.version == m->version &&
            same_host(h->rmsg.hdr.sender, cm->sender)) {
            dg_log("%s", MSG_R_DUP);
            return nullptr;
        }
    }

    // The sender's own attribute must be saved before mon_waitstat overwrites it with this side's.
    uint8_t sattr = w.attr;
    int rc = mon_waitstat(&w);
    if (rc != 0) {
        dg_log("%s", MSG_R_WAITSTAT);
    } else if ((w.mode == WTEVT_MODE_EXPECT && slot_valid(w.slot) && w.attr == 3) ||
               (w.mode == WTEVT_MODE_EXPECT_SVOL && slot_valid(w.slot) && w.attr == 2)) {
        rc = EX_INVVOL;
    } else if (w.remain != -1 && sattr != v_of(w.mode)) {
        // The sender polls itself when its own side holds the awaited kind.
        mon_hdl *h = hdl_new(W_RPOLL, waitq());
        if (!h) {
            w.attr = WTEVT_RC_RESOURCE;
            dg_log("%s", MSG_R_MALLOC);
            rc = EX_ENOMEM;
        } else {
            // The copy keeps the handle and sender, which the later answer and the repeat check
            // need.
            h->rmsg = *m;
            h->rmsg.hdr.msglen = R_WTEVT_LEN - CONMSG_HDR;
            h->rmsg.w.resume_dev = h->rmsg.w.resume_grp = 0;
            h->version = m->version;
            group_of(h->group, w);
            if (!tm_timeout(h, mon_rwaitsnd, poll_of(w.interval), &h->timer)) {
                hdl_free(h);
                w.attr = WTEVT_RC_RESOURCE;
                dg_log("%s", MSG_R_TIMER);
                rc = EX_ENOMEM;
            }
        }
    }
    // A held wait is acknowledged at once with status 0, and poll_step sends a second
    // acknowledgement under the same handle and version when it ends. The sender takes the first
    // as a sign of life and the second as the result.
    cm->hdl_hi = static_cast<uint32_t>(handle >> 32);
    cm->hdl_lo = static_cast<uint32_t>(handle);
    cm->status = rc;
    cm->msglen = R_WTEVT_LEN - CONMSG_HDR;
    return cm;
}

// In W_LRESPW this is the first answer, which may end the wait, start local polling (W_LPOLL) or
// open the wait for the partner's result (W_LRWAIT). In W_LRWAIT it is that result and ends the
// wait.
conmsg *mon_rwtevtack(conmsg *cm, uint64_t handle, int) {
    auto *m = reinterpret_cast<rwtevt_msg *>(cm);
    mon_hdl *h = find_hdl(waitq(), handle, cm->sender);
    if (!h || cm->msglen < R_WTEVT_LEN - CONMSG_HDR) {
        dg_log("%s", MSG_A_NOHDL);
        return nullptr;
    }
    // Each resend raises the version, so an acknowledgement of an earlier send no longer matches.
    if (h->state == W_RPOLL || m->version != h->version) {
        dg_log("%s", MSG_A_HDLVER);
        return nullptr;
    }
    int status = cm->status;
    int rc = status;
    bool resource = false;
    if (status == EX_CMDIOE && h->state == W_LRESPW) {
        // The partner could not reach its array: try the next host soon.
        tm_untimeout(h);
        // Remembered so that, if later hosts stay silent, the requester gets this code rather than
        // EX_ENORMT.
        h->lasterr = EX_CMDIOE;
        dg_log("%s", MSG_A_RETRY);
        if (tm_timeout(h, mon_lresptmo, kRetryTicks, &h->timer)) return nullptr;
        daxosethststat(h->group, h->host, 0);
        dg_log("%s", MSG_A_TIMER);
        rc = EX_ENOMEM, resource = true;
    } else {
        daxosethststat(h->group, h->host, 0);
        if (h->state == W_LRESPW) {
            trace(TR_ACK_RESPW);
            cmr_sndwq(h->token, 0);
            tm_untimeout(h);
            wtevt_rec &w = h->lmsg.w;
            if (status == 0 && w.remain != -1) {
                bool ok;
                // w is the local record, whose attribute is this side's reading. This mirrors the
                // test in mon_rwtevt: when it holds the partner has not started a poll, so this
                // side must poll.
                if (w.attr == v_of(w.mode)) {
                    h->state = W_LPOLL;
                    w.resume_dev = w.resume_grp = 0;
                    ok = tm_timeout(h, mon_lwaitsnd, poll_of(w.interval), &h->timer) != nullptr;
                } else {
                    h->state = W_LRWAIT;
                    ok = tm_timeout(h, mon_lwaittmo, rwait_delay(w), &h->timer) != nullptr;
                }
                if (ok) return nullptr;
                dg_log("%s", MSG_A_TIMER);
                rc = EX_ENOMEM, resource = true;
            }
        } else if (h->state == W_LRWAIT) {
            trace(TR_ACK_RWAIT);
            tm_untimeout(h);
        } else {
            // A wait already polling here takes no result from the partner; its timer goes on
            // undisturbed.
            trace(TR_ACK_STATE, h->state);
            return nullptr;
        }
    }
    // The requester gets the partner's record, except for a mode 3 wait that succeeded, which
    // keeps the local one. The resource code is set after the copy, which would otherwise
    // overwrite it.
    if (!(status == 0 && h->lmsg.w.mode == 3)) h->lmsg.w = m->w;
    if (resource) h->lmsg.w.attr = WTEVT_RC_RESOURCE;
    reply_wait(h, rc);
    return nullptr;
}

// ------------------------------------------------------------ timer callbacks

void mon_lresptmo(void *arg) {
    auto *h = static_cast<mon_hdl *>(arg);
    cmr_sndwq(h->token, 1);
    daxosethststat(h->group, h->host, 1);
    const cfg_sockaddr *next = daxonxhst(h->group, h->host);
    int rc;
    // With hosts A and B listed in turn, the sends go to A, B and A again: wrapping round uses up
    // the single retry, and the next timeout ends the wait.
    if (h->retry != 0) {
        if (!next) {
            next = daxonxhst(h->group, nullptr);
            --h->retry;
        }
        h->host = next;
        if (next && tm_timeout(h, mon_lresptmo, cfg_mon_timeout(), &h->timer)) {
            // Raised before the resend so that answers to the former send fail the version check.
            h->version = ++mon_ctxtbl[0].hversion;
            if (send_wait(h) != 0) dg_log("%s", MSG_RT_SND);
            return;
        }
        dg_log("%s", MSG_RT_TIMER);
        h->lmsg.w.attr = WTEVT_RC_RESOURCE;
        rc = EX_ENOMEM;
    } else {
        dg_log("%s", MSG_RT_TIMEOUT);
        h->lmsg.w.attr = WTEVT_RC_NOANSWER;
        rc = h->lasterr ? h->lasterr : EX_ENORMT;
    }
    reply_wait(h, rc);
}

void mon_lwaitsnd(void *arg) { poll_step(static_cast<mon_hdl *>(arg), false); }
void mon_rwaitsnd(void *arg) { poll_step(static_cast<mon_hdl *>(arg), true); }

void mon_lwaittmo(void *arg) {
    auto *h = static_cast<mon_hdl *>(arg);
    dg_log("%s", MSG_WT_TIMEOUT);
    // The partner acknowledged the wait but its result did not come within rwait_delay. The handle
    // is freed, so a result arriving later finds no match.
    h->lmsg.w.attr = WTEVT_RC_NOANSWER;
    reply_wait(h, EX_EWSLTO);
}

void mon_lqrytmo(void *arg) {
    auto *h = static_cast<mon_hdl *>(arg);
    cmr_sndwq(h->token, 1);
    dg_log("%s", MSG_Q_TIMEOUT);
    // A query is not retried on another host. The reply still holds the cursor of the silent host,
    // so the requester can go on to the one after it.
    reply_query(h, EX_ENORMT);
}

// ------------------------------------------------------------------- L_QRY1

cm_msghdr *mon_lqry1(cm_msghdr *msg, int value) {
    auto *q = reinterpret_cast<lqry1_msg *>(msg);
    uint8_t *p = reinterpret_cast<uint8_t *>(q) + QRY1_PAYOFF;
    trace(TR_LQRY1);
    if (msg->kind == 1) {
        fill_query(p);
        return reply_local(msg, value, 0, L_QRY1_LEN);
    }
    char grp[sizeof q->group + 1];
    size_t n = strnlen(q->group, sizeof q->group);
    memcpy(grp, q->group, n);
    grp[n] = 0;

    const cfg_sockaddr *cur = nullptr;
    if (q->cursor != 0 && !cursor_host(grp, q->cursor, &cur)) return reply_local(msg, value, EX_INVARG, L_QRY1_LEN);
    const cfg_sockaddr *a = daxonxhstaddr(grp, cur);
    // The incoming cursor names the host asked last, and the outgoing one the host asked now. With
    // hosts A and B, cursor 0 asks A, A's cursor asks B, and B's cursor returns code 0 with cursor
    // 0.
    q->cursor = a ? cursor_of(grp, a) : 0;
    if (!a) {
        if (!cur) {
            dg_log("%s", MSG_Q_NOADDR);
            return reply_local(msg, value, EX_ENOGRP, L_QRY1_LEN);
        }
        return reply_local(msg, value, 0, L_QRY1_LEN);
    }
    mon_hdl *h = hdl_new(QRY_LRESPW, qryq());
    if (!h) {
        dg_log("%s", MSG_Q_MALLOC);
        return reply_local(msg, value, EX_ENOMEM, L_QRY1_LEN);
    }
    h->host = a;
    // Copied after the cursor was replaced, so the reply carries the new one.
    h->qmsg = *q;
    h->qmsg.hdr.value = value;
    memcpy(h->group, grp, sizeof grp);
    if (!tm_timeout(h, mon_lqrytmo, cfg_mon_timeout(), &h->timer)) {
        hdl_free(h);
        dg_log("%s", MSG_Q_TIMER);
        return reply_local(msg, value, EX_ENOMEM, L_QRY1_LEN);
    }
    memcpy(h->qreq.body, p, QRY1_PAYLEN);
    if (cmr_snd(&h->qreq.hdr, h->token, R_QRY1, R_QRY1_LEN, bytes_of(a)) != 0) dg_log("%s", MSG_Q_SND);
    return nullptr;
}

conmsg *mon_rqry1(conmsg *cm, uint64_t handle, int) {
    trace(TR_RQRY1);
    // A request too short to name its unit is not answered.
    if (cm->msglen < QRY1_PAYLEN) return nullptr;
    fill_query(reinterpret_cast<rqry1_msg *>(cm)->body);
    cm->hdl_hi = static_cast<uint32_t>(handle >> 32);
    cm->hdl_lo = static_cast<uint32_t>(handle);
    cm->status = 0;
    cm->msglen = QRY1_PAYLEN;
    return cm;
}

conmsg *mon_rrqry1a(conmsg *cm, uint64_t handle, int) {
    trace(TR_RRQRY1A);
    mon_hdl *h = find_hdl(qryq(), handle, cm->sender);
    if (!h) {
        dg_log("%s", MSG_QA_NOHDL);
        return nullptr;
    }
    cmr_sndwq(h->token, 0);
    tm_untimeout(h);
    // Host name to the unit's data; what did not arrive stays as asked.
    constexpr int from = 176 - QRY1_PAYOFF;
    // Copying starts at payload byte 36, so the group and cursor of the held request survive. A
    // full answer of 244 bytes yields 208, one of 30 yields -6 and copies nothing, and a longer
    // one is cut to the payload's size.
    int got = cm->msglen - from;
    if (got > QRY1_PAYLEN - from) got = QRY1_PAYLEN - from;
    if (got > 0) memcpy(reinterpret_cast<uint8_t *>(&h->qmsg) + 176, reinterpret_cast<rqry1_msg *>(cm)->body + from, got);
    reply_query(h, cm->status);
    return nullptr;
}

void mon_wait_reset() {
    for (mon_link *q : {&waitq(), &qryq()}) {
        if (!q->next) continue;
        // hdl_free unlinks the first entry, so the loop ends when the head points to itself.
        // Timers are cancelled before the release, and no replies are sent.
        while (q->next != q) {
            mon_hdl *h = hdl_of(q->next);
            tm_untimeout(h);
            hdl_free(h);
        }
    }
}
