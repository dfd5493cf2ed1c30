// Remote message layer: the daemon's one remote endpoint, the handler table
// by message type, the hand-over between the receiving thread and the main
// loop, and the sends of requests and replies with their traffic control.
#pragma once
#include <cstdint>

#include "config/sdaxomc_udp.h"

// Message types; the reply to a request of type t has type t + 8.
enum : int {
    R_QRY1 = 1,
    R_WTEVT = 5,
    R_SC_COMMAND = 6,
    CMR_REPLY = 8,
    CMR_SLOTS = 16,
    CMR_BAD_TYPE = -1,  // the answer to a message of an unknown type
};

// A handler gets the message (in the receive buffer, in host byte order),
// its handle and whether it came from this daemon's own endpoint; it
// returns the reply to send, or null.
typedef conmsg *(*cmr_handler)(conmsg *msg, uint64_t handle, int local);

// Opens the daemon's endpoint at the DAXOM_MON address, with no handler
// entered and the relay queue and traffic control (DAXOMTRFCTL) fresh;
// 0, or -1 (logged) when the endpoint cannot be made.
int cmr_repcre();
// Enters the handlers of request type 0-7 and of its reply; -1 (logged)
// for another type.
int cmr_entf(int type, cmr_handler req, cmr_handler rep);
// *mode 1: the receiving thread, until the endpoint is closed; any other
// mode: the main loop's processing of the message handed over.
int cmr_recv(const int *mode);
// 1 local request event, 2 remote one, 0 time-out or failure.
int cmr_reqwait(int ticks);
int cmr_snd(conmsg *msg, uint64_t handle, int type, int total, const uint8_t *dest);
void cmr_sndwq(uint64_t handle, int timeout);
int cmr_rspsnd(conmsg *reply, uint64_t handle, int status, int total, const conmsg *req);
void cmr_close();
scmc_rep *cmr_getrep();
conmsg *cmr_noentry(conmsg *msg, uint64_t handle, int local);

// The receive buffer of the hand-over: 2048 bytes, 16-aligned.
conmsg *cmr_rcvbuf();

// The out-of-band client's endpoint, closed with the layer; null when the
// client has none.
void cmr_setoobrep(scmc_rep *rep);

// Settings of the out-of-band server, read when the layer is made.
int cmr_ipscpaio();  // 1 when DAXOM_IPSCPAIO is set
int cmr_ipcmdsec();  // DAXOM_IPCMDSEC, -1 when unset

// The relay queue of the out-of-band server; emptied when the layer is made.
// One pending asynchronous relay. Its token is the relayed request's
// handle: the answer names the record without carrying its address.
struct rscmsg_node {
    rscmsg_node *next;
    rscmsg_node *prev;
    uint64_t token;
    int32_t unitid;         // the unit ID the request addressed
    uint8_t server[32];     // where the relay went
    char sender[64];        // the requester's address as text
    alignas(16) uint8_t req[CONMSG_MAX];    // the request as received, later the reply
    alignas(16) uint8_t relay[CONMSG_MAX];  // the relayed message
};
struct rscmsg_q {
    rscmsg_node *head;
    rscmsg_node *tail;
    int count;
};
rscmsg_q *rscmsg_queue();  // the relays waiting for their answers

// Traffic control: requests in flight are limited by DAXOMTRFCTL.
struct trf_node {
    trf_node *next;
    trf_node *prev;
    conmsg *msg;
    uint64_t handle;
    int32_t type;
    int32_t total;
    const uint8_t *dest;
};
struct trf_ctl {
    int32_t limit;  // 0: no limit
    int32_t sndcnt;
    int32_t qcnt;
    trf_node *head;
    trf_node *tail;
};
const trf_ctl *cmr_trfctl();  // its state (tests)

// Tests: forget the layer (the endpoint must be closed first).
void cmr_reset();
