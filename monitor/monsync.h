// The sync wait: L_WTSYN waiters and the per-unit CTG sequence tables read
// through the command device.
#pragma once
#include <cstddef>
#include <cstdint>

#include "config/daxopprc.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/wtsynrec.h"
#include "monitor/montbl.h"

// The request record that assembles a unit's CTG table: a request record
// whose data area goes on in `more`, so that the 256 entries (6 bytes each
// from data byte 7: status, flag, big-endian sequence number) fit behind
// the reply's head (byte 0 the volume's CTGID, 1 usable, 3-6 its own
// sequence number).
constexpr int CTG_DATASIZE = 1544;
struct ctg_seqreq {
    cmddev_req req;
    uint8_t more[CTG_DATASIZE - sizeof(cmddev_req::data)];
};
static_assert(sizeof(ctg_seqreq) == sizeof(vol_addr) + CTG_DATASIZE);
constexpr int CTG_ENTOFF = 7;  // entry n at data byte 7 + 6 n
uint8_t *ctg_databyte(ctg_seqreq *r, int at);

// A waiting L_WTSYN, on element 0's sync-waiter list in arrival order.
struct wtsyn_waiter {
    mon_link link;
    wtsyn_msg msg;
};
static_assert(offsetof(wtsyn_waiter, link) == 0);

cm_msghdr *mon_lwtsyn(cm_msghdr *msg, int value);
int Get_pvol_seqn(wtsyn_msg *w, ctg_seqtbl *tables);
int mon_ctgread(ctg_seqreq *req, int length);
int mon_ctgupdate(ctg_seqtbl *t);
void mon_wtsynsnd(mon_ctx *ctx, int unit);
void mon_wtsyntmo(void *ctx);
