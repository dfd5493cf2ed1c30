// UDP transport of remote messages: the conmsg header, the endpoint record,
// readiness waits in ticks and one framed send or receive at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/udp.h"

namespace plat {
struct event;
}

// One remote message: this header, then msglen bytes of body.
struct conmsg {
    uint8_t sender[32];  // socket address of the sending endpoint
    int32_t type;        // request 0..7, its reply type + 8, -1 unknown type
    uint32_t hdl_hi;     // the requester's handle, echoed unchanged
    uint32_t hdl_lo;
    int32_t status;
    int32_t msglen;      // total length - 56
    uint32_t incno;      // out-of-band sequence number, echoed
};
static_assert(sizeof(conmsg) == 56);
static_assert(offsetof(conmsg, type) == 32);
static_assert(offsetof(conmsg, hdl_hi) == 36);
static_assert(offsetof(conmsg, hdl_lo) == 40);
static_assert(offsetof(conmsg, status) == 44);
static_assert(offsetof(conmsg, msglen) == 48);
static_assert(offsetof(conmsg, incno) == 52);

enum : int {
    CONMSG_HDR = 56,
    CONMSG_MAX = 2048,  // largest datagram
    WIRE_AF_INET = 2,
    WIRE_AF_INET6 = 6,  // IPv6 on the wire, whatever the host's number
    SCMCU_MAGIC = 0xABFDE,
    SCMCU_RD = 0x1,      // want / got: readable
    SCMCU_WR = 0x4,      // want / got: writable
};

// scmcrio operations.
enum : int {
    SCMCU_RECV_WAIT = 1,   // receive, waiting without limit
    SCMCU_SEND = 2,        // send with retries and error report
    SCMCU_RECV_NOW = 5,    // read one datagram now (may block)
    SCMCU_SEND_ONCE = 6,   // send once, result ignored
    SCMCU_RECV_BUDGET = 8, // receive within the budget *wait
};

// One UDP endpoint. The first three fields are also one entry of a
// readiness list for scmcselect.
struct scmc_rep {
    int64_t sock;
    int16_t want;
    int16_t got;
    uint64_t magic;
    uint32_t incno;
    uint8_t own[32];
    uint8_t peer[32];
    plat::event *reqev;
    plat::event *rspev;
};

// Waits up to wait ticks (negative: without limit) for the wanted
// readiness of the open entries, at most SCMCU_SETMAX per direction, and
// sets their got bits. The number of ready sockets, 0 when none or
// interrupted, negative (reported) when the wait fails.
int scmcselect(scmc_rep *ents, int count, int wait);
// This host's name into buf (size bytes); 0, or negative on failure.
int scmchostname(char *buf, int size);
// Opens the endpoint bound to addr (a 32-byte socket address with a port)
// with its request and reply events; 0, or -1 (reported) on failure.
int scmcrepcr(scmc_rep *rep, const uint8_t *addr);
// One operation (SCMCU_*) on the endpoint: a send of msg to its peer (one
// frame, header and msglen bytes), or a receive of one whole frame into
// msg (CONMSG_MAX bytes) with its sender as the peer, the header in host
// order. Budgeted receives spend *wait (ticks). 0; -1 on failure or a
// malformed frame (logged), SCMCU_CLOSED when the socket is gone.
int scmcrio(int op, scmc_rep *rep, conmsg *msg, int *wait);
// scmcrio's result when the socket was closed under a receive (else 0 or -1).
constexpr int SCMCU_CLOSED = -3;
// Closes the endpoint's cipher session and socket (null: no-op).
void scmcrepcls(scmc_rep *rep);

// The peer of the last datagram sent through SCMCU_SEND or SCMCU_SEND_ONCE.
const uint8_t *scmc_lastpeer();

// Readiness lists are cut to this many sockets per set.
constexpr int SCMCU_SETMAX = 64;

// Byte-order helpers of the frame.
uint16_t scmc_family(const void *addr);  // the family word as stored
// Reverse 4 or 2 bytes in place.
void scmc_swap32(void *p);
void scmc_swap16(void *p);
