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
// Data byte at (0 to CTG_DATASIZE - 1, unchecked) of r, in req.data or on
// in more.
uint8_t *ctg_databyte(ctg_seqreq *r, int at);

// A waiting L_WTSYN, on element 0's sync-waiter list in arrival order.
struct wtsyn_waiter {
    mon_link link;
    wtsyn_msg msg;
};
static_assert(offsetof(wtsyn_waiter, link) == 0);

// The local handler of L_WTSYN: the request answered in place (an error,
// time-out -1), or null when it waits on element 0's list; a waiter is
// answered through cm_rspsnd when its target is reached, its CTG changes or
// breaks or its time runs out, at once when that is so already.
cm_msghdr *mon_lwtsyn(cm_msghdr *msg, int value);
// Finds w's volume, checks permission and SLPR, reads its unit's CTG table
// into tables[unit] and fills w's unit, CTGID, target sequence number and
// INC (the command's own marker when it gives one). 0, -9 for no device,
// EX_ESPERM SLPR, EX_ENOUNT for a unit the tables lack, EX_INVVOL for an unusable CTG, or an
// address error's, the check's or the read's code.
int Get_pvol_seqn(wtsyn_msg *w, ctg_seqtbl *tables);
// Reads the CTG table of req's volume: the first page into req (length
// bytes), the others up to the unit's CTG count behind it, the rest zeroed.
// 0 or the first failing read's code.
int mon_ctgread(ctg_seqreq *req, int length);
// Reads a unit's table again from its recorded volume: the entries change,
// the waiter counts stay. 0 or the read's code (logged).
int mon_ctgupdate(ctg_seqtbl *t);
// Answers and frees ctx's waiters of a unit whose wait has ended (done,
// changed or broken); with unit -1 every waiter, each one poll's time
// closer to its time-out.
void mon_wtsynsnd(mon_ctx *ctx, int unit);
// The sync poll timer; the argument is the mon_ctx. Reads the tables of the
// units with waiters, answers, and re-arms while waiters remain.
void mon_wtsyntmo(void *ctx);
