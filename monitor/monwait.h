// Event waits and queries: the local L_WTEVT and L_QRY1 requests, their
// remote forms R_WTEVT and R_QRY1, and the handle that tracks each one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "config/sdaxomc_udp.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/wtevtrec.h"
#include "foundation/neighbours.h"
#include "foundation/timer.h"
#include "monitor/montbl.h"

// L_WTEVT: the local wait request, answered in the same layout.
struct lwtevt_msg {
    cm_msghdr hdr;
    wtevt_rec w;
};
static_assert(sizeof(lwtevt_msg) == L_WTEVT_LEN && offsetof(lwtevt_msg, w) == 128);

// L_QRY1: identity of a daemon and the data of one unit. Bytes 140 to 383
// travel as the R_QRY1 payload.
constexpr int L_QRY1_LEN = 384;
constexpr int QRY1_PAYOFF = 140;
constexpr int QRY1_PAYLEN = 244;
struct lqry1_msg {
    cm_msghdr hdr;         // kind 1: answer here
    char group[32];        // 128
    uint8_t rsv160[8];
    uint64_t cursor;       // 168 opaque remote-host token, 0 = start / end
    char host[64];         // 176
    int32_t serial;        // 240
    uint8_t sdblk64[4];    // 244
    int32_t sdblk68;       // 248
    char ver[50];          // 252
    char monaddr[64];      // 302
    uint8_t rsv366[2];
    int32_t unitid;        // 368
    uint8_t sdblk220[12];  // 372
};
static_assert(sizeof(lqry1_msg) == L_QRY1_LEN);
static_assert(offsetof(lqry1_msg, cursor) == 168 && offsetof(lqry1_msg, host) == 176);
static_assert(offsetof(lqry1_msg, serial) == 240 && offsetof(lqry1_msg, sdblk64) == 244);
static_assert(offsetof(lqry1_msg, sdblk68) == 248 && offsetof(lqry1_msg, ver) == 252);
static_assert(offsetof(lqry1_msg, monaddr) == 302 && offsetof(lqry1_msg, unitid) == 368);
static_assert(offsetof(lqry1_msg, sdblk220) == 372);

// R_WTEVT and its acknowledgement R_WTEVT_ACK.
constexpr int R_WTEVT_LEN = 184;
struct rwtevt_msg {
    conmsg hdr;
    wtevt_rec w;
    uint32_t version;  // the handle version, echoed in every acknowledgement
    uint8_t rsv180[4];
};
static_assert(sizeof(rwtevt_msg) == R_WTEVT_LEN);
static_assert(offsetof(rwtevt_msg, w) == 56 && offsetof(rwtevt_msg, version) == 176);

// R_QRY1 and its answer R_RQRY1A; sent with total length 300.
constexpr int R_QRY1_LEN = CONMSG_HDR + QRY1_PAYLEN;
struct rqry1_msg {
    conmsg hdr;
    uint8_t body[248];
};
static_assert(sizeof(rqry1_msg) == 304 && offsetof(rqry1_msg, body) == 56);

// Request-handle states.
enum : int32_t { W_LRESPW = 1, W_RPOLL = 2, W_LPOLL = 3, W_LRWAIT = 4, QRY_LRESPW = 5 };

// One outstanding wait or query. The remote messages name it by a random
// token, never by its address.
struct mon_hdl {
    mon_link link;  // waitmsg_queue or qrymsg_queue
    int32_t state;
    int32_t retry;
    uint32_t version;
    int32_t lasterr;
    uint64_t token;
    const cfg_sockaddr *host;  // the remote host in use (configuration table)
    char group[33];
    tm_entry timer;
    lwtevt_msg lmsg;
    lqry1_msg qmsg;
    alignas(16) rwtevt_msg rmsg;  // sent, or served
    alignas(16) rqry1_msg qreq;
};
static_assert(offsetof(mon_hdl, link) == 0);

// The local handler of L_WTEVT: the request answered in place (mode 1 at
// once, an error, or a wait that ends on its first reading), or null when
// it is held (polled here in modes 5 and 15, else forwarded to a partner
// host of the group as R_WTEVT) and answered later through cm_rspsnd.
cm_msghdr *mon_lwtevt(cm_msghdr *msg, int value);
// The local handler of L_QRY1: kind 1 answered in place with this daemon's
// identity and the unit's data; otherwise sent on as R_QRY1 to the group's
// host after the cursor and null, or answered in place: EX_INVARG for a
// cursor that does not check, EX_ENOGRP for a group without hosts, 0 with
// cursor 0 after the last host.
cm_msghdr *mon_lqry1(cm_msghdr *msg, int value);
// Remote handlers, registered with cmr_entf for R_QRY1 and R_WTEVT: each
// returns the message answered in place, or null to send no answer.
// R_WTEVT: evaluates the wait and holds a poll here unless the sender's
// side holds the awaited kind; null for a short message or a repeated one.
conmsg *mon_rwtevt(conmsg *m, uint64_t handle, int local);
// R_WTEVT's acknowledgement: by handle and sender, ends the local wait or
// lets it poll or wait on; always null.
conmsg *mon_rwtevtack(conmsg *m, uint64_t handle, int local);
// R_QRY1: this daemon's identity and the asked unit's data; null when too
// short.
conmsg *mon_rqry1(conmsg *m, uint64_t handle, int local);
// R_QRY1's answer: copied into the waiting L_QRY1, which is answered;
// always null.
conmsg *mon_rrqry1a(conmsg *m, uint64_t handle, int local);
// Timer callbacks; the argument is the mon_hdl. No answer from a partner:
// the wait goes to the next host (one more round at most), else is
// answered with the last error or EX_ENORMT.
void mon_lresptmo(void *h);
// One poll step of a local or a remote wait: polled again or answered.
void mon_lwaitsnd(void *h);
void mon_rwaitsnd(void *h);
// The partner did not report within its time: EX_EWSLTO.
void mon_lwaittmo(void *h);
// No answer to R_QRY1: EX_ENORMT.
void mon_lqrytmo(void *h);
// Tests: unqueue and free every outstanding wait and query.
void mon_wait_reset();
